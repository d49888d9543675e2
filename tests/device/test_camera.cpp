// The device record: short key, merge, copy, clear, normalisation, field
// texts, reboot countdown and the progress receiver.

#include "device/app_settings.h"
#include "device/camera.h"
#include "support/helpers.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

using field_map = QMap<QString, QString>;

// Every numeric field goes through this one long long overload, so uint8_t flags print as decimal
// digits and pointers, once cast to quintptr, print as numbers; two maps then compare as plain
// text.
QString n(long long v)
{
    return QString::number(v);
}

// Keys carry the struct's field name as a prefix, so a change is reported per member, e.g.
// "addr.ip", rather than for the whole struct.
void put_net(field_map &m, const QString &prefix, const net_settings &s)
{
    m[prefix + ".ip"] = q(s.ip);
    m[prefix + ".mask"] = q(s.mask);
    m[prefix + ".gateway"] = q(s.gateway);
    m[prefix + ".dhcp"] = n(s.dhcp);
}

// Uses the same naming as put_net; upgrade_reply is listed on its own because set() leaves it
// alone while an identity merge still replaces it.
void put_status(field_map &m, const QString &prefix, const reply_status &s)
{
    m[prefix + ".code"] = n(s.code);
    m[prefix + ".path"] = q(s.path);
    m[prefix + ".text"] = q(s.text);
    m[prefix + ".upgrade_reply"] = n(s.upgrade_reply);
}

// Every field of a record by name, so that a test can say exactly which
// fields an operation may change.
field_map fields(const camera &c)
{
    // list_key is not in this map, so copy, assign and merge checks built on it say nothing about
    // the list key; copy_keepsListKey_rowKeyFallsBackToShortKey covers that field.
    field_map m;
    m["serial"] = q(c.serial);
    m["model"] = q(c.model);
    m["mac"] = q(c.mac);
    put_net(m, "addr", c.addr);
    put_net(m, "net", c.net);
    m["firmware_version"] = q(c.firmware_version);
    m["hardware_version"] = q(c.hardware_version);
    m["vendor"] = q(c.vendor);
    m["activated"] = n(c.activated);
    m["sd"] = n(c.sd);
    m["src"] = n(c.src);
    m["proto"] = n(c.proto);
    // The receiver and its argument are compared by address, so a merge that brings in another
    // receiver or argument shows up under these two names.
    m["progress_cb"] = n(reinterpret_cast<quintptr>(c.progress_cb));
    m["progress_arg"] = n(reinterpret_cast<quintptr>(c.progress_arg));
    m["password"] = q(c.password);
    m["agent_version"] = q(c.agent_version);
    m["soft_meta_version"] = q(c.soft_meta_version);
    put_status(m, "agent_status", c.agent_status);
    put_status(m, "isapi_status", c.isapi_status);
    m["flags"] = n(c.flags);
    m["selected"] = n(c.selected);
    m["rebooted"] = n(c.rebooted);
    m["monitoring_valid"] = n(c.monitoring_valid);
    m["brelo_address"] = q(c.brelo_address);
    m["brelo_connected"] = n(c.brelo_connected);
    m["brelo_attached"] = n(c.brelo_attached);
    m["fcc_attached"] = n(c.fcc_attached);
    m["upstream_connected"] = q(c.upstream_connected);
    m["broadcast"] = q(c.broadcast);
    m["record"] = q(c.record);
    m["manual_record"] = n(c.manual_record);
    m["disk_free_gb"] = q(c.disk_free_gb);
    m["disk_hw_problem"] = n(c.disk_hw_problem);
    m["reboot_counter"] = n(c.reboot_counter);
    return m;
}

// Names of the fields whose values differ.
QStringList changed(const field_map &before, const field_map &after)
{
    QStringList out;
    // Only the keys of before are walked; both maps always come from fields(), so they hold the
    // same names. Sorting lets the result be compared with a sorted expected list.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (after.value(it.key()) != it.value())
            out << it.key();
    out.sort();
    return out;
}

// Two receivers with the same body but different addresses, so a test can tell by pointer which
// one a record ends up holding.
bool receiver_a(void *, std::int32_t)
{
    return true;
}

bool receiver_b(void *, std::int32_t)
{
    return true;
}

// A record with every field set, the one variant `tag` apart.
camera full_record(const std::string &tag)
{
    // Static, so its address is the same on every call: all full_record results share one
    // progress_arg and one receiver, and those fields differ only where a test sets them.
    static int arg_a;
    camera c;
    // With tag "1" the serial is SER1-0000000001, 15 characters; under a vendor starting with Hik
    // its short key is the last nine, 000000001, which field_text row 0 expects.
    c.serial = "SER" + tag + "-0000000001";
    c.model = "model-" + tag;
    c.mac = "mac-" + tag;
    c.addr = net_settings("10.0.0." + tag, "255.255.255.0", "10.0.0.254", 1);
    c.net = net_settings("10.1.0." + tag, "255.255.0.0", "10.1.0.254", 1);
    c.firmware_version = "fw-" + tag;
    c.hardware_version = "hw-" + tag;
    c.vendor = "vendor-" + tag;
    c.activated = 1;
    c.sd = 1;
    c.src = 3;
    c.proto = 1;
    c.progress_cb = receiver_a;
    c.progress_arg = &arg_a;
    c.password = "pw-" + tag;
    c.agent_version = "V2.7." + tag;
    c.soft_meta_version = "meta-" + tag;
    // set takes code, text and path in that order, so two records built with different tags differ
    // in the status text only.
    c.agent_status.set(200, "agent-" + tag, "/device/info");
    c.agent_status.upgrade_reply = 1;
    c.isapi_status.set(401, "isapi-" + tag, "/System/deviceInfo");
    // All three bits are set, so a full record merged or copied carries every group of fields.
    c.flags = camera::flag_identity | camera::flag_network | camera::flag_monitoring;
    c.selected = 1;
    c.rebooted = 1;
    c.monitoring_valid = 1;
    c.brelo_address = "brelo-" + tag;
    c.brelo_connected = 1;
    c.brelo_attached = 1;
    c.fcc_attached = 1;
    // These three texts are stored as they stand; field_text rows 21 to 23 return them unchanged.
    c.upstream_connected = "Да / Нет";
    c.broadcast = "Нет / Да";
    c.record = "Да / Да";
    c.manual_record = 1;
    c.disk_free_gb = "12.00";
    c.disk_hw_problem = 1;
    // A counter above zero means a countdown is running, and a merge into such a record keeps its
    // reboot mark.
    c.reboot_counter = 15;
    return c;
}

} // namespace

