#include "app/thread_format.h"

#include "device/file_log.h"

#include <atomic>
#include <chrono>

namespace
{
std::atomic<int> pause_ms{5000};
constexpr int misses_allowed = 10;
} // namespace

ThreadFormat::ThreadFormat(const camera *device) : QThread(nullptr), cam(*device) {}

ThreadFormat::~ThreadFormat() = default;

void ThreadFormat::stop()
{
    {
        std::lock_guard<std::mutex> lock(stop_mutex);
        stop_requested = true;
    }
    stop_wake.notify_all();
}

void ThreadFormat::set_poll_pause(int milliseconds)
{
    pause_ms.store(milliseconds);
}

int ThreadFormat::poll_pause()
{
    return pause_ms.load();
}

bool ThreadFormat::pause_stopped(int milliseconds)
{
    std::unique_lock<std::mutex> lock(stop_mutex);
    return stop_wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return stop_requested; });
}

void ThreadFormat::run()
{
    write_log(4, "ThreadFormat::run");
    const int pause = pause_ms.load();
    bool running = true;
    int percent = 0;
    bool first = true;
    int misses = misses_allowed;
    for (;;) {
        if (pause_stopped(pause))
            return;
        const bool ok = cam.sd_format_status(running, percent);
        cam.dump();
        write_log(3, "ThreadFormat sn=%s sd_format_status=%d run=%d progress=%d ecount=%d",
                  cam.short_key().c_str(), ok ? 1 : 0, running ? 1 : 0, percent, misses);
        if (ok) {
            emit progress(percent, running);
            if (first && !running) {
                write_log(1, "ThreadFormat run error!!!!!!!!!!! steps=%d isrun=%d", percent, 0);
                emit progress(-101, false);
                return;
            }
            if (!running)
                return; // the format is over
            misses = misses_allowed;
        } else if (--misses == 0) {
            write_log(1, "ThreadFormat error: no answer");
            emit progress(-100, false);
            return;
        }
        first = false;
    }
}
