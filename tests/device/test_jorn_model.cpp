// The device list model: columns and roles, inserting and merging reports,
// marks, removal and the reboot countdown, rescan, activation and SADP
// discovery through the stand-in library loaded at run time, the discovery
// callbacks' hand-off to the model's thread, and Qt's model checks while
// devices come and go. The UDP discovery methods are tested in
// test_jorn_model_discovery (they need a private network namespace).

#include "device/app_settings.h"
#include "device/cam_filter.h"
#include "device/camera.h"
#include "device/jorn_model.h"
#include "platform/dynamic_library.h"
#include "support/helpers.h"
#include "support/sadp_standin_control.h"
#include "support/thread_watch.h"
#include "support/udp_responder.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFont>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

namespace
{

const std::string standin_file = SADP_STANDIN;

// A record with its identity known, as the discovery readers make them.
camera ident(const std::string &serial, const std::string &model = "IPC-1",
             const std::string &ip = std::string(), const std::string &mac = std::string(),
             const std::string &vendor = std::string(), int src = camera::src_scan)
{
    camera c;
    c.serial = serial;
    c.model = model;
    c.addr.ip = ip;
    c.mac = mac;
    c.vendor = vendor;
    c.src = src;
    c.flags = camera::flag_identity;
    return c;
}

// The short keys of the model's rows, in row order.
QStringList row_keys(const QAbstractItemModel &m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.data(m.index(r, 1)).toString();
    return out;
}

} // namespace

class test_jorn_model final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void columns_headersAndFields();
    void columns_monitoringOff_tenColumns_headersAllThere();
    void data_roles_markAlignTipFont();
    void data_outsideTable_invalid();
    void flags_columnZeroCheckable_neverEditable();

    void add_sameKeyTwice_oneRow_storedFirmwareKept();
    void add_beforeStored_announcesRowZero_andText();
    void add_storedRecordAsArgument_safe();
    void find_camera_pointerStable_acrossInserts();
    void add_otherFormOfKey_sameSerial_oneRow_data();
    void add_otherFormOfKey_sameSerial_oneRow();
    void row_of_shortKeyChangedInPlace_oneRow_foundUnderBothForms();
    void same_device_answersAsTheListJoins_data();
    void same_device_answersAsTheListJoins();
    void row_of_serialNotUtf8_foundUnderShownKey();

    void toggle_selected_flipsCountsAndCopies();
    void del_camera_unknownOrRemoved();
    void del_camera_storedRecordAsArgument_removed();
    void reboot_countdown_data();
    void reboot_countdown();
    void reboot_timer_ticksOncePerSecond();
    void rescan_emptiesOnce_andAsksSadp();
    void set_password_storesUtf8_unknownKeyFalse();
    void settings_current_onlyWhereRead_data();
    void settings_current_onlyWhereRead();

    void activate_outcomes_data();
    void activate_outcomes();
    void activate_withoutLibrary_messageEndsAfterWord();
    void start_discovery_types();
    void start_discovery_sadpFails_errorText();

    void sadp_reports_inOrder_onModelThread();
    void sadp_gone_duringCountdown_keepsDevice();
    void callbacks_fromOtherThread_queued_refusedAddNothing();
    void destruction_whileSadpReports_noLateReport();
    void modelTester_whileDevicesComeAndGo();

  private:
    void write_script(const QByteArray &text);

    QTemporaryDir dir_;
    sadp_standin_control standin_;
};

void test_jorn_model::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    qputenv("SADP_STANDIN_SCRIPT", QFile::encodeName(dir_.filePath("standin.txt")));
    qputenv("VANTRELL_SADP_LIBRARY", QByteArray::fromStdString(standin_file));
    QVERIFY2(standin_.open(standin_file), platform::library_last_error_text().c_str());
}

void test_jorn_model::cleanupTestCase()
{
    standin_.close();
}

void test_jorn_model::init()
{
    QFile::remove(dir_.filePath("vantrell.log"));
    write_script("");
    standin_.reset();
    qputenv("VANTRELL_SADP_LIBRARY", QByteArray::fromStdString(standin_file));
    app_settings.UseMonitoring = 0;
    app_settings.RebootRediscoveryAfter = 20;
    app_settings.Interval = 30;
}