class test_camera final : public QObject
{
    Q_OBJECT

  private slots:
    // QtTest runs initTestCase once before everything and init before each test function and each
    // data row, so every test writes into the temporary directory and starts without a log file.
    void initTestCase();
    void init();

    void net_settings_empty_ignoresDhcp();
    void net_settings_clear_resetsAll();
    void reply_status_set_keepsUpgradeFlag();
    void reply_status_clear_resetsAll();

    void construct_default_isEmpty();

    void short_key_data();
    void short_key();

    void merge_noFlags_changesOnlyPasswordProgressAndRebootMark();
    void merge_serial_data();
    void merge_serial();
    void merge_identity_replacesOrFillsByField();
    void merge_identityIntoEmpty_takesEverything();
    void merge_networkBit_movesOnlyNet();
    void merge_monitoringBit_movesOnlyMonitoring();
    void merge_rebootMark_data();
    void merge_rebootMark();
    void merge_neverChangesSelected();
    void merge_self_changesNothing();

    void same_device_data();
    void same_device();
    void copy_keepsListKey_rowKeyFallsBackToShortKey();
    void other_device_text_alwaysNamesAKey();

    void copy_marked_isNotMarked();
    void copy_withoutIdentity_hasNoIdentity();
    void copy_full_carriesAllButSelected();
    void assign_sameAsCopy();

    void clear_keepsPassword();

    void normalise_mac_data();
    void normalise_mac();
    void normalise_activated_data();
    void normalise_activated();

    void field_text_data();
    void field_text();
    void field_text_networkUnknown_dhcpTextsEmpty();
    void field_text_monitoringInvalid_monitoringTextsEmpty();
    void field_text_flagsOff();

    void set_reboot_timer_startsCountdownAndLogs();
    void report_progress_withoutReceiver_goesOn();
    void report_progress_passesArgumentAndAnswer();
    void dump_writesOneInfoLine();

  private:
    // Lives for the whole run, so the working directory exists until the last test; it is removed
    // with the object afterwards.
    QTemporaryDir dir_;
};

void test_camera::initTestCase()
{
    // If the temporary directory could not be made, the run stops here instead of writing files
    // somewhere else.
    QVERIFY(dir_.isValid());
    // Setting the working directory sends every file the code writes by a relative name, the log
    // among them, into the temporary directory.
    QVERIFY(QDir::setCurrent(dir_.path()));
}

void test_camera::init()
{
    // Removing the log before each test lets checks on read_log, such as the single-line count in
    // dump_writesOneInfoLine, see only that test's output; a missing file just makes remove return
    // false, which is ignored.
    QFile::remove("vantrell.log");
}

void test_camera::net_settings_empty_ignoresDhcp()
{
    // Emptiness looks only at ip, mask and gateway: dhcp 1 with three empty strings is still
    // empty, while any one address string makes it non-empty.
    QVERIFY(net_settings().empty());
    QVERIFY(net_settings("", "", "", 1).empty());
    QVERIFY(!net_settings("1.2.3.4", "", "", 0).empty());
    QVERIFY(!net_settings("", "255.0.0.0", "", 0).empty());
    QVERIFY(!net_settings("", "", "1.2.3.1", 0).empty());
}

void test_camera::net_settings_clear_resetsAll()
{
    net_settings s("1.2.3.4", "255.255.255.0", "1.2.3.1", 1);
    QCOMPARE(s.ip, std::string("1.2.3.4"));
    QCOMPARE(s.mask, std::string("255.255.255.0"));
    QCOMPARE(s.gateway, std::string("1.2.3.1"));
    QCOMPARE(s.dhcp, std::uint8_t(1));
    // clear also resets dhcp, which empty() would not reveal, hence the separate check below.
    s.clear();
    QVERIFY(s.empty());
    QCOMPARE(s.dhcp, std::uint8_t(0));
}

void test_camera::reply_status_set_keepsUpgradeFlag()
{
    reply_status r;
    r.upgrade_reply = 1;
    // upgrade_reply is not among set's arguments and keeps the 1 given before the call.
    r.set(401, "denied", "/device/info");
    QCOMPARE(r.code, 401);
    QCOMPARE(r.text, std::string("denied"));
    QCOMPARE(r.path, std::string("/device/info"));
    QCOMPARE(r.upgrade_reply, std::uint8_t(1));
}

void test_camera::reply_status_clear_resetsAll()
{
    reply_status r;
    r.set(28, "timeout", "/x");
    r.upgrade_reply = 1;
    // Unlike set, clear also zeroes upgrade_reply.
    r.clear();
    QCOMPARE(r.code, 0);
    QVERIFY(r.text.empty());
    QVERIFY(r.path.empty());
    QCOMPARE(r.upgrade_reply, std::uint8_t(0));
}

void test_camera::construct_default_isEmpty()
{
    // A default record must print every field as empty or "0"; pointers are included, so the
    // receiver and its argument must be null.
    const field_map m = fields(camera());
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        QVERIFY2(it.value().isEmpty() || it.value() == "0", qPrintable(it.key()));
}

