/*
 * Reads a file whole into memory, drops a leading byte-order mark, replaces malformed UTF-8 and
 * hands the text to a single-pass parser. The parser walks the text by index and keeps the current
 * field and row, where the current line began, whether the next character starts a field, and
 * whether the row has held a quoted field. The last two decide whether a quote opens a quoted
 * field and whether a line that looks empty still makes a row.
 */
#include "platform/csv_reader.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace platform
{
namespace
{

bool is_utf8_codec(const std::string &codec)
{
    // Drops dashes and underscores and upper-cases ASCII letters, so "utf-8", "Utf_8" and "UTF8"
    // all match.
    std::string upper;
    for (char ch : codec)
        if (ch != '-' && ch != '_')
            upper += (ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch;
    return upper == "UTF8";
}

// The text with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD (overlong forms, surrogates and values above
// U+10FFFF included).
std::string valid_utf8(const std::string &in)
{
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        // A length of 0 marks a byte that cannot start a sequence (0x80 to 0xC1, 0xF5 to 0xFF); it
        // fails below and is replaced on its own.
        std::size_t length = 0;
        unsigned long value = 0;
        // The smallest value a sequence of this length may encode: E0 80 80 decodes to 0, which is
        // below 0x800, so it is rejected as overlong.
        unsigned long least = 0;
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            value = b & 0x1F;
            least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            value = b & 0x0F;
            least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            value = b & 0x07;
            least = 0x10000;
        }
        // A sequence cut short by the end of the text fails here.
        bool ok = length != 0 && i + length <= n;
        for (std::size_t k = 1; ok && k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                value = (value << 6) | (c & 0x3F);
        }
        if (ok && (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(in, i, length);
            i += length;
        } else {
            out += replacement;
            // Only the lead byte is replaced and the scan resumes at the next byte, so C3 41 gives
            // one replacement followed by "A".
            ++i;
        }
    }
    return out;
}

bool matches_at(const std::string &text, std::size_t pos, const std::string &what)
{
    // An empty `what` never matches; this is how an empty separator or quote turns splitting or
    // quoting off.
    return !what.empty() && text.compare(pos, what.size(), what) == 0;
}

} // namespace

std::vector<csv_row> csv_parse(const std::string &text, const std::string &separator,
                               const std::string &quote)
{
    std::vector<csv_row> rows;
    csv_row row;
    std::string field;
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t line_start = 0;
    bool field_start = true;
    bool quoted_seen = false; // the current row holds a quoted field

    const auto end_row = [&] {
        // A line with nothing on it is no row.
        if (i > line_start || quoted_seen || !row.empty()) {
            row.push_back(field);
            rows.push_back(row);
        }
        row.clear();
        field.clear();
        field_start = true;
        quoted_seen = false;
    };

    while (i < n) {
        if (field_start) {
            field_start = false;
            // Blanks are only looked ahead over: if no quote follows, i stays put and the blanks
            // are later added to the field as ordinary text.
            std::size_t j = i;
            while (j < n && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            if (matches_at(text, j, quote)) {
                quoted_seen = true;
                i = j + quote.size();
                while (i < n) {
                    if (matches_at(text, i, quote)) {
                        // A doubled quote stands for one quote: with the quote ", the text "a""b"
                        // gives a"b.
                        if (matches_at(text, i + quote.size(), quote)) {
                            field += quote;
                            i += 2 * quote.size();
                            continue;
                        }
                        i += quote.size();
                        break;
                    }
                    field += text[i++];
                }
                // field_start stays false, so anything after the closing quote is added as plain
                // text up to the separator: "a"x, gives ax.
                continue;
            }
        }
        if (matches_at(text, i, separator)) {
            row.push_back(field);
            field.clear();
            i += separator.size();
            field_start = true;
            continue;
        }
        const char ch = text[i];
        if (ch == '\r' || ch == '\n') {
            end_row();
            // CR LF counts as one line end; a lone CR or a lone LF counts as one too.
            i += (ch == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
            line_start = i;
            continue;
        }
        field += ch;
        ++i;
    }
    // Flushes a last line that has no line end; text that ends in a line end leaves i equal to
    // line_start here and makes no extra row.
    if (i > line_start || quoted_seen || !row.empty())
        end_row();
    return rows;
}

std::vector<csv_row> csv_read_file(const std::string &path, const std::string &separator,
                                   const std::string &quote, const std::string &codec)
{
    if (!is_utf8_codec(codec))
        return {};
    // Only a plain file: a pipe or a device could block or never end.
    std::error_code error;
    // The error_code form returns false instead of throwing when the file is missing; the check
    // follows symbolic links.
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), error))
        return {};
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    std::string bytes;
    char buffer[16384];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    // fread gives 0 both at end of file and on error; ferror tells the two apart.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return {};
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    return csv_parse(valid_utf8(bytes), separator, quote);
}

} // namespace platform
