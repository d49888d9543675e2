#pragma once
// An operating-system thread running one plain function, for loops that live
// outside Qt's event machinery. The owner starts it, and must join it before
// the object goes; start and join are called from the owning thread only.

namespace platform
{

class os_thread final
{
  public:
    using entry_fn = void (*)(void *argument);

    os_thread() = default;
    ~os_thread(); // joins a thread that is still there
    os_thread(const os_thread &) = delete;
    os_thread &operator=(const os_thread &) = delete;

    // Runs entry(argument) on a new thread; false when one is already there
    // (started and not yet joined) or the system cannot create it.
    bool start(entry_fn entry, void *argument);

    // Waits until the thread's function has returned; then there is no thread.
    // Does nothing when there is none.
    void join();

    // A thread was started and has not been joined yet (it may have ended).
    bool joinable() const { return started_; }

  private:
    unsigned long id_ = 0; // pthread_t
    bool started_ = false;
};

} // namespace platform