void test_camera::short_key_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("key");

    // The rows give the rule: with an empty vendor or one that begins with exactly Hik (case
    // counts), a serial of ten or more characters is cut to its last nine, so ABCDEFGHIJK gives
    // CDEFGHIJK; any other vendor keeps the whole serial, and nine or fewer characters stay as
    // they are.
    QTest::newRow("empty vendor") << "ABCDEFGHIJK"
                                  << ""
                                  << "CDEFGHIJK";
    QTest::newRow("HikVision") << "ABCDEFGHIJK"
                               << "HikVision"
                               << "CDEFGHIJK";
    QTest::newRow("Hikvision") << "ABCDEFGHIJK"
                               << "Hikvision"
                               << "CDEFGHIJK";
    QTest::newRow("exactly Hik") << "ABCDEFGHIJK"
                                 << "Hik"
                                 << "CDEFGHIJK";
    QTest::newRow("HIKVISION is case-sensitive") << "ABCDEFGHIJK"
                                                 << "HIKVISION"
                                                 << "ABCDEFGHIJK";
    QTest::newRow("Hi is too short") << "ABCDEFGHIJK"
                                     << "Hi"
                                     << "ABCDEFGHIJK";
    QTest::newRow("Hik not at the start") << "ABCDEFGHIJK"
                                          << "xHik"
                                          << "ABCDEFGHIJK";
    QTest::newRow("other vendor") << "ABCDEFGHIJK"
                                  << "Vantrell"
                                  << "ABCDEFGHIJK";
    QTest::newRow("9 chars, empty vendor") << "ABCDEFGHI"
                                           << ""
                                           << "ABCDEFGHI";
    QTest::newRow("9 chars, Hik vendor") << "ABCDEFGHI"
                                         << "HikVision"
                                         << "ABCDEFGHI";
    QTest::newRow("10 chars") << "ABCDEFGHIJ"
                              << ""
                              << "BCDEFGHIJ";
    QTest::newRow("empty serial") << ""
                                  << ""
                                  << "";
    // A 25-character serial under a vendor starting with Hik keeps only its final nine characters,
    // 123456789.
    QTest::newRow("long SADP serial") << "XX-12345-2018XXX123456789"
                                      << "HikVision"
                                      << "123456789";
}

void test_camera::short_key()
{
    QFETCH(QString, serial);
    QFETCH(QString, vendor);
    QFETCH(QString, key);
    camera c;
    c.serial = serial.toStdString();
    c.vendor = vendor.toStdString();
    QCOMPARE(q(c.short_key()), key);
}

void test_camera::merge_noFlags_changesOnlyPasswordProgressAndRebootMark()
{
    // Counter and mark are zeroed so that the reboot mark is free to come from other, which sets 1
    // and 9.
    camera stored = full_record("1");
    stored.reboot_counter = 0;
    stored.rebooted = 0;
    camera other = full_record("2");
    // An argument address other than full_record's shared one, so the change of argument is
    // visible.
    static int other_arg;
    // With no bits set no group moves; what changes is what merge carries whatever the bits:
    // password, progress receiver and argument, and the reboot mark.
    other.flags = 0;
    other.progress_cb = receiver_b;
    other.progress_arg = &other_arg;
    other.rebooted = 1;
    other.reboot_counter = 9;

    const field_map before = fields(stored);
    stored.merge(other);
    QCOMPARE(
        changed(before, fields(stored)),
        QStringList({"password", "progress_arg", "progress_cb", "reboot_counter", "rebooted"}));
    // pw-2 comes from other even though no bit is set.
    QCOMPARE(stored.password, std::string("pw-2"));
    QVERIFY(stored.progress_cb == &receiver_b);
    QVERIFY(stored.progress_arg == &other_arg);
    QCOMPARE(stored.reboot_counter, 9);
}

void test_camera::merge_serial_data()
{
    QTest::addColumn<QString>("storedSerial");
    QTest::addColumn<QString>("storedVendor");
    QTest::addColumn<QString>("otherSerial");
    QTest::addColumn<QString>("otherVendor");
    QTest::addColumn<QString>("result");

    // Both vendors are empty, so both keys are the last nine, 123456789; the longer stored serial
    // wins.
    QTest::newRow("same key, long stored kept") << "XX-12345-2018XXX123456789"
                                                << ""
                                                << "123456789"
                                                << ""
                                                << "XX-12345-2018XXX123456789";
    QTest::newRow("same key, short stored replaced") << "123456789"
                                                     << ""
                                                     << "XX-12345-2018XXX123456789"
                                                     << ""
                                                     << "XX-12345-2018XXX123456789";
    // Same key, 123456789, and equal length: the tie goes to the stored serial.
    QTest::newRow("same key, same length kept") << "AA123456789"
                                                << ""
                                                << "BB123456789"
                                                << ""
                                                << "AA123456789";
    // The keys 123456789 and 987654321 differ, so other's serial replaces the stored one although
    // it is shorter.
    QTest::newRow("other key replaced even when shorter") << "XX-12345-2018XXX123456789"
                                                          << ""
                                                          << "987654321"
                                                          << ""
                                                          << "987654321";
    // Keys come from the vendors as they stand before the merge.
    QTest::newRow("vendors make the keys differ") << "AA123456789"
                                                  << "Vantrell"
                                                  << "BB123456789"
                                                  << "Vantrell"
                                                  << "BB123456789";
    // A whole serial and its last 9 characters name one device, whose list
    // row keeps the whole serial.
    QTest::newRow("stored vendor, short form of its serial, long kept") << "XX123456789"
                                                                        << "Vantrell"
                                                                        << "123456789"
                                                                        << ""
                                                                        << "XX123456789";
    // The stored key under a vendor starting with Hik is 123456789, the same as other's key under
    // an empty vendor, so the longer stored serial stays.
    QTest::newRow("Hik vendors, same key, long kept") << "DS-2CD-2018XXX123456789"
                                                      << "HikVision"
                                                      << "YY123456789"
                                                      << ""
                                                      << "DS-2CD-2018XXX123456789";
}

