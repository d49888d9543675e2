#pragma once
// Counts the device list's notifications and signals and those that arrive on
// a thread other than the model's own.

#include <atomic>

class JornModel;

// Connects directly to the row, data and reset notifications and to
// cameraNew; the counters may be read from any thread. The connections end
// with the model, not with the watch: the model must not emit once the watch
// is gone.
class thread_watch final
{
  public:
    explicit thread_watch(JornModel &model);

    std::atomic<int> seen{0};
    std::atomic<int> foreign{0};
};
