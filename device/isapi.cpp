#include "device/isapi.h"
#include "device/device_http.h"

#include "device/camera.h"
#include "device/file_log.h"

#include <QString>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace
{

const int isapi_port = 80;

const char *const firmware_path = "/System/updateFirmware";

std::atomic<int> timeout_limit_ms{0};

int limited(int timeout_ms)
{
    const int limit = timeout_limit_ms.load();
    return limit > 0 && limit < timeout_ms ? limit : timeout_ms;
}

bool address_allowed(camera &cam, const std::string &path, const char *operation)
{
    return device_address_allowed(cam.addr.ip, cam.isapi_status, path, "isapi", operation);
}

// "http://<ip>:80/ISAPI<path>" in the 100-byte buffer it always had. A URL
// that does not fit is refused rather than cut, since a cut URL names
// another resource.
bool format_url(camera &cam, const std::string &path, const char *operation, std::string &url)
{
    char buffer[100];
    const int n = std::snprintf(buffer, sizeof buffer, "http://%s:%d/ISAPI%s", cam.addr.ip.c_str(),
                                isapi_port, path.c_str());
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
        write_log(1, "isapi::%s refused: URL too long", operation);
        cam.isapi_status.set(CURLE_URL_MALFORMAT, curl_easy_strerror(CURLE_URL_MALFORMAT), path);
        return false;
    }
    url = buffer;
    return true;
}

// One GET (body null) or PUT (body set) below "/ISAPI".
bool request(camera &cam, const char *method, const std::string &path, const std::string *body,
             std::string &response, int expected, int timeout_ms)
{
    response.clear();
    if (!address_allowed(cam, path, method))
        return false;
    std::string url;
    if (!format_url(cam, path, method, url))
        return false;
    if (body)
        write_log(4, "isapi::put %s %s", url.c_str(), device_user);
    else
        write_log(4, "isapi::get %s", url.c_str());

    const std::string userpwd = device_credentials(cam.password);
    CURLcode code = CURLE_OUT_OF_MEMORY; // unless a handle can be made
    long http = 0;
    if (CURL *handle = curl_easy_init()) {
        prepare_device_handle(handle);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limited(timeout_ms)));
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
        if (body) {
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                             static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        }
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, isapi_write_callback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(handle, CURLOPT_USERPWD, userpwd.c_str());
        code = reply_outcome(curl_easy_perform(handle), response);
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http);
        curl_easy_cleanup(handle);
    }

    bool ok = false;
    if (code != CURLE_OK) {
        cam.isapi_status.set(code, transfer_error_text(code), path);
    } else {
        cam.isapi_status.set(static_cast<std::int32_t>(http), std::string(), path);
        if (body)
            cam.parse_error_isapi(response);
        ok = http == expected;
    }
    write_log(4, "isapi::%s result=%d curl=[%s] http=%ld", method, ok ? 1 : 0,
              curl_easy_strerror(code), http);
    if (body)
        write_log(4, "isapi::put < %s", log_excerpt(response).c_str());
    return ok;
}

} // namespace

std::size_t isapi_write_callback(char *data, std::size_t size, std::size_t count, void *user)
{
    return keep_reply_bytes(*static_cast<std::string *>(user), data, size * count);
}

std::size_t isapi_read_callback(char *buffer, std::size_t size, std::size_t count, void *user)
{
    return upload_read(buffer, size, count, user);
}

int isapi_seek_callback(void *user, curl_off_t offset, int origin)
{
    return upload_seek(user, offset, origin);
}

int isapi_progress_callback(void *user, double dltotal, double dlnow, double ultotal, double ulnow)
{
    (void)dltotal;
    (void)dlnow;
    return upload_progress(user, ultotal, ulnow);
}

