// The CSV reader with each separator and quote the mass-configuration file
// may use: the text in memory, and the same bytes as a file (byte-order mark,
// decoding). The first byte picks the pair.

#include "app/multi_settings_file.h"
#include "platform/csv_reader.h"

#include "fuzz_support.h"

#include <string>

VANTRELL_FUZZ_SET_UP

namespace
{

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF. (Qt 5's fromUtf8 of a byte
// array stops at a zero byte, so it cannot tell.)
bool valid_utf8(const std::string &s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    while (p < end) {
        const unsigned char c = *p++;
        int more = 0;
        unsigned long value = 0;
        if (c < 0x80)
            continue;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            value = value << 6 | (*p & 0x3F);
        }
        if ((more == 2 && value < 0x800) || (more == 3 && value < 0x10000) ||
            (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const multi_settings_file::format_pair &pair =
        multi_settings_file::pairs[data[0] % multi_settings_file::pair_count];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    for (const platform::csv_row &row : platform::csv_parse(text, pair.separator, pair.quote))
        fuzz::require(!row.empty(), "every row has a field");

    const QString path = fuzz::write_file(QStringLiteral("input.csv"), data + 1, size - 1);
    for (const platform::csv_row &row :
         platform::csv_read_file(path.toStdString(), pair.separator, pair.quote, "UTF-8")) {
        for (const std::string &field : row)
            fuzz::require(valid_utf8(field), "every field read from a file is UTF-8");
    }
    return 0;
}
