#include "device/imirvo.h"
#include "device/device_http.h"

#include "device/app_settings.h"
#include "device/camera.h"
#include "device/file_log.h"

#include <QString>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace
{

const int agent_port = 8080;

const char *const update_path = "/system/update";

// The body of the reboot and reset requests: exactly 30 bytes.
const char reason_body[] = "{\"reason\": \"vantrell request\"}";
static_assert(sizeof reason_body - 1 == 30, "the reason object is 30 bytes");

bool address_allowed(camera &cam, const std::string &path, const char *operation)
{
    return device_address_allowed(cam.addr.ip, cam.agent_status, path, "imirvo", operation);
}

// One GET (body null) or PUT (body set) below "/api/v2".
bool request(camera &cam, const char *method, const std::string &path, const std::string *body,
             std::string &response, int expected, int timeout_ms)
{
    response.clear();
    if (!address_allowed(cam, path, method))
        return false;

    char url[100];
    const int url_length = std::snprintf(url, sizeof url, "http://%s:%d/api/v2%s",
                                         cam.addr.ip.c_str(), agent_port, path.c_str());
    if (url_length < 0 || static_cast<std::size_t>(url_length) >= sizeof url) {
        // A cut URL would name another resource: refuse it instead.
        write_log(1, "imirvo::%s refused: path too long", method);
        cam.agent_status.set(CURLE_URL_MALFORMAT, curl_easy_strerror(CURLE_URL_MALFORMAT), path);
        return false;
    }
    const std::string userpwd = device_credentials(cam.password);
    write_log(4, "imirvo::%s %s %s", method, url, device_user);

    // A handle that cannot be made means no memory (code 2 would read as
    // "agent too old").
    CURLcode code = CURLE_OUT_OF_MEMORY;
    long http = 0;
    if (CURL *handle = curl_easy_init()) {
        prepare_device_handle(handle);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
        if (body) {
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                             static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        }
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, agent_write_callback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
        curl_easy_setopt(handle, CURLOPT_URL, url);
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(handle, CURLOPT_USERPWD, userpwd.c_str());
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, agent_debug_callback);
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        code = reply_outcome(curl_easy_perform(handle), response);
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http);
        curl_easy_cleanup(handle);
    }

    bool ok = false;
    if (code != CURLE_OK) {
        cam.agent_status.set(code, transfer_error_text(code), path);
    } else {
        cam.agent_status.set(static_cast<std::int32_t>(http), std::string(), path);
        if (body)
            cam.parse_error_imirvo(response);
        ok = http == expected;
    }
    write_log(4, "imirvo::%s result=%d curl=[%s] http=%ld", method, ok ? 1 : 0,
              curl_easy_strerror(code), http);
    write_log(4, "imirvo::%s < %s", method, log_excerpt(response).c_str());
    return ok;
}

// Whether a header line of a sent block names the Authorization header
// (or its proxy form), compared without regard to case.
bool is_authorization_line(const char *line, std::size_t length)
{
    static const char *const names[] = {"authorization", "proxy-authorization"};
    for (const char *name : names) {
        const std::size_t n = std::strlen(name);
        if (length <= n)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i)
            same = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
        if (!same)
            continue;
        std::size_t i = n;
        while (i < length && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i < length && line[i] == ':')
            return true;
    }
    return false;
}

// The sent header block without its Authorization lines. libcurl hands all
// headers of a request over at once, so the block is filtered line by line;
// continuation lines of a dropped header are dropped with it.
std::string without_authorization(const char *data, std::size_t size)
{
    std::string out;
    out.reserve(size);
    bool dropping = false;
    std::size_t start = 0;
    while (start < size) {
        const void *nl = std::memchr(data + start, '\n', size - start);
        const std::size_t end = nl ? static_cast<const char *>(nl) - data + 1 : size;
        const char *line = data + start;
        const std::size_t length = end - start;
        const bool continuation = length > 0 && (line[0] == ' ' || line[0] == '\t');
        if (!(continuation && dropping))
            dropping = is_authorization_line(line, length);
        if (!dropping)
            out.append(line, length);
        start = end;
    }
    return out;
}

} // namespace