void test_camera::merge_serial()
{
    QFETCH(QString, storedSerial);
    QFETCH(QString, storedVendor);
    QFETCH(QString, otherSerial);
    QFETCH(QString, otherVendor);
    QFETCH(QString, result);

    camera stored;
    stored.serial = storedSerial.toStdString();
    stored.vendor = storedVendor.toStdString();
    // Both records carry only the identity bit and nothing else, so the serial rule is the only
    // thing in play.
    stored.flags = camera::flag_identity;
    camera other;
    other.serial = otherSerial.toStdString();
    other.vendor = otherVendor.toStdString();
    other.flags = camera::flag_identity;

    stored.merge(other);
    QCOMPARE(q(stored.serial), result);
}

void test_camera::merge_identity_replacesOrFillsByField()
{
    camera stored = full_record("1");
    camera other = full_record("2");
    // Identity bit only, so net and monitoring must stay; the zeros and other codes set below make
    // each identity field visibly change, showing that zero values replace too.
    other.flags = camera::flag_identity;
    other.serial = stored.serial; // same key: the serial stays
    other.activated = 0;
    other.sd = 0;
    other.src = 1;
    other.proto = 2;
    other.agent_status.code = 404;
    other.agent_status.upgrade_reply = 0;
    other.addr = net_settings("10.9.9.9", "255.0.0.0", "10.9.9.1", 0);
    // This also keeps rebooted and reboot_counter out of the expected list, although other has 1
    // and 15.
    stored.reboot_counter = 3; // running: the mark stays

    const field_map before = fields(stored);
    stored.merge(other);
    // flags is absent because merged bits are added to the stored ones, which already held all
    // three; isapi_status code and path are equal in both records, so only its text shows;
    // versions and vendor are absent because they only fill empty fields.
    QStringList expected = {"activated",
                            "addr.dhcp",
                            "addr.gateway",
                            "addr.ip",
                            "addr.mask",
                            "agent_status.code",
                            "agent_status.text",
                            "agent_status.upgrade_reply",
                            "isapi_status.text",
                            "mac",
                            "model",
                            "password",
                            "proto",
                            "sd",
                            "src"};
    expected.sort();
    QCOMPARE(changed(before, fields(stored)), expected);

    // Versions and vendor, already set, survive.
    QCOMPARE(stored.firmware_version, std::string("fw-1"));
    QCOMPARE(stored.hardware_version, std::string("hw-1"));
    QCOMPARE(stored.vendor, std::string("vendor-1"));
    QCOMPARE(stored.agent_version, std::string("V2.7.1"));
    QCOMPARE(stored.soft_meta_version, std::string("meta-1"));
    // Replaced as a whole.
    QCOMPARE(stored.model, std::string("model-2"));
    QCOMPARE(stored.mac, std::string("mac-2"));
    QCOMPARE(stored.addr.ip, std::string("10.9.9.9"));
    QCOMPARE(stored.isapi_status.text, std::string("isapi-2"));
    QCOMPARE(stored.agent_status.upgrade_reply, std::uint8_t(0));
    // The other bits were not set: network and monitoring stay.
    QCOMPARE(stored.net.ip, std::string("10.1.0.1"));
    QCOMPARE(stored.brelo_address, std::string("brelo-1"));
}

void test_camera::merge_identityIntoEmpty_takesEverything()
{
    // An empty record has no versions or vendor, so here they are filled from other; flags gain
    // only the identity bit, and no network or monitoring value comes across.
    camera stored;
    camera other = full_record("2");
    other.flags = camera::flag_identity;
    stored.merge(other);
    QCOMPARE(stored.serial, other.serial);
    QCOMPARE(stored.firmware_version, std::string("fw-2"));
    QCOMPARE(stored.hardware_version, std::string("hw-2"));
    QCOMPARE(stored.vendor, std::string("vendor-2"));
    QCOMPARE(stored.agent_version, std::string("V2.7.2"));
    QCOMPARE(stored.soft_meta_version, std::string("meta-2"));
    QCOMPARE(stored.flags, camera::flag_identity);
    QVERIFY(stored.net.empty());
    QVERIFY(stored.brelo_address.empty());
}

void test_camera::merge_networkBit_movesOnlyNet()
{
    camera stored = full_record("1");
    // Identity alone, so the arrival of the network bit shows in flags; counter 3 holds the reboot
    // mark, and password and argument are made equal so that only network names remain.
    stored.flags = camera::flag_identity;
    stored.reboot_counter = 3;
    camera other = full_record("2");
    other.password = stored.password;
    other.progress_arg = stored.progress_arg;
    other.flags = camera::flag_network;
    other.net = net_settings("192.168.5.5", "255.255.255.128", "192.168.5.1", 0);

    const field_map before = fields(stored);
    stored.merge(other);
    QCOMPARE(changed(before, fields(stored)),
             QStringList({"flags", "net.dhcp", "net.gateway", "net.ip", "net.mask"}));
    QCOMPARE(stored.flags, camera::flag_identity | camera::flag_network);
    QCOMPARE(stored.net.ip, std::string("192.168.5.5"));

    // Network settings cleared on the device side travel too.
    other.net = net_settings();
    stored.merge(other);
    QVERIFY(stored.net.empty());
    QCOMPARE(stored.net.dhcp, std::uint8_t(0));
}

