// The device agent's document readers and the network-document writer, fed
// with bodies directly (no network).

#include "device/app_settings.h"
#include "device/camera.h"
#include "support/helpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cstdio>

namespace
{

// A complete device-information document with the given agent version.
std::string info_document(const std::string &agent_version)
{
    // The version is spliced between fixed string members so every member the reader needs is
    // present. The MAC uses dashes so tests can check that it is stored with colons.
    return "{\"firmware_version\":\"fw 1.2\",\"hardware_version\":\"hw 3\","
           "\"mac\":\"AA-BB-CC-DD-EE-FF\",\"model\":\"IPC-7\",\"serial\":\"SN0123456789\","
           "\"vendor\":\"Imirvo\",\"agent_version\":\"" +
           agent_version + "\",\"soft_meta_version\":\"meta 5\"}";
}

// Holds every member the monitoring reader needs, including the main and ".sub" pairs that are
// merged into one text. The monitoring tests cut or replace exact substrings such as
// "\"disk_free_gb\":12" and "\"record.sub\":true,", so respelling any of them silently breaks
// those rows.
const char *const full_monitoring =
    "{\"brelo_address\":\"10.9.8.7:5000\",\"brelo_connected\":true,\"brelo_attached\":false,"
    "\"fcc_attached\":true,\"upstream_connected\":true,\"upstream_connected.sub\":false,"
    "\"broadcast\":false,\"broadcast.sub\":true,\"record\":true,\"record.sub\":true,"
    "\"manual_record\":true,\"disk_free_gb\":12,\"disk_hw_problem\":false}";

// Written with blanks after colons and commas, and with members the writer does not touch (iface,
// mtu, dns). The edit test expects compact output that keeps these members in their original
// order.
const char *const lan_document =
    "{\"iface\": \"eth0\", \"ipaddr\": \"192.168.1.10\", \"netmask\": \"255.255.255.0\", "
    "\"dhcp_enabled\": false, \"gateway\": \"192.168.1.1\", \"mtu\": 1500, \"dns\": [\"8.8.8.8\"]}";

} // namespace

// A Qt Test class: each slot ending in _data fills a table, and the slot of the same name without
// it runs once per row, reading the columns with QFETCH.
class test_camera_imirvo final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();

    void parse_info_complete_fillsIdentity();
    void parse_info_version_data();
    void parse_info_version();
    void parse_info_incomplete_keepsFoundMembers_data();
    void parse_info_incomplete_keepsFoundMembers();
    void parse_info_notJson_protocolAgent();

    void parse_network_data();
    void parse_network();

    void prepare_network_editsCompactly_data();
    void prepare_network_editsCompactly();
    void prepare_network_notJson_leavesDocument();

    void parse_monitoring_complete_fillsAll();
    void parse_monitoring_diskFree_data();
    void parse_monitoring_diskFree();
    void parse_monitoring_incomplete_invalid_data();
    void parse_monitoring_incomplete_invalid();

    void parse_error_data();
    void parse_error();
    void parse_error_upgrade_data();
    void parse_error_upgrade();

  private:
    // This is both the folder name localedef writes under dir_ and the name later passed to
    // setlocale. The lookup only works because LOCPATH points at dir_.
    const QString comma_locale = QStringLiteral("ru_RU.UTF-8");
    // Made the working directory, so relative files such as the log removed in init() live here
    // and vanish with the test.
    QTemporaryDir dir_;
};

