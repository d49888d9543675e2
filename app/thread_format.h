#pragma once
// The worker that follows an SD-card format the device runs by itself after
// it was started: it asks the device for the format's state every few seconds
// and reports it to DlgFormat. It works on its own copy of the device record.
//
// Reports, emitted on the worker thread (connect them queued):
// - progress(0..100, running): the device's own percentage and whether it
//   still formats; the last report of a format that ends is one with running
//   false, and no other value follows it;
// - progress(not_started, false): the first poll found no format running;
// - progress(no_answer, false): ten polls in a row went unanswered.
// It polls for as long as the device keeps formatting.
// A stop request ends the worker without a report of its own.
//
// Contract: construct and start() it in the GUI thread; stop() may be called
// from any thread, returns at once and ends the pause between polls at once
// (a poll in progress is finished first, within its request time-out); wait()
// for the thread before destroying it. The pause between polls is
// sd_format_poll's.

#include "device/camera.h"
#include "device/stop_signal.h"

#include <QThread>

class ThreadFormat final : public QThread
{
    Q_OBJECT

  public:
    // The values of progress() after the polling, outside 0..100.
    enum outcome : int { no_answer = -100, not_started = -101 };

    // Copies the device (password included).
    explicit ThreadFormat(const camera *device);
    ~ThreadFormat() override;

    // Asks the worker to end and wakes it from its pause.
    void stop();

    camera cam; // the worker's copy of the device

  signals:
    void progress(int val, bool running);

  protected:
    void run() override;

  private:
    stop_signal stop_;
};
