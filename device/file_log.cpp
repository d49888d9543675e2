#include "device/file_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

std::mutex log_mutex;

namespace {
const char *const level_names[] = {"view", "error", "warn", "info", "debug"};
const char *const log_file_name = "vantrell.log";
} // namespace

std::size_t escape_log_text(const char *text, char *out, std::size_t size)
{
    static const char hex[] = "0123456789abcdef";
    std::size_t length = 0;
    for (const char *p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char piece[4] = {*p};
        std::size_t count = 1;
        if (c < 0x20 || c == 0x7f) {
            piece[0] = '\\';
            count = 2;
            switch (c) {
            case '\n':
                piece[1] = 'n';
                break;
            case '\r':
                piece[1] = 'r';
                break;
            case '\t':
                piece[1] = 't';
                break;
            default:
                piece[1] = 'x';
                piece[2] = hex[c >> 4];
                piece[3] = hex[c & 0x0f];
                count = 4;
            }
        }
        if (length + count >= size)
            break;
        for (std::size_t i = 0; i < count; ++i)
            out[length++] = piece[i];
    }
    out[length] = '\0';
    return length;
}

void write_log(int level, const char *format, ...)
{
    if (level > 4)
        return;

    char formatted[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(formatted, sizeof formatted, format, args);
    va_end(args);
    char text[sizeof formatted];
    escape_log_text(formatted, text, sizeof text);

    const char *name = level >= 0 ? level_names[level] : "";

    std::lock_guard<std::mutex> lock(log_mutex);
    // The flags fopen gives mode "a+", without the stream around them: a
    // line costs one open, one write and one close, and each line reaches
    // the file in one piece.
    const int fd = open(log_file_name, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    char stamp[30];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Stamp, name and text always fit: 4095 bytes of text and the rest.
    char line[sizeof text + 64];
    const int length = snprintf(line, sizeof line, "[%s] [%s] %s\n", stamp, name, text);
    std::size_t done = 0;
    const std::size_t total = length > 0 ? static_cast<std::size_t>(length) : 0;
    while (done < total) {
        const ssize_t n = ::write(fd, line + done, total - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}