void test_jorn_model::write_script(const QByteArray &text)
{
    QFile f(dir_.filePath("standin.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// ---- Columns and roles ----

void test_jorn_model::columns_headersAndFields()
{
    app_settings.UseMonitoring = 1;
    JornModel m;
    QCOMPARE(m.columnCount(), 19);

    const QStringList headers{"",
                              "Серийный номер",
                              "IPv4",
                              "MAC",
                              "Производитель",
                              "Модель",
                              "Прошивка",
                              QStringLiteral("A") + QStringLiteral("гент"),
                              "Мета-версия",
                              "Активация",
                              "Регистратор",
                              "Онлайн",
                              "Идентификатор",
                              "Регистрация",
                              "Приемник осн/доп",
                              "Трансляция осн/доп",
                              "Запись осн/доп",
                              "Свободно Гб",
                              "MicroSD"};
    const int fields[] = {16, 0, 5, 1, 3, 2, 4, 14, 15, 13, 17, 18, 19, 20, 21, 22, 23, 25, 26};
    // The agent's header starts with the Latin letter.
    QCOMPARE(m.headerData(7, Qt::Horizontal).toString().at(0).unicode(), ushort(0x41));

    // A device in which every column's field has a text of its own.
    camera c = ident("SN-0000-123456789", "MODEL-X", "192.0.2.7", "AA:BB:CC:DD:EE:01", "Acme");
    c.firmware_version = "FW-1";
    c.agent_version = "AG-1";
    c.soft_meta_version = "META-1";
    c.activated = 1;
    c.flags |= camera::flag_monitoring;
    c.monitoring_valid = 1;
    c.brelo_address = "10.9.9.9";
    c.brelo_connected = 1;
    c.fcc_attached = 1;
    c.upstream_connected = "Да / Нет";
    c.broadcast = "Нет / Да";
    c.record = "Да / Да";
    c.disk_free_gb = "12.50";
    c.disk_hw_problem = 1;
    QVERIFY(m.add_camera(c));
    camera *stored = m.find_camera(q(c.short_key()));
    QVERIFY(stored);
    stored->toggle_selected();

    for (int col = 0; col < 19; ++col) {
        QCOMPARE(m.headerData(col, Qt::Horizontal).toString(), headers[col]);
        QCOMPARE(cam_columns[col].header, headers[col]);
        QCOMPARE(cam_columns[col].field, fields[col]);
        QCOMPARE(m.data(m.index(0, col)).toString(), q(stored->field_text(fields[col])));
    }
    // The texts differ from column to column, so a wrong field would show.
    QCOMPARE(m.data(m.index(0, 1)).toString(), QString("SN-0000-123456789"));
    QCOMPARE(m.data(m.index(0, 5)).toString(), QString("MODEL-X"));
    QCOMPARE(m.data(m.index(0, 9)).toString(), QString("Да"));
    QCOMPARE(m.data(m.index(0, 12)).toString(), QString("Нет"));
    QCOMPARE(m.data(m.index(0, 18)).toString(), QString("Ошибка"));
}

void test_jorn_model::columns_monitoringOff_tenColumns_headersAllThere()
{
    JornModel m;
    QCOMPARE(m.columnCount(), 10);
    QCOMPARE(m.headerData(18, Qt::Horizontal, Qt::DisplayRole).toString(), QString("MicroSD"));
    QVERIFY(!m.headerData(19, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!m.headerData(-1, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!m.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!m.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
    app_settings.UseMonitoring = 1;
    QCOMPARE(m.columnCount(), 19);

    // A flat table: nothing below a cell.
    QVERIFY(m.add_camera(ident("K1")));
    QCOMPARE(m.rowCount(m.index(0, 0)), 0);
    QCOMPARE(m.columnCount(m.index(0, 0)), 0);
}

void test_jorn_model::data_roles_markAlignTipFont()
{
    app_settings.UseMonitoring = 1;
    JornModel m;
    camera a = ident("ABCDEFGHIJK"); // key CDEFGHIJK, row 0
    camera b = ident("ZZ1");         // row 1
    camera c = ident("ZZ2");         // row 2
    a.flags |= camera::flag_monitoring;
    a.monitoring_valid = 1;
    a.manual_record = 1;
    b.flags |= camera::flag_monitoring;
    b.monitoring_valid = 1;
    c.flags |= camera::flag_monitoring;
    c.manual_record = 1; // but no valid monitoring document
    for (const camera &x : {a, b, c})
        QVERIFY(m.add_camera(x));
    m.toggle_selected(0);
    m.find_camera("ZZ1")->rebooted = 1;

    // The mark column.
    QCOMPARE(m.data(m.index(0, 0), Qt::CheckStateRole), QVariant(Qt::Checked));
    QCOMPARE(m.data(m.index(0, 0)).toString(), QString(" "));
    QCOMPARE(m.data(m.index(1, 0), Qt::CheckStateRole), QVariant(Qt::Unchecked));
    QCOMPARE(m.data(m.index(1, 0)).toString(), QString(""));
    QCOMPARE(m.data(m.index(0, 0), Qt::TextAlignmentRole).toInt(), 0x84);
    QVERIFY(!m.data(m.index(0, 1), Qt::CheckStateRole).isValid());
    QVERIFY(!m.data(m.index(0, 1), Qt::TextAlignmentRole).isValid());

    // The short key as UserRole, in every column.
    QCOMPARE(m.data(m.index(0, 0), Qt::UserRole).toString(), QString("CDEFGHIJK"));
    QCOMPARE(m.data(m.index(0, 7), Qt::UserRole).toString(), QString("CDEFGHIJK"));

    // The tip of the recording column.
    QCOMPARE(m.data(m.index(0, 16), Qt::ToolTipRole).toString(),
             QString("Включена запись вручную"));
    const QVariant no_manual = m.data(m.index(1, 16), Qt::ToolTipRole);
    QVERIFY(no_manual.isValid());
    QCOMPARE(no_manual.toString(), QString());
    QVERIFY(!m.data(m.index(2, 16), Qt::ToolTipRole).isValid());
    QVERIFY(!m.data(m.index(0, 15), Qt::ToolTipRole).isValid());

    // Italics for a pending reboot, in every column.
    for (int col : {0, 5, 18}) {
        QVERIFY(!qvariant_cast<QFont>(m.data(m.index(0, col), Qt::FontRole)).italic());
        QVERIFY(qvariant_cast<QFont>(m.data(m.index(1, col), Qt::FontRole)).italic());
    }
    QVERIFY(!m.data(m.index(0, 1), Qt::DecorationRole).isValid());
    QVERIFY(!m.data(m.index(0, 1), Qt::EditRole).isValid());
}

void test_jorn_model::data_outsideTable_invalid()
{
    JornModel m;
    QVERIFY(m.add_camera(ident("K1")));
    QVERIFY(m.add_camera(ident("K2")));
    const QModelIndex stale = m.index(1, 1);
    const QPersistentModelIndex persistent(stale);
    QVERIFY(m.del_camera(ident("K2")));
    QVERIFY(!persistent.isValid());
    // An index kept from before the removal names a row that is gone.
    for (int role : {int(Qt::DisplayRole), int(Qt::UserRole), int(Qt::FontRole)})
        QVERIFY(!m.data(stale, role).isValid());
    QVERIFY(!m.data(QModelIndex()).isValid());
    QVERIFY(!m.data(m.index(0, 10)).isValid()); // beyond the columns shown
}

void test_jorn_model::flags_columnZeroCheckable_neverEditable()
{
    JornModel m;
    QVERIFY(m.add_camera(ident("K1")));
    for (int col = 0; col < m.columnCount(); ++col) {
        const Qt::ItemFlags f = m.flags(m.index(0, col));
        QCOMPARE(bool(f & Qt::ItemIsUserCheckable), col == 0);
        QVERIFY(!(f & Qt::ItemIsEditable));
        QVERIFY(f & Qt::ItemIsEnabled);
        QVERIFY(f & Qt::ItemIsSelectable);
    }
}

// ---- Inserting and merging ----

void test_jorn_model::add_sameKeyTwice_oneRow_storedFirmwareKept()
{
    JornModel m;
    QSignalSpy news(&m, &JornModel::cameraNew);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

    camera first = ident("DS-2CD-000123456789", "DS-2CD", "192.0.2.10");
    first.firmware_version = "V5.5.0";
    QVERIFY(m.add_camera(first));
    QCOMPARE(news.count(), 1);

    // The same camera through another method: another serial form, the same key.
    camera second = ident("123456789", "DS-2CD-NEW", "192.0.2.11");
    second.firmware_version = "V5.7.0";
    changed.clear();
    QVERIFY(!m.add_camera(second));
    QCOMPARE(news.count(), 1);
    QCOMPARE(m.rowCount(), 1);

    const camera *stored = m.find_camera("123456789");
    QVERIFY(stored);
    QCOMPARE(q(stored->firmware_version), QString("V5.5.0"));
    QCOMPARE(q(stored->model), QString("DS-2CD-NEW"));
    QCOMPARE(q(stored->serial), QString("DS-2CD-000123456789")); // the longer serial stays
    QCOMPARE(m.data(m.index(0, 2)).toString(), QString("192.0.2.11"));

    // The whole row was refreshed, columns 0 to 9.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex(), m.index(0, 0));
    QCOMPARE(changed[0][1].toModelIndex(), m.index(0, 9));
}

void test_jorn_model::add_beforeStored_announcesRowZero_andText()
{
    JornModel m;
    QVERIFY(m.add_camera(ident("B-CAM")));
    QVERIFY(m.add_camera(ident("C-CAM")));

    QSignalSpy inserting(&m, &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy news(&m, &JornModel::cameraNew);
    QVERIFY(m.add_camera(
        ident("HK-000000A-CAM", "IPC-A", "192.0.2.1", "AA:BB:CC:00:00:0A", "", camera::src_probe)));

    QCOMPARE(inserting.count(), 1);
    QVERIFY(!inserting[0][0].toModelIndex().isValid());
    QCOMPARE(inserting[0][1].toInt(), 0);
    QCOMPARE(inserting[0][2].toInt(), 0);
    QCOMPARE(news.count(), 1);
    QCOMPARE(news[0][0].toInt(), 3);
    QCOMPARE(news[0][1].toString(),
             QString("IPC-A S/N 0000A-CAM IP 192.0.2.1 MAC AA:BB:CC:00:00:0A"));
    QCOMPARE(news[0][2].toInt(), camera::src_probe);
    QCOMPARE(row_keys(m), (QStringList{"0000A-CAM", "B-CAM", "C-CAM"}));
}

void test_jorn_model::add_storedRecordAsArgument_safe()
{
    JornModel m;
    QVERIFY(m.add_camera(ident("K1", "M1")));
    camera *p = m.find_camera("K1");
    QVERIFY(p);
    p->set_password("pw");
    QVERIFY(!m.add_camera(*p));
    QCOMPARE(m.rowCount(), 1);
    QCOMPARE(q(p->model), QString("M1"));
    QCOMPARE(q(p->password), QString("pw"));
    QCOMPARE(m.find_camera("K1"), p);
}

void test_jorn_model::find_camera_pointerStable_acrossInserts()
{
    JornModel m;
    QVERIFY(m.add_camera(ident("M-500", "kept")));
    camera *p = m.find_camera("M-500");
    QVERIFY(p);
    // Devices before and after it in key order.
    for (int i = 0; i < 300; ++i)
        QVERIFY(m.add_camera(ident(QString("%1-%2").arg(i % 2 ? "A" : "Z").arg(i).toStdString())));
    QCOMPARE(m.find_camera("M-500"), p);
    QCOMPARE(q(p->model), QString("kept"));
    QCOMPARE(m.row_of("M-500"), 150);
    QCOMPARE(m.row_of(ident("M-500")), 150); // a fresh copy finds it by key
    QVERIFY(!m.find_camera("M-501"));
    QCOMPARE(m.row_of("M-501"), -1);
    QCOMPARE(m.row_of(ident("M-501")), -1);
}

// A re-branded camera: without a vendor (the probe, SADP with an OEM text)
// its key is the serial's last 9 characters, read with its brand's vendor it
// is the whole serial. Whichever comes first, the device stays one row, and
// the read's settings are in it.
void test_jorn_model::add_otherFormOfKey_sameSerial_oneRow_data()
{
    QTest::addColumn<QString>("firstSerial");
    QTest::addColumn<QString>("firstVendor");
    QTest::addColumn<int>("firstSrc");
    QTest::addColumn<bool>("firstRead"); // with the read's network settings
    QTest::addColumn<QString>("secondSerial");
    QTest::addColumn<QString>("secondVendor");
    QTest::addColumn<int>("secondSrc");
    QTest::addColumn<bool>("secondRead");
    QTest::addColumn<QString>("key"); // shown in the end; empty: a second row

    const QString whole = QStringLiteral("JRN-OEM2043-20180101AAWR222222277");
    const QString other_whole = QStringLiteral("JRN-OEM2043-20190505AAWR222222277");
    const QString nine = QStringLiteral("222222277");
    QTest::newRow("probe, then a read") << whole << "" << int(camera::src_probe) << false << whole
                                        << "Jorn" << int(camera::src_probe) << true << whole;
    QTest::newRow("scan, then a probe report")
        << whole << "Jorn" << int(camera::src_scan) << true << whole << "" << int(camera::src_probe)
        << false << whole;
    QTest::newRow("SADP, then a read") << whole << "" << int(camera::src_sadp) << false << whole
                                       << "Jorn" << int(camera::src_sadp) << true << whole;
    // The vendor stored first stays, and with it the short key.
    QTest::newRow("SADP as HikVision, then a read")
        << whole << "HikVision" << int(camera::src_sadp) << false << whole << "Jorn"
        << int(camera::src_sadp) << true << nine;
    // Another camera whose serial ends in the same 9 characters, listed
    // under them or under its whole serial.
    QTest::newRow("other serial, same last 9")
        << whole << "" << int(camera::src_probe) << false << other_whole << "Jorn"
        << int(camera::src_probe) << true << "";
    QTest::newRow("other serial, same last 9, listed whole")
        << whole << "Jorn" << int(camera::src_scan) << true << other_whole << ""
        << int(camera::src_probe) << false << "";
    // A device of the own family whose whole serial is 9 characters long,
    // and a re-branded camera whose serial ends in them, in either order.
    QTest::newRow("a 9-character serial, then a camera ending in it")
        << nine << "Jorn" << int(camera::src_agent) << true << whole << "Acme"
        << int(camera::src_scan) << true << "";
    QTest::newRow("a camera, then a 9-character serial it ends in")
        << whole << "Acme" << int(camera::src_scan) << true << nine << "Jorn"
        << int(camera::src_agent) << true << "";
}

void test_jorn_model::add_otherFormOfKey_sameSerial_oneRow()
{
    QFETCH(QString, firstSerial);
    QFETCH(QString, firstVendor);
    QFETCH(int, firstSrc);
    QFETCH(bool, firstRead);
    QFETCH(QString, secondSerial);
    QFETCH(QString, secondVendor);
    QFETCH(int, secondSrc);
    QFETCH(bool, secondRead);
    QFETCH(QString, key);

    const std::string whole = "JRN-OEM2043-20180101AAWR222222277";
    const net_settings settings("127.0.0.5", "255.0.0.0", "127.0.0.1", 0);
    const auto record = [&](const std::string &serial, const QString &vendor, int src, bool read) {
        camera c = ident(serial, "JRN-2043", "", "", vendor.toStdString(), src);
        if (read) {
            c.proto = camera::proto_isapi;
            c.net = settings;
            c.flags |= camera::flag_network;
        }
        return c;
    };
    const camera first = record(firstSerial.toStdString(), firstVendor, firstSrc, firstRead);
    const camera second = record(secondSerial.toStdString(), secondVendor, secondSrc, secondRead);

    JornModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy news(&m, &JornModel::cameraNew);
    QVERIFY(m.add_camera(first));
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    const bool one_row = !key.isEmpty();
    QCOMPARE(m.add_camera(second), !one_row);
    QCOMPARE(news.count(), one_row ? 1 : 2);
    if (!one_row) {
        QCOMPARE(m.rowCount(), 2);
        // Each key finds its own device, the record of each its own row.
        for (const camera *c : {&first, &second}) {
            const camera *stored = m.find_camera(q(c->short_key()));
            QVERIFY(stored);
            QCOMPARE(q(stored->serial), q(c->serial));
            QCOMPARE(m.row_of(*c), m.row_of(q(c->short_key())));
        }
        return;
    }

    QCOMPARE(m.rowCount(), 1);
    QCOMPARE(m.data(m.index(0, 1)).toString(), key);
    QCOMPARE(m.data(m.index(0, 1), Qt::UserRole).toString(), key);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex().row(), 0);
    camera *stored = m.find_camera(key);
    QVERIFY(stored);
    QCOMPARE(q(stored->serial), q(whole));
    QCOMPARE(q(stored->net.ip), QStringLiteral("127.0.0.5"));
    QCOMPARE(q(stored->net.gateway), QStringLiteral("127.0.0.1"));

    // Either report, the key shown and the whole serial (as a mass
    // configuration file may name it) find it.
    for (const camera *c : {&first, &second})
        QCOMPARE(m.row_of(*c), 0);
    for (const QString &k : {key, q(whole)}) {
        QCOMPARE(m.find_camera(k), stored);
        QCOMPARE(m.row_of(k), 0);
    }
    QCOMPARE(m.row_of(*stored), 0);
    // Whether or not the device is read again (it has no address to reach),
    // the password is stored.
    m.set_password(key, QStringLiteral("pw"));
    QCOMPARE(q(stored->password), QStringLiteral("pw"));

    // Gone under whichever form SADP or the window names it.
    QVERIFY(m.del_camera(second));
    QCOMPARE(m.rowCount(), 0);
}

// The check before an operation and the list share one rule of identity:
// an answer is the listed device exactly when the list puts the answer in
// that device's row. Each row is listed from one or two reports; the
// answer is then checked by the rule and added to the list.
void test_jorn_model::same_device_answersAsTheListJoins_data()
{
    QTest::addColumn<QStringList>("reports"); // "serial/vendor" each
    QTest::addColumn<QString>("answer");      // "serial/vendor"
    QTest::addColumn<bool>("same");

    const QString whole = QStringLiteral("DS-2CD2143G2-I20230101AAWRRD7000061");
    const QString other = QStringLiteral("DS-2CD2143G2-I20240202AAWRRD7000061");
    const QString tail = QStringLiteral("RD7000061");
    // Found by the probe without a vendor, then by its agent: one row, whose
    // short key has become the whole serial.
    const QStringList probe_agent{whole + "/", tail + "/Jorn"};
    QTest::newRow("probe, agent; its agent again") << probe_agent << tail + "/Jorn" << true;
    QTest::newRow("probe, agent; its whole serial") << probe_agent << whole + "/Jorn" << true;
    QTest::newRow("probe, agent; whole, no vendor") << probe_agent << whole + "/" << true;
    QTest::newRow("probe; its tail with a vendor")
        << QStringList{whole + "/"} << tail + "/Jorn" << true;
    QTest::newRow("scan with a vendor; whole, none")
        << QStringList{whole + "/Jorn"} << whole + "/" << true;
    QTest::newRow("SADP as HikVision; whole, a vendor")
        << QStringList{whole + "/HikVision"} << whole + "/Jorn" << true;
    QTest::newRow("agent; whole, no vendor") << QStringList{tail + "/Jorn"} << whole + "/" << true;
    // Two rows in the list, two devices for the check.
    QTest::newRow("agent; whole of another vendor")
        << QStringList{tail + "/Jorn"} << whole + "/Acme" << false;
    QTest::newRow("scan with a vendor; a 9-character device")
        << QStringList{whole + "/Acme"} << tail + "/Jorn" << false;
    QTest::newRow("probe; another whole serial, a vendor")
        << QStringList{whole + "/"} << other + "/Jorn" << false;
    QTest::newRow("probe, agent; another whole serial, a vendor")
        << probe_agent << other + "/Jorn" << false;
    QTest::newRow("scan with a vendor; another whole serial, none")
        << QStringList{whole + "/Jorn"} << other + "/" << false;
    QTest::newRow("scan; an empty serial") << QStringList{whole + "/Jorn"} << "/" << false;
    QTest::newRow("agent; an empty serial") << QStringList{tail + "/Jorn"} << "/Jorn" << false;
}

void test_jorn_model::same_device_answersAsTheListJoins()
{
    QFETCH(QStringList, reports);
    QFETCH(QString, answer);
    QFETCH(bool, same);
    const auto report = [](const QString &text) {
        const QStringList parts = text.split('/');
        return ident(parts[0].toStdString(), "JRN-2043", "127.0.0.61", "", parts[1].toStdString(),
                     camera::src_probe);
    };

    JornModel m;
    for (const QString &r : reports)
        m.add_camera(report(r));
    QCOMPARE(m.rowCount(), 1);
    const QString listed_under = m.data(m.index(0, 1), Qt::UserRole).toString();
    const camera *row = m.find_camera(listed_under);
    QVERIFY(row);
    // The record knows the key the list keeps it under.
    QCOMPARE(q(row->list_key), q(report(reports.first()).short_key()));
    const camera a = report(answer);
    const bool rule = camera::same_device(row->serial, row->row_key(), a);
    QCOMPARE(rule, same);

    m.add_camera(a);
    QCOMPARE(m.rowCount() == 1, same);
}

// The GUI thread's own requests read into the stored record (reading it
// again after a password change, the operations' detection): a vendor that
// does not begin with "Hik" changes its short key where it is listed. A
// report under the new key then merges into it, and its row is found under
// both forms.
void test_jorn_model::row_of_shortKeyChangedInPlace_oneRow_foundUnderBothForms()
{
    JornModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(m.add_camera(ident("B-CAM")));
    // Listed without a vendor: the key is the serial's last 9 characters.
    QVERIFY(m.add_camera(ident("ABCDEFGHIJK")));
    camera *entry = m.find_camera("CDEFGHIJK");
    QVERIFY(entry);
    const camera report = ident("ABCDEFGHIJK", "IPC-1", "", "", "Mirvo");
    entry->merge(report);
    QCOMPARE(q(entry->short_key()), QString("ABCDEFGHIJK"));

    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QVERIFY(!m.add_camera(report));
    QCOMPARE(m.rowCount(), 2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex().row(), 1);
    QCOMPARE(m.data(m.index(1, 1)).toString(), QString("ABCDEFGHIJK"));
    QCOMPARE(m.find_camera("ABCDEFGHIJK"), entry);
    QCOMPARE(m.row_of("ABCDEFGHIJK"), 1);
    QCOMPARE(m.row_of("CDEFGHIJK"), 1);
    QCOMPARE(m.row_of(*entry), 1);

    // Removed by a record without a vendor, the entry's own row goes.
    QSignalSpy removing(&m, &QAbstractItemModel::rowsAboutToBeRemoved);
    camera gone;
    gone.serial = "ABCDEFGHIJK";
    QVERIFY(m.del_camera(gone));
    QCOMPARE(removing.count(), 1);
    QCOMPARE(removing[0][1].toInt(), 1);
    QCOMPARE(row_keys(m), QStringList{"B-CAM"});
    QVERIFY(
        log_texts("debug").contains("del_camera ABCDEFGHIJK rebooted=0 reboot_counter=0 pos=1"));
}

// A serial with bytes that are no UTF-8 is listed under its decoding (with
// replacement characters); the key the rows show finds its row, as a fresh
// copy of the record does.
void test_jorn_model::row_of_serialNotUtf8_foundUnderShownKey()
{
    JornModel m;
    QVERIFY(m.add_camera(ident("B-CAM")));
    const camera odd = ident("A-\xff\xfe-CAM", "IPC-1", "", "", "Mirvo");
    QVERIFY(m.add_camera(odd));
    QVERIFY(m.add_camera(ident("C-CAM")));

    const QString shown = m.data(m.index(0, 0), Qt::UserRole).toString();
    QCOMPARE(shown, q(odd.short_key()));
    QVERIFY(shown.contains(QChar::ReplacementCharacter));
    QVERIFY(m.find_camera(shown));
    QCOMPARE(m.row_of(shown), 0);
    QCOMPARE(m.row_of(odd), 0);
    QCOMPARE(m.row_of(*m.find_camera(shown)), 0);
    QCOMPARE(m.row_of("C-CAM"), 2);

    // Its report refreshes its own row.
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QVERIFY(!m.add_camera(odd));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex().row(), 0);
}

// ---- Marks, removal, countdown, rescan ----

void test_jorn_model::toggle_selected_flipsCountsAndCopies()
{
    JornModel m;
    for (const char *k : {"K1", "K2", "K3"})
        QVERIFY(m.add_camera(ident(k, std::string("M-") + k)));
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

    m.toggle_selected(2);
    m.toggle_selected(0);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed[0][0].toModelIndex(), m.index(2, 0));
    QCOMPARE(changed[0][1].toModelIndex(), m.index(2, 0));
    QCOMPARE(m.selected_count(), 2);
    QCOMPARE(m.data(m.index(2, 0), Qt::CheckStateRole), QVariant(Qt::Checked));

    const QList<camera> marked = m.selected_cameras();
    QCOMPARE(marked.size(), 2);
    QCOMPARE(q(marked[0].serial), QString("K1"));
    QCOMPARE(q(marked[1].model), QString("M-K3"));
    for (const camera &c : marked)
        QCOMPARE(int(c.selected), 0); // copies are never marked

    m.toggle_selected(0);
    QCOMPARE(m.selected_count(), 1);
    QCOMPARE(m.data(m.index(0, 0), Qt::CheckStateRole), QVariant(Qt::Unchecked));

    changed.clear();
    m.toggle_selected(3);
    m.toggle_selected(-1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m.selected_count(), 1);
}

void test_jorn_model::del_camera_unknownOrRemoved()
{
    JornModel m;
    for (const char *k : {"K1", "K2", "K3"})
        QVERIFY(m.add_camera(ident(k)));
    QSignalSpy news(&m, &JornModel::cameraNew);
    QSignalSpy removing(&m, &QAbstractItemModel::rowsAboutToBeRemoved);

    QVERIFY(!m.del_camera(ident("K9")));
    QCOMPARE(news.count(), 0);
    QCOMPARE(removing.count(), 0);
    QVERIFY(log_texts("debug").filter(QStringLiteral("del_camera")).isEmpty());

    QVERIFY(m.del_camera(ident("K2")));
    QCOMPARE(removing.count(), 1);
    QVERIFY(!removing[0][0].toModelIndex().isValid());
    QCOMPARE(removing[0][1].toInt(), 1);
    QCOMPARE(removing[0][2].toInt(), 1);
    QCOMPARE(news.count(), 1);
    QCOMPARE(news[0][0].toInt(), 2);
    QCOMPARE(news[0][1].toString(), QString());
    QCOMPARE(news[0][2].toInt(), 0);
    QCOMPARE(row_keys(m), (QStringList{"K1", "K3"}));
    QVERIFY(log_texts("debug").contains("del_camera K2 rebooted=0 reboot_counter=0 pos=1"));
}

void test_jorn_model::del_camera_storedRecordAsArgument_removed()
{
    JornModel m;
    QVERIFY(m.add_camera(ident("K1")));
    QVERIFY(m.add_camera(ident("K2")));
    camera *p = m.find_camera("K1");
    QVERIFY(p);
    QVERIFY(m.del_camera(*p));
    QVERIFY(!m.find_camera("K1"));
    QCOMPARE(row_keys(m), QStringList{"K2"});
}

void test_jorn_model::reboot_countdown_data()
{
    QTest::addColumn<bool>("then_delete");
    QTest::newRow("expired, then deleted") << true;
    QTest::newRow("expired, then reported") << false;
}

void test_jorn_model::reboot_countdown()
{
    QFETCH(bool, then_delete);
    JornModel m;
    QVERIFY(m.add_camera(ident("K1")));
    QVERIFY(m.add_camera(ident("K2")));
    const auto italic = [&m](int row) {
        return qvariant_cast<QFont>(m.data(m.index(row, 1), Qt::FontRole)).italic();
    };

    // After a reboot the main window passes a record whose countdown is set.
    camera rebooted = ident("K1");
    rebooted.set_reboot_timer();
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QVERIFY(!m.del_camera(rebooted));
    QCOMPARE(m.rowCount(), 2);
    QVERIFY(italic(0));
    QVERIFY(!italic(1));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex(), m.index(0, 0));
    QCOMPARE(changed[0][1].toModelIndex(), m.index(0, 9));
    QVERIFY(log_texts("debug").contains("del_camera K1 rebooted=1 reboot_counter=20 pos=0"));

    camera *p = m.find_camera("K1");
    QVERIFY(p);
    // Counting: reports merge without touching the mark, deletions keep it.
    QVERIFY(!m.add_camera(ident("K1", "IPC-2")));
    QCOMPARE(p->reboot_counter, 20);
    QVERIFY(italic(0));

    changed.clear();
    for (int i = 0; i < 19; ++i)
        m.onRebootTimer();
    QCOMPARE(p->reboot_counter, 1);
    QCOMPARE(changed.count(), 0); // the views are not told
    QVERIFY(!m.del_camera(ident("K1")));
    m.onRebootTimer();
    QCOMPARE(p->reboot_counter, 0);
    QCOMPARE(m.find_camera("K2")->reboot_counter, 0);
    QVERIFY(italic(0)); // expired, still in italics
    const QStringList ticks = log_texts("debug").filter(QStringLiteral("reboot timer"));
    QCOMPARE(ticks.size(), 20);
    QCOMPARE(ticks.first(), QStringLiteral("reboot timer [K1] =19"));
    QCOMPARE(ticks.last(), QStringLiteral("reboot timer [K1] =0"));

    QSignalSpy news(&m, &JornModel::cameraNew);
    if (then_delete) {
        QVERIFY(m.del_camera(ident("K1")));
        QCOMPARE(row_keys(m), QStringList{"K2"});
        QCOMPARE(news.count(), 1);
        QCOMPARE(news[0][0].toInt(), 1);
        QCOMPARE(news[0][1].toString(), QString());
        QCOMPARE(news[0][2].toInt(), 0);
    } else {
        QVERIFY(!m.add_camera(ident("K1")));
        QCOMPARE(int(p->rebooted), 0);
        QVERIFY(!italic(0));
        QCOMPARE(news.count(), 0);
        // A deletion now removes it at once.
        QVERIFY(m.del_camera(ident("K1")));
    }
}

void test_jorn_model::reboot_timer_ticksOncePerSecond()
{
    app_settings.RebootRediscoveryAfter = 2;
    JornModel m;
    QVERIFY(m.add_camera(ident("K1")));
    camera rebooted = ident("K1");
    rebooted.set_reboot_timer();
    QVERIFY(!m.del_camera(rebooted));
    const camera *p = m.find_camera("K1");
    QCOMPARE(p->reboot_counter, 2);
    QTRY_COMPARE_WITH_TIMEOUT(p->reboot_counter, 1, 3000);
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(p->reboot_counter, 0, 3000);
    // One tick a second, not faster.
    QVERIFY2(clock.elapsed() >= 800, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(m.del_camera(ident("K1")));
}

void test_jorn_model::rescan_emptiesOnce_andAsksSadp()
{
    JornModel m;
    // Before SADP runs the library is not asked.
    m.rescan();
    QCOMPARE(standin_.calls("SADP_SendInquiry"), 0);

    QVERIFY(m.start_discovery(1));
    for (const char *k : {"K1", "K2", "K3"})
        QVERIFY(m.add_camera(ident(k)));
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy news(&m, &JornModel::cameraNew);
    QFile::remove(dir_.filePath("vantrell.log"));

    m.rescan();
    QCOMPARE(m.rowCount(), 0);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(news.count(), 1);
    QCOMPARE(news[0][0].toInt(), 0);
    QCOMPARE(news[0][1].toString(), QString());
    QCOMPARE(news[0][2].toInt(), 0);
    QVERIFY(log_texts("debug").contains("JornModel rescan"));
    QCOMPARE(standin_.calls("SADP_SendInquiry"), 1);
    QVERIFY(!m.find_camera("K1"));
}

void test_jorn_model::set_password_storesUtf8_unknownKeyFalse()
{
    JornModel m;
    QVERIFY(!m.set_password("K9", "x"));
    // A device with no address to reach: the read fails, the password stays.
    QVERIFY(m.add_camera(ident("K1")));
    QVERIFY(!m.set_password("K1", QStringLiteral("пароль-1")));
    QCOMPARE(q(m.find_camera("K1")->password), QStringLiteral("пароль-1"));
    // The password is never written to the log.
    QFile f(dir_.filePath("vantrell.log"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().contains(QStringLiteral("пароль-1").toUtf8()));
}

// Network settings count for the device only at the address they were read
// at, however the record came there. Steps: "add"/"del" (through add_camera
// or del_camera), the last octet of the address, and "net" for a record that
// brings settings read there.
void test_jorn_model::settings_current_onlyWhereRead_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("current");
    QTest::newRow("read") << QStringList{"add 7 net"} << true;
    QTest::newRow("identity only") << QStringList{"add 7"} << false;
    QTest::newRow("identity after the read") << QStringList{"add 7 net", "add 7"} << true;
    QTest::newRow("moved by a report") << QStringList{"add 7 net", "add 8"} << false;
    QTest::newRow("moved back") << QStringList{"add 7 net", "add 8", "add 7"} << true;
    QTest::newRow("read again where it went")
        << QStringList{"add 7 net", "add 8", "add 8 net"} << true;
    QTest::newRow("moved by a reboot's hand-over") << QStringList{"add 7 net", "del 8"} << false;
    QTest::newRow("settings first known from a hand-over")
        << QStringList{"add 7", "del 7 net"} << true;
    // The stored record handed back as it is (the scan dialog's and the
    // reboot's callers may) brings nothing read anywhere.
    QTest::newRow("moved, then its own record handed back")
        << QStringList{"add 7 net", "add 8", "add stored", "del stored"} << false;
}

void test_jorn_model::settings_current_onlyWhereRead()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, current);
    JornModel m;
    QVERIFY(!m.settings_current("K1"));
    for (const QString &step : steps) {
        const QStringList parts = step.split(' ');
        if (parts[1] == "stored") {
            camera *stored = m.find_camera("K1");
            QVERIFY(stored);
            if (parts[0] == "del") {
                stored->rebooted = 1;
                stored->reboot_counter = 20;
                QVERIFY(!m.del_camera(*stored));
            } else {
                QVERIFY(!m.add_camera(*stored));
            }
            continue;
        }
        const std::string ip = "127.0.0." + parts[1].toStdString();
        camera c = ident("K1", "IPC-1", ip);
        if (parts.size() > 2) {
            c.net = net_settings(ip, "255.0.0.0", "127.0.0.1", 0);
            c.flags |= camera::flag_network;
        }
        if (parts[0] == "del") {
            // A reboot's record: its countdown keeps the row.
            c.rebooted = 1;
            c.reboot_counter = 20;
            QVERIFY(!m.del_camera(c));
        } else {
            m.add_camera(c);
        }
    }
    QCOMPARE(m.rowCount(), 1);
    QCOMPARE(m.settings_current("K1"), current);
}

// ---- Activation and SADP ----

void test_jorn_model::activate_outcomes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::newRow("activated") << QByteArray("activate * 1\n") << true
                               << "123456789 Активация Успешно";
    QTest::newRow("already activated 2021")
        << QByteArray("activate * 0 2021\n") << true << "123456789 Активация Успешно";
    QTest::newRow("locked 2018") << QByteArray("activate * 0 2018\n") << false
                                 << "123456789 Активация Ошибка 2018 Устройтсво заблокировано";
    QTest::newRow("unknown code") << QByteArray("activate * 0 4242\n") << false
                                  << "123456789 Активация Ошибка 4242 Неизвестная ошибка";
}

void test_jorn_model::activate_outcomes()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    write_script(script);
    JornModel m;
    camera c = ident("DS-2CD2043-0000123456789");
    c.activated = 0;
    QVERIFY(m.add_camera(c));
    camera *p = m.find_camera("123456789");
    QVERIFY(p);
    p->set_password("Secret-7");
    QCOMPARE(m.data(m.index(0, 9)).toString(), QString("Нет"));

    QSignalSpy logs(&m, &JornModel::vLog);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QCOMPARE(m.activate(*p), ok);

    // The whole serial and the password go to the library.
    QCOMPARE(standin_.args("SADP_ActivateDevice"),
             QByteArray("DS-2CD2043-0000123456789\nSecret-7"));
    QCOMPARE(logs.count(), 1);
    QCOMPARE(logs[0][0].toInt(), ok ? 1 : 0);
    QCOMPARE(logs[0][1].toString(), message);
    QCOMPARE(int(p->activated), ok ? 1 : 0);
    QCOMPARE(m.data(m.index(0, 9)).toString(), QString(ok ? "Да" : "Нет"));
    QCOMPARE(changed.count(), ok ? 1 : 0);
    QVERIFY(!log_texts("info").filter(QStringLiteral("SADP activate SN=")).isEmpty());
    QFile f(dir_.filePath("vantrell.log"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().contains("Secret-7"));
}

void test_jorn_model::activate_withoutLibrary_messageEndsAfterWord()
{
    qputenv("VANTRELL_SADP_LIBRARY", QFile::encodeName(dir_.filePath("none/libsadp.so")));
    JornModel m;
    QVERIFY(!m.sadp()->is_loaded());
    QVERIFY(!m.start_discovery(1));
    QCOMPARE(m.sadp_error(), QString("Нет ошибок"));

    camera c = ident("K1");
    QVERIFY(m.add_camera(c));
    QSignalSpy logs(&m, &JornModel::vLog);
    QVERIFY(!m.activate(*m.find_camera("K1")));
    QCOMPARE(logs.count(), 1);
    QCOMPARE(logs[0][0].toInt(), 0);
    QCOMPARE(logs[0][1].toString(), QString("K1 Активация "));
    QVERIFY(log_texts("error").contains("SADP is not running"));
    QCOMPARE(int(m.find_camera("K1")->activated), 0);
}

void test_jorn_model::start_discovery_types()
{
    JornModel m;
    QVERIFY(!m.start_discovery(3));
    QVERIFY(!m.start_discovery(-1));
    app_settings.Interval = 17;
    QVERIFY(m.start_discovery(1));
    QVERIFY(m.sadp()->is_started());
    QCOMPARE(standin_.args("SADP_SetAutoRequestInterval"), QByteArray("17"));
    // A second start changes nothing and still answers true.
    QVERIFY(m.start_discovery(1));
    QCOMPARE(standin_.calls("SADP_Start_V30"), 1);
}

void test_jorn_model::start_discovery_sadpFails_errorText()
{
    write_script("start 0 2012\n");
    JornModel m;
    QVERIFY(!m.start_discovery(1));
    QCOMPARE(m.sadp_error(), QString("Ошибка создания сокета"));
}

void test_jorn_model::sadp_reports_inOrder_onModelThread()
{
    // One batch of reports of the library's thread. Their order decides the
    // outcome: A is found, gone and found again; B changes after it was found.
    write_script("device found serial=DS-A-000000001 model=IPC-A ip=192.0.2.1 mac=aa-00 "
                 "activated=1\n"
                 "device found serial=DS-B-000000002 model=IPC-B ip=192.0.2.2 mac=bb-00\n"
                 "device gone serial=DS-A-000000001\n"
                 "device changed serial=DS-B-000000002 model=IPC-B2 ip=192.0.2.22\n"
                 "device 0 serial=DS-D-000000004\n"
                 "device 4 serial=DS-E-000000005\n"
                 "device found serial=DS-C-000000003 model=IPC-C oem=Other\n"
                 "device found serial=DS-A-000000001 model=IPC-A2 ip=192.0.2.1\n");
    JornModel m;
    thread_watch watch(m);
    QSignalSpy news(&m, &JornModel::cameraNew);
    QVERIFY(m.start_discovery(1));
    QTRY_COMPARE(news.count(), 5);

    QList<int> counts;
    QStringList texts;
    for (const QList<QVariant> &n : news) {
        counts << n[0].toInt();
        texts << n[1].toString();
        if (!n[1].toString().isEmpty())
            QCOMPARE(n[2].toInt(), int(camera::src_sadp));
    }
    QCOMPARE(counts, (QList<int>{1, 2, 1, 2, 3}));
    QCOMPARE(texts, (QStringList{"IPC-A S/N 000000001 IP 192.0.2.1 MAC aa:00",
                                 "IPC-B S/N 000000002 IP 192.0.2.2 MAC bb:00", "",
                                 // With an OEM text the vendor stays empty: key of 9.
                                 "IPC-C S/N 000000003 IP  MAC ",
                                 "IPC-A2 S/N 000000001 IP 192.0.2.1 MAC "}));
    QCOMPARE(row_keys(m), (QStringList{"000000001", "000000002", "000000003"}));
    QCOMPARE(q(m.find_camera("000000002")->model), QString("IPC-B2"));
    QCOMPARE(m.data(m.index(1, 2)).toString(), QString("192.0.2.22"));
    QVERIFY(watch.seen > 0);
    QCOMPARE(watch.foreign.load(), 0);

    const QStringList lines = log_texts("debug").filter(QStringLiteral("sadp_callback"));
    QCOMPARE(lines, (QStringList{"sadp_callback ADD 000000001 activated 1 -> 0",
                                 "sadp_callback ADD 000000002 activated 0 -> 1",
                                 "sadp_callback delete camera 000000001",
                                 "sadp_callback UPDATE 000000002 activated 0 -> 1",
                                 "sadp_callback ADD 000000003 activated 0 -> 1",
                                 "sadp_callback ADD 000000001 activated 0 -> 1"}));
}

void test_jorn_model::sadp_gone_duringCountdown_keepsDevice()
{
    write_script("device found serial=DS-A-000000001 model=IPC-A\n");
    JornModel m;
    QVERIFY(m.start_discovery(1));
    QTRY_COMPARE(m.rowCount(), 1);
    camera rebooted = *m.find_camera("000000001");
    rebooted.set_reboot_timer();
    QVERIFY(!m.del_camera(rebooted));

    write_script("device gone serial=DS-A-000000001\n");
    QVERIFY(m.sadp()->rescan());
    const QByteArray kept = "del_camera 000000001 rebooted=1 reboot_counter=20 pos=0";
    QTRY_COMPARE(log_texts("debug").count(kept), 2);
    QCOMPARE(m.rowCount(), 1);

    // Once the countdown has run out the same report removes it.
    for (int i = 0; i < 20; ++i)
        m.onRebootTimer();
    QVERIFY(m.sadp()->rescan());
    QTRY_COMPARE(m.rowCount(), 0);
}

void test_jorn_model::callbacks_fromOtherThread_queued_refusedAddNothing()
{
    JornModel m;
    thread_watch watch(m);
    udp_device probe_dev;
    probe_dev.serial = "DS-PROBE-000000777";
    probe_dev.ip = "192.0.2.77";
    udp_device agent_dev;
    agent_dev.serial = "JRN-AGENT-1";
    agent_dev.ip = "192.0.2.200"; // the document's; the sender's address wins
    const QByteArray probe_reply = probe_match_document(probe_dev);
    const QByteArray agent_reply = agent_info_document(agent_dev);

    std::thread reporter([&] {
        JornModel::ssdp_callback("<?xml version=\"1.0\"?><Probe><Uuid>x</Uuid></Probe>", &m);
        JornModel::ssdp_callback("not xml", &m);
        JornModel::agent_callback("{\"action\":\"discovery\",\"version\":1}", "127.0.0.9", &m);
        JornModel::ssdp_callback(probe_reply.constData(), &m);
        JornModel::agent_callback(agent_reply.constData(), "127.0.0.8", &m);
    });
    reporter.join();
    // Nothing reached the list on the reporting thread.
    QCOMPARE(m.rowCount(), 0);
    QTRY_COMPARE(m.rowCount(), 2);
    QCOMPARE(watch.foreign.load(), 0);

    QCOMPARE(row_keys(m), (QStringList{"000000777", "JRN-AGENT-1"}));
    const camera *probe = m.find_camera("000000777");
    QCOMPARE(probe->src, int(camera::src_probe));
    QCOMPARE(q(probe->addr.ip), QString("192.0.2.77"));
    const camera *agent = m.find_camera("JRN-AGENT-1");
    QCOMPARE(agent->src, int(camera::src_agent));
    QCOMPARE(q(agent->addr.ip), QString("127.0.0.8"));

    const QStringList debug = log_texts("debug");
    QVERIFY(debug.contains("agent_callback [127.0.0.9] {\"action\":\"discovery\",\"version\":1}"));
    QVERIFY(debug.contains("agent_callback [127.0.0.8] " + agent_reply));
    QVERIFY(log_texts("error").contains("invalid root: Probe"));
}

void test_jorn_model::destruction_whileSadpReports_noLateReport()
{
    QByteArray script;
    for (int i = 0; i < 400; ++i)
        script += "device found serial=DS-X-" + QByteArray::number(100000000 + i) + "\n";
    write_script(script);
    for (int round = 0; round < 5; ++round) {
        auto m = std::make_unique<JornModel>();
        QSignalSpy news(m.get(), &JornModel::cameraNew);
        QVERIFY(m->start_discovery(1));
        if (round % 2)
            QTRY_VERIFY(news.count() > 0);
        m.reset();
        // Reports queued before the stop are dropped with the model; none
        // arrives after it.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QCOMPARE(standin_.calls("SADP_Stop"), 5);
}

void test_jorn_model::modelTester_whileDevicesComeAndGo()
{
    app_settings.UseMonitoring = 1;
    write_script("device found serial=DS-A-000000001\n"
                 "device found serial=DS-B-000000002\n"
                 "device gone serial=DS-A-000000001\n"
                 "device found serial=DS-C-000000003\n");
    JornModel m;
    CamFilter proxy;
    QAbstractItemModelTester model_check(&m,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxy_check(&proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    proxy.setSourceModel(&m);
    proxy.setDynamicSortFilter(true);
    proxy.sort(2, Qt::AscendingOrder);
    proxy.setFilterFixedString("0");

    QVERIFY(m.start_discovery(1));
    QTRY_COMPARE(log_texts("debug").filter(QStringLiteral("sadp_callback")).size(), 4);
    // The reports are logged on the library's thread before their queued
    // hand-over reaches the model: wait for the model, not for the log.
    QTRY_COMPARE(row_keys(m), (QStringList{"000000002", "000000003"}));
    for (int i = 0; i < 20; ++i)
        QVERIFY(m.add_camera(ident(QString("HK-%1").arg(i, 2, 10, QChar('0')).toStdString(), "IPC",
                                   QString("10.0.0.%1").arg(20 - i).toStdString())));
    m.toggle_selected(3);
    QVERIFY(m.del_camera(ident("HK-05")));
    // A merge that moves the row in the proxy's order.
    QVERIFY(!m.add_camera(ident("HK-06", "IPC", "10.0.0.99")));
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QVERIFY(m.sadp()->rescan());
    QTRY_COMPARE(log_texts("debug").filter(QStringLiteral("sadp_callback")).size(), 8);
    // The library reports A found and gone again: the row count is the same
    // before and after, so wait for the removal to have been handed over.
    QTRY_COMPARE(removed.count(), 1);
    QCOMPARE(m.rowCount(), 21);
    m.rescan();
    QCOMPARE(proxy.rowCount(), 0);
    QTRY_COMPARE(log_texts("debug").filter(QStringLiteral("sadp_callback")).size(), 12);
    QTRY_COMPARE(row_keys(m), (QStringList{"000000002", "000000003"}));
    QCOMPARE(proxy.rowCount(), 2);
}

QTEST_GUILESS_MAIN(test_jorn_model)
#include "test_jorn_model.moc"