void test_camera_imirvo::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The log and locale files are relative names, so the working directory must be switched
    // before any test runs.
    QVERIFY(QDir::setCurrent(dir_.path()));

    // A locale whose numbers have a decimal comma, as under ru_RU, which the
    // application takes from the environment: ru_RU's number rules alone,
    // built from the system's locale sources into the test's folder.
    QFile source(dir_.filePath("comma.def"));
    QVERIFY(source.open(QIODevice::WriteOnly));
    // Only the numeric category is copied from ru_RU, which is enough to give printf a decimal
    // comma without needing the full locale to be installed.
    source.write("LC_NUMERIC\ncopy \"ru_RU\"\nEND LC_NUMERIC\n");
    source.close();
    QProcess localedef;
    localedef.setProcessChannelMode(QProcess::MergedChannels);
    // "-c" forces output despite warnings, "-f" names the charset and "-i" names the source file.
    // The last argument is the output folder inside dir_.
    localedef.start("localedef",
                    {"-c", "-f", "UTF-8", "-i", source.fileName(), dir_.filePath(comma_locale)});
    // Compiling a locale can be slow, so up to a minute is allowed before the setup fails.
    QVERIFY(localedef.waitForFinished(60000));
    // The compiled LC_NUMERIC file is the real proof of success. On failure, the merged localedef
    // output becomes the test's message.
    QVERIFY2(QFile::exists(dir_.filePath(comma_locale + "/LC_NUMERIC")),
             localedef.readAll().constData());
    // glibc's setlocale searches LOCPATH first, so the name in comma_locale resolves to the folder
    // just built.
    qputenv("LOCPATH", QFile::encodeName(dir_.path()));
}

void test_camera_imirvo::init()
{
    // Each test reads the log afterwards, so removing it first keeps one test's lines from
    // satisfying another's check.
    QFile::remove("vantrell.log");
    // parse_error sets this to 33, so it is reset to 20 before each test. parse_error_upgrade
    // relies on 20 as the expected countdown.
    app_settings.RebootRediscoveryAfter = 20;
}

void test_camera_imirvo::parse_info_complete_fillsIdentity()
{
    // The status code is preset so the test can show that an accepted version leaves it untouched.
    camera c;
    c.agent_status.code = 200;
    QVERIFY(c.parse_info_imirvo(info_document("V2.7.1").c_str()));
    QCOMPARE(q(c.firmware_version), QString("fw 1.2"));
    QCOMPARE(q(c.hardware_version), QString("hw 3"));
    QCOMPARE(q(c.mac), QString("AA:BB:CC:DD:EE:FF"));
    QCOMPARE(q(c.model), QString("IPC-7"));
    QCOMPARE(q(c.serial), QString("SN0123456789"));
    QCOMPARE(q(c.vendor), QString("Imirvo"));
    QCOMPARE(q(c.agent_version), QString("V2.7.1"));
    QCOMPARE(q(c.soft_meta_version), QString("meta 5"));
    QCOMPARE(c.proto, camera::proto_agent);
    QCOMPARE(c.flags, camera::flag_identity);
    QCOMPARE(c.agent_status.code, 200);
    // The logged code packs each version part into two digits: V2.7.1 gives 02, 07, 01, so
    // "[020701]".
    QVERIFY(read_log().contains("SN SN0123456789 Agent version V2.7.1 [020701] compatible=1"));
}

void test_camera_imirvo::parse_info_version_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("accepted");

    // The boundary is between 2.6.25, which is rejected, and 2.6.26, which is accepted, in either
    // letter case. The rows also expect that blanks, negative parts or a trailing dot with no
    // third number are refused. A missing V, other separators, two numbers only or an empty string
    // are accepted, and V2.5.300 is accepted although 2.5 is below 2.6. Huge parts must not wrap
    // around into a small value.
    QTest::newRow("V2.6.25 too old") << "V2.6.25" << false;
    QTest::newRow("v2.6.25 too old") << "v2.6.25" << false;
    QTest::newRow("V1.9.999 too old") << "V1.9.999" << false;
    QTest::newRow("blanks between parts") << " V 2 . 6 . 25" << false;
    QTest::newRow("V2.6. third number missing") << "V2.6." << false;
    QTest::newRow("V2.6.26") << "V2.6.26" << true;
    QTest::newRow("v2.6.26") << "v2.6.26" << true;
    QTest::newRow("V2.5.300 code above limit") << "V2.5.300" << true;
    QTest::newRow("2.6.1 no V") << "2.6.1" << true;
    QTest::newRow("V2-6-1 other separators") << "V2-6-1" << true;
    QTest::newRow("V2.6 two numbers") << "V2.6" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("huge numbers do not overflow") << "V99999999999999999999.0.0" << true;
    QTest::newRow("huge negative") << "V-99999999999999999999.0.0" << false;
}

