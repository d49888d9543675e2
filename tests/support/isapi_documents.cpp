/*
 * Builds XML documents by plain string concatenation. el() writes a text element on one line, and
 * block() wraps inner elements, adding the version and namespace attributes when asked. Each
 * public function puts the XML declaration once at the top. The helpers in the anonymous namespace
 * never do, so ip_address_element() can be nested inside interface_element(). Texts go in as
 * given, without escaping, so values must not contain XML special characters.
 */
#include "support/isapi_documents.h"

namespace isapi_doc
{

namespace
{
// The leading space lets it follow the element name directly, as in <DeviceInfo version="2.0"
// xmlns="…">.
const QByteArray xmlns = R"( version="2.0" xmlns="http://www.isapi.org/ver20/XMLSchema")";
const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// One element with a text, on a line of its own as cameras send them.
QByteArray el(const QByteArray &name, const QByteArray &text)
{
    return "<" + name + ">" + text + "</" + name + ">\n";
}

// An element around other elements.
QByteArray block(const QByteArray &name, const QByteArray &inner, bool with_ns = false)
{
    // Inner content from el() or block() already ends in a newline, so the closing tag lands on a
    // line of its own.
    return "<" + name + (with_ns ? xmlns : QByteArray()) + ">\n" + inner + "</" + name + ">\n";
}

QByteArray ip_address_element(const address &a, const QByteArray &root)
{
    // Fixed IPv6 entry: whatever address is passed, only the IPv4 elements vary.
    const QByteArray v6 =
        el("id", "1") + el("type", "manual") + el("address", "::") + el("bitMask", "0");
    // Only the root carries the namespace attributes; nested blocks such as DefaultGateway and
    // PrimaryDNS are written without them.
    return block(root,
                 el("ipVersion", "dual") + el("addressingType", a.addressing) +
                     el("ipAddress", a.ip) + el("subnetMask", a.mask) + el("ipv6Address", "::") +
                     el("bitMask", "0") +
                     block("DefaultGateway", el("ipAddress", a.gateway) + el("ipv6Address", "::")) +
                     block("PrimaryDNS", el("ipAddress", "192.0.2.53")) +
                     block("SecondaryDNS", el("ipAddress", "0.0.0.0")) +
                     block("Ipv6Mode", el("ipV6AddressingType", "ra") +
                                           block("ipv6AddressList", block("v6Address", v6))),
                 true);
}

QByteArray interface_element(int id, const address &a)
{
    // The link settings are fixed, and the MAC here equals the default MAC of identity.
    const QByteArray link = el("MACAddress", "c0:56:e3:11:22:33") + el("autoNegotiation", "true") +
                            el("speed", "0") + el("duplex", "full") + el("MTU", "1500");
    return block("NetworkInterface",
                 el("id", QByteArray::number(id)) + ip_address_element(a, "IPAddress") +
                     block("Link", link, true),
                 true);
}
} // namespace

QByteArray device_info(const identity &id)
{
    // Only the identity fields vary; the names, dates and versions around them are the same in
    // every document.
    return declaration +
           block("DeviceInfo",
                 el("deviceName", "IP CAMERA") +
                     el("deviceID", "88c1d2e4-1dd2-11b2-8f4b-c056e3112233") +
                     el("deviceDescription", "IPCamera") + el("deviceLocation", "hangzhou") +
                     el("model", id.model) + el("serialNumber", id.serial) +
                     el("macAddress", id.mac) + el("firmwareVersion", id.firmware) +
                     el("firmwareReleasedDate", "build 230101") + el("encoderVersion", "V7.3") +
                     el("encoderReleasedDate", "build 221215") +
                     el("hardwareVersion", id.hardware) + el("deviceType", "IPCamera") +
                     el("telecontrolID", "88") + el("systemContact", id.contact),
                 true);
}

QByteArray ip_address(const address &a, const QByteArray &root)
{
    return declaration + ip_address_element(a, root);
}

QByteArray interfaces(const address &first)
{
    // The second interface always has these dynamic values, so the argument changes interface 1
    // alone.
    address second;
    second.addressing = "dynamic";
    second.ip = "198.51.100.7";
    second.mask = "255.255.0.0";
    second.gateway = "198.51.100.1";
    return declaration + block("NetworkInterfaceList",
                               interface_element(1, first) + interface_element(2, second), true);
}

QByteArray response_status(int status_code, const QByteArray &status_string,
                           const QByteArray &sub_status, const QByteArray &url)
{
    // requestURL and statusCode are always present. For response_status(200, "OK", "ok"), the
    // default URL gives requestURL /ISAPI/System, statusCode 200, statusString OK and
    // subStatusCode ok.
    QByteArray inner = el("requestURL", url) + el("statusCode", QByteArray::number(status_code));
    if (!status_string.isEmpty())
        inner += el("statusString", status_string);
    if (!sub_status.isEmpty())
        inner += el("subStatusCode", sub_status);
    return declaration + block("ResponseStatus", inner, true);
}

} // namespace isapi_doc