std::size_t agent_write_callback(char *data, std::size_t size, std::size_t count, void *user)
{
    return keep_reply_bytes(*static_cast<std::string *>(user), data, size * count);
}

std::size_t agent_read_callback(char *buffer, std::size_t size, std::size_t count, void *user)
{
    return upload_read(buffer, size, count, user);
}

int agent_seek_callback(void *user, curl_off_t offset, int origin)
{
    return upload_seek(user, offset, origin);
}

int agent_progress_callback(void *user, double dltotal, double dlnow, double ultotal, double ulnow)
{
    (void)dltotal;
    (void)dlnow;
    return upload_progress(user, ultotal, ulnow);
}

int agent_debug_callback(CURL *handle, curl_infotype type, char *data, std::size_t size, void *user)
{
    (void)handle;
    (void)user;
    if (!app_settings.curl)
        return 0;
    switch (type) {
    case CURLINFO_TEXT:
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
    case CURLINFO_DATA_IN:
    case CURLINFO_DATA_OUT:
        break;
    default:
        return 0; // TLS data and anything newer: not traced
    }
    FILE *log = std::fopen("libcurl.log", "ab");
    if (!log)
        return 0;
    const int length = static_cast<int>(size);
    switch (type) {
    case CURLINFO_TEXT:
        std::fprintf(log, "== Info: %.*s", length, data);
        break;
    case CURLINFO_HEADER_IN:
        std::fprintf(log, "<= Recv header: %.*s", length, data);
        break;
    case CURLINFO_HEADER_OUT:
        try {
            const std::string kept = without_authorization(data, size);
            std::fputs("=> Send header: ", log);
            std::fwrite(kept.data(), 1, kept.size(), log);
        } catch (...) {
            // No memory for the filtered copy: the entry is left out, as
            // nothing may unwind through libcurl.
        }
        break;
    case CURLINFO_DATA_IN:
        // Received data is not zero-terminated and may hold zero bytes.
        std::fprintf(log, "<= Recv data: [%d] ", length);
        std::fwrite(data, 1, size, log);
        std::fputc('\n', log);
        break;
    case CURLINFO_DATA_OUT:
        std::fprintf(log, "=> Send data: %d bytes\n", length);
        break;
    default:
        break;
    }
    std::fclose(log);
    return 0;
}

namespace imirvo
{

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
    const bool ok = get(cam, "/device/info", response, 200, timeout_ms);
    write_log(1, "imirvo::detect result=%d", ok ? 1 : 0);
    return ok && cam.parse_info_imirvo(response.c_str());
}

bool detect(camera &cam)
{
    const bool accepted = read_info(cam);
    if (accepted)
        detect_network(cam);
    return accepted;
}

bool detect_network(camera &cam)
{
    std::string response;
    bool ok = get(cam, "/system/network/lan", response, 200, read_timeout_ms);
    write_log(1, "imirvo::detect_network result=%d", ok ? 1 : 0);
    write_log(1, "imirvo::detect_network data=%s", log_excerpt(response).c_str());
    if (ok)
        ok = cam.parse_network_imirvo(response.c_str());
    return ok;
}

bool reboot(camera &cam)
{
    std::string response;
    const bool ok = put(cam, "/system/reboot", reason_body, response, 200, write_timeout_ms);
    write_log(4, "imirvo::reboot result=%d", ok ? 1 : 0);
    write_log(4, "imirvo::reboot data=[%s]", log_excerpt(response).c_str());
    return ok;
}

bool reset(camera &cam)
{
    std::string response;
    const bool ok = put(cam, "/system/reset", reason_body, response, 200, reset_timeout_ms);
    write_log(1, "imirvo::reset result=%d", ok ? 1 : 0);
    return ok;
}

bool monitoring(camera &cam)
{
    std::string response;
    bool ok = get(cam, "/monitoring.json", response, 200, read_timeout_ms);
    write_log(1, "imirvo::monitoring result=%d data=%s", ok ? 1 : 0, log_excerpt(response).c_str());
    if (ok)
        ok = cam.parse_monitoring_imirvo(response.c_str());
    else
        cam.monitoring_valid = 0;
    return ok;
}

