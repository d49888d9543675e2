#pragma once
// The refresh worker: a worker thread that takes queued jobs one at a time
// and runs the blocking camera::refresh on each job's own copy of the record.
// The main window keeps one for the life of the window but never starts it;
// the device reading of the running program is ThreadJob2's.

#include "device/camera.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <cstdint>

// One refresh job: kind 0 refresh, 1 forced refresh; the result of
// camera::refresh. Copies carry all three fields.
class job_t : public QObject
{
    Q_OBJECT

  public:
    int type = 0;
    camera cam;
    std::uint8_t result = 0;

    job_t();
    job_t(int type, const camera &cam);
    job_t(const job_t &other);
    job_t &operator=(const job_t &other);
    ~job_t() override;
};

Q_DECLARE_METATYPE(job_t)

class ThreadJob final : public QThread
{
    Q_OBJECT

  public:
    // No parent; registers the meta-type "job_t" the first time.
    ThreadJob();
    // Deletes the jobs still queued. Should the thread have been started, it
    // is asked to end after its current job and waited for first.
    ~ThreadJob() override;

    // Any thread: queues a copy of `job` and wakes the worker.
    void add_job(const job_t &job);

  signals:
    void job_finished(job_t job);

  protected:
    void run() override;

  private:
    void loop();

    QMutex mutex;
    QWaitCondition wake;
    QList<job_t> queue;    // guarded by mutex
    bool stopping = false; // guarded by mutex; set by the destructor only
};
