/*
 * Reads CLOCK_MONOTONIC, folds seconds and nanoseconds into milliseconds in 64 bits, and keeps the
 * low 32 bits, which is where the wrap comes from.
 */
#include "platform/tick.h"

#include <time.h>

namespace platform
{

std::uint32_t tick_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

} // namespace platform
