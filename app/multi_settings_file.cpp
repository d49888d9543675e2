/*
 * Reads the mass-configuration CSV file, guesses its separator and quote, and turns its lines into
 * MultiItem jobs. find_format() calls check_csv() once per candidate pair, and each call re-reads
 * the whole file. check_csv() and make_items() share read_rows() and valid_row(), so a line
 * counted under a pair is exactly a line that make_items() turns into an item under that pair.
 * make_items() then adds plain items for the remaining marked devices.
 */
#include "app/multi_settings_file.h"

#include "app/multi_item.h"
#include "device/file_log.h"
#include "device/ipv4_text.h"
#include "device/jorn_model.h"
#include "platform/csv_reader.h"
#include "platform/udp_socket.h"

#include <QFile>
#include <QSet>
#include <QStringList>

#include <cstdint>

namespace multi_settings_file
{

// Order matters: find_format() keeps the earliest pair on a tie, so a semicolon with a double
// quote beats later pairs with equal counts.
const format_pair pairs[pair_count] = {
    {";", "\""},   {";", "'"},   {",", "\""}, {",", "'"},
    {" | ", "\""}, {" | ", "'"}, {"|", "\""}, {"|", "'"},
};

namespace
{

// These are field positions within a line, which must have exactly field_count fields.
constexpr int field_count = 10;
constexpr int field_key = 0;
constexpr int field_password = 1;
constexpr int field_activate = 2;
constexpr int field_ip = 3;
constexpr int field_mask = 4;
constexpr int field_gateway = 5;
constexpr int field_dhcp = 6;
constexpr int field_format = 7;
constexpr int field_firmware = 8;
constexpr int field_reset = 9;

// These fields may be empty or hold exactly 0 or 1.
constexpr int flag_fields[] = {field_activate, field_dhcp, field_format, field_reset};
// These fields may be empty or hold an IPv4 address.
constexpr int address_fields[] = {field_ip, field_mask, field_gateway};

// An address as inet_addr reads it, and nothing after it: inet_addr stops at
// the first blank and takes "1.2.3.4 junk" for 1.2.3.4 (and a NUL would end
// the text early), while the row would show another address than the file's.
bool is_address_field(const QString &field)
{
    // Any control, blank, DEL or non-ASCII character rejects the field before parsing, so
    // toLatin1() only ever sees ASCII here.
    for (const QChar c : field)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    // no_address marks text that the parser refused.
    return platform::ipv4_from_text(field.toLatin1().constData()) != no_address;
}

QList<QStringList> read_rows(const QString &file, const QString &separator, const QString &quote)
{
    // Every call opens and parses the file anew, so find_format() reads it once per pair, eight
    // times.
    const auto rows =
        platform::csv_read_file(QFile::encodeName(file).toStdString(), separator.toStdString(),
                                quote.toStdString(), "UTF-8");
    QList<QStringList> out;
    for (const auto &row : rows) {
        QStringList fields;
        for (const std::string &f : row)
            fields << QString::fromStdString(f);
        out << fields;
    }
    return out;
}

// Checks one row; on success its fields are trimmed. `line` is 1-based. With
// `report` unset nothing is logged.
bool valid_row(JornModel &model, QStringList &fields, const QByteArray &file, int line, bool report)
{
    if (report)
        write_log(1, "check_cvs: field count =%d", int(fields.size()));
    // A line with too few or too many fields, as a wrong separator tends to give, fails here; this
    // is how a wrong pair gets a low count.
    if (fields.size() != field_count) {
        if (report)
            write_log(1, "CSV: %s:%d неправильное число полей", file.constData(), line);
        return false;
    }
    // Trimming writes back into the caller's list, so make_items() reads trimmed fields too.
    for (QString &f : fields)
        f = f.trimmed();

    // The key must name a device of the model, and that device must be selected; otherwise the
    // line is left out.
    const camera *c = model.find_camera(fields[field_key]);
    if (!c) {
        if (report)
            write_log(1, "CSV: Камера %s не найдена", fields[field_key].toUtf8().constData());
        return false;
    }
    if (!c->selected) {
        if (report)
            write_log(1, "CSV: Камера %s не выбрана для массовой настроки", c->short_key().c_str());
        return false;
    }
    for (int n : flag_fields) {
        const QString &f = fields[n];
        // Only exactly "0", "1" or an empty field passes; for example, "2" or "yes" makes the line
        // invalid.
        if (!f.isEmpty() && f != QLatin1String("0") && f != QLatin1String("1")) {
            if (report)
                write_log(1, "CSV: %s:%d неверное значение поля %d - д.б. 0 или 1",
                          file.constData(), line, n);
            return false;
        }
    }
    for (int n : address_fields) {
        const QString &f = fields[n];
        if (!f.isEmpty() && !is_address_field(f)) {
            if (report)
                write_log(1, "CSV: %s:%d неверное значение поля %d [%s] - д.б. IPv4 адрес",
                          file.constData(), line, n, f.toUtf8().constData());
            return false;
        }
    }
    return true;
}

} // namespace

int check_csv(JornModel &model, const QString &file, const QString &separator, const QString &quote,
              bool report)
{
    QList<QStringList> rows = read_rows(file, separator, quote);
    const QByteArray name = file.toUtf8();
    if (report)
        write_log(3, "check_csv: count=%d", int(rows.size()));
    int valid = 0;
    // Log line numbers are 1-based record indices from the reader.
    for (int i = 0; i < rows.size(); ++i)
        if (valid_row(model, rows[i], name, i + 1, report))
            ++valid;
    return valid;
}

int find_format(JornModel &model, const QString &file)
{
    const QByteArray name = file.toUtf8();
    int best = 0;
    int winner = -1;
    for (int i = 0; i < pair_count; ++i) {
        write_log(3, "check_csv: %d", i);
        const int count = check_csv(model, file, QString::fromLatin1(pairs[i].separator),
                                    QString::fromLatin1(pairs[i].quote));
        write_log(3, "check_csv: %s [%s,%s] =%d", name.constData(), pairs[i].separator,
                  pairs[i].quote, count);
        // Strict greater-than keeps the first pair on a tie, and a count of 0 never wins, so
        // winner stays -1 when no pair gives a valid line. For example, counts 0, 3, 3, 1 pick
        // pair 1.
        if (count > best) {
            best = count;
            winner = i;
        }
    }
    write_log(3, "check_cvs: pos=%d cmax=%d", winner, best);
    return winner;
}

QList<MultiItem *> make_items(JornModel &model, const QString &file, int pair)
{
    QList<MultiItem *> items;
    QSet<QString> named;
    // An out-of-range pair, such as -1 from find_format(), skips the file, and only the plain
    // items below are added.
    if (pair >= 0 && pair < pair_count) {
        QList<QStringList> rows = read_rows(file, QString::fromLatin1(pairs[pair].separator),
                                            QString::fromLatin1(pairs[pair].quote));
        const QByteArray name = file.toUtf8();
        for (int i = 0; i < rows.size(); ++i) {
            QStringList &f = rows[i];
            // Invalid lines are skipped silently here; check_csv() with report set is where they
            // are logged.
            if (!valid_row(model, f, name, i + 1, false))
                continue;
            // This is never null, because valid_row() has just found this key.
            const camera *stored = model.find_camera(f[field_key]);
            camera c;
            c.merge(*stored);
            // set_password() receives the file's field as it stands, empty or not.
            c.set_password(f[field_password].toStdString());
            // net is cleared so that only addresses given in the file reach the item;
            // run_network() later fills the empty parts from the device.
            c.net.clear();
            if (!f[field_ip].isEmpty())
                c.net.ip = f[field_ip].toStdString();
            if (!f[field_mask].isEmpty())
                c.net.mask = f[field_mask].toStdString();
            if (!f[field_gateway].isEmpty())
                c.net.gateway = f[field_gateway].toStdString();
            if (!f[field_dhcp].isEmpty())
                c.net.dhcp = f[field_dhcp] == QLatin1String("1") ? 1 : 0;
            // The item's own copy keeps these addresses only with bit 1.
            c.flags |= camera::flag_identity | camera::flag_network;

            const QLatin1String one("1");
            unsigned action = 0;
            if (f[field_activate] == one)
                action |= MultiItem::action_activate;
            // Any non-empty address, mask, gateway or DHCP field ticks the network action; with
            // all four empty there is no network step.
            if (!f[field_ip].isEmpty() || !f[field_mask].isEmpty() || !f[field_gateway].isEmpty() ||
                !f[field_dhcp].isEmpty())
                action |= MultiItem::action_network;
            if (f[field_format] == one)
                action |= MultiItem::action_format;
            if (f[field_reset] == one)
                action |= MultiItem::action_reset;
            // An empty DHCP field marks the mode as unset, so the combo shows unset and
            // run_network() keeps the device's own flag.
            const int ui = f[field_dhcp].isEmpty() ? MultiItem::ui_mode_unset : 0;

            items << new MultiItem(c, f[field_firmware], model.sadp(), action, ui);
            // named is only read after the loop, so two valid lines for the same device give two
            // items.
            named.insert(QString::fromStdString(c.short_key()));
        }
    }
    // Each marked device without a valid line gets an item with no actions and no file; its net is
    // cleared so that no addresses carry over.
    for (camera c : model.selected_cameras()) {
        if (named.contains(QString::fromStdString(c.short_key())))
            continue;
        c.net.clear();
        items << new MultiItem(c, QString(), model.sadp(), 0, 0);
    }
    return items;
}

} // namespace multi_settings_file
