#pragma once
// Random (version 4) UUIDs from the system's random source. Re-entrant.

#include <cstdint>
#include <string>

namespace platform
{

// The fields in the usual grouping: a 32-bit field, two 16-bit fields and
// eight bytes.
struct uuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
};

// Fills `id` with a new random UUID (version 4, RFC 4122 variant). False when
// the random source failed; `id` then holds whatever could be made.
bool uuid_create(uuid &id);

// Upper-case hexadecimal in the 8-4-4-4-12 grouping, without braces:
// data1, data2, data3, the first two bytes of data4, its last six.
std::string uuid_text(const uuid &id);

} // namespace platform
