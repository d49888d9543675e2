// The mass-configuration settings file: which separator and quote win, which
// lines become rows of the dialog and with what settings, and what the file
// log says about the lines left out.

#include "app/ipv4_input.h"
#include "app/multi_item.h"
#include "app/multi_settings_file.h"
#include "device/jorn_model.h"
#include "support/helpers.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// A Jorn device (whole serial is the key) known to the list.
camera device(const std::string &serial, const std::string &ip, const std::string &password)
{
    camera c;
    c.serial = serial;
    c.vendor = "Jorn";
    c.model = "IP-JORN-4";
    c.mac = "02:4a:4f:52:4e:01";
    c.addr.ip = ip;
    c.net = net_settings(ip, "255.0.0.0", "127.0.0.1", 0);
    c.password = password;
    c.src = camera::src_agent;
    c.flags = camera::flag_identity | camera::flag_network;
    return c;
}

// Owns the MultiItem pointers that make_items returns and deletes them when the test function
// leaves, including the early return a failed QCOMPARE makes.
struct item_list {
    QList<MultiItem *> items;
    ~item_list() { qDeleteAll(items); }
};

} // namespace

// Drives multi_settings_file's find_format, make_items and check_csv against a fresh JornModel and
// against files written into a temporary folder, checking the chosen format, the rows built and
// the log lines.
class test_multi_settings_file final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void find_format_choice_data();
    void find_format_choice();

    void make_items_rowSettings_data();
    void make_items_rowSettings();
    void make_items_order_twiceNamed_andUnnamedMarked();
    void make_items_noWinner_onlyMarkedDevices();
    void make_items_firmwareBox_absoluteExistingOnly();
    void make_items_rowShowsInDialogCells();

    void check_csv_logsEachInvalidLine();
    void check_csv_unreadableFile_noRows();

  private:
    // Writes the bytes to a file of that name in the temporary folder and returns its full path,
    // or an empty string if the file cannot be opened.
    QString write(const QByteArray &text, const QString &name = "settings.csv");

    // Made the working directory in initTestCase, so relative names such as fw.bin in the firmware
    // test resolve inside it.
    QTemporaryDir dir_;
    // Rebuilt in init for every test, so a test that unmarks devices leaves nothing behind for the
    // next.
    std::unique_ptr<JornModel> model_;
};

void test_multi_settings_file::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Relative paths the code opens or creates now land in the temporary folder and not in the
    // folder the test started from.
    QVERIFY(QDir::setCurrent(dir_.path()));
    // No SADP library: activation is not what is tested here.
    qputenv("VANTRELL_SADP_LIBRARY", QFile::encodeName(dir_.filePath("none/libsadp.so")));
}

void test_multi_settings_file::init()
{
    // Each test starts without the log file, so the log checks see only the lines that test
    // produced.
    QFile::remove(dir_.filePath("vantrell.log"));
    model_ = std::make_unique<JornModel>();
    // JR01, JR02 and JR03 marked, JR04 known but not marked.
    QVERIFY(model_->add_camera(device("JR01", "127.0.0.2", "stored-1")));
    QVERIFY(model_->add_camera(device("JR02", "127.0.0.3", "stored-2")));
    QVERIFY(model_->add_camera(device("JR03", "127.0.0.4", "stored-3")));
    QVERIFY(model_->add_camera(device("JR04", "127.0.0.5", "stored-4")));
    // toggle_selected flips the mark, so calling it again on the same rows unmarks them, as the
    // no-winner test does.
    for (const char *key : {"JR01", "JR02", "JR03"})
        model_->toggle_selected(model_->row_of(QString(key)));
    QCOMPARE(model_->selected_count(), 3);
}

void test_multi_settings_file::cleanup()
{
    model_.reset();
}

