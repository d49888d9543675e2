#pragma once
// A millisecond tick count from a clock that never jumps. It wraps at 2^32
// (about 49.7 days): compare two ticks only by their unsigned difference,
// now - then, which stays right across one wrap.

#include <cstdint>

namespace platform
{
std::uint32_t tick_ms();
}