void test_camera_imirvo::parse_info_version()
{
    QFETCH(QString, version);
    QFETCH(bool, accepted);

    camera c;
    c.agent_status.code = 200;
    // The return value alone carries acceptance. The checks below show what else changes with it.
    QCOMPARE(c.parse_info_imirvo(info_document(version.toStdString()).c_str()), accepted);
    QCOMPARE(c.proto, accepted ? camera::proto_agent : camera::proto_unknown);
    // A refused version turns the protocol back to unknown, replaces status code 200 with 2 and
    // leaves the identity flag clear.
    QCOMPARE(c.agent_status.code, accepted ? 200 : 2);
    QCOMPARE(bool(c.flags & camera::flag_identity), accepted);
    // The identity is stored either way.
    QCOMPARE(q(c.serial), QString("SN0123456789"));
    QCOMPARE(q(c.agent_version), version);
}

void test_camera_imirvo::parse_info_incomplete_keepsFoundMembers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("serial");

    // Without soft_meta_version the document is incomplete, yet the serial S1 found before that
    // point is still stored. The old version V2.6.25 is not refused here, because incomplete
    // documents skip the version check.
    QTest::newRow("no soft_meta_version")
        << QByteArray("{\"firmware_version\":\"f\",\"hardware_version\":\"h\",\"mac\":\"m\","
                      "\"model\":\"x\",\"serial\":\"S1\",\"vendor\":\"v\","
                      "\"agent_version\":\"V2.6.25\"}")
        << "S1";
    // A serial of the wrong JSON type is not stored, so it stays empty.
    QTest::newRow("serial not a string")
        << QByteArray("{\"firmware_version\":\"f\",\"hardware_version\":\"h\",\"mac\":\"m\","
                      "\"model\":\"x\",\"serial\":12,\"vendor\":\"v\",\"agent_version\":\"V3.0.0\","
                      "\"soft_meta_version\":\"s\"}")
        << "";
    QTest::newRow("array at the top") << QByteArray("[{\"serial\":\"S2\"}]") << "";
}

void test_camera_imirvo::parse_info_incomplete_keepsFoundMembers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, serial);

    camera c;
    c.agent_status.code = 200;
    // An incomplete document makes the reader return false, but the protocol is still set to agent
    // and no flag is raised.
    QVERIFY(!c.parse_info_imirvo(body.constData()));
    QCOMPARE(q(c.serial), serial);
    QCOMPARE(c.proto, camera::proto_agent);
    QCOMPARE(c.flags, 0u);
    // An incomplete document is not version-checked.
    QCOMPARE(c.agent_status.code, 200);
}

void test_camera_imirvo::parse_info_notJson_protocolAgent()
{
    camera c;
    // A dashed MAC is set in advance to show that normalisation to colons happens even when the
    // body is not JSON.
    c.mac = "01-02-03-04-05-06";
    QVERIFY(!c.parse_info_imirvo("<html>not json</html>"));
    QCOMPARE(c.proto, camera::proto_agent);
    QCOMPARE(q(c.mac), QString("01:02:03:04:05:06"));
    QCOMPARE(c.flags, 0u);
    QVERIFY(read_log().contains("[error] json parse error: "));
}

