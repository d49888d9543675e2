/*
 * Runs a function on a pthread, passing entry and argument through a heap block that the new
 * thread copies and frees; start frees the block itself when creation fails.
 */
#include "platform/os_thread.h"

#include <pthread.h>

#include <type_traits>

namespace platform
{

static_assert(sizeof(pthread_t) <= sizeof(unsigned long) && std::is_integral<pthread_t>::value,
              "pthread_t must fit the stored thread id");

namespace
{

struct start_block {
    os_thread::entry_fn entry;
    void *argument;
};

void *trampoline(void *p)
{
    // Copied before the delete, so the block is freed before entry runs, however long entry lasts.
    start_block b = *static_cast<start_block *>(p);
    delete static_cast<start_block *>(p);
    b.entry(b.argument);
    return nullptr;
}

} // namespace

os_thread::~os_thread()
{
    join();
}

bool os_thread::start(entry_fn entry, void *argument)
{
    if (started_ || !entry)
        return false;
    auto *b = new start_block{entry, argument};
    pthread_t t;
    if (pthread_create(&t, nullptr, trampoline, b) != 0) {
        delete b;
        return false;
    }
    id_ = static_cast<unsigned long>(t);
    started_ = true;
    return true;
}

void os_thread::join()
{
    if (!started_)
        return;
    // The handle comes back from unsigned long, which the static_assert proves can hold it.
    pthread_join(static_cast<pthread_t>(id_), nullptr);
    started_ = false;
    id_ = 0;
}

} // namespace platform
