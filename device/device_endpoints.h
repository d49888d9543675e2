#pragma once
// Where the two device protocols answer: the port and path prefix of each,
// and every path this program asks for below them. The clients, the
// background reader and the scan all take their URLs from here.

#include <string>

// How long each kind of request to one protocol's server may take, in
// milliseconds.
struct request_timeouts {
    int read;   // every GET
    int write;  // a network write, a reboot (and on the agent an SD format)
    int reset;  // a reset
    int upload; // a firmware upload
};

// One protocol's server on a device.
struct device_service {
    int port;
    const char *prefix; // every path of the protocol goes below it
    request_timeouts timeouts;
};

// The device agent: JSON over HTTP.
constexpr device_service agent_service{8080, "/api/v2", {2000, 2000, 20000, 400000}};
// The cameras' ISAPI: XML over HTTP.
constexpr device_service isapi_service{80, "/ISAPI", {2000, 20000, 40000, 400000}};

// Paths below agent_service.prefix.
namespace agent_path
{
constexpr char device_info[] = "/device/info";
constexpr char network[] = "/system/network/lan";
constexpr char monitoring[] = "/monitoring.json";
constexpr char reboot[] = "/system/reboot";
constexpr char reset[] = "/system/reset";
constexpr char sd_info[] = "/mmc/info";
constexpr char sd_format[] = "/mmc/format";
constexpr char update[] = "/system/update";
} // namespace agent_path

// Paths below isapi_service.prefix.
namespace isapi_path
{
constexpr char device_info[] = "/System/deviceInfo";
constexpr char interfaces[] = "/System/Network/interfaces";
constexpr char ip_address[] = "/System/Network/interfaces/1/ipAddress";
constexpr char reboot[] = "/System/reboot";
constexpr char factory_reset[] = "/System/factoryReset?mode=basic";
constexpr char firmware[] = "/System/updateFirmware";
} // namespace isapi_path

// "http://<ip>:<port><prefix><path>". `ip` must already be a checked dotted
// quad (device_address_allowed(), is_ipv4_text()).
std::string device_url(const device_service &service, const std::string &ip,
                       const std::string &path);
