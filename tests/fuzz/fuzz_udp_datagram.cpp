// A discovery datagram as the receive loops hand it on: at most the
// receive buffer's bytes, ended by a NUL byte. Read as the multicast probe's
// ProbeMatch reply and as an agent's broadcast reply.

#include "device/camera.h"
#include "device/discovery_thread.h"

#include "fuzz_support.h"

#include <algorithm>
#include <string>

VANTRELL_FUZZ_SET_UP

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t kept = std::min<size_t>(size, discovery_thread::max_datagram);
    const std::string datagram(reinterpret_cast<const char *>(data), kept);
    {
        camera c;
        if (c.from_probe_match(datagram.c_str()))
            c.short_key();
    }
    {
        camera c;
        if (c.from_agent_reply("127.0.0.2", datagram.c_str()))
            c.short_key();
    }
    return 0;
}