// The file is closed when f leaves scope, so the text is on disk before the caller reads it back
// by name.
QString test_multi_settings_file::write(const QByteArray &text, const QString &name)
{
    QFile f(dir_.filePath(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write(text);
    return f.fileName();
}

// pair is the index of the winning separator and quote pair in the order 0 (semicolon, double
// quote), 1 (semicolon, single quote), 2 (comma, double), 3 (comma, single), 4 (blank bar blank,
// double), 5 (blank bar blank, single), 6 (bar, double), 7 (bar, single); -1 means no pair gives a
// valid row.
void test_multi_settings_file::find_format_choice_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("pair");

    QTest::newRow("semicolon, double quote")
        << QByteArray("JR01;\"pa;ss\";1;;;;;;;\nJR02;x;0;;;;;;;1\n") << 0;
    // Under pair 0 the field 'pa;ss' splits in two, giving JR01 eleven fields, so only JR02 is
    // valid; pair 1 keeps it whole and makes both lines valid, which wins.
    QTest::newRow("semicolon, single quote needed")
        << QByteArray("JR01;'pa;ss';1;;;;;;;\nJR02;x;0;;;;;;;1\n") << 1;
    QTest::newRow("comma, double quote")
        << QByteArray("JR01,\"a,b\",1,,,,,,,\r\nJR02,x,,,,,,,,1\r\n") << 2;
    QTest::newRow("comma, single quote needed")
        << QByteArray("JR01,'a,b',1,,,,,,,\nJR02,x,,,,,,,,1\n") << 3;
    // Under "|" the same lines give the same fields once trimmed: a tie,
    // which the earlier pair wins.
    QTest::newRow("blank bar blank beats bar on a tie")
        << QByteArray("JR01 | p | 1 |  |  |  |  |  |  | \nJR02 | q | 0 |  |  |  |  |  |  | 1\n")
        << 4;
    QTest::newRow("blank bar blank, single quote needed")
        << QByteArray(
               "JR01 | 'a | b' | 1 |  |  |  |  |  |  | \nJR02 | q | 0 |  |  |  |  |  |  | 1\n")
        << 5;
    QTest::newRow("bar") << QByteArray("JR01|p|1|||||||\nJR02|q|0||||||1|\n") << 6;
    QTest::newRow("bar, single quote needed")
        << QByteArray("JR01|'a|b'|1|||||||\nJR02|q|0||||||1|\n") << 7;
    // Pair 2 gets two valid lines (JR01 and JR02) while pair 0 gets only the JR03 line, so the
    // higher count beats the earlier pair.
    QTest::newRow("most valid rows win over the earlier pair")
        << QByteArray("JR01,p,1,,,,,,,\nJR02,p,1,,,,,,,\nJR03;p;1;;;;;;;\n") << 2;
    // The header's first field names no marked device, so only the JR01 line counts and pair 0
    // still wins.
    QTest::newRow("header line left out")
        << QByteArray("key;password;activate;ip;mask;gw;dhcp;sd;firmware;reset\n"
                      "JR01;p;1;;;;;;;\n")
        << 0;
    // JR04 is known but unmarked and JR99 is not in the list, so neither line is valid under any
    // pair.
    QTest::newRow("only unmarked or unknown devices")
        << QByteArray("JR04;p;1;;;;;;;\nJR99;p;1;;;;;;;\n") << -1;
    // JR01 has 2 in the activate field and JR02 has only eight fields, so no pair finds a valid
    // line.
    QTest::newRow("every line invalid") << QByteArray("JR01;p;2;;;;;;;\nJR02;p;1;;;;;\n") << -1;
    QTest::newRow("empty file") << QByteArray() << -1;
}

// The choice line is written exactly once per call, including for -1.
void test_multi_settings_file::find_format_choice()
{
    QFETCH(QByteArray, text);
    QFETCH(int, pair);
    const QString file = write(text);
    QCOMPARE(multi_settings_file::find_format(*model_, file), pair);
    // The choice is logged with the order number and the count.
    const QStringList lines = log_lines().filter("check_cvs: pos=");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(QString("check_cvs: pos=%1 cmax=").arg(pair)), qPrintable(lines[0]));
    // Eight lines end in a single digit after check_csv, as many as there are pairs in the order
    // above; an empty file gives the same count.
    QCOMPARE(log_lines().filter(QRegularExpression("check_csv: \\d$")).size(), 8);
}

