#pragma once
// Client of the device agent's HTTP JSON interface (agent_service in
// device_endpoints.h), on the request engine of device_http.h.
//
// Every function performs one blocking request with its own libcurl easy
// handle on behalf of one record: the request goes to the IPv4 address of
// `cam.addr` as user "admin" with `cam.password` (any authentication scheme
// the device asks for), the outcome is stored in `cam.agent_status`, and the
// result is a boolean success. Re-entrant; runs on the calling thread; the
// record must not be used by another thread during the call. libcurl's global
// initialisation is done once at start-up.
//
// The optional trace of the agent traffic (app_settings.curl) goes to
// libcurl.log in the working directory, without any Authorization header.

#include "device/device_http.h"

#include <cstddef>
#include <string>

#include <curl/curl.h>

struct camera;

namespace imirvo
{

// GET `path`, or PUT `body` to it, below agent_service.prefix: a
// device_request() (device_http.h) into agent_status. After a PUT the
// status-reply reader turns the reply body into agent_status.text.
bool get(camera &cam, const std::string &path, std::string &response, int expected, int timeout_ms);
bool put(camera &cam, const std::string &path, const std::string &body, std::string &response,
         int expected, int timeout_ms);

// GET "/device/info" and read it into the identity of `cam`; true when the
// document was accepted (the agent's identity with a recent enough agent).
// A confirmation before a write waits as long as the write may.
bool read_info(camera &cam, int timeout_ms = agent_service.timeouts.read);

// GET "/system/network/lan" into `cam.net` (a body that is not JSON counts as
// read).
bool detect_network(camera &cam);

// PUT "/system/reboot" with the reason object.
bool reboot(camera &cam);

// PUT "/system/reset" with the reason object (20 s).
bool reset(camera &cam);

// GET "/monitoring.json" into the monitoring values; a failed request sets
// `cam.monitoring_valid` 0.
bool monitoring(camera &cam);

// GET "/system/network/lan"; the device's document for
// camera::prepare_network_imirvo.
bool get_network(camera &cam, std::string &response);

// GET "/mmc/info"; the SD-card information document.
bool sd_info(camera &cam, std::string &response);

// PUT "/mmc/format" with an empty body; the reply body is handed back.
bool sd_format(camera &cam, std::string &response);

// GET "/mmc/format"; the format-status document.
bool sd_format_status(camera &cam, std::string &response);

// PUT the prepared network document to "/system/network/lan".
bool set_network(camera &cam, const std::string &body, std::string &response);

// Uploads the firmware file to "/system/update" (400 s), reporting progress
// through camera::report_progress, which may cancel it. True for HTTP 200 or
// 400. A file that cannot be opened: agent_status cleared with code 1.
bool upgrade(camera &cam, const std::wstring &file_name);

} // namespace imirvo

// libcurl callbacks of the agent client: the shared ones (device_http.h),
// and the trace into libcurl.log when app_settings.curl is set (always 0).
inline constexpr auto &agent_write_callback = reply_write;
inline constexpr auto &agent_read_callback = upload_read;
inline constexpr auto &agent_seek_callback = upload_seek;
inline constexpr auto &agent_progress_callback = upload_progress;
int agent_debug_callback(CURL *handle, curl_infotype type, char *data, std::size_t size,
                         void *user);
