#pragma once
// A stop request that a worker's pauses wait on: request() ends every pause
// at once, from any thread, and stays set until clear().
//
// Contract: request(), requested() and pause() may be called from any
// thread; clear() only while no pause runs.

#include <condition_variable>
#include <mutex>

class stop_signal final
{
  public:
    void request();
    void clear();
    bool requested() const;

    // Waits `milliseconds` unless a stop is requested before or during the
    // wait; false when one was.
    bool pause(int milliseconds);

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false; // guarded by mutex_
};
