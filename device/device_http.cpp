#include "device/device_http.h"

#include "device/camera.h"
#include "device/file_log.h"
#include "device/ipv4_text.h"

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void prepare_device_handle(CURL *handle)
{
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http");
#else
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP));
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP));
#endif
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(reply_body_limit));
}

const char reply_too_long_text[] = "Слишком длинный ответ устройства";

std::size_t keep_reply_bytes(std::string &body, const char *data, std::size_t bytes) noexcept
{
    try {
        const std::size_t room =
            body.size() < reply_body_limit ? reply_body_limit - body.size() : 0;
        if (bytes > room) {
            body.append(data, room);
            return 0;
        }
        body.append(data, bytes);
        return bytes;
    } catch (...) {
        body.clear();
        body.shrink_to_fit();
        return 0;
    }
}

CURLcode reply_outcome(CURLcode code, const std::string &body)
{
    if (code != CURLE_WRITE_ERROR)
        return code;
    // Only keep_reply_bytes refuses data, and it leaves a full body when it
    // refused for the length.
    return body.size() >= reply_body_limit ? CURLE_FILESIZE_EXCEEDED : CURLE_OUT_OF_MEMORY;
}

const char *transfer_error_text(CURLcode code)
{
    return code == CURLE_FILESIZE_EXCEEDED ? reply_too_long_text : curl_easy_strerror(code);
}

std::string log_excerpt(const std::string &body)
{
    constexpr std::size_t shown = 512;
    if (body.size() <= shown)
        return body;
    std::size_t end = shown;
    // Back to the start of a UTF-8 character.
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
        --end;
    return body.substr(0, end) + "...";
}

const char refused_address_text[] = "Недопустимый адрес устройства";

namespace
{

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

FILE *open_firmware_file(const std::wstring &name, curl_off_t &size)
{
    const QByteArray local = QFile::encodeName(QString::fromStdWString(name));
    if (local.isEmpty() || local.contains('\0'))
        return nullptr;
    const int fd = open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Checked on the opened file: the name may have been swapped meanwhile.
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return nullptr;
    }
    size = static_cast<curl_off_t>(info.st_size);
    return file;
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
    if (!cam)
        return 0;
    // While the upload connects (or is challenged) the total is still 0:
    // the receiver is asked all the same, so that a stop is seen at once.
    std::int32_t percent = 0;
    if (ultotal != 0) {
        // 64-bit on purpose: bytes x 100 overflows 32 bits above 21 MB.
        const long long scaled = static_cast<long long>(ulnow * 100);
        percent = static_cast<std::int32_t>(static_cast<long long>(scaled / ultotal));
    }
    try {
        return static_cast<camera *>(cam)->report_progress(percent) ? 0 : 1;
    } catch (...) {
        return 1; // nothing may unwind through libcurl
    }
}
