// ISAPI XML documents as a camera may send them: DeviceInfo, the network
// interface list, ResponseStatus, and the IPAddress document the client
// edits and sends back.

#include "device/camera.h"

#include "fuzz_support.h"

#include <string>

VANTRELL_FUZZ_SET_UP

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string body(reinterpret_cast<const char *>(data), size);
    camera c;
    c.parse_info_isapi(body.c_str());
    c.parse_network_isapi(body.c_str());
    c.parse_error_isapi(body);
    c.short_key();

    // Its printed form is not compared: tinyxml2 lays declarations and blanks
    // out anew, and two declarations in a row no longer parse once printed
    // apart (seed two-declarations.xml).
    std::string document = body;
    const net_settings settings("127.0.0.9", "255.0.0.0", "127.0.0.1", 1);
    camera::prepare_network_isapi(document, settings);
    return 0;
}
