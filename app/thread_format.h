#pragma once
// The worker that follows an SD-card format the device runs by itself after
// it was started: it asks the device for the format's state every few seconds
// and reports it to DlgFormat. It works on its own copy of the device record.
//
// Reports, emitted on the worker thread (connect them queued):
// - progress(0..100, running): the device's own percentage and whether it
//   still formats; the last report of a format that ends is one with running
//   false, and no other value follows it;
// - progress(-101, false): the first poll found no format running;
// - progress(-100, false): ten polls in a row went unanswered.
// A stop request ends the worker without a report of its own.
//
// Contract: construct and start() it in the GUI thread; stop() may be called
// from any thread, returns at once and ends the pause between polls at once
// (a poll in progress is finished first, within its request time-out); wait()
// for the thread before destroying it.

#include "device/camera.h"

#include <QThread>

#include <condition_variable>
#include <mutex>

class ThreadFormat final : public QThread
{
    Q_OBJECT

  public:
    // Copies the device (password included).
    explicit ThreadFormat(const camera *device);
    ~ThreadFormat() override;

    // Asks the worker to end and wakes it from its pause.
    void stop();

    // Pause between two polls, 5000 ms unless a test shortens it. Applies to
    // workers started afterwards.
    static void set_poll_pause(int milliseconds);
    static int poll_pause();

    camera cam; // the worker's copy of the device

  signals:
    void progress(int val, bool running);

  protected:
    void run() override;

  private:
    // Waits one pause; true when a stop was requested before or during it.
    bool pause_stopped(int milliseconds);

    std::mutex stop_mutex;
    std::condition_variable stop_wake;
    bool stop_requested = false; // guarded by stop_mutex
};
