#include "app/thread_upload.h"

ThreadUpload::ThreadUpload(const camera *device, const QString &file_name)
    : QThread(nullptr), file(file_name), cam(*device)
{
}

ThreadUpload::~ThreadUpload() = default;

void ThreadUpload::stop()
{
    stop_requested.store(true);
}

bool ThreadUpload::camera_progress(void *self, std::int32_t percent)
{
    auto *worker = static_cast<ThreadUpload *>(self);
    emit worker->progress(percent);
    return !worker->stop_requested.load();
}

void ThreadUpload::run()
{
    cam.set_progress(&ThreadUpload::camera_progress, this);
    result = cam.upgrade(file.toStdWString()) ? 1 : 0;
    // The receiver points at this worker: take it out before the copy leaves
    // the thread, so nobody calls it through a stale pointer.
    cam.set_progress(nullptr, nullptr);
    // Whatever the outcome, the dialog must close.
    emit progress(100);
}
