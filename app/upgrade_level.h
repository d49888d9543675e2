#pragma once
// The level of the line that reports a firmware upload, in the main window's
// log and in the mass configuration's: 1 when it went through, 0 when it
// failed, and 2 whatever the outcome when an agent device answered the upload
// itself (its reply, in the line's text, says what became of it). Pure; any
// thread.

#include "device/camera.h"

inline int upgrade_line_level(const camera &device, bool ok)
{
    if (device.proto == camera::proto_agent && device.agent_status.upgrade_reply)
        return 2;
    return ok ? 1 : 0;
}