bool get_network(camera &cam, std::string &response)
{
    const bool ok = get(cam, "/system/network/lan", response, 200, read_timeout_ms);
    write_log(1, "imirvo::get_network result=%d", ok ? 1 : 0);
    return ok;
}

bool set_network(camera &cam, const std::string &body, std::string &response)
{
    const bool ok = put(cam, "/system/network/lan", body, response, 200, write_timeout_ms);
    write_log(1, "imirvo::set_network result=%d", ok ? 1 : 0);
    return ok;
}

bool sd_info(camera &cam, std::string &response)
{
    const bool ok = get(cam, "/mmc/info", response, 200, read_timeout_ms);
    write_log(1, "imirvo::sd_info result=%d", ok ? 1 : 0);
    return ok;
}

bool sd_format(camera &cam, std::string &response)
{
    const bool ok = put(cam, "/mmc/format", std::string(), response, 200, write_timeout_ms);
    write_log(1, "imirvo::sd_format result=%d", ok ? 1 : 0);
    return ok;
}

bool sd_format_status(camera &cam, std::string &response)
{
    const bool ok = get(cam, "/mmc/format", response, 200, read_timeout_ms);
    write_log(1, "imirvo::sd_format result=%d", ok ? 1 : 0);
    return ok;
}

bool upgrade(camera &cam, const std::wstring &file_name)
{
    const QString name = QString::fromStdWString(file_name);
    const std::string shown = name.toStdString(); // UTF-8 for the log
    write_log(1, "imirvo::upgrade file=%s", shown.c_str());

    curl_off_t size = 0;
    FILE *file = open_firmware_file(file_name, size);
    if (!file) {
        write_log(1, "imirvo::upgrade Cannot open %s", shown.c_str());
        cam.agent_status.clear();
        cam.agent_status.code = 1;
        return false;
    }
    write_log(1, "imirvo::upgrade %s %lld bytes", shown.c_str(), static_cast<long long>(size));

    if (!address_allowed(cam, update_path, "upgrade")) {
        std::fclose(file);
        return false;
    }
    char url[1000];
    std::snprintf(url, sizeof url, "http://%s:%d/api/v2%s", cam.addr.ip.c_str(), agent_port,
                  update_path);
    const std::string userpwd = device_credentials(cam.password);
    write_log(1, "imirvo::upgrade %s %s", url, device_user);

    std::string response;
    CURLcode code = CURLE_OUT_OF_MEMORY;
    long http = 0;
    if (CURL *handle = curl_easy_init()) {
        prepare_device_handle(handle);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(upload_timeout_ms));
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, agent_read_callback);
        curl_easy_setopt(handle, CURLOPT_READDATA, file);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        CURL_IGNORE_DEPRECATION(curl_easy_setopt(handle, CURLOPT_PUT, 1L);)
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, agent_write_callback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
        // libcurl rewinds the body when it must send it again after a challenge.
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, agent_seek_callback);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, file);
        curl_easy_setopt(handle, CURLOPT_URL, url);
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(handle, CURLOPT_USERPWD, userpwd.c_str());
        CURL_IGNORE_DEPRECATION(
            curl_easy_setopt(handle, CURLOPT_PROGRESSFUNCTION, agent_progress_callback);)
        curl_easy_setopt(handle, CURLOPT_PROGRESSDATA, &cam);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, agent_debug_callback);
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        code = reply_outcome(curl_easy_perform(handle), response);
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http);
        curl_easy_cleanup(handle);
    }
    std::fclose(file);

    bool ok = false;
    if (code != CURLE_OK) {
        cam.agent_status.set(code, transfer_error_text(code), update_path);
    } else {
        cam.agent_status.set(static_cast<std::int32_t>(http), std::string(), update_path);
        cam.parse_error_imirvo_upgrade(response);
        ok = http == 200 || http == 400;
    }
    write_log(1, "imirvo::upload result=%d curl=[%s] http=%ld", ok ? 1 : 0,
              curl_easy_strerror(code), http);
    write_log(1, "imirvo::upload data=[%s]", log_excerpt(response).c_str());
    return ok;
}

} // namespace imirvo