void test_camera::merge_monitoringBit_movesOnlyMonitoring()
{
    camera stored = full_record("1");
    stored.reboot_counter = 3;
    // other is otherwise empty, with password and receiver copied from stored so they do not show;
    // serial and net.ip are set only to prove they are ignored without their bits.
    camera other;
    other.password = stored.password;
    other.progress_cb = stored.progress_cb;
    other.progress_arg = stored.progress_arg;
    other.flags = camera::flag_monitoring;
    other.serial = "ignored";
    other.net.ip = "ignored";
    other.brelo_address = "brelo-2";
    // The other values are 0/empty, monitoring_valid 0 included.

    const field_map before = fields(stored);
    stored.merge(other);
    // Every monitoring field is replaced, even by 0 or empty; flags stay because stored already
    // had the monitoring bit, and counter 3 holds the reboot mark.
    QStringList expected = {"brelo_address", "brelo_attached",    "brelo_connected",
                            "broadcast",     "disk_free_gb",      "disk_hw_problem",
                            "fcc_attached",  "manual_record",     "monitoring_valid",
                            "record",        "upstream_connected"};
    expected.sort();
    QCOMPARE(changed(before, fields(stored)), expected);
    QCOMPARE(stored.brelo_address, std::string("brelo-2"));
    // monitoring_valid 0 is taken over from other although stored had 1, so field_text now returns
    // empty for fields 17 to 26.
    QCOMPARE(stored.monitoring_valid, std::uint8_t(0));
}

void test_camera::merge_rebootMark_data()
{
    QTest::addColumn<int>("storedRebooted");
    QTest::addColumn<int>("storedCounter");
    QTest::addColumn<int>("otherRebooted");
    QTest::addColumn<int>("otherCounter");
    QTest::addColumn<int>("rebooted");
    QTest::addColumn<int>("counter");

    // The rows give the rule: while stored's counter is above zero, its mark and counter stay;
    // otherwise both are taken from other, so a finished countdown (1, 0) meeting a report of (0,
    // 0) clears the mark.
    QTest::newRow("countdown over, discovery clears the mark") << 1 << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("no countdown, reboot announced") << 0 << 0 << 1 << 20 << 1 << 20;
    QTest::newRow("countdown runs, discovery leaves it") << 1 << 5 << 0 << 0 << 1 << 5;
    QTest::newRow("countdown runs, new countdown ignored") << 1 << 5 << 1 << 20 << 1 << 5;
}

void test_camera::merge_rebootMark()
{
    QFETCH(int, storedRebooted);
    QFETCH(int, storedCounter);
    QFETCH(int, otherRebooted);
    QFETCH(int, otherCounter);
    QFETCH(int, rebooted);
    QFETCH(int, counter);

    // The flags do not matter.
    for (std::uint32_t other_flags : {0u, 7u}) {
        camera stored;
        stored.rebooted = std::uint8_t(storedRebooted);
        stored.reboot_counter = storedCounter;
        camera other;
        other.flags = other_flags;
        other.rebooted = std::uint8_t(otherRebooted);
        other.reboot_counter = otherCounter;
        stored.merge(other);
        QCOMPARE(int(stored.rebooted), rebooted);
        QCOMPARE(stored.reboot_counter, counter);
    }
}

void test_camera::merge_neverChangesSelected()
{
    camera marked;
    marked.selected = 1;
    camera unmarked;

    camera a;
    a.selected = 1;
    a.merge(full_record("x")); // all bits, source marked
    // Merging an unmarked record afterwards still leaves the mark at 1; b below checks the other
    // direction.
    a.merge(unmarked);
    QCOMPARE(a.selected, std::uint8_t(1));

    camera b;
    b.merge(marked);
    b.merge(full_record("y"));
    QCOMPARE(b.selected, std::uint8_t(0));
}

void test_camera::merge_self_changesNothing()
{
    camera c = full_record("1");
    c.selected = 1;
    // Counter 0 lets the reboot branch run and take rebooted 1 from the record itself; merging a
    // record into itself must leave every field as it was.
    c.reboot_counter = 0;
    c.rebooted = 1;
    const field_map before = fields(c);
    c.merge(c);
    QCOMPARE(fields(c), before);
}

// The identity rule: a row is known by the record's serial and the key the
// list keeps it under; an answer by its serial and its own short key.
void test_camera::same_device_data()
{
    QTest::addColumn<QString>("serial"); // the row's record
    QTest::addColumn<QString>("key");    // the key the row is listed under
    QTest::addColumn<QString>("answer"); // the answer's serial
    QTest::addColumn<QString>("vendor"); // the answer's vendor
    QTest::addColumn<bool>("same");

    // Both long serials are 35 characters and end in the same nine, tail, so under an empty vendor
    // whole and other share one short key.
    const QString whole = QStringLiteral("DS-2CD2143G2-I20230101AAWRRD7000061");
    const QString other = QStringLiteral("DS-2CD2143G2-I20240202AAWRRD7000061");
    const QString tail = QStringLiteral("RD7000061");
    // Listed under its tail (found without a vendor), the row takes its
    // tail whatever vendor the answer reports, and its whole serial.
    QTest::newRow("tail row, tail with a vendor") << whole << tail << tail << "Jorn" << true;
    QTest::newRow("tail row, tail without one") << whole << tail << tail << "" << true;
    QTest::newRow("tail row, whole with a vendor") << whole << tail << whole << "Jorn" << true;
    QTest::newRow("tail row, whole without one") << whole << tail << whole << "" << true;
    // Listed under its whole serial: that serial, whatever the vendor; its
    // tail is another device, which the list keeps in a row of its own.
    QTest::newRow("whole row, whole without a vendor") << whole << whole << whole << "" << true;
    QTest::newRow("whole row, a 9-character device") << whole << whole << tail << "Jorn" << false;
    // Listed by a 9-character serial: a whole one that gets that key.
    QTest::newRow("9-character row, whole without a vendor") << tail << tail << whole << "" << true;
    QTest::newRow("9-character row, whole of another vendor")
        << tail << tail << whole << "Acme" << false;
    QTest::newRow("9-character row, itself") << tail << tail << tail << "Jorn" << true;
    // Two whole serials are two devices, whatever their keys.
    QTest::newRow("two whole serials, one key") << whole << tail << other << "" << false;
    QTest::newRow("two whole serials, vendors") << whole << whole << other << "Jorn" << false;
    // An answer that names no device is nobody's.
    QTest::newRow("empty serial") << whole << tail << ""
                                  << "" << false;
    QTest::newRow("empty serial, 9-character row") << tail << tail << ""
                                                   << "Jorn" << false;
}