// Field order is key, password, activate, ip, mask, gateway, dhcp, format, firmware, reset; a
// valid line has exactly ten fields.
void test_multi_settings_file::make_items_rowSettings_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("used");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("actions"); // a n f r: activate network format reset
    // In these rows ui is 0 whenever the dhcp field is filled and 16 when it is blank; lines left
    // out also give 0.
    QTest::addColumn<int>("ui");
    QTest::addColumn<QString>("net"); // ip/mask/gateway/dhcp of the item's record

    QTest::newRow("activation only") << QByteArray("JR01;pw;1;;;;;;;") << true << "pw"
                                     << "a" << 16 << "///0";
    QTest::newRow("DHCP 0 only: static with current addresses")
        << QByteArray("JR01;pw;;;;;0;;;") << true << "pw"
        << "n" << 0 << "///0";
    QTest::newRow("DHCP 1") << QByteArray("JR01;pw;;;;;1;;;") << true << "pw"
                            << "n" << 0 << "///1";
    // Any of ip, mask, gateway or dhcp given sets the network action; here activate, format and
    // reset are all 0.
    QTest::newRow("addresses, mode not given")
        << QByteArray("JR01;pw;0;10.0.0.7;255.255.0.0;10.0.0.1;;0;;0") << true << "pw"
        << "n" << 16 << "10.0.0.7/255.255.0.0/10.0.0.1/0";
    // The ip text is kept as written, so 10.1 appears unexpanded in the item's record.
    QTest::newRow("short form passes") << QByteArray("JR01;pw;;10.1;;;;;;") << true << "pw"
                                       << "n" << 16 << "10.1///0";
    QTest::newRow("format and reset") << QByteArray("JR01;pw;;;;;;1;;1") << true << "pw"
                                      << "fr" << 16 << "///0";
    // Blanks around each field are trimmed, but the blank inside "p w" stays part of the password.
    QTest::newRow("blanks around every field")
        << QByteArray("  JR01 ;  p w  ; 1 ; 10.0.0.7 ;;; 1 ; 1 ;; 1 ") << true << "p w"
        << "anfr" << 0 << "10.0.0.7///1";
    QTest::newRow("empty password gives an empty password")
        << QByteArray("JR01;;1;;;;;;;") << true << ""
        << "a" << 16 << "///0";
    QTest::newRow("Cyrillic password") << QByteArray("JR01;пароль;1;;;;;;;") << true << "пароль"
                                       << "a" << 16 << "///0";
    QTest::newRow("no action at all is still a row")
        << QByteArray("JR01;pw;0;;;;;0;;0") << true << "pw"
        << "" << 16 << "///0";
    // Flag fields take only 0, 1 or blank; a word or 2 rejects the whole line.
    QTest::newRow("flag word") << QByteArray("JR01;pw;yes;;;;;;;") << false << ""
                               << "" << 0 << "";
    QTest::newRow("flag 2 in dhcp") << QByteArray("JR01;pw;;;;;2;;;") << false << ""
                                    << "" << 0 << "";
    QTest::newRow("broadcast address")
        << QByteArray("JR01;pw;;255.255.255.255;;;;;;") << false << ""
        << "" << 0 << "";
    QTest::newRow("bad mask text") << QByteArray("JR01;pw;;;mask;;;;;") << false << ""
                                   << "" << 0 << "";
    QTest::newRow("bad gateway") << QByteArray("JR01;pw;;;;1.2.3.4.5;;;;") << false << ""
                                 << "" << 0 << "";
    // inet_addr stops at a blank: the row would show 1.2.3.0.
    QTest::newRow("text after the address") << QByteArray("JR01;pw;;1.2.3.4 junk;;;;;;") << false
                                            << "" << "" << 0 << "";
    QTest::newRow("text after the mask") << QByteArray("JR01;pw;;;255.0.0.0\tx;;;;;") << false
                                         << "" << "" << 0 << "";
    QTest::newRow("letter after the gateway") << QByteArray("JR01;pw;;;;1.2.3.4x;;;;") << false
                                              << "" << "" << 0 << "";
    QTest::newRow("octet over 255") << QByteArray("JR01;pw;;256.1.1.1;;;;;;") << false << ""
                                    << "" << 0 << "";
    QTest::newRow("nine fields") << QByteArray("JR01;pw;1;;;;;;") << false << ""
                                 << "" << 0 << "";
    QTest::newRow("eleven fields") << QByteArray("JR01;pw;1;;;;;;;;") << false << ""
                                   << "" << 0 << "";
    QTest::newRow("unmarked device") << QByteArray("JR04;pw;1;;;;;;;") << false << ""
                                     << "" << 0 << "";
    QTest::newRow("unknown device") << QByteArray("JR99;pw;1;;;;;;;") << false << ""
                                    << "" << 0 << "";
    QTest::newRow("key compared case-sensitively") << QByteArray("jr01;pw;1;;;;;;;") << false << ""
                                                   << "" << 0 << "";
}

