#pragma once
// Client of the device agent's HTTP JSON interface (port 8080, "/api/v2").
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

#include <cstddef>
#include <string>

#include <curl/curl.h>

struct camera;

namespace imirvo
{

// Time-outs of the fixed requests, in milliseconds.
constexpr int read_timeout_ms = 2000;     // every GET
constexpr int write_timeout_ms = 2000;    // network write, reboot, SD format
constexpr int reset_timeout_ms = 20000;   // reset
constexpr int upload_timeout_ms = 400000; // firmware upload

// GET `path` (below "/api/v2"). `response` is emptied first and receives the
// body. True when the transfer completed with HTTP status `expected`; a
// completed transfer leaves agent_status.text empty.
bool get(camera &cam, const std::string &path, std::string &response, int expected, int timeout_ms);

// PUT `body` to `path`. `response` receives the reply body, which the
// status-reply reader turns into agent_status.text. True when the transfer
// completed with HTTP status `expected`.
bool put(camera &cam, const std::string &path, const std::string &body, std::string &response,
         int expected, int timeout_ms);

// GET "/device/info" and read it into the identity of `cam`; true when the
// document was accepted (the agent's identity with a recent enough agent).
// A confirmation before a write waits as long as the write may.
bool read_info(camera &cam, int timeout_ms = read_timeout_ms);

// read_info(); when accepted, detect_network() follows (its outcome does not
// change the result).
bool detect(camera &cam);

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

// libcurl callbacks of the agent client.
// Appends size * count bytes to the std::string given as user data.
std::size_t agent_write_callback(char *data, std::size_t size, std::size_t count, void *user);
// Block read from the open firmware file (a FILE *).
std::size_t agent_read_callback(char *buffer, std::size_t size, std::size_t count, void *user);
// Positions the firmware file (a FILE *); 0 on success, 1 otherwise.
int agent_seek_callback(void *user, curl_off_t offset, int origin);
// Upload percentage to the camera given as user data; 1 aborts the transfer.
int agent_progress_callback(void *user, double dltotal, double dlnow, double ultotal, double ulnow);
// Trace into libcurl.log when app_settings.curl is set; always 0.
int agent_debug_callback(CURL *handle, curl_infotype type, char *data, std::size_t size,
                         void *user);
