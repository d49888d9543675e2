#pragma once
// ISAPI XML documents as cameras send them, for the fake camera and the
// reader tests. Kept out of the QtTest sources: moc stumbles over long XML
// literals.

#include <QByteArray>

namespace isapi_doc
{

// The identity elements of a DeviceInfo document.
struct identity {
    QByteArray model = "DS-2CD2143G2-I";
    QByteArray serial = "DS-2CD2143G2-I20230101AAWRK12345678";
    QByteArray mac = "c0:56:e3:11:22:33";
    QByteArray firmware = "V5.7.3";
    QByteArray hardware = "0x0";
    QByteArray contact = "Hikvision.China";
};

// The address elements of an interface.
struct address {
    QByteArray addressing = "static"; // "static" or "dynamic"
    QByteArray ip = "192.0.2.64";
    QByteArray mask = "255.255.255.0";
    QByteArray gateway = "192.0.2.1";
};

// GET /ISAPI/System/deviceInfo, with the device's other elements around the
// identity.
QByteArray device_info(const identity &id = identity());

// The IPAddress element of interface 1 with its other settings (version,
// IPv6, DNS), indented as cameras do; `root` renames the root element.
QByteArray ip_address(const address &a = address(), const QByteArray &root = "IPAddress");

// GET /ISAPI/System/Network/interfaces: a list of two interfaces, the first
// one carrying `first`.
QByteArray interfaces(const address &first = address());

// The reply to a PUT. An empty sub-status or status string leaves that
// element out.
QByteArray response_status(int status_code, const QByteArray &status_string,
                           const QByteArray &sub_status, const QByteArray &url = "/ISAPI/System");

} // namespace isapi_doc