void test_camera_imirvo::parse_network_data()
{
    QTest::addColumn<QByteArray>("body");
    // The expected list has a fixed order: ip, mask, gateway, then dhcp as "0" or "1".
    QTest::addColumn<QStringList>("expected"); // ip, mask, gateway, dhcp

    QTest::newRow("complete") << QByteArray(lan_document)
                              << QStringList{"192.168.1.10", "255.255.255.0", "192.168.1.1", "0"};
    QTest::newRow("dhcp true")
        << QByteArray("{\"ipaddr\":\"1.2.3.4\",\"netmask\":\"255.0.0.0\",\"gateway\":\"1.0.0.1\","
                      "\"dhcp_enabled\":true}")
        << QStringList{"1.2.3.4", "255.0.0.0", "1.0.0.1", "1"};
    // Only a JSON boolean true turns DHCP on; the string "true" does not.
    QTest::newRow("dhcp as string counts as off")
        << QByteArray("{\"ipaddr\":\"1.2.3.4\",\"netmask\":\"255.0.0.0\",\"gateway\":\"1.0.0.1\","
                      "\"dhcp_enabled\":\"true\"}")
        << QStringList{"1.2.3.4", "255.0.0.0", "1.0.0.1", "0"};
    // A missing gateway and a non-string netmask keep their old values, but a missing dhcp_enabled
    // becomes 0 even though it was 1 before.
    QTest::newRow("missing gateway keeps old one, missing dhcp is off")
        << QByteArray("{\"ipaddr\":\"1.2.3.4\",\"netmask\":7}")
        << QStringList{"1.2.3.4", "old mask", "old gateway", "0"};
    // A body that is not JSON changes nothing, not even the old dhcp value of 1.
    QTest::newRow("not json keeps everything")
        << QByteArray("Service Unavailable")
        << QStringList{"old ip", "old mask", "old gateway", "1"};
}

void test_camera_imirvo::parse_network()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);

    camera c;
    // Preset values make it visible which fields a body overwrites and which it leaves alone.
    c.net = net_settings("old ip", "old mask", "old gateway", 1);
    c.proto = camera::proto_agent;
    // The reader returns true for every row, including the one that is not JSON.
    QVERIFY(c.parse_network_imirvo(body.constData()));
    QCOMPARE(
        (QStringList{q(c.net.ip), q(c.net.mask), q(c.net.gateway), QString::number(c.net.dhcp)}),
        expected);
    QCOMPARE(c.flags, camera::flag_network);
    QCOMPARE(c.activated, std::uint8_t(1)); // normalised as an agent device
}

void test_camera_imirvo::prepare_network_editsCompactly_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("edited");
    QTest::addColumn<QString>("logged");

    // Replacement happens in place: member order and untouched members are kept, and the output is
    // compact. The log records the dhcp_enabled change.
    QTest::newRow("all four replaced, the rest untouched in order")
        << QByteArray(lan_document) << true
        << QByteArray("{\"iface\":\"eth0\",\"ipaddr\":\"10.0.0.5\",\"netmask\":\"255.255.0.0\","
                      "\"dhcp_enabled\":true,\"gateway\":\"10.0.0.1\",\"mtu\":1500,"
                      "\"dns\":[\"8.8.8.8\"]}")
        << "value dhcp_enabled: -> 1";
    // The writer reports failure but has still replaced the three string members. The dhcp_enabled
    // string is left as it was.
    QTest::newRow("dhcp_enabled a string")
        << QByteArray(
               "{\"ipaddr\":\"a\",\"netmask\":\"b\",\"gateway\":\"c\",\"dhcp_enabled\":\"no\"}")
        << false
        << QByteArray(
               "{\"ipaddr\":\"10.0.0.5\",\"netmask\":\"255.255.0.0\",\"gateway\":\"10.0.0.1\","
               "\"dhcp_enabled\":\"no\"}")
        << "cannot find boolean dhcp_enabled";
    // A missing member is never inserted. The members that are present are still rewritten,
    // including dhcp_enabled, which comes after the missing netmask.
    QTest::newRow("netmask missing is not added")
        << QByteArray("{\"ipaddr\":\"a\",\"gateway\":\"c\",\"dhcp_enabled\":false}") << false
        << QByteArray("{\"ipaddr\":\"10.0.0.5\",\"gateway\":\"10.0.0.1\",\"dhcp_enabled\":true}")
        << "cannot find string netmask";
    QTest::newRow("gateway a number")
        << QByteArray("{\"ipaddr\":\"a\",\"netmask\":\"b\",\"gateway\":0,\"dhcp_enabled\":false}")
        << false
        << QByteArray("{\"ipaddr\":\"10.0.0.5\",\"netmask\":\"255.255.0.0\",\"gateway\":0,"
                      "\"dhcp_enabled\":true}")
        << "cannot find string gateway";
}

