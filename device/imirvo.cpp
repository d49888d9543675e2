#include "device/imirvo.h"
#include "device/device_http.h"

#include "device/app_settings.h"
#include "device/camera.h"
#include "device/file_log.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace
{

// The body of the reboot and reset requests: exactly 30 bytes.
const char reason_body[] = "{\"reason\": \"vantrell request\"}";
static_assert(sizeof reason_body - 1 == 30, "the reason object is 30 bytes");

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

namespace
{

const device_client agent_client = {
    "imirvo",
    agent_service,
    &camera::agent_status,
    agent_path::device_info,
    &camera::parse_info_imirvo,
    &camera::parse_error_imirvo,
    &camera::parse_error_imirvo_upgrade,
    agent_write_callback,
    agent_read_callback,
    agent_seek_callback,
    agent_progress_callback,
    agent_debug_callback,
    "path",
    true, // the user stands in every request line
    true, // and every reply is logged
    1,
    true, // the size line names the file and comes first
};

} // namespace

namespace imirvo
{

bool get(camera &cam, const std::string &path, std::string &response, int expected, int timeout_ms)
{
    return device_request(cam, {agent_client, path, expected, -1, timeout_ms}, "get", nullptr,
                          response);
}

bool put(camera &cam, const std::string &path, const std::string &body, std::string &response,
         int expected, int timeout_ms)
{
    return device_request(cam, {agent_client, path, expected, -1, timeout_ms}, "put", &body,
                          response);
}

bool read_info(camera &cam, int timeout_ms)
{
    return device_read_info(cam, agent_client, timeout_ms);
}

bool detect_network(camera &cam)
{
    std::string response;
    const bool ok = get(cam, agent_path::network, response, 200, agent_service.timeouts.read);
    write_log(1, "imirvo::detect_network result=%d", ok ? 1 : 0);
    write_log(1, "imirvo::detect_network data=%s", log_excerpt(response).c_str());
    return ok && cam.parse_network_imirvo(response.c_str());
}

bool reboot(camera &cam)
{
    std::string response;
    const bool ok =
        put(cam, agent_path::reboot, reason_body, response, 200, agent_service.timeouts.write);
    write_log(4, "imirvo::reboot result=%d", ok ? 1 : 0);
    write_log(4, "imirvo::reboot data=[%s]", log_excerpt(response).c_str());
    return ok;
}

bool reset(camera &cam)
{
    std::string response;
    return log_result(
        1, "imirvo::reset",
        put(cam, agent_path::reset, reason_body, response, 200, agent_service.timeouts.reset));
}

bool monitoring(camera &cam)
{
    std::string response;
    bool ok = get(cam, agent_path::monitoring, response, 200, agent_service.timeouts.read);
    write_log(1, "imirvo::monitoring result=%d data=%s", ok ? 1 : 0, log_excerpt(response).c_str());
    if (ok)
        ok = cam.parse_monitoring_imirvo(response.c_str());
    else
        cam.monitoring_valid = 0;
    return ok;
}

bool get_network(camera &cam, std::string &response)
{
    return log_result(1, "imirvo::get_network",
                      get(cam, agent_path::network, response, 200, agent_service.timeouts.read));
}

bool sd_info(camera &cam, std::string &response)
{
    return log_result(1, "imirvo::sd_info",
                      get(cam, agent_path::sd_info, response, 200, agent_service.timeouts.read));
}

bool sd_format(camera &cam, std::string &response)
{
    return log_result(1, "imirvo::sd_format",
                      put(cam, agent_path::sd_format, std::string(), response, 200,
                          agent_service.timeouts.write));
}

bool sd_format_status(camera &cam, std::string &response)
{
    return log_result(1, "imirvo::sd_format",
                      get(cam, agent_path::sd_format, response, 200, agent_service.timeouts.read));
}

bool set_network(camera &cam, const std::string &body, std::string &response)
{
    return log_result(
        1, "imirvo::set_network",
        put(cam, agent_path::network, body, response, 200, agent_service.timeouts.write));
}

bool upgrade(camera &cam, const std::wstring &file_name)
{
    // A rejected image is answered 400 with the reason in the body.
    return device_upload(
        cam, {agent_client, agent_path::update, 200, 400, agent_service.timeouts.upload},
        file_name);
}

} // namespace imirvo
