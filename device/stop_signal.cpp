/*
 * A mutex-guarded flag paired with a condition variable that pause() waits on.
 */
#include "device/stop_signal.h"

#include <chrono>

void stop_signal::request()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_ = true;
    }
    wake_.notify_all();
}

void stop_signal::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = false;
}

bool stop_signal::requested() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
}

bool stop_signal::pause(int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate ends the wait at once for a request made before it began, and it ignores
    // spurious wake-ups.
    return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this] { return requested_; });
}
