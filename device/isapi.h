#pragma once
// Client of the cameras' ISAPI, the HTTP XML interface (isapi_service in
// device_endpoints.h), on the request engine of device_http.h.
//
// Every function performs one blocking request with its own libcurl easy
// handle on behalf of one record: the request goes to the IPv4 address of
// `cam.addr` as user "admin" with `cam.password` (any authentication scheme
// the device asks for), the outcome is stored in `cam.isapi_status`, and the
// result is a boolean success. Re-entrant; runs on the calling thread; the
// record must not be used by another thread during the call. No trace is
// written.

#include "device/device_http.h"

#include <cstddef>
#include <string>

#include <curl/curl.h>

struct camera;

namespace isapi
{

// Requests below isapi_service.prefix, each a device_request() (device_http.h)
// whose outcome goes into isapi_status: GET `path`; PUT `body` to `path`,
// whose reply the response-status reader turns into isapi_status.text.
bool get(camera &cam, const std::string &path, std::string &response, int expected, int timeout_ms);
bool put(camera &cam, const std::string &path, const std::string &body, std::string &response,
         int expected, int timeout_ms);

// GET "/System/deviceInfo" and read it into the identity of `cam`; true when
// the document was accepted. A confirmation before a write waits as long as
// the write may.
bool read_info(camera &cam, int timeout_ms = isapi_service.timeouts.read);

// GET "/System/Network/interfaces" into `cam.net`.
bool detect_network(camera &cam);

// PUT "/System/reboot" (20 s); the reply is read twice, so after a failed
// transfer isapi_status.text is empty.
bool reboot(camera &cam);

// PUT "/System/factoryReset?mode=basic" (40 s).
bool reset(camera &cam);

// GET "/System/Network/interfaces/1/ipAddress"; the device's document for
// camera::prepare_network_isapi. `response` is emptied first.
bool get_network(camera &cam, std::string &response);

// PUT the prepared IP-address document (20 s).
bool put_network(camera &cam, const std::string &body, std::string &response);

// Uploads the firmware file to "/System/updateFirmware" (400 s), reporting
// progress through camera::report_progress, which may cancel it. True only
// for HTTP 200. A file that cannot be opened: isapi_status cleared with
// code 1.
bool upgrade(camera &cam, const std::wstring &file_name);

} // namespace isapi

// libcurl callbacks of the ISAPI client: the shared ones (device_http.h).
inline constexpr auto &isapi_write_callback = reply_write;
inline constexpr auto &isapi_read_callback = upload_read;
inline constexpr auto &isapi_seek_callback = upload_seek;
inline constexpr auto &isapi_progress_callback = upload_progress;
