/*
 * Binds the shared request engine to the cameras' ISAPI. One fixed device_client table names the
 * service, the isapi_status member, the parsers and the libcurl callbacks. Each operation passes
 * that table with a path, an expected status and a timeout from isapi_service to device_request,
 * device_read_info or device_upload. The plain operations report their boolean outcome through
 * log_result at level 3. detect_network and reboot write their own lines instead. Every call
 * blocks on the calling thread.
 */
#include "device/isapi.h"
#include "device/device_http.h"

#include "device/camera.h"
#include "device/file_log.h"

namespace
{

// One table is shared by every ISAPI operation. It has no debug callback, so no trace is written,
// and the same parser reads the errors of ordinary requests and of uploads.
const device_client isapi_client = {
    "isapi",
    isapi_service,
    &camera::isapi_status,
    isapi_path::device_info,
    &camera::parse_info_isapi,
    &camera::parse_error_isapi,
    &camera::parse_error_isapi,
    isapi_write_callback,
    isapi_read_callback,
    isapi_seek_callback,
    isapi_progress_callback,
    nullptr, // no trace
    "URL",
    false, // a GET's request line names no user
    false, // only a PUT's reply is logged
    3,
    false, // the size line follows the checks
};

// Every ISAPI request and upload is built here, always with -1 in the fourth field, so operations
// differ only in path, expected status and timeout.
device_endpoint endpoint(const std::string &path, int expected, int timeout_ms)
{
    return {isapi_client, path, expected, -1, timeout_ms};
}

// The operations' result lines are at level "info".
bool logged(const char *operation, bool ok)
{
    return log_result(3, operation, ok);
}

} // namespace

namespace isapi
{

bool get(camera &cam, const std::string &path, std::string &response, int expected, int timeout_ms)
{
    return device_request(cam, endpoint(path, expected, timeout_ms), "get", nullptr, response);
}

bool put(camera &cam, const std::string &path, const std::string &body, std::string &response,
         int expected, int timeout_ms)
{
    return device_request(cam, endpoint(path, expected, timeout_ms), "put", &body, response);
}

bool read_info(camera &cam, int timeout_ms)
{
    return device_read_info(cam, isapi_client, timeout_ms);
}

bool detect_network(camera &cam)
{
    std::string response;
    const bool ok = get(cam, isapi_path::interfaces, response, 200, isapi_service.timeouts.read);
    write_log(4, "isapi::detect_network result=%d [%s]", ok ? 1 : 0, log_excerpt(response).c_str());
    // parse_network_isapi is called only after a successful request.
    return ok && cam.parse_network_isapi(response.c_str());
}

bool get_network(camera &cam, std::string &response)
{
    return logged("isapi::get_network",
                  get(cam, isapi_path::ip_address, response, 200, isapi_service.timeouts.read));
}

bool put_network(camera &cam, const std::string &body, std::string &response)
{
    return logged("isapi::put_network", put(cam, isapi_path::ip_address, body, response, 200,
                                            isapi_service.timeouts.write));
}

bool reboot(camera &cam)
{
    std::string response;
    const bool ok =
        put(cam, isapi_path::reboot, std::string(), response, 200, isapi_service.timeouts.write);
    write_log(3, "isapi::reboot result=%d", ok ? 1 : 0);
    // Read once more whatever the outcome: after a failed transfer this
    // leaves the status text empty, so the user sees the code's phrase.
    cam.parse_error_isapi(response);
    return ok;
}

bool reset(camera &cam)
{
    std::string response;
    // The reset uses its own timeout, isapi_service.timeouts.reset, rather than the write timeout
    // used by reboot and put_network.
    return logged("isapi::reset", put(cam, isapi_path::factory_reset, std::string(), response, 200,
                                      isapi_service.timeouts.reset));
}

bool upgrade(camera &cam, const std::wstring &file_name)
{
    return device_upload(cam, endpoint(isapi_path::firmware, 200, isapi_service.timeouts.upload),
                         file_name);
}

} // namespace isapi
