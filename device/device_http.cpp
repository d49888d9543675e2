#include "device/device_http.h"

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