namespace isapi
{

void set_timeout_limit_for_tests(int ms)
{
    timeout_limit_ms.store(ms > 0 ? ms : 0);
}

bool get(camera &cam, const std::string &path, std::string &response, int expected, int timeout_ms)
{
    return request(cam, "get", path, nullptr, response, expected, timeout_ms);
}

bool put(camera &cam, const std::string &path, const std::string &body, std::string &response,
         int expected, int timeout_ms)
{
    return request(cam, "put", path, &body, response, expected, timeout_ms);
}

bool read_info(camera &cam, int timeout_ms)
{
    std::string response;
    const bool ok = get(cam, "/System/deviceInfo", response, 200, timeout_ms);
    write_log(1, "isapi::detect result=%d", ok ? 1 : 0);
    return ok && cam.parse_info_isapi(response.c_str());
}

bool detect(camera &cam)
{
    return read_info(cam) && detect_network(cam);
}

bool detect_network(camera &cam)
{
    std::string response;
    bool ok = get(cam, "/System/Network/interfaces", response, 200, read_timeout_ms);
    write_log(4, "isapi::detect_network result=%d [%s]", ok ? 1 : 0, log_excerpt(response).c_str());
    if (ok)
        ok = cam.parse_network_isapi(response.c_str());
    return ok;
}

bool get_network(camera &cam, std::string &response)
{
    const bool ok =
        get(cam, "/System/Network/interfaces/1/ipAddress", response, 200, read_timeout_ms);
    write_log(3, "isapi::get_network result=%d", ok ? 1 : 0);
    return ok;
}

bool put_network(camera &cam, const std::string &body, std::string &response)
{
    const bool ok =
        put(cam, "/System/Network/interfaces/1/ipAddress", body, response, 200, write_timeout_ms);
    write_log(3, "isapi::put_network result=%d", ok ? 1 : 0);
    return ok;
}

bool reboot(camera &cam)
{
    std::string response;
    const bool ok = put(cam, "/System/reboot", std::string(), response, 200, write_timeout_ms);
    write_log(3, "isapi::reboot result=%d", ok ? 1 : 0);
    // Read once more whatever the outcome: after a failed transfer this
    // leaves the status text empty, so the user sees the code's phrase.
    cam.parse_error_isapi(response);
    return ok;
}

bool reset(camera &cam)
{
    std::string response;
    const bool ok =
        put(cam, "/System/factoryReset?mode=basic", std::string(), response, 200, reset_timeout_ms);
    write_log(3, "isapi::reset result=%d", ok ? 1 : 0);
    return ok;
}

bool upgrade(camera &cam, const std::wstring &file_name)
{
    const QByteArray name = QString::fromStdWString(file_name).toUtf8();
    write_log(1, "isapi::upgrade file=%s", name.constData());

    curl_off_t size = 0;
    FILE *file = open_firmware_file(file_name, size);
    if (!file) {
        write_log(1, "isapi::upgrade Cannot open %s", name.constData());
        cam.isapi_status.clear();
        cam.isapi_status.code = 1;
        return false;
    }
    if (!address_allowed(cam, firmware_path, "upgrade")) {
        std::fclose(file);
        return false;
    }
    std::string url;
    if (!format_url(cam, firmware_path, "upgrade", url)) {
        std::fclose(file);
        return false;
    }
    write_log(3, "isapi::upgrade %ld bytes", static_cast<long>(size));
    write_log(3, "isapi::upgrade %s %s", url.c_str(), device_user);

    const std::string userpwd = device_credentials(cam.password);
    std::string response;
    CURLcode code = CURLE_OUT_OF_MEMORY;
    long http = 0;
    if (CURL *handle = curl_easy_init()) {
        prepare_device_handle(handle);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limited(upload_timeout_ms)));
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, isapi_read_callback);
        curl_easy_setopt(handle, CURLOPT_READDATA, file);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        CURL_IGNORE_DEPRECATION(curl_easy_setopt(handle, CURLOPT_PUT, 1L);)
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, isapi_write_callback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, isapi_seek_callback);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, file);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(handle, CURLOPT_USERPWD, userpwd.c_str());
        CURL_IGNORE_DEPRECATION(
            curl_easy_setopt(handle, CURLOPT_PROGRESSFUNCTION, isapi_progress_callback);
            curl_easy_setopt(handle, CURLOPT_PROGRESSDATA, &cam);)
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        code = reply_outcome(curl_easy_perform(handle), response);
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http);
        curl_easy_cleanup(handle);
    }
    std::fclose(file);

    if (code != CURLE_OK) {
        cam.isapi_status.set(code, transfer_error_text(code), firmware_path);
    } else {
        cam.isapi_status.set(static_cast<std::int32_t>(http), std::string(), firmware_path);
        cam.parse_error_isapi(response);
    }
    const bool ok = code == CURLE_OK && http == 200;
    write_log(1, "isapi::upload result=%d curl=[%s] http=%ld", ok ? 1 : 0, curl_easy_strerror(code),
              http);
    write_log(1, "isapi::upload data=[%s]", log_excerpt(response).c_str());
    return ok;
}

} // namespace isapi
