#pragma once
// The diagnostic log: one line per call appended to vantrell.log in the
// working directory. Callable from any thread, from the first static
// initialiser until the end of the program. Never pass outside text as the
// format: write_log(1, "%s", text).

#include <mutex>

// Levels: 0 view, 1 error, 2 warn, 3 info, 4 debug. Above 4 nothing is written;
// a negative level writes its line with an empty level name.
void write_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Keeps lines whole across threads. Constant-initialised, so it works before
// any other static object has been constructed.
extern std::mutex log_mutex;