// For a rejected line the JR01 item is the marked device's plain row; for a used line it carries
// the line's settings.
void test_multi_settings_file::make_items_rowSettings()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, used);
    QFETCH(QString, password);
    QFETCH(QString, actions);
    QFETCH(int, ui);
    QFETCH(QString, net);

    // A valid second line keeps the file's format findable when the first
    // line is left out.
    const QString file = write(line + "\nJR02;x;1;;;;;;;\n");
    const int pair = multi_settings_file::find_format(*model_, file);
    QCOMPARE(pair, 0);
    item_list list;
    list.items = multi_settings_file::make_items(*model_, file, pair);

    // The used line first, then JR02's line, then the marked devices not named.
    QStringList keys;
    for (const MultiItem *item : list.items)
        keys << QString::fromStdString(item->cam.short_key());
    // A used line puts JR01 first; a rejected one leaves JR02's line first, then JR01 and JR03
    // appended as unnamed marked devices in list order.
    QCOMPARE(keys,
             used ? QStringList({"JR01", "JR02", "JR03"}) : QStringList({"JR02", "JR01", "JR03"}));
    // Either way this index picks the JR01 item.
    const MultiItem *item = list.items[used ? 0 : 1];
    if (!used) {
        // The marked device whose line was left out gets an unticked row.
        QCOMPARE(QString::fromStdString(item->cam.password), QString("stored-1"));
        // An unnamed marked device keeps its stored password, has no actions, ui 0 and an empty
        // network record, unlike a used line with a blank dhcp field, which gets ui 16.
        QVERIFY(!item->activate && !item->network && !item->format && !item->reset);
        QCOMPARE(item->ui, 0);
        QVERIFY(item->cam.net.empty());
        return;
    }
    QCOMPARE(QString::fromStdString(item->cam.password), password);
    QString got;
    if (item->activate)
        got += 'a';
    if (item->network)
        got += 'n';
    if (item->format)
        got += 'f';
    if (item->reset)
        got += 'r';
    QCOMPARE(got, actions);
    QVERIFY(!item->firmware);
    QCOMPARE(item->ui, ui);
    QCOMPARE(QString::fromStdString(item->cam.net.ip + "/" + item->cam.net.mask + "/" +
                                    item->cam.net.gateway + "/" +
                                    std::to_string(item->cam.net.dhcp)),
             net);
    // The record is the device list's own otherwise.
    QCOMPARE(QString::fromStdString(item->cam.addr.ip), QString("127.0.0.2"));
    QCOMPARE(QString::fromStdString(item->cam.mac), QString("02:4a:4f:52:4e:01"));
    // The item's record reads unselected although JR01 is marked in the model.
    QCOMPARE(int(item->cam.selected), 0);
    // The stored device keeps its own password.
    QCOMPARE(QString::fromStdString(model_->find_camera("JR01")->password), QString("stored-1"));
}