void test_camera::same_device()
{
    QFETCH(QString, serial);
    QFETCH(QString, key);
    QFETCH(QString, answer);
    QFETCH(QString, vendor);
    QFETCH(bool, same);
    // The answer carries just serial, vendor and the identity bit.
    camera a;
    a.serial = answer.toStdString();
    a.vendor = vendor.toStdString();
    a.flags = camera::flag_identity;
    QCOMPARE(camera::same_device(serial.toStdString(), key.toStdString(), a), same);
}

// The key a row is listed under travels with copies of its record, so a
// worker's copy checks answers as the list would; a record the list never
// stored checks them by its own short key.
void test_camera::copy_keepsListKey_rowKeyFallsBackToShortKey()
{
    camera stored;
    stored.serial = "DS-2CD2143G2-I20230101AAWRRD7000061";
    stored.vendor = "Jorn";
    stored.flags = camera::flag_identity;
    // Without a list key, row_key falls back to the short key; this vendor does not start with
    // Hik, so that is the whole serial.
    QCOMPARE(q(stored.row_key()), q(stored.serial));
    stored.list_key = "RD7000061";
    QCOMPARE(q(stored.row_key()), QString("RD7000061"));
    const camera copy(stored);
    QCOMPARE(q(copy.list_key), QString("RD7000061"));
    camera assigned;
    // Assignment overwrites a list key already set instead of keeping it.
    assigned.list_key = "XX";
    assigned = stored;
    QCOMPARE(q(assigned.row_key()), QString("RD7000061"));
    // clear empties the list key as well, unlike the password.
    assigned.clear();
    QVERIFY(assigned.list_key.empty());
}

// A refusal names the device that answered; an answer without a serial is
// told as naming none, never as "another camera" with nothing after it.
void test_camera::other_device_text_alwaysNamesAKey()
{
    // The two expected sentences differ in form: an empty key selects the second one, not the
    // first with an empty name at its end.
    QCOMPARE(q(camera::other_device_text("127.0.0.7", "RD7000061")),
             QStringLiteral("по адресу 127.0.0.7 отвечает другая камера RD7000061"));
    QCOMPARE(
        q(camera::other_device_text("127.0.0.7", "")),
        QStringLiteral("по адресу 127.0.0.7 не удалось опознать камеру: нет сведений о камере"));
}

void test_camera::copy_marked_isNotMarked()
{
    // full_record marks its records, so the copy's 0 shows that copying drops the mark, and field
    // 16 reads empty accordingly.
    camera marked = full_record("1");
    QCOMPARE(marked.selected, std::uint8_t(1));
    const camera copy(marked);
    QCOMPARE(copy.selected, std::uint8_t(0));
    QCOMPARE(copy.field_text(16), std::string());
}

void test_camera::copy_withoutIdentity_hasNoIdentity()
{
    camera source = full_record("1");
    // Only the network bit: identity fields come out empty and proto 0, while password, receiver
    // and reboot counter, which travel regardless of bits, come along.
    source.flags = camera::flag_network;
    const camera copy(source);
    QVERIFY(copy.serial.empty());
    QVERIFY(copy.model.empty());
    QVERIFY(copy.mac.empty());
    QCOMPARE(copy.proto, 0);
    QVERIFY(copy.addr.empty());
    QCOMPARE(copy.flags, camera::flag_network);
    QCOMPARE(copy.net.ip, std::string("10.1.0.1"));
    QCOMPARE(copy.password, std::string("pw-1"));
    QVERIFY(copy.progress_cb == &receiver_a);
    // The counter 15 arrives although no bit covers it.
    QCOMPARE(copy.reboot_counter, 15);
}

void test_camera::copy_full_carriesAllButSelected()
{
    // With all three bits set, the copy matches the source field for field except the mark.
    const camera source = full_record("1");
    const camera copy(source);
    field_map expected = fields(source);
    expected["selected"] = "0";
    QCOMPARE(fields(copy), expected);
}

void test_camera::assign_sameAsCopy()
{
    const camera source = full_record("1");
    camera target = full_record("2");
    target.selected = 1;
    target.reboot_counter = 4; // would block the mark in a merge
    // Assignment still takes the source's reboot mark and counter, 1 and 15, since it acts like a
    // copy, not a merge.
    target = source;
    field_map expected = fields(source);
    expected["selected"] = "0";
    QCOMPARE(fields(target), expected);

    // A source without identity leaves no trace of the old identity.
    camera partial = full_record("3");
    // With no bits, the target's old identity and network are wiped rather than kept, while the
    // password still comes from the source.
    partial.flags = 0;
    target = partial;
    QVERIFY(target.serial.empty());
    QVERIFY(target.net.empty());
    QCOMPARE(target.password, std::string("pw-3"));

    camera self = full_record("4");
    const field_map before = fields(self);
    // Assigning the record to itself through a reference must leave every field untouched.
    camera &alias = self;
    self = alias;
    QCOMPARE(fields(self), before);
}

