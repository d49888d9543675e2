// The readers of the two UDP discovery methods: the multicast probe's
// "ProbeMatch" reply and the device agent's broadcast reply.

#include "device/camera.h"

#include "device/file_log.h"

#include <tinyxml2.h>

#include <cstring>

namespace
{

// The text of the first child element `name` of `root` into `out`; an element
// without text gives an empty text. False when there is no such element.
bool read_text(const tinyxml2::XMLElement *root, const char *name, std::string &out)
{
    const tinyxml2::XMLElement *e = root->FirstChildElement(name);
    if (!e) {
        write_log(1, "Error looking for %s", name);
        return false;
    }
    const char *text = e->GetText();
    out = text ? text : "";
    return true;
}

// A boolean element: an integer as tinyxml2 reads one (true when not 0), or
// exactly "true"; any other text ("false", "TRUE", "yes"), or none, is false.
// tinyxml2's own boolean reading also takes "TRUE" and "True".
bool read_flag(const tinyxml2::XMLElement *root, const char *name, std::uint8_t &out)
{
    const tinyxml2::XMLElement *e = root->FirstChildElement(name);
    if (!e) {
        write_log(1, "Error looking for %s", name);
        return false;
    }
    int number = 0;
    bool value = false;
    if (e->QueryIntText(&number) == tinyxml2::XML_SUCCESS)
        value = number != 0;
    else if (const char *text = e->GetText())
        value = std::strcmp(text, "true") == 0;
    out = value ? 1 : 0;
    return true;
}

} // namespace

bool camera::from_probe_match(const char *text)
{
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLError err = doc.Parse(text ? text : "");
    if (err != tinyxml2::XML_SUCCESS) {
        write_log(1, "camera set ssdp: error %d", static_cast<int>(err));
        return false;
    }
    const tinyxml2::XMLElement *root = doc.RootElement();
    if (!root)
        return false;
    if (std::string(root->Name()) != "ProbeMatch") {
        write_log(1, "invalid root: %s", root->Name());
        return false;
    }
    if (!read_text(root, "DeviceDescription", model) || !read_text(root, "DeviceSN", serial) ||
        !read_text(root, "MAC", mac) || !read_text(root, "IPv4Address", addr.ip) ||
        !read_text(root, "IPv4SubnetMask", addr.mask) ||
        !read_text(root, "IPv4Gateway", addr.gateway) || !read_flag(root, "DHCP", addr.dhcp) ||
        !read_text(root, "SoftwareVersion", firmware_version) ||
        !read_text(root, "DSPVersion", hardware_version) ||
        !read_flag(root, "Activated", activated))
        return false;
    normalise();
    flags |= flag_identity;
    src = src_probe;
    return true;
}

bool camera::from_agent_reply(const char *sender, const char *reply)
{
    // The address the reply came from is where the device is reached,
    // whatever the document itself says.
    addr.ip = sender ? sender : "";
    src = src_agent;
    return parse_info_imirvo(reply);
}