// JR02 is named twice and gets two rows; JR04 is unmarked and gets none; JR01 and JR03 come last
// because no line names them.
void test_multi_settings_file::make_items_order_twiceNamed_andUnnamedMarked()
{
    const QString file = write("JR02,a,1,,,,,,,\n"
                               "JR04,b,1,,,,,,,\n"
                               "JR02,c,,,,,,1,,\n");
    const int pair = multi_settings_file::find_format(*model_, file);
    QCOMPARE(pair, 2);
    item_list list;
    list.items = multi_settings_file::make_items(*model_, file, pair);
    QStringList got;
    for (const MultiItem *item : list.items)
        got << QString::fromStdString(item->cam.short_key() + ":" + item->cam.password);
    // File order for the lines, then the marked devices in list order.
    QCOMPARE(got, QStringList({"JR02:a", "JR02:c", "JR01:stored-1", "JR03:stored-3"}));
    // Line one sets activate only; line three has a blank activate and 1 in the format field, so
    // only format is set.
    QVERIFY(list.items[0]->activate && !list.items[0]->format);
    QVERIFY(!list.items[1]->activate && list.items[1]->format);
    // The two appended rows carry no actions, no firmware name and no network record.
    for (int i = 2; i < 4; ++i) {
        const MultiItem *item = list.items[i];
        QVERIFY(!item->activate && !item->network && !item->format && !item->reset &&
                !item->firmware);
        QVERIFY(item->file.isEmpty());
        QCOMPARE(item->ui, 0);
        QVERIFY(item->cam.net.empty());
    }
}

// No winning pair still yields one unticked row per marked device; the file adds nothing.
void test_multi_settings_file::make_items_noWinner_onlyMarkedDevices()
{
    const QString file = write("JR04;p;1;;;;;;;\n");
    const int pair = multi_settings_file::find_format(*model_, file);
    QCOMPARE(pair, -1);
    item_list list;
    list.items = multi_settings_file::make_items(*model_, file, pair);
    QStringList keys;
    for (const MultiItem *item : list.items)
        keys << QString::fromStdString(item->cam.short_key());
    QCOMPARE(keys, QStringList({"JR01", "JR02", "JR03"}));

    // With nothing marked there are no items at all.
    for (const char *key : {"JR01", "JR02", "JR03"})
        model_->toggle_selected(model_->row_of(QString(key)));
    item_list none;
    none.items = multi_settings_file::make_items(*model_, file, pair);
    QVERIFY(none.items.isEmpty());
}

// Only an absolute path to an existing regular file ticks the firmware box.
void test_multi_settings_file::make_items_firmwareBox_absoluteExistingOnly()
{
    const QString firmware = write("FW", "fw.bin");
    QVERIFY(QDir(dir_.path()).mkdir("folder"));
    // The firmware path is the ninth field (index 8), between eight separators and one, so each
    // line has ten fields.
    const QByteArray text = "JR01;p;;;;;;;" + QFile::encodeName(firmware) +
                            ";\n"
                            "JR02;p;;;;;;;fw.bin;\n"
                            "JR03;p;;;;;;;" +
                            QFile::encodeName(dir_.filePath("missing.bin")) +
                            ";\n"
                            "JR01;p;;;;;;;" +
                            QFile::encodeName(dir_.filePath("folder")) + ";\n";
    const QString file = write(text);
    const int pair = multi_settings_file::find_format(*model_, file);
    QCOMPARE(pair, 0);
    item_list list;
    list.items = multi_settings_file::make_items(*model_, file, pair);
    // Four lines, all valid: JR01 is named twice and JR02 and JR03 once, so no unnamed marked
    // device is appended.
    QCOMPARE(list.items.size(), 4);
    QVERIFY(list.items[0]->firmware);
    QCOMPARE(list.items[0]->file, firmware);
    // A relative name, a missing file and a folder leave the box unticked but
    // keep the name for the row.
    QVERIFY(!list.items[1]->firmware);
    QCOMPARE(list.items[1]->file, QString("fw.bin"));
    QVERIFY(!list.items[2]->firmware);
    QVERIFY(!list.items[3]->firmware);
}

