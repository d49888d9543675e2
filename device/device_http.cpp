#include "device/device_http.h"

#include "device/camera.h"
#include "device/file_log.h"
#include "device/ipv4_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

std::string device_credentials(const std::string &password)
{
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, "%s:%s", device_user, password.c_str());
    std::string text = buffer;
    std::memset(buffer, 0, sizeof buffer);
    return text;
}

void restrict_to_http(CURL *handle)
{
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http");
#else
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP));
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP));
#endif
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

const char refused_address_text[] = "Недопустимый адрес устройства";

namespace {

// An outside text for a log line: at most 64 bytes, control bytes shown as '?'.
std::string printable(const std::string &text)
{
    std::string out = text.substr(0, 64);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

} // namespace

bool device_address_allowed(const std::string &ip, reply_status &status, const std::string &path,
                            const char *client, const char *operation)
{
    if (is_ipv4_text(ip))
        return true;
    write_log(1, "%s::%s refused: address [%s] is not an IPv4 address", client, operation,
              printable(ip).c_str());
    status.set(CURLE_URL_MALFORMAT, refused_address_text, path);
    return false;
}

std::size_t upload_read(char *buffer, std::size_t size, std::size_t count, void *file)
{
    return std::fread(buffer, 1, size * count, static_cast<FILE *>(file));
}

int upload_seek(void *file, curl_off_t offset, int origin)
{
    return fseeko(static_cast<FILE *>(file), static_cast<off_t>(offset), origin) == 0
               ? CURL_SEEKFUNC_OK
               : CURL_SEEKFUNC_FAIL;
}

int upload_progress(void *cam, double ultotal, double ulnow)
{
    if (ultotal == 0 || !cam)
        return 0;
    // 64-bit on purpose: bytes x 100 overflows 32 bits above 21 MB.
    const long long scaled = static_cast<long long>(ulnow * 100);
    const auto percent = static_cast<std::int32_t>(static_cast<long long>(scaled / ultotal));
    return static_cast<camera *>(cam)->report_progress(percent) ? 0 : 1;
}
