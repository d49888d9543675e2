#include "device/file_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

std::mutex log_mutex;

namespace {
const char *const level_names[] = {"view", "error", "warn", "info", "debug"};
const char *const log_file_name = "vantrell.log";
} // namespace

void write_log(int level, const char *format, ...)
{
    if (level > 4)
        return;

    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);

    const char *name = level >= 0 ? level_names[level] : "";

    std::lock_guard<std::mutex> lock(log_mutex);
    FILE *f = fopen(log_file_name, "a+");
    if (!f)
        return;
    char stamp[30];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    fprintf(f, "[%s] [%s] %s\n", stamp, name, text);
    fclose(f);
}