// A blank, 0 and 1 in the dhcp field show the first, second and third mode text in the row's combo
// box.
void test_multi_settings_file::make_items_rowShowsInDialogCells()
{
    const QString file = write("JR01;p;1;10.0.0.7;;;;;;\n"
                               "JR02;p;;;;;0;;;\n"
                               "JR03;p;;;;;1;;;\n");
    const int pair = multi_settings_file::find_format(*model_, file);
    item_list list;
    list.items = multi_settings_file::make_items(*model_, file, pair);
    QCOMPARE(list.items.size(), 3);
    // Three rows by eight columns, enough for fill_row to place each item's cells in row i.
    QTableWidget table(3, 8);
    const QStringList modes = {"Не задано", "Статический", "DHCP"};
    for (int i = 0; i < 3; ++i) {
        list.items[i]->fill_row(&table, i);
        QCOMPARE(list.items[i]->combo_mode->currentText(), modes[i]);
    }
    QCOMPARE(list.items[0]->edit_ip->text(), QString("10.0.0.7"));
    QVERIFY(list.items[0]->edit_mask->isEmpty());
    // A dhcp field of 0 with no addresses leaves the ip and gateway cells empty.
    QVERIFY(list.items[1]->edit_ip->isEmpty());
    QVERIFY(list.items[1]->edit_gw->isEmpty());
}

void test_multi_settings_file::check_csv_logsEachInvalidLine()
{
    const QString file = write("JR01;secret-A;1;;;;;;;\n"
                               "JR01;secret-B;maybe;;;;;;;\n"
                               "JR01;secret-C;;;300.1.1.1;;;;;\n"
                               "JR04;secret-D;1;;;;;;;\n"
                               "JR99;secret-E;1;;;;;;;\n"
                               "JR01;secret-F\n");
    // Only line one is valid, so the count is 1: line two has maybe in activate, line three a bad
    // mask, JR04 is unmarked, JR99 is unknown and line six has two fields.
    QCOMPARE(multi_settings_file::check_csv(*model_, file, ";", "\""), 1);
    const QStringList lines = log_lines();
    const QString name = file;
    const QStringList expected = {
        "[info] check_csv: count=6",
        QString("[error] CSV: %1:2 неверное значение поля 2 - д.б. 0 или 1").arg(name),
        QString("[error] CSV: %1:3 неверное значение поля 4 [300.1.1.1] - д.б. IPv4 адрес")
            .arg(name),
        "[error] CSV: Камера JR04 не выбрана для массовой настроки",
        "[error] CSV: Камера JR99 не найдена",
        QString("[error] CSV: %1:6 неправильное число полей").arg(name),
    };
    for (const QString &e : expected)
        QVERIFY2(!lines.filter(e).isEmpty(), qPrintable(e));
    // The field count is logged for every line that is split, the rejected ones included: five
    // lines with ten fields and one with two.
    QCOMPARE(lines.filter("check_cvs: field count =10").size(), 5);
    QCOMPARE(lines.filter("check_cvs: field count =2").size(), 1);
    // No password reaches the log.
    QVERIFY(lines.filter("secret-").isEmpty());

    // Without reporting nothing is written.
    QFile::remove(dir_.filePath("vantrell.log"));
    // The fifth argument, false, turns reporting off; the count stays 1.
    QCOMPARE(multi_settings_file::check_csv(*model_, file, ";", "\"", false), 1);
    QVERIFY(log_lines().isEmpty());
}

// A file that cannot be read counts zero rows, logs count=0 and leaves find_format with no pair.
void test_multi_settings_file::check_csv_unreadableFile_noRows()
{
    QCOMPARE(multi_settings_file::check_csv(*model_, dir_.filePath("missing.csv"), ";", "\""), 0);
    QVERIFY(!log_lines().filter("check_csv: count=0").isEmpty());
    QCOMPARE(multi_settings_file::find_format(*model_, dir_.filePath("missing.csv")), -1);
}

QTEST_MAIN(test_multi_settings_file)
#include "test_multi_settings_file.moc"
