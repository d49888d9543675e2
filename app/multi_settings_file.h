#pragma once
// The mass-configuration settings file: a UTF-8 CSV file of ten fields per
// line (short key, password, activate, address, mask, gateway, DHCP, format
// the SD card, firmware file name, reset) whose separator and quote are found
// by trying eight pairs. A line is used only when every field is valid and it
// names a device of the list that is marked; the others are reported in the
// file log and left out. GUI thread only (it reads the device list).
//
// The file's values only ever become the settings of a row of the
// mass-configuration dialog: the password of that device, the ticked
// actions, the addresses and the name of a firmware file to upload.

#include <QList>
#include <QString>

class JornModel;
class MultiItem;

namespace multi_settings_file
{

// A candidate pair, in the order tried.
struct format_pair {
    const char *separator;
    const char *quote;
};
constexpr int pair_count = 8;
extern const format_pair pairs[pair_count];

// Reads `file` with the pair and counts its valid lines; with `report` set,
// writes the count of lines and one error line per invalid line to the file
// log.
int check_csv(JornModel &model, const QString &file, const QString &separator, const QString &quote,
              bool report = true);

// The order number of the first pair under which the most lines, at least
// one, are valid; -1 when no pair gives a valid line. Logs each try.
int find_format(JornModel &model, const QString &file);

// The items of the valid lines read with pair `pair` (none for -1), in file
// order, then one unticked item for each marked device that no valid line
// names. The caller owns the items.
QList<MultiItem *> make_items(JornModel &model, const QString &file, int pair);

} // namespace multi_settings_file