void test_camera::clear_keepsPassword()
{
    camera c = full_record("1");
    // Everything returns to the default record except the password; the receiver becomes null, so
    // report_progress answers true.
    c.clear();
    field_map expected = fields(camera());
    expected["password"] = "pw-1";
    QCOMPARE(fields(c), expected);
    QVERIFY(c.progress_cb == nullptr);
    QVERIFY(c.report_progress(50));
}

void test_camera::normalise_mac_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("normalised");
    // Dashes become colons and letter case is kept, as the lowercase row shows.
    QTest::newRow("dashes") << "AA-BB-CC-DD-EE-FF"
                            << "AA:BB:CC:DD:EE:FF";
    QTest::newRow("colons") << "aa:bb:cc:dd:ee:ff"
                            << "aa:bb:cc:dd:ee:ff";
    QTest::newRow("mixed") << "AA-BB:CC-DD:EE-FF"
                           << "AA:BB:CC:DD:EE:FF";
    QTest::newRow("empty") << ""
                           << "";
}

void test_camera::normalise_mac()
{
    QFETCH(QString, mac);
    QFETCH(QString, normalised);
    camera c;
    c.mac = mac.toStdString();
    c.normalise();
    QCOMPARE(q(c.mac), normalised);
}

void test_camera::normalise_activated_data()
{
    QTest::addColumn<int>("src");
    QTest::addColumn<int>("proto");
    QTest::addColumn<int>("activated");
    QTest::addColumn<int>("result");
    // src 3 or 4 sets activated to 1 whatever proto and the stored value are; with src 1 or 2 in
    // these rows the stored 0 or 1 stays.
    QTest::newRow("agent broadcast") << 3 << 0 << 0 << 1;
    QTest::newRow("agent protocol") << 4 << 1 << 0 << 1;
    QTest::newRow("probe, ISAPI, not activated") << 2 << 2 << 0 << 0;
    QTest::newRow("probe, ISAPI, activated") << 2 << 2 << 1 << 1;
    QTest::newRow("SADP, unknown, not activated") << 1 << 0 << 0 << 0;
}

void test_camera::normalise_activated()
{
    QFETCH(int, src);
    QFETCH(int, proto);
    QFETCH(int, activated);
    QFETCH(int, result);
    camera c;
    c.src = src;
    c.proto = proto;
    c.activated = std::uint8_t(activated);
    c.normalise();
    QCOMPARE(int(c.activated), result);
}

void test_camera::field_text_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");

    // Numbers 0 to 26 each name one field; any other number, negative included, gives an empty
    // string. Row 0 is the short key: SER1-0000000001 under a vendor starting with Hik gives
    // 000000001.
    QTest::newRow("0 short key") << 0 << "000000001";
    QTest::newRow("1 mac") << 1 << "mac-1";
    QTest::newRow("2 model") << 2 << "model-1";
    QTest::newRow("3 vendor") << 3 << "HikVision";
    QTest::newRow("4 firmware") << 4 << "fw-1";
    QTest::newRow("5 addr ip") << 5 << "10.0.0.1";
    QTest::newRow("6 addr mask") << 6 << "255.255.255.0";
    QTest::newRow("7 addr gateway") << 7 << "10.0.0.254";
    // A 0/1 flag shows as one of two fixed texts; row 8 shows addr dhcp 1 and row 12 the net dhcp
    // 0 set in field_text.
    QTest::newRow("8 addr dhcp") << 8 << "Да";
    QTest::newRow("9 net ip") << 9 << "10.1.0.1";
    QTest::newRow("10 net mask") << 10 << "255.255.0.0";
    QTest::newRow("11 net gateway") << 11 << "10.1.0.254";
    QTest::newRow("12 net dhcp") << 12 << "Нет";
    QTest::newRow("13 activated") << 13 << "Да";
    QTest::newRow("14 agent version") << 14 << "V2.7.1";
    QTest::newRow("15 meta version") << 15 << "meta-1";
    QTest::newRow("16 selected") << 16 << " ";
    QTest::newRow("17 brelo address") << 17 << "brelo-1";
    QTest::newRow("18 brelo connected") << 18 << "Да";
    QTest::newRow("19 brelo attached") << 19 << "Нет";
    QTest::newRow("20 fcc attached") << 20 << "Да";
    QTest::newRow("21 upstream") << 21 << "Да / Нет";
    QTest::newRow("22 broadcast") << 22 << "Нет / Да";
    QTest::newRow("23 record") << 23 << "Да / Да";
    // A set manual_record shows a sentence, while 0 shows empty (see field_text_flagsOff) rather
    // than the 0/1 text pair.
    QTest::newRow("24 manual record") << 24 << "Включена запись вручную";
    QTest::newRow("25 disk free") << 25 << "12.00";
    // The disk problem flag has its own pair of texts: this one for 1 and OK for 0.
    QTest::newRow("26 disk problem") << 26 << "Ошибка";
    QTest::newRow("27") << 27 << "";
    QTest::newRow("-1") << -1 << "";
    QTest::newRow("1000") << 1000 << "";
}

void test_camera::field_text()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    camera c = full_record("1");
    // Vendor, net dhcp and brelo_attached are changed from full_record so that rows 0, 12 and 19
    // cover a Hik short key and the texts for 0.
    c.vendor = "HikVision";
    c.net.dhcp = 0;
    c.brelo_attached = 0;
    QCOMPARE(QString::fromStdString(c.field_text(number)), text);
}

