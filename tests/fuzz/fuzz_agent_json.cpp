// The device agent's JSON documents as a device may send them: device
// information, network settings, monitoring, the status replies to a PUT and
// to a firmware upload, and the network document the client edits and sends
// back.

#include "device/camera.h"

#include "fuzz_support.h"

#include <string>

VANTRELL_FUZZ_SET_UP

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string body(reinterpret_cast<const char *>(data), size);
    camera c;
    c.parse_info_imirvo(body.c_str());
    c.parse_network_imirvo(body.c_str());
    c.parse_monitoring_imirvo(body.c_str());
    c.parse_error_imirvo(body);
    c.parse_error_imirvo_upgrade(body);
    c.short_key();

    std::string document = body;
    const net_settings settings("127.0.0.9", "255.0.0.0", "127.0.0.1", 0);
    if (camera::prepare_network_imirvo(document, settings)) {
        std::string again = document;
        fuzz::require(camera::prepare_network_imirvo(again, settings) && again == document,
                      "a network document the client made is taken again unchanged");
    }
    return 0;
}
