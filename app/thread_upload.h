#pragma once
// The worker that uploads a firmware file to one device while DlgUpload shows
// its progress. It works on its own copy of the device record, so the caller
// may let the listed record change or go while it runs.
//
// Contract:
// - Construct and start() it in the GUI thread; progress(percent) is emitted
//   on the worker thread (connect it queued, as cross-thread signals are), and
//   a last progress(100) follows the upload whatever its outcome.
// - stop() may be called from any thread and returns at once; the transfer is
//   then aborted at its next progress report (at least one a second, also
//   while the upload still connects) and the upload fails with libcurl's
//   CURLE_ABORTED_BY_CALLBACK in the copy's reply record.
// - result and cam are the worker's own until the thread has ended: read them
//   only after wait(). cam then holds the upload's reply (agent_status or
//   isapi_status) and the reboot mark when the device announced a reboot.
// - Destroy it only after it has ended.

#include "device/camera.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>

class ThreadUpload final : public QThread
{
    Q_OBJECT

  public:
    // Copies the device (password included) and the file name.
    ThreadUpload(const camera *device, const QString &file_name);
    ~ThreadUpload() override;

    // Asks the running upload to stop at its next progress report.
    void stop();

    // The progress receiver installed in cam: emits progress(percent) of the
    // worker `self` and answers whether the transfer may go on (false once
    // stop() was called). Worker thread only.
    static bool camera_progress(void *self, std::int32_t percent);

    QString file;            // the firmware file name
    std::uint8_t result = 0; // 1 when the upload succeeded; valid after the end
    camera cam;              // the worker's copy of the device

  signals:
    void progress(int val);

  protected:
    void run() override;

  private:
    std::atomic<bool> stop_requested{false};
};
