#include "device/file_log.h"

#include "platform/file_system.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

std::mutex log_mutex;

namespace
{
const char *const level_names[] = {"view", "error", "warn", "info", "debug"};
const char *const log_file_name = "vantrell.log";

// The length of the well-formed UTF-8 character at p (1 to 4), or 0 when the
// bytes there are not one. p[0] is 0x80 or above; the string's terminator
// stops the look at its continuation bytes.
std::size_t utf8_character_length(const unsigned char *p)
{
    const unsigned char c = p[0];
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0)
            low = 0xa0; // overlong below
        else if (c == 0xed)
            high = 0x9f; // surrogates above
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0)
            low = 0x90; // overlong below
        else if (c == 0xf4)
            high = 0x8f; // beyond U+10FFFF above
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;
    return length;
}

// The characters that a text view or an editor takes for the end of a line,
// or that a terminal acts on, besides the ASCII controls.
bool is_escaped_character(unsigned long code)
{
    return (code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029;
}

} // namespace

std::size_t escape_log_text(const char *text, char *out, std::size_t size)
{
    static const char hex[] = "0123456789abcdef";
    std::size_t length = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text ? text : "");
    while (*p) {
        const unsigned char c = *p;
        char piece[6];
        std::size_t count = 1;
        std::size_t taken = 1;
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
        } else if (c < 0x80) {
            piece[0] = static_cast<char>(c);
        } else if ((taken = utf8_character_length(p)) == 0) {
            // Not UTF-8: the byte itself, so the line stays valid UTF-8 and
            // still tells what came.
            taken = 1;
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = hex[c >> 4];
            piece[3] = hex[c & 0x0f];
            count = 4;
        } else {
            unsigned long code = c & (0x7f >> taken);
            for (std::size_t i = 1; i < taken; ++i)
                code = code << 6 | (p[i] & 0x3f);
            if (is_escaped_character(code)) {
                piece[0] = '\\';
                piece[1] = 'u';
                for (int i = 0; i < 4; ++i)
                    piece[2 + i] = hex[(code >> (12 - 4 * i)) & 0x0f];
                count = 6;
            } else {
                for (std::size_t i = 0; i < taken; ++i)
                    piece[i] = static_cast<char>(p[i]);
                count = taken;
            }
        }
        if (length + count >= size)
            break;
        for (std::size_t i = 0; i < count; ++i)
            out[length++] = piece[i];
        p += taken;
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
    // Into a buffer of the same size, so a character split by the cut above
    // is left out as well.
    char text[sizeof formatted];
    escape_log_text(formatted, text, sizeof text);

    const char *name = level >= 0 ? level_names[level] : "";

    // The stamp is taken under the lock too, so the file's lines stay in
    // the order of their times.
    std::lock_guard<std::mutex> lock(log_mutex);
    char stamp[30];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Stamp, name and text always fit: 4095 bytes of text and the rest.
    char line[sizeof text + 64];
    const int length = snprintf(line, sizeof line, "[%s] [%s] %s\n", stamp, name, text);
    // The flags fopen gives mode "a+", without the stream around them: a
    // line costs one open, one write and one close, and each line reaches
    // the file in one piece. A line that cannot be written is lost; the
    // log never stops the program.
    platform::append_to_file(log_file_name, line,
                             length > 0 ? static_cast<std::size_t>(length) : 0);
}
