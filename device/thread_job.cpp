/*
 * add_job() hands refresh jobs to the worker through a mutex-guarded queue and a wait condition.
 * The worker copies the head job, refreshes the copy's camera and emits it, then drops the head.
 */
#include "device/thread_job.h"

#include "device/file_log.h"

#include <QMutexLocker>

job_t::job_t() = default;

job_t::job_t(int type, const camera &cam) : type(type), cam(cam) {}

job_t::job_t(const job_t &other) : QObject(), type(other.type), cam(other.cam), result(other.result)
{
}

job_t &job_t::operator=(const job_t &other)
{
    if (&other != this) {
        type = other.type;
        cam = other.cam;
        result = other.result;
    }
    return *this;
}

job_t::~job_t() = default;

ThreadJob::ThreadJob()
{
    // Runs once per program through the static local; job_t must be registered to cross threads in
    // queued signal deliveries.
    static const int registered = qRegisterMetaType<job_t>("job_t");
    Q_UNUSED(registered);
}

ThreadJob::~ThreadJob()
{
    // Destroying a running QThread ends the program; the owner never starts
    // this one, but if anything did, let it finish its job first.
    {
        QMutexLocker lock(&mutex);
        stopping = true;
    }
    wake.wakeAll();
    wait();
}

void ThreadJob::add_job(const job_t &job)
{
    {
        QMutexLocker lock(&mutex);
        queue.append(job);
        write_log(3, "ThreadJob add_job count=%d", static_cast<int>(queue.size()));
    }
    wake.wakeAll();
}

void ThreadJob::run()
{
    write_log(3, "ThreadJob start");
    loop();
}

void ThreadJob::loop()
{
    for (;;) {
        job_t job;
        {
            QMutexLocker lock(&mutex);
            while (queue.isEmpty() && !stopping)
                wake.wait(&mutex);
            // A stop wins over queued jobs: they are left in the queue and never run.
            if (stopping)
                return;
            job = queue.first();
        }

        // A type other than 0 or 1 runs no refresh and is emitted with the result it was queued
        // with.
        if (job.type == 0)
            job.result = job.cam.refresh(false) ? 1 : 0;
        else if (job.type == 1)
            job.result = job.cam.refresh(true) ? 1 : 0;
        emit job_finished(job);

        QMutexLocker lock(&mutex);
        // The head is removed only after the signal, so the count logged by add_job includes the
        // job in progress.
        queue.removeFirst();
    }
}
