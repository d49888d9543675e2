#pragma once
// The diagnostic log: one line per call appended to vantrell.log in the
// working directory. Callable from any thread, from the first static
// initialiser until the end of the program. Never pass outside text as the
// format: write_log(1, "%s", text).

#include <cstddef>
#include <mutex>

// Levels: 0 view, 1 error, 2 warn, 3 info, 4 debug. Above 4 nothing is written;
// a negative level writes its line with an empty level name. The text goes
// through escape_log_text and is cut to 4095 bytes, so a call writes exactly
// one line of valid UTF-8 whatever its arguments hold.
void write_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Copies text into out (size bytes, size > 0), always terminated, as valid
// UTF-8 with nothing in it that starts a line. Serials, models and keys come
// from any host of the network; a line break among them would otherwise
// start a line the program never wrote. Written as visible escapes:
// - control bytes below 0x20, and 0x7f: \n, \r, \t, or \xNN;
// - the C1 controls U+0080..U+009F (NEL among them) and the line and
//   paragraph separators U+2028 and U+2029: \uNNNN, as \u0085 or \u2028;
// - each byte that is not part of a well-formed UTF-8 character (a stray
//   continuation byte, a lead byte without its continuation, an overlong
//   form, a surrogate, a value above U+10FFFF): \xNN, one escape per byte.
// Hex digits are lower case. Every other character, a backslash included, is
// copied unchanged, so text escaped once comes through again as it is. A
// character or an escape that does not fit whole is left out with the rest
// of the text, so the copy ends on a whole character. A text that was cut to
// size - 1 bytes before, as vsnprintf into a buffer of size bytes cuts it,
// thus loses a character split by that cut too: its first bytes are no whole
// character, and their escapes cannot fit. Returns the length written. Pure;
// callable from any thread.
std::size_t escape_log_text(const char *text, char *out, std::size_t size);

// Keeps lines whole across threads. Constant-initialised, so it works before
// any other static object has been constructed.
extern std::mutex log_mutex;
