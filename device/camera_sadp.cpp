// Reading a device record of the SADP library into a camera.

#include "device/camera.h"
#include "device/sadp_api.h"

#include <cstring>

namespace
{

const unsigned char *bytes(const void *record)
{
    return static_cast<const unsigned char *>(record);
}

// The text at `offset`, ending at its NUL or at `end` at the latest: the
// record comes from a foreign library, and a text that fills its field has
// no NUL of its own.
std::string text_at(const void *record, std::size_t offset, std::size_t end)
{
    const char *start = reinterpret_cast<const char *>(bytes(record) + offset);
    const std::size_t width = end - offset;
    const void *nul = std::memchr(start, 0, width);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - start) : width;
    return std::string(start, length);
}

} // namespace

namespace sadp_record
{

std::int32_t result_code(const void *record)
{
    std::int32_t code;
    std::memcpy(&code, bytes(record) + result, sizeof code);
    return code;
}

std::uint8_t activation_byte(const void *record)
{
    return bytes(record)[not_activated];
}

} // namespace sadp_record

bool camera::from_sadp(const void *record)
{
    using namespace sadp_record;
    serial = text_at(record, sadp_record::serial, sadp_record::mac);
    mac = text_at(record, sadp_record::mac, ipv4_address);
    addr.ip = text_at(record, ipv4_address, ipv4_mask);
    addr.mask = text_at(record, ipv4_mask, software_version);
    addr.gateway = text_at(record, ipv4_gateway, sadp_record::dhcp);
    model = text_at(record, description, oem_information);
    firmware_version = text_at(record, software_version, dsp_version);
    hardware_version = text_at(record, dsp_version, result);
    addr.dhcp = bytes(record)[sadp_record::dhcp] != 0 ? 1 : 0;
    activated = bytes(record)[not_activated] == 0 ? 1 : 0;

    if (bytes(record)[oem_information] == 0)
        vendor = "HikVision";

    normalise();
    src = src_sadp;
    flags |= flag_identity;
    return true;
}