void test_camera::field_text_networkUnknown_dhcpTextsEmpty()
{
    // net starts empty, so both dhcp texts are empty even though addr holds a full address:
    // whether they show depends on net, not on addr.
    camera c;
    c.addr = net_settings("10.0.0.1", "255.0.0.0", "10.0.0.254", 1);
    c.net.dhcp = 1;
    QCOMPARE(c.field_text(8), std::string());
    QCOMPARE(c.field_text(12), std::string());
    QCOMPARE(c.field_text(5), std::string("10.0.0.1"));

    c.net.gateway = "10.0.0.254"; // one of the three is enough
    QCOMPARE(c.field_text(8), std::string("Да"));
    QCOMPARE(c.field_text(12), std::string("Да"));
    c.addr.dhcp = 0;
    c.net.dhcp = 0;
    // Once net is known, each dhcp text follows its own flag: addr.dhcp for 8 and net.dhcp for 12.
    QCOMPARE(c.field_text(8), std::string("Нет"));
    QCOMPARE(c.field_text(12), std::string("Нет"));
}

void test_camera::field_text_monitoringInvalid_monitoringTextsEmpty()
{
    camera c = full_record("1");
    // With monitoring_valid 0, every field from 17 to 26 reads empty whatever is stored.
    c.monitoring_valid = 0;
    for (int number = 17; number <= 26; ++number)
        QVERIFY2(c.field_text(number).empty(), qPrintable(QString::number(number)));
    QCOMPARE(c.field_text(16), std::string(" ")); // not a monitoring field
}

void test_camera::field_text_flagsOff()
{
    camera c;
    // A default record with valid monitoring: zero flags show the text for 0, except selected and
    // manual record, which show empty, and the disk problem, which shows OK.
    c.monitoring_valid = 1;
    QCOMPARE(c.field_text(13), std::string("Нет"));
    QCOMPARE(c.field_text(16), std::string());
    QCOMPARE(c.field_text(18), std::string("Нет"));
    QCOMPARE(c.field_text(24), std::string());
    QCOMPARE(c.field_text(26), std::string("OK"));
}

void test_camera::set_reboot_timer_startsCountdownAndLogs()
{
    // The global setting is saved, set to 7 and restored right after the call, before any check
    // that could end the test early, so later tests see the old value.
    const int saved = app_settings.RebootRediscoveryAfter;
    app_settings.RebootRediscoveryAfter = 7;
    camera c;
    c.serial = "ABCDEFGHIJK";
    c.set_reboot_timer();
    app_settings.RebootRediscoveryAfter = saved;

    QCOMPARE(c.rebooted, std::uint8_t(1));
    QCOMPARE(c.reboot_counter, 7);
    // The debug line carries the short key, CDEFGHIJK for this 11-character serial with an empty
    // vendor, and the counter value 7.
    QVERIFY2(read_log().contains("] [debug] CDEFGHIJK set_reboot_timer =7\n"),
             qPrintable(read_log()));

    // A countdown that runs is not disturbed by the next discovery report.
    camera report;
    report.flags = camera::flag_identity;
    report.serial = c.serial;
    c.merge(report);
    QCOMPARE(c.rebooted, std::uint8_t(1));
    QCOMPARE(c.reboot_counter, 7);
}

void test_camera::report_progress_withoutReceiver_goesOn()
{
    camera c;
    // With no receiver set, every report answers true, meaning carry on.
    QVERIFY(c.report_progress(0));
    QVERIFY(c.report_progress(100));
}

namespace
{
// Collects every percent it receives; the default stop_at of 1000 means no value from 0 to 100
// would stop it.
struct progress_probe {
    QList<int> seen;
    int stop_at = 1000;
};

bool probe_receiver(void *arg, std::int32_t percent)
{
    auto *p = static_cast<progress_probe *>(arg);
    p->seen << percent;
    // Answers false once percent reaches stop_at: with 50, a report of 10 goes on and a report of
    // 50 stops.
    return percent < p->stop_at;
}
} // namespace

void test_camera::report_progress_passesArgumentAndAnswer()
{
    progress_probe probe;
    probe.stop_at = 50;
    camera c;
    // Receiver and argument are stored as given; report_progress hands the argument and percent to
    // the receiver and returns its answer.
    c.set_progress(probe_receiver, &probe);
    QVERIFY(c.progress_cb == &probe_receiver);
    QVERIFY(c.progress_arg == &probe);

    QVERIFY(c.report_progress(10));
    QVERIFY(!c.report_progress(50));
    QCOMPARE(probe.seen, QList<int>({10, 50}));

    // A worker's copy reports to the same receiver.
    camera copy(c);
    QVERIFY(copy.report_progress(20));
    QCOMPARE(probe.seen, QList<int>({10, 50, 20}));

    // Clearing the receiver makes reports answer true without calling anything, so seen keeps
    // three entries.
    c.set_progress(nullptr, nullptr);
    QVERIFY(c.report_progress(99));
    QCOMPARE(probe.seen.size(), 3);
}

void test_camera::dump_writesOneInfoLine()
{
    camera c;
    c.serial = "SN1";
    c.src = 1;
    c.proto = 2;
    c.sd = 1;
    // flags 3 is expected zero-padded to two digits, 03; the password is set only to check that
    // dump leaves it out.
    c.flags = 3;
    c.selected = 1;
    c.password = "do-not-log";
    c.dump();
    const QString log = read_log();
    QVERIFY2(log.endsWith("] [info] camera: sn=SN1 src=1 proto=2 sd=1 activated=0 flag=03 "
                          "selected=1\n"),
             qPrintable(log));
    // One newline in the whole log means dump wrote exactly one line and nothing else in this test
    // logged.
    QCOMPARE(log.count('\n'), 1);
    QVERIFY(!log.contains("do-not-log"));
}

// QtTest's main without a GUI application; the moc include supplies the meta-object code for
// test_camera, which is declared in this file.
QTEST_GUILESS_MAIN(test_camera)
#include "test_camera.moc"
