// The readers and the writer of the ISAPI XML documents.
//
// tinyxml2 answers null for a missing root, a missing child and an element
// without text; every read below goes through the helpers, which turn those
// into a missing element or an empty value, so no reply can crash a reader.

#include "device/camera.h"

#include "device/file_log.h"

#include <tinyxml2.h>

#include <initializer_list>

namespace
{

// Entities processed, white space kept as the device sent it.
void parse(tinyxml2::XMLDocument &doc, const char *body)
{
    // A null body is parsed as an empty string, which tinyxml2 reports as an empty-document error,
    // so the caller's doc.Error() check catches a missing reply.
    doc.Parse(body ? body : "");
}

// Gives log lines a printable name even when the document has no root.
const char *name_of(const tinyxml2::XMLElement *element)
{
    if (!element || !element->Name())
        return "";
    return element->Name();
}

// An exact, case-sensitive comparison. A null element is never named, so callers may dereference
// the root once this returns true.
bool named(const tinyxml2::XMLElement *element, const char *name)
{
    return element && element->Name() && std::string(element->Name()) == name;
}

// The text that directly follows the start tag; empty when there is none.
std::string text_of(const tinyxml2::XMLElement *element)
{
    const char *text = element ? element->GetText() : nullptr;
    return text ? std::string(text) : std::string();
}

// Reads the named child of `parent` into `out`; false (and a log line) when
// the child is missing.
bool read_child(const tinyxml2::XMLElement *parent, const char *name, std::string &out)
{
    const tinyxml2::XMLElement *child = parent ? parent->FirstChildElement(name) : nullptr;
    if (!child) {
        write_log(1, "Error looking for %s", name);
        return false;
    }
    // A child that is present but empty still counts as read: out becomes "" and the result is
    // true.
    out = text_of(child);
    return true;
}

} // namespace

bool camera::parse_info_isapi(const char *body)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    parse(doc, body);
    if (doc.Error()) {
        write_log(1, "camera set isapi: error %d", static_cast<int>(doc.ErrorID()));
        return false;
    }

    const tinyxml2::XMLElement *root = doc.RootElement();
    if (!named(root, "DeviceInfo")) {
        write_log(1, "invalid root: %s", name_of(root));
        return false;
    }

    // Reads stop at the first missing child. Fields read before it keep their new values even
    // though the function returns false.
    if (!read_child(root, "model", model) || !read_child(root, "serialNumber", serial) ||
        !read_child(root, "macAddress", mac))
        return false;
    // Cleared before the version fields are read, so it stays 0 even when one of those reads
    // fails.
    addr.dhcp = 0;
    if (!read_child(root, "firmwareVersion", firmware_version) ||
        !read_child(root, "hardwareVersion", hardware_version) ||
        !read_child(root, "systemContact", vendor))
        return false;

    // The protocol and the identity flag are set only after every field was read.
    normalise();
    proto = proto_isapi;
    flags |= flag_identity;
    return true;
}

bool camera::parse_network_isapi(const char *body)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    parse(doc, body);
    if (doc.Error()) {
        write_log(1, "network isapi: error %d", static_cast<int>(doc.ErrorID()));
        return false;
    }

    const tinyxml2::XMLElement *root = doc.RootElement();
    if (!named(root, "NetworkInterfaceList")) {
        write_log(1, "invalid root: %s [NetworkInterfaceList]", name_of(root));
        return false;
    }

    // Only the first NetworkInterface and its first IPAddress are read.
    const tinyxml2::XMLElement *iface = root->FirstChildElement("NetworkInterface");
    if (!iface) {
        write_log(1, "invalid subroot element: %s", "NetworkInterface");
        return false;
    }
    const tinyxml2::XMLElement *address = iface->FirstChildElement("IPAddress");
    if (!address) {
        write_log(1, "invalid subroot element: %s", "IPAddress");
        return false;
    }

    if (!read_child(address, "ipAddress", net.ip) || !read_child(address, "subnetMask", net.mask))
        return false;
    std::string addressing;
    if (!read_child(address, "addressingType", addressing))
        return false;
    // Only the exact text "dynamic" means DHCP. For example, "Dynamic" or a missing value gives 0.
    net.dhcp = addressing == "dynamic" ? 1 : 0;

    // DefaultGateway is looked for inside IPAddress, not beside it.
    const tinyxml2::XMLElement *gateway = address->FirstChildElement("DefaultGateway");
    if (!gateway) {
        write_log(1, "invalid element: DefaultGateway");
        return false;
    }
    if (!read_child(gateway, "ipAddress", net.gateway))
        return false;

    normalise();
    flags |= flag_network;
    return true;
}

