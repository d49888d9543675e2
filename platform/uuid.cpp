/*
 * Builds version 4 UUIDs from sixteen random bytes packed most significant first into the fields,
 * and prints them in the 8-4-4-4-12 grouping.
 */
#include "platform/uuid.h"

#include "platform/random.h"

#include <cstdio>

namespace platform
{

bool uuid_create(uuid &id)
{
    // Zeroed first, so the fields hold defined bytes even when random_bytes fails.
    std::uint8_t b[16] = {};
    const bool ok = random_bytes(b, sizeof b);
    // Bytes 0 to 3 become data1 high byte first: 12 34 56 78 gives 0x12345678.
    id.data1 = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
               static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    id.data2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
    // Version 4 in the high nibble of the third field.
    id.data3 = static_cast<std::uint16_t>((b[6] & 0x0F) << 8 | 0x4000 | b[7]);
    for (int i = 0; i < 8; ++i)
        id.data4[i] = b[8 + i];
    // RFC 4122 variant: the two high bits 10.
    id.data4[0] = static_cast<std::uint8_t>((id.data4[0] & 0x3F) | 0x80);
    // The fields are filled whether or not the source succeeded; only the result says which.
    return ok;
}

std::string uuid_text(const uuid &id)
{
    // 40 bytes hold the 36 characters (32 digits, 4 dashes) and the NUL.
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(id.data1), static_cast<unsigned>(id.data2),
                  static_cast<unsigned>(id.data3), id.data4[0], id.data4[1], id.data4[2],
                  id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
    return text;
}

} // namespace platform