void test_camera_imirvo::prepare_network_editsCompactly()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, result);
    QFETCH(QByteArray, edited);
    QFETCH(QString, logged);

    // The writer edits this string in place, so a copy is passed and then compared with the
    // expected text.
    std::string doc = document.toStdString();
    // dhcp is 1 here, so every row that reaches dhcp_enabled expects it written as true.
    const net_settings settings("10.0.0.5", "255.255.0.0", "10.0.0.1", 1);
    QCOMPARE(camera::prepare_network_imirvo(doc, settings), result);
    QCOMPARE(QByteArray::fromStdString(doc), edited);
    QVERIFY2(read_log().contains(logged), qPrintable(read_log()));
}

void test_camera_imirvo::prepare_network_notJson_leavesDocument()
{
    std::string doc = "ipaddr=1.2.3.4";
    QVERIFY(
        !camera::prepare_network_imirvo(doc, net_settings("1.1.1.1", "255.0.0.0", "1.0.0.1", 0)));
    // A body that cannot be parsed must come back byte for byte unchanged.
    QCOMPARE(q(doc), QString("ipaddr=1.2.3.4"));
    QVERIFY(read_log().contains("camera::prepare_network_imirvo parse error: "));
}

void test_camera_imirvo::parse_monitoring_complete_fillsAll()
{
    camera c;
    QVERIFY(c.parse_monitoring_imirvo(full_monitoring));
    QCOMPARE(c.monitoring_valid, std::uint8_t(1));
    QCOMPARE(c.flags, camera::flag_monitoring);
    QCOMPARE(q(c.brelo_address), QString("10.9.8.7:5000"));
    QCOMPARE(c.brelo_connected, std::uint8_t(1));
    QCOMPARE(c.brelo_attached, std::uint8_t(0));
    QCOMPARE(c.fcc_attached, std::uint8_t(1));
    // Each main/".sub" pair becomes one text, main first, using the Russian words for yes and no;
    // for example true/false gives yes / no.
    QCOMPARE(q(c.upstream_connected), QString("Да / Нет"));
    QCOMPARE(q(c.broadcast), QString("Нет / Да"));
    QCOMPARE(q(c.record), QString("Да / Да"));
    QCOMPARE(c.manual_record, std::uint8_t(1));
    QCOMPARE(q(c.disk_free_gb), QString("12.00"));
    QCOMPARE(c.disk_hw_problem, std::uint8_t(0));
    // The field read at index 25 must give the same text as disk_free_gb.
    QCOMPARE(q(c.field_text(25)), QString("12.00"));
}

void test_camera_imirvo::parse_monitoring_diskFree_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("decimal_comma");

    // Disk space is printed with two decimals: 3.14159 gives 3.14. A string value gives 0.00, and
    // 1e300 prints in full rather than in exponent form.
    QTest::newRow("integer") << QByteArray("12") << "12.00" << false;
    QTest::newRow("real rounds") << QByteArray("3.14159") << "3.14" << false;
    QTest::newRow("string gives zero") << QByteArray("\"7\"") << "0.00" << false;
    QTest::newRow("huge") << QByteArray("1e300") << QString("1") + QString(300, '0') + ".00"
                          << false;
    // The text is the same whatever the user's locale.
    QTest::newRow("decimal-comma locale") << QByteArray("12.5") << "12.50" << true;
}