void camera::parse_error_isapi(const std::string &body)
{
    // Cleared first, so every early return leaves an empty status text rather than an old one.
    isapi_status.text.clear();

    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // The reply is handed over whole: the parser gets its length, so a body
    // with a NUL inside it is still bounded.
    doc.Parse(body.c_str(), body.size());
    if (doc.Error()) {
        write_log(4, "parse error isapi: error %d", static_cast<int>(doc.ErrorID()));
        return;
    }

    const tinyxml2::XMLElement *root = doc.RootElement();
    if (!named(root, "ResponseStatus")) {
        write_log(4, "invalid root: %s [ResponseStatus]", name_of(root));
        return;
    }

    const tinyxml2::XMLElement *sub = root->FirstChildElement("subStatusCode");
    const tinyxml2::XMLElement *status = root->FirstChildElement("statusString");
    // A reply without subStatusCode is taken as "OK" and so ends in the last branch, which uses
    // statusString.
    const std::string sub_status = sub ? text_of(sub) : std::string("OK");
    isapi_status.text = sub_status;

    // For the two reboot codes the device's statusString is preferred, and a fixed text is used
    // when it is absent. Only autoReboot also starts the reboot timer.
    if (sub_status == "rebootRequired") {
        isapi_status.text = status ? text_of(status) : std::string("Требуется перезагрузка");
    } else if (sub_status == "autoReboot") {
        isapi_status.text = status ? text_of(status) : std::string("Ожидается перезагрузка");
        set_reboot_timer();
    } else {
        // A missing statusString gives an empty text.
        isapi_status.text = text_of(status);
    }
}

// Edits the ISAPI IPAddress document in place in `document`. The text is replaced with the printed
// tree whenever it parsed, and the result tells whether the root was IPAddress and every edited
// element was found.
bool camera::prepare_network_isapi(std::string &document, const net_settings &settings)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    doc.Parse(document.c_str(), document.size());
    write_log(1, "camera::prepare_network_isapi xml parse =%d", static_cast<int>(doc.ErrorID()));
    if (doc.Error())
        return false;

    tinyxml2::XMLElement *root = doc.RootElement();
    write_log(1, "camera::prepare_network_isapi root: %s", name_of(root));
    bool ok = named(root, "IPAddress");

    struct edit {
        std::initializer_list<const char *> path;
        std::string value;
    };
    // Paths start at the root. The gateway sits one level down, under DefaultGateway.
    const edit edits[] = {
        {{"ipAddress"}, settings.ip},
        {{"subnetMask"}, settings.mask},
        {{"DefaultGateway", "ipAddress"}, settings.gateway},
        {{"addressingType"}, settings.dhcp ? "dynamic" : "static"},
    };
    for (const edit &e : edits) {
        // A null root makes every path fail at its first step, so nothing is edited and ok becomes
        // false.
        tinyxml2::XMLElement *element = root;
        for (const char *name : e.path) {
            element = element ? element->FirstChildElement(name) : nullptr;
            if (!element) {
                write_log(1, "Looking for [%s] error", name);
                ok = false;
                break;
            }
        }
        // Only an element found along the whole path gets the new value. SetText replaces any text
        // already there.
        if (element)
            element->SetText(e.value.c_str());
    }

    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    document = printer.CStr();
    return ok;
}
