#pragma once
// Reading a small CSV file whole into rows of fields, for a given separator,
// text delimiter (quote) and text codec.
//
// Rules:
// - A row ends at a line end outside quotes: LF, CR LF or a lone CR. Empty
//   lines give no row; neither does the line end at the end of the file.
// - Fields are split at every occurrence of the separator outside quotes; the
//   separator may be several characters long (" | "). An empty separator
//   gives one field per row.
// - A field is quoted when, after any blanks or tabs, it begins with the
//   quote; the blanks before the opening quote are dropped. Inside quotes the
//   separator and line ends are text, and a doubled quote stands for one
//   quote; the field's quoted part ends at the next single quote. Whatever
//   follows the closing quote up to the separator is kept as text. An
//   unclosed quote takes the rest of the file into its field.
// - A quote inside an unquoted field is plain text. An empty quote string
//   turns quoting off.
// - Only the codec "UTF-8" is known (any case, with or without the dash). A
//   leading byte-order mark is skipped; a byte sequence that is not UTF-8
//   becomes U+FFFD, so every field is valid UTF-8.
//
// A file that cannot be opened or read, anything but a regular file (a
// folder, a pipe, a device), and an unknown codec give no rows.
// Pure functions of their arguments and the file; callable from any thread.

#include <string>
#include <vector>

namespace platform
{

using csv_row = std::vector<std::string>;

// Parses UTF-8 text already in memory (no byte-order mark handling, no
// decoding) by the rules above.
std::vector<csv_row> csv_parse(const std::string &text, const std::string &separator,
                               const std::string &quote);

// Reads the file at `path` (UTF-8 file name), decodes it with `codec` and
// parses it by the rules above.
std::vector<csv_row> csv_read_file(const std::string &path, const std::string &separator,
                                   const std::string &quote, const std::string &codec);

} // namespace platform