void test_camera_imirvo::parse_monitoring_diskFree()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    QFETCH(bool, decimal_comma);

    QByteArray body(full_monitoring);
    // This depends on the exact "\"disk_free_gb\":12" spelling in full_monitoring. If it does not
    // match, the body is unchanged and rows other than "integer" fail.
    body.replace("\"disk_free_gb\":12", "\"disk_free_gb\":" + value);
    camera c;
    if (decimal_comma) {
        // This switches to the comma locale built in initTestCase. The snprintf check proves the
        // comma is really in force, so a pass below shows the reader ignores the locale.
        QVERIFY(std::setlocale(LC_NUMERIC, comma_locale.toLatin1().constData()));
        char shown[16];
        std::snprintf(shown, sizeof shown, "%.2f", 12.5);
        QCOMPARE(QString(shown), QString("12,50")); // the locale is in force
    }
    const bool valid = c.parse_monitoring_imirvo(body.constData());
    // The C locale is restored before QVERIFY, which returns early on failure. Otherwise a failing
    // row would leave the comma locale active for later tests.
    std::setlocale(LC_NUMERIC, "C");
    QVERIFY(valid);
    // The real 1e300 prints as its exact decimal expansion; compare its length only.
    if (value == "1e300")
        QCOMPARE(q(c.disk_free_gb).size(), text.size());
    else
        QCOMPARE(q(c.disk_free_gb), text);
}

void test_camera_imirvo::parse_monitoring_incomplete_invalid_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logged");

    // Each row removes or breaks one member of the complete document. Only some failures are
    // expected to be logged as "cannot get".
    QByteArray no_sub(full_monitoring);
    no_sub.replace("\"record.sub\":true,", "");
    QTest::newRow("no record.sub") << no_sub << "json: cannot get \"record.sub\"";
    QByteArray no_disk(full_monitoring);
    no_disk.replace("\"disk_free_gb\":12,", "");
    // A missing disk_free_gb makes the document invalid without a "cannot get" line.
    QTest::newRow("no disk_free_gb, not logged") << no_disk << "";
    QByteArray address_number(full_monitoring);
    address_number.replace("\"10.9.8.7:5000\"", "5");
    QTest::newRow("brelo_address not a string")
        << address_number << "json: cannot get \"brelo_address\"";
    // A truncated body must be reported as a parse error.
    QTest::newRow("not json") << QByteArray("{\"brelo_address\":") << "json parse error: ";
}

void test_camera_imirvo::parse_monitoring_incomplete_invalid()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);

    camera c;
    // Presetting the valid mark shows that a failed read clears it, not merely that it was never
    // set.
    c.monitoring_valid = 1;
    QVERIFY(!c.parse_monitoring_imirvo(body.constData()));
    QCOMPARE(c.monitoring_valid, std::uint8_t(0));
    // The monitoring flag is raised even on failure, while the disk text read through field 25
    // stays empty.
    QCOMPARE(c.flags, camera::flag_monitoring);
    QCOMPARE(q(c.field_text(25)), QString());
    const QString log = read_log();
    if (logged.isEmpty())
        QVERIFY2(!log.contains("cannot get"), qPrintable(log));
    else
        QVERIFY2(log.contains(logged), qPrintable(log));
}

void test_camera_imirvo::parse_error_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("countdown");

    // Two status words are translated into Russian texts, and only reboot_pending starts the
    // countdown. Matching is case-sensitive, so other statuses are copied as they are. A body that
    // is not JSON is kept as the text, while JSON without a string status gives an empty text.
    QTest::newRow("ok") << QByteArray("{\"status\":\"ok\"}") << "ok" << false;
    QTest::newRow("reboot_required")
        << QByteArray("{\"status\":\"reboot_required\"}") << "Требуется перезагрузка" << false;
    QTest::newRow("reboot_pending")
        << QByteArray("{\"status\":\"reboot_pending\"}") << "Ожидается перезагрузка" << true;
    QTest::newRow("case matters") << QByteArray("{\"status\":\"Reboot_Pending\"}")
                                  << "Reboot_Pending" << false;
    QTest::newRow("not json stays as received")
        << QByteArray("Bad gateway") << "Bad gateway" << false;
    QTest::newRow("no status") << QByteArray("{\"result\":\"ok\"}") << "" << false;
    QTest::newRow("status not a string") << QByteArray("{\"status\":1}") << "" << false;
    QTest::newRow("empty body") << QByteArray() << "" << false;
}

void test_camera_imirvo::parse_error()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(bool, countdown);

    // A value different from init's 20 shows that the countdown is copied from the setting.
    app_settings.RebootRediscoveryAfter = 33;
    camera c;
    // The earlier text "previous" must be replaced in every row, and the status code of 200 must
    // survive.
    c.agent_status.set(200, "previous", "/system/reboot");
    // The upgrade mark is set in advance so the test can show that the plain error reader clears
    // it.
    c.agent_status.upgrade_reply = 1;
    c.parse_error_imirvo(body.toStdString());
    QCOMPARE(q(c.agent_status.text), text);
    QCOMPARE(c.agent_status.upgrade_reply, std::uint8_t(0));
    QCOMPARE(c.agent_status.code, 200);
    QCOMPARE(c.rebooted, std::uint8_t(countdown));
    // With a countdown, rebooted becomes 1 and reboot_counter takes the setting's value. Otherwise
    // both stay 0.
    QCOMPARE(c.reboot_counter, countdown ? 33 : 0);
}

void test_camera_imirvo::parse_error_upgrade_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("countdown");

    const QByteArray error_with_msg("{\"status\":\"error\",\"errmsg\":\"bad image\"}");
    const QByteArray error_no_msg("{\"status\":\"error\"}");
    // The HTTP code picks the rule for "error". With 400, errmsg is used, or the reboot-required
    // text when errmsg is absent. With 500, the status word itself is shown. With 200, reboot
    // statuses are translated and errmsg is ignored.
    QTest::newRow("400 error with errmsg") << 400 << error_with_msg << "bad image" << false;
    QTest::newRow("400 error without errmsg")
        << 400 << error_no_msg << "Требуется перезагрузка" << false;
    QTest::newRow("500 error is the status itself") << 500 << error_with_msg << "error" << false;
    QTest::newRow("200 reboot_required")
        << 200 << QByteArray("{\"status\":\"reboot_required\",\"errmsg\":\"x\"}")
        << "Требуется перезагрузка" << false;
    QTest::newRow("200 reboot_pending")
        << 200 << QByteArray("{\"status\":\"reboot_pending\"}") << "Ожидается перезагрузка" << true;
    QTest::newRow("200 other status")
        << 200 << QByteArray("{\"status\":\"flashing\"}") << "flashing" << false;
    QTest::newRow("not json") << 200 << QByteArray("OK") << "OK" << false;
}

void test_camera_imirvo::parse_error_upgrade()
{
    QFETCH(int, code);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(bool, countdown);

    camera c;
    // The code is set through the status because parse_error_imirvo_upgrade takes only the body.
    c.agent_status.set(code, "previous", "/system/update");
    c.parse_error_imirvo_upgrade(body.toStdString());
    QCOMPARE(q(c.agent_status.text), text);
    // Unlike parse_error_imirvo, the upgrade reader marks the reply as coming from an upgrade.
    QCOMPARE(c.agent_status.upgrade_reply, std::uint8_t(1));
    QCOMPARE(c.rebooted, std::uint8_t(countdown));
    // The 20 comes from init(), because this test leaves the setting alone.
    QCOMPARE(c.reboot_counter, countdown ? 20 : 0);
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(test_camera_imirvo)
#include "test_camera_imirvo.moc"
