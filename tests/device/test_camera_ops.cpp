// The device operations over both protocols, against fake devices on
// 127.0.0.x (agent on :8080, ISAPI on :80, Digest; run in a private network
// namespace), and the user texts of their outcomes.

#include "device/app_settings.h"
#include "device/camera.h"
#include "device/isapi.h"
#include "support/fake_camera.h"
#include "support/helpers.h"

#include "failing_curl_init.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <tinyxml2.h>

namespace
{

// Every fake device is started with this password and every record carries it, so Digest
// authentication passes unless a row gives the fake another one.
const QByteArray password = "admin12345";

// A record with only an address, the shared password and a protocol. With the default
// proto_unknown an operation detects first, and without a serial the record has no identity for a
// write to confirm.
camera record_for(const std::string &ip, int proto = camera::proto_unknown)
{
    camera c;
    c.addr.ip = ip;
    c.password = password.toStdString();
    c.proto = proto;
    return c;
}

QString xml_text(const QByteArray &document, std::initializer_list<const char *> path)
{
    tinyxml2::XMLDocument doc;
    // Parses with the byte count given, so the QByteArray need not end in a NUL.
    if (doc.Parse(document.constData(), size_t(document.size())) != tinyxml2::XML_SUCCESS)
        return "<unparsable>";
    const tinyxml2::XMLElement *e = doc.RootElement();
    for (const char *name : path)
        e = e ? e->FirstChildElement(name) : nullptr;
    if (!e)
        return "<missing>";
    // An element with no leading text gives "", kept apart from "<missing>" and "<unparsable>".
    return QString::fromUtf8(e->GetText() ? e->GetText() : "");
}

// Puts a status's four fields in one list, so a whole status compares in a single QCOMPARE and a
// failure shows every field.
QStringList status_fields(const reply_status &s)
{
    return {QString::number(s.code), q(s.path), q(s.text), QString::number(s.upgrade_reply)};
}

} // namespace

// Each slot named X_data fills the rows that QtTest then runs through X, one call per row.
class TestCameraOps final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void detect_data();
    void detect();
    void detect_knownProtocol_noRequest();
    void detect_forced_asksAgentFirst();
    void detect_otherDevice_recordKept_nothingSent_data();
    void detect_otherDevice_recordKept_nothingSent();
    void write_confirmsDevice_onlyItsOwnIsWritten_data();
    void write_confirmsDevice_onlyItsOwnIsWritten();
    void refusal_afterIsapiRead_namesOtherDevice();
    void set_network_identityMatches_documentFails_ownText();
    void operation_afterRefusal_startsWithNone_data();
    void operation_afterRefusal_startsWithNone();

    void set_network_roundTrip_data();
    void set_network_roundTrip();
    void set_network_prepareRefuses_nothingSent_data();
    void set_network_prepareRefuses_nothingSent();

    void operations_useTheDeviceProtocol_data();
    void operations_useTheDeviceProtocol();
    void reboot_success_startsCountdown_data();
    void reboot_success_startsCountdown();
    void reboot_unreachable_keepsMark();
    void reboot_isapiTimesOut_falseWithEmptyText();
    void upgrade_missingFile_readableText();
    void noHandle_outOfMemoryCode_data();
    void noHandle_outOfMemoryCode();

    void refresh_monitoring_keepsAgentStatus_data();
    void refresh_monitoring_keepsAgentStatus();
    void refresh_networkReadFails_noMonitoring();
    void refresh_unknownNetwork_readsIt_data();
    void refresh_unknownNetwork_readsIt();
    void refresh_detectFails_recordsPaths();

    void sd_info_data();
    void sd_info();
    void sd_format_status_data();
    void sd_format_status();
    void sd_format_sendsPut();
    void sd_onIsapiDevice_noRequest();

    void strerror_status_code_data();
    void strerror_status_code();
    void has_agent_data();
    void has_agent();
    void toggle_selected_flips();

  private:
    // Made the working directory in initTestCase; the firmware files the tests write are put in
    // it.
    QTemporaryDir dir_;
};

void TestCameraOps::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    // libcurl's global state is set up once, before any handle is made, and released in
    // cleanupTestCase after the last test.
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
}

void TestCameraOps::cleanupTestCase()
{
    curl_global_cleanup();
}

void TestCameraOps::init()
{
    // QtTest calls init before every test function, so a setting one test changes does not carry
    // over. Monitoring is off unless a test turns it on.
    app_settings.UseMonitoring = 0;
    // The default countdown. reboot_success_startsCountdown sets 33 to show the counter is taken
    // from here.
    app_settings.RebootRediscoveryAfter = 20;
    // Sets the cap back to 0 before each test, so the 600 that reboot_isapiTimesOut sets does not
    // reach the next one.
    set_device_timeout_limit_for_tests(0);
}

// ---- detection ----

void TestCameraOps::detect_data()
{
    QTest::addColumn<int>("services"); // 0: nothing listens at the address
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("proto");
    QTest::addColumn<QStringList>("agent_requests");
    QTest::addColumn<QStringList>("isapi_requests");
    QTest::addColumn<int>("agent_code");
    QTest::addColumn<int>("isapi_code");

    // Detection reads identity and then network settings over one protocol; these are the two
    // requests a side serves on success.
    const QStringList agent_reads = {"GET /device/info", "GET /system/network/lan"};
    const QStringList isapi_reads = {"GET /System/deviceInfo", "GET /System/Network/interfaces"};
    const int refused = CURLE_COULDNT_CONNECT;

    // Nothing listens on the agent port, so the agent read fails with a refused connection.
    // Detection then falls back to ISAPI, which succeeds and sets proto 2.
    QTest::newRow("ISAPI-only camera")
        << int(FakeDevice::Isapi) << true << 2 << QStringList() << isapi_reads << refused << 200;
    QTest::newRow("agent device") << int(FakeDevice::Agent) << true << 1 << agent_reads
                                  << QStringList() << 200 << 0;
    // The agent answers, so ISAPI is never asked and its code stays 0.
    QTest::newRow("both: only the agent is asked")
        << int(FakeDevice::Both) << true << 1 << agent_reads << QStringList() << 200 << 0;
    // Both sides refuse: detection fails, proto stays 0, and both statuses hold the connection
    // error.
    QTest::newRow("dead address") << 0 << false << 0 << QStringList() << QStringList() << refused
                                  << refused;
}

void TestCameraOps::detect()
{
    QFETCH(int, services);
    QFETCH(bool, ok);
    QFETCH(int, proto);
    QFETCH(QStringList, agent_requests);
    QFETCH(QStringList, isapi_requests);
    QFETCH(int, agent_code);
    QFETCH(int, isapi_code);

    // A fake with no service binds nothing: the address is dead.
    FakeCamera fake(QHostAddress("127.0.0.3"), services, password);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));

    camera c = record_for(fake.ip());
    // detect(false) still asks the device, because the record's protocol is unknown.
    QCOMPARE(c.detect(false), ok);
    QCOMPARE(c.proto, proto);
    QCOMPARE(fake.served_paths(FakeDevice::Agent), agent_requests);
    QCOMPARE(fake.served_paths(FakeDevice::Isapi), isapi_requests);
    QCOMPARE(c.agent_status.code, agent_code);
    QCOMPARE(c.isapi_status.code, isapi_code);
    // A refused side keeps libcurl's own message as its status text.
    if (agent_code == CURLE_COULDNT_CONNECT)
        QCOMPARE(q(c.agent_status.text), QString(curl_easy_strerror(CURLE_COULDNT_CONNECT)));
    if (isapi_code == CURLE_COULDNT_CONNECT)
        QCOMPARE(q(c.isapi_status.text), QString(curl_easy_strerror(CURLE_COULDNT_CONNECT)));
    // Only a successful detection stores identity and network, each with its flag.
    if (ok)
        QCOMPARE(c.flags, camera::flag_identity | camera::flag_network);
}

void TestCameraOps::detect_knownProtocol_noRequest()
{
    camera c = record_for("127.0.0.9", camera::proto_isapi); // nothing there
    // With a known protocol and no force, detect sends nothing and returns true, although nothing
    // listens there. Both codes stay 0.
    QVERIFY(c.detect(false));
    QCOMPARE(c.isapi_status.code, 0);
    QCOMPARE(c.agent_status.code, 0);
}

void TestCameraOps::detect_forced_asksAgentFirst()
{
    FakeCamera fake(QHostAddress("127.0.0.4"), FakeDevice::Isapi, password);
    QVERIFY(fake.start());
    camera c = record_for(fake.ip(), camera::proto_isapi);
    // Forcing ignores the known protocol. The agent is tried first and refused at /device/info,
    // then both ISAPI reads are served and the protocol stays ISAPI.
    QVERIFY(c.detect(true));
    QCOMPARE(c.agent_status.code, int(CURLE_COULDNT_CONNECT));
    QCOMPARE(q(c.agent_status.path), QString("/device/info"));
    QCOMPARE(c.proto, camera::proto_isapi);
    QCOMPARE(fake.served_paths(FakeDevice::Isapi).size(), 2);
}

// A record that knows its device meets another one at its address: the
// detection fails and names it, the record stays as it was (its mark
// included) but for its protocol, which is unknown again, and an operation
// that follows asks again and sends nothing.
void TestCameraOps::detect_otherDevice_recordKept_nothingSent_data()
{
    QTest::addColumn<int>("services");
    QTest::addColumn<QByteArray>("listed"); // the record's serial
    QTest::addColumn<QString>("other");     // the key of the device answering; empty: it is ours
    // Agent devices are keyed by their whole serial.
    QTest::newRow("another agent device")
        << int(FakeDevice::Agent) << QByteArray("JR0000000018") << "JR0000000042";
    QTest::newRow("another camera")
        << int(FakeDevice::Isapi) << QByteArray("JR0000000018") << "K12345678";
    QTest::newRow("the listed agent device")
        << int(FakeDevice::Agent) << QByteArray("JR0000000042") << "";
    // The fixture's ISAPI serial ends in "K12345678". A record holding only those last nine
    // characters still counts as the same device, and another camera is named by the last nine
    // characters of its serial.
    QTest::newRow("the listed camera, by the 9 characters of its key")
        << int(FakeDevice::Isapi) << QByteArray("K12345678") << "";
}

void TestCameraOps::detect_otherDevice_recordKept_nothingSent()
{
    QFETCH(int, services);
    QFETCH(QByteArray, listed);
    QFETCH(QString, other);
    FakeCamera fake(QHostAddress("127.0.0.3"), services, password);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    // The side of the fake on which this row's requests are counted.
    const FakeDevice::Service side =
        services == FakeDevice::Agent ? FakeDevice::Agent : FakeDevice::Isapi;

    camera c = record_for(fake.ip(), services == FakeDevice::Agent ? camera::proto_agent
                                                                   : camera::proto_isapi);
    c.serial = listed.toStdString();
    c.model = "LISTED-1";
    c.net = net_settings("127.0.0.3", "255.0.0.0", "127.0.0.1", 0);
    // Both flags mark a record that was already read. selected is the mark that must survive the
    // refusal.
    c.flags = camera::flag_identity | camera::flag_network;
    c.selected = 1;
    // Forced detection succeeds only when the device answering is the listed one.
    QCOMPARE(c.detect(true), other.isEmpty());
    if (other.isEmpty())
        return;
    // Its identity was the last thing asked there: not even its network
    // settings were read.
    QCOMPARE(
        fake.served_paths(side),
        QStringList{side == FakeDevice::Agent ? "GET /device/info" : "GET /System/deviceInfo"});

    QCOMPARE(q(c.serial), QString::fromLatin1(listed));
    QCOMPARE(q(c.model), QStringLiteral("LISTED-1"));
    QCOMPARE(q(c.net.gateway), QStringLiteral("127.0.0.1"));
    QCOMPARE(int(c.selected), 1);
    QCOMPARE(c.proto, camera::proto_unknown);
    // The fixed prefix with the address, then the key of the device that answered.
    const QString why = QStringLiteral("по адресу 127.0.0.3 отвечает другая камера ") + other;
    QCOMPARE(q(c.strerror()), why);

    // With the protocol unknown again, reboot and reset each detect first, meet the other device
    // at its identity read and stop, so every request after this point is a GET.
    const int served = fake.served_paths(side).size();
    QVERIFY(!c.reboot());
    QVERIFY(!c.reset());
    const QStringList after = fake.served_paths(side).mid(served);
    for (const QString &path : after)
        QVERIFY2(path.startsWith("GET "), qPrintable(path));
    QCOMPARE(q(c.serial), QString::fromLatin1(listed));
}

// Every write first asks who answers at the address, once, over the
// record's protocol. Only the record's own device gets the write; another
// one, or one whose identity cannot be read, gets that one read and
// nothing else, and the text says why with the address.
void TestCameraOps::write_confirmsDevice_onlyItsOwnIsWritten_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("service");
    QTest::addColumn<int>("proto"); // of the record
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("requests"); // served on the service's side
    QTest::addColumn<QString>("text");         // strerror(), or its start ending in ": "

    // One entry per write: its name, the side it talks to, and the requests it sends after the
    // identity read when the device is its own.
    struct write {
        const char *operation;
        FakeDevice::Service service;
        QStringList requests;
    };
    const QList<write> writes = {
        {"set_network", FakeDevice::Agent, {"GET /system/network/lan", "PUT /system/network/lan"}},
        {"reboot", FakeDevice::Agent, {"PUT /system/reboot"}},
        {"reset", FakeDevice::Agent, {"PUT /system/reset"}},
        {"upgrade", FakeDevice::Agent, {"PUT /system/update"}},
        {"sd_format", FakeDevice::Agent, {"PUT /mmc/format"}},
        // The card read decides what is written next: it asks first too.
        {"sd_info", FakeDevice::Agent, {"GET /mmc/info"}},
        // So does every poll of a running format.
        {"sd_format_status", FakeDevice::Agent, {"GET /mmc/format"}},
        {"set_network",
         FakeDevice::Isapi,
         {"GET /System/Network/interfaces/1/ipAddress",
          "PUT /System/Network/interfaces/1/ipAddress"}},
        {"reboot", FakeDevice::Isapi, {"PUT /System/reboot"}},
        {"reset", FakeDevice::Isapi, {"PUT /System/factoryReset?mode=basic"}},
        {"upgrade", FakeDevice::Isapi, {"PUT /System/updateFirmware"}},
    };
    // Text for another device: the fixed prefix with the address, followed by that device's key.
    const QString other = QStringLiteral("по адресу 127.0.0.3 отвечает другая камера ");
    // Text for an identity that cannot be made out: the prefix ends in ": " and the reason follows
    // it.
    const QString unknown = QStringLiteral("по адресу 127.0.0.3 не удалось опознать камеру: ");
    // Each write gets three rows: another device answers, the identity read fails with 500, or its
    // own device answers.
    for (const write &w : writes) {
        const bool agent = w.service == FakeDevice::Agent;
        const int proto = agent ? camera::proto_agent : camera::proto_isapi;
        const QString info = agent ? "GET /device/info" : "GET /System/deviceInfo";
        // Row names read, for example, "reboot, agent: another device".
        const QString name = QString("%1, %2: ").arg(w.operation, agent ? "agent" : "ISAPI");
        // The other device's key is the agent's whole serial, or the last nine characters of the
        // ISAPI serial the test body sets.
        QTest::newRow(qPrintable(name + "another device"))
            << w.operation << int(w.service) << proto << "another" << false << QStringList{info}
            << other + (agent ? "JR0000000019" : "K87654321");
        // A failed read says why in its own words, as any failed request.
        QTest::newRow(qPrintable(name + "its identity fails (500)"))
            << w.operation << int(w.service) << proto << "500" << false << QStringList{info}
            << " Device error";
        // Its own device: the identity read, then exactly the write's own requests.
        QTest::newRow(qPrintable(name + "its own device"))
            << w.operation << int(w.service) << proto << "own" << true
            << QStringList{info} + w.requests << QString();
    }
    // The held reply is released only after the operation returns, so the identity read runs into
    // its time-out, and the text is libcurl's.
    QTest::newRow("reboot, agent: its identity read times out")
        << "reboot" << int(FakeDevice::Agent) << int(camera::proto_agent) << "held" << false
        << QStringList{"GET /device/info"} << "Timeout was reached";
    // A JSON document without a serial: the identity cannot be made out, and a fixed reason
    // follows the prefix.
    QTest::newRow("reset, agent: a document without a serial")
        << "reset" << int(FakeDevice::Agent) << int(camera::proto_agent) << "no serial" << false
        << QStringList{"GET /device/info"} << unknown + "нет сведений о камере";
    // An HTML page is no device document either, and it gets the same text.
    QTest::newRow("reset, agent: a page of another web server")
        << "reset" << int(FakeDevice::Agent) << int(camera::proto_agent) << "page" << false
        << QStringList{"GET /device/info"} << unknown + "нет сведений о камере";
    // served_paths stays empty although the identity read was sent, so it lists only requests that
    // passed the Digest check. The text is that of code 401.
    QTest::newRow("reset, ISAPI: its identity read not authorized")
        << "reset" << int(FakeDevice::Isapi) << int(camera::proto_isapi) << "401" << false
        << QStringList{} << " Not authorized";
    // The identity read waits as long as the write it guards may: 20 s for
    // the ISAPI reboot and the agent's reset, not the detection's 2 s.
    QTest::newRow("reboot, ISAPI: its identity answers after 2.3 s")
        << "reboot" << int(FakeDevice::Isapi) << int(camera::proto_isapi) << "slow" << true
        << QStringList{"GET /System/deviceInfo", "PUT /System/reboot"} << QString();
    // The same delay on the agent side; success shows the reset's identity read waits long enough
    // too.
    QTest::newRow("reset, agent: its identity answers after 2.3 s")
        << "reset" << int(FakeDevice::Agent) << int(camera::proto_agent) << "slow" << true
        << QStringList{"GET /device/info", "PUT /system/reset"} << QString();
    // Not detected yet: the detection is the confirmation, and it too stops
    // at the identity.
    QTest::newRow("reset, protocol unknown: another device")
        << "reset" << int(FakeDevice::Agent) << int(camera::proto_unknown) << "another" << false
        << QStringList{"GET /device/info"} << other + "JR0000000019";
    QTest::newRow("reset, protocol unknown: its identity fails (500)")
        << "reset" << int(FakeDevice::Agent) << int(camera::proto_unknown) << "500" << false
        << QStringList{"GET /device/info"} << " Device error";
    QTest::newRow("reset, protocol unknown: not authorized")
        << "reset" << int(FakeDevice::Agent) << int(camera::proto_unknown) << "401" << false
        << QStringList{} << " Not authorized";
    QTest::newRow("reset, protocol unknown: a page of another web server")
        << "reset" << int(FakeDevice::Agent) << int(camera::proto_unknown) << "page" << false
        << QStringList{"GET /device/info"} << unknown + "нет сведений о камере";
    // An empty serial is treated like a missing one.
    QTest::newRow("reset, protocol unknown: a document with an empty serial")
        << "reset" << int(FakeDevice::Agent) << int(camera::proto_unknown) << "empty serial"
        << false << QStringList{"GET /device/info"} << unknown + "нет сведений о камере";
    // The identity is the record's; only the network settings read after it
    // fail. The write needs the identity only.
    QTest::newRow("reboot, protocol unknown: ISAPI network settings fail (500)")
        << "reboot" << int(FakeDevice::Isapi) << int(camera::proto_unknown) << "network 500" << true
        << QStringList{"GET /System/deviceInfo", "GET /System/Network/interfaces",
                       "PUT /System/reboot"}
        << QString();
    // Detection reads identity and network once, and the reset follows with no further read.
    QTest::newRow("reset, protocol unknown: its own device")
        << "reset" << int(FakeDevice::Agent) << int(camera::proto_unknown) << "own" << true
        << QStringList{"GET /device/info", "GET /system/network/lan", "PUT /system/reset"}
        << QString();
}

void TestCameraOps::write_confirmsDevice_onlyItsOwnIsWritten()
{
    QFETCH(QString, operation);
    QFETCH(int, service);
    QFETCH(int, proto);
    QFETCH(QString, answer);
    QFETCH(bool, ok);
    QFETCH(QStringList, requests);
    QFETCH(QString, text);
    const auto side = FakeDevice::Service(service);
    const bool agent = side == FakeDevice::Agent;
    const QByteArray info = agent ? "/device/info" : "/System/deviceInfo";

    FakeCamera fake(QHostAddress("127.0.0.3"), side, password);
    isapi_doc::identity id;
    // The serial this fake serves by default; the record is given it, so the "own" rows match.
    const std::string serial =
        agent ? std::string("JR0000000042") : id.serial.toStdString(); // what it serves
    // Each answer changes the fake before it starts. The record below always describes the default
    // device.
    if (answer == "another") {
        // The other device is set on both sides, so whichever service the row uses serves it.
        fake.set_agent_info(FakeCamera::agent_info_json("JR0000000019"));
        id.serial = "DS-2CD2143G2-I20230101AAWRK87654321";
        fake.set_isapi_identity(id);
    } else if (answer == "500") {
        // A 500 whose body is no device document.
        fake.device().set_document(side, info, agent ? "{}" : "<x/>", 500);
    } else if (answer == "no serial") {
        // Valid JSON with a model but no serial.
        fake.set_agent_info("{\"model\": \"IP-JORN-4\"}");
    } else if (answer == "held") {
        FakeReply held = FakeReply::json(FakeCamera::agent_info_json());
        held.hold = true;
        // A held reply is answered only when release_held is called.
        fake.device().set_reply(side, "GET", info, held);
    } else if (answer == "page") {
        fake.device().set_reply(side, "GET", info,
                                FakeReply::text("<html><body>It works!</body></html>"));
    } else if (answer == "empty serial") {
        fake.set_agent_info(FakeCamera::agent_info_json(""));
    } else if (answer == "401") {
        // The fake now expects another password, so the record's Digest answer is rejected.
        fake.device().server(side).set_auth(FakeAuth::Digest, "another password");
    } else if (answer == "slow") {
        FakeReply slow = agent ? FakeReply::json(FakeCamera::agent_info_json())
                               : FakeReply::xml(isapi_doc::device_info(id));
        // Only the identity read is delayed; the write itself answers at once.
        slow.delay_ms = 2300;
        fake.device().set_reply(side, "GET", info, slow);
    } else if (answer == "network 500") {
        // Only the network read after the identity fails.
        fake.device().set_document(side, "/System/Network/interfaces", "<x/>", 500);
    }
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    // Snapshots of what the fake stores. They are compared at the end to show a refused write
    // changed nothing.
    const QByteArray network = fake.agent_network();
    const QByteArray ip_document = fake.ip_document();
    // A 4096-byte file for the upgrade rows. The block closes it before upgrade reads it.
    const QString firmware = dir_.filePath("confirm.bin");
    {
        QFile f(firmware);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'F'));
    }

    // A record of the listed device, read there earlier.
    camera c = record_for(fake.ip(), proto);
    c.serial = serial;
    c.vendor = agent ? "Jorn" : "Hikvision";
    c.net = net_settings(fake.ip(), "255.0.0.0", "127.0.0.1", 0);
    // The record holds identity and network, so every write confirms the device before it sends
    // anything.
    c.flags = camera::flag_identity | camera::flag_network;
    bool done = false;
    if (operation == "set_network")
        done = c.set_network(net_settings("127.0.0.77", "255.0.0.0", "127.0.0.1", 0));
    else if (operation == "reboot")
        done = c.reboot();
    else if (operation == "reset")
        done = c.reset();
    else if (operation == "upgrade")
        done = c.upgrade(firmware.toStdWString());
    else if (operation == "sd_info")
        done = c.sd_info();
    else if (operation == "sd_format_status") {
        bool running = false;
        int percent = 0;
        done = c.sd_format_status(running, percent);
    } else
        done = c.sd_format();
    // Frees a reply that is still held, so the server is not left waiting after the call has
    // returned.
    fake.device().server(side).release_held();

    QCOMPARE(done, ok);
    QCOMPARE(fake.served_paths(side), requests);
    QCOMPARE(q(c.serial), q(serial));
    // What a mass-configuration run ends at.
    QCOMPARE(bool(c.unconfirmed), !ok);
    if (ok) {
        // A success leaves no refusal behind.
        QVERIFY(c.refusal.empty());
        return;
    }
    // A row text ending in ": " is the prefix only, since the reason after it may vary. The full
    // text must be longer than the prefix.
    if (text.endsWith(": "))
        QVERIFY2(q(c.strerror()).startsWith(text) && q(c.strerror()).size() > text.size(),
                 qPrintable(q(c.strerror())));
    else
        QCOMPARE(q(c.strerror()), text);
    // A refused write starts no countdown and leaves both stored network documents as they were.
    QCOMPARE(int(c.rebooted), 0);
    QCOMPARE(fake.agent_network(), network);
    QCOMPARE(fake.ip_document(), ip_document);
}

// The identity read matches and the network settings read after it fails:
// the confirmation passes, but the network write still needs the device's
// own document, and fails with that read's text when it cannot get it.
void TestCameraOps::set_network_identityMatches_documentFails_ownText()
{
    FakeCamera fake(QHostAddress("127.0.0.3"), FakeDevice::Isapi, password);
    // The interface list read in detection fails, and so does the single address document the
    // write must edit.
    fake.device().set_document(FakeDevice::Isapi, "/System/Network/interfaces", "<x/>", 500);
    fake.device().set_document(FakeDevice::Isapi, "/System/Network/interfaces/1/ipAddress", "<x/>",
                               500);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const QByteArray ip_document = fake.ip_document();

    camera c = record_for(fake.ip());
    // The fixture's own serial, so the identity matches.
    c.serial = isapi_doc::identity().serial.toStdString();
    c.vendor = "Hikvision";
    // Only the identity flag is set, and record_for left the protocol unknown, so set_network
    // detects first.
    c.flags = camera::flag_identity;
    QVERIFY(!c.set_network(net_settings("127.0.0.77", "255.0.0.0", "127.0.0.1", 0)));

    // Identity and interfaces come from detection, then the write reads its document; no PUT
    // follows.
    QCOMPARE(fake.served_paths(FakeDevice::Isapi),
             (QStringList{"GET /System/deviceInfo", "GET /System/Network/interfaces",
                          "GET /System/Network/interfaces/1/ipAddress"}));
    // The identity matched, so the record is not marked unconfirmed. The failure and its text
    // belong to the document read.
    QCOMPARE(int(c.unconfirmed), 0);
    QCOMPARE(q(c.strerror()), QStringLiteral(" Device error"));
    QCOMPARE(fake.ip_document(), ip_document);
}

// Another device answered at the address, and the next operation finds the
// record's own device there again, or is one that sends nothing to a device
// of this protocol: its text is its own, with nothing left of the refusal.
void TestCameraOps::operation_afterRefusal_startsWithNone_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("ok");
    QTest::newRow("agent: reboot") << int(FakeDevice::Agent) << "reboot" << true;
    QTest::newRow("agent: sd_info") << int(FakeDevice::Agent) << "sd_info" << true;
    QTest::newRow("ISAPI: reboot") << int(FakeDevice::Isapi) << "reboot" << true;
    // The SD operations fail on an ISAPI record without sending anything, yet their text must not
    // be the old refusal.
    QTest::newRow("ISAPI: sd_format") << int(FakeDevice::Isapi) << "sd_format" << false;
    QTest::newRow("ISAPI: sd_info") << int(FakeDevice::Isapi) << "sd_info" << false;
}

void TestCameraOps::operation_afterRefusal_startsWithNone()
{
    QFETCH(int, service);
    QFETCH(QString, operation);
    QFETCH(bool, ok);
    const auto side = FakeDevice::Service(service);
    const bool agent = side == FakeDevice::Agent;
    FakeCamera fake(QHostAddress("127.0.0.3"), side, password);
    isapi_doc::identity own;
    isapi_doc::identity other;
    other.serial = "DS-2CD2143G2-I20230101AAWRK87654321";
    fake.set_agent_info(FakeCamera::agent_info_json("JR0000000019"));
    // At first the fake serves another device on both sides.
    fake.set_isapi_identity(other);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));

    camera c = record_for(fake.ip(), agent ? camera::proto_agent : camera::proto_isapi);
    c.serial = agent ? "JR0000000042" : own.serial.toStdString();
    c.vendor = agent ? "Jorn" : "Hikvision";
    c.flags = camera::flag_identity;
    // This reboot is refused and leaves a text naming the other camera.
    QVERIFY(!c.reboot());
    QVERIFY2(q(c.strerror()).contains(QStringLiteral("другая камера")),
             qPrintable(q(c.strerror())));

    // The fake keeps running and from now on serves the record's own device.
    fake.set_agent_info(FakeCamera::agent_info_json("JR0000000042"));
    fake.set_isapi_identity(own);
    bool done = false;
    if (operation == "reboot")
        done = c.reboot();
    else if (operation == "sd_info")
        done = c.sd_info();
    else
        done = c.sd_format();
    QCOMPARE(done, ok);
    // The refusal is cleared when the next operation starts, whether that operation succeeds or,
    // like the SD operations on ISAPI, fails without sending.
    QVERIFY2(c.refusal.empty(), c.refusal.c_str());
    QCOMPARE(int(c.unconfirmed), 0);
    QVERIFY2(!q(c.strerror()).contains(QStringLiteral("по адресу")), qPrintable(q(c.strerror())));
}

// A camera read over ISAPI earlier is detected again; its agent port answers
// "not found" and another camera answers over ISAPI. The text of the
// outcome names that camera, not the agent's code, and so does the write
// that follows, which sends nothing.
void TestCameraOps::refusal_afterIsapiRead_namesOtherDevice()
{
    FakeCamera fake(QHostAddress("127.0.0.3"), FakeDevice::Both, password);
    // The agent port answers 404 to the identity read, so detection goes on to ISAPI.
    fake.device().set_document(FakeDevice::Agent, "/device/info", "{}", 404);
    isapi_doc::identity id;
    id.serial = "DS-2CD2143G2-I20230101AAWRK87654321";
    // ISAPI serves another camera, keyed by its last nine characters, "K87654321".
    fake.set_isapi_identity(id);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));

    camera c = record_for(fake.ip(), camera::proto_isapi);
    c.serial = isapi_doc::identity().serial.toStdString();
    c.vendor = "Hikvision";
    c.flags = camera::flag_identity | camera::flag_network;
    c.net = net_settings(fake.ip(), "255.0.0.0", "127.0.0.1", 0);
    // A status left by an earlier successful ISAPI read.
    c.isapi_status.set(200, "", "/System/Network/interfaces");

    const QString why = QStringLiteral("по адресу 127.0.0.3 отвечает другая камера K87654321");
    QVERIFY(!c.detect(true));
    // The agent keeps its 404 as its code, yet strerror names the other camera rather than giving
    // the code's text.
    QCOMPARE(c.agent_status.code, 404);
    QCOMPARE(q(c.strerror()), why);
    // The reset finds the protocol unknown, meets the same camera again and refuses with the same
    // text.
    QVERIFY(!c.reset());
    QCOMPARE(q(c.strerror()), why);
    // No write reached either side.
    for (FakeDevice::Service side : {FakeDevice::Agent, FakeDevice::Isapi})
        for (const QString &path : fake.served_paths(side))
            QVERIFY2(path.startsWith("GET "), qPrintable(path));
}

// ---- network settings ----

void TestCameraOps::set_network_roundTrip_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<int>("dhcp");
    QTest::newRow("agent, static") << int(FakeDevice::Agent) << 0;
    QTest::newRow("agent, dhcp") << int(FakeDevice::Agent) << 1;
    QTest::newRow("ISAPI, static") << int(FakeDevice::Isapi) << 0;
    QTest::newRow("ISAPI, dhcp") << int(FakeDevice::Isapi) << 1;
}

// The device stores exactly what was sent, keeps the rest of its document,
// and a fresh detection reads the new settings back.
void TestCameraOps::set_network_roundTrip()
{
    QFETCH(int, service);
    QFETCH(int, dhcp);
    const auto side = FakeDevice::Service(service);
    FakeCamera fake(QHostAddress("127.0.0.5"), side, password);
    QVERIFY(fake.start());

    const net_settings sent("127.0.0.77", "255.255.0.0", "127.0.0.254", std::uint8_t(dhcp));
    // The protocol is unknown, so set_network detects first, and its reads are part of the
    // expected request list.
    camera c = record_for(fake.ip());
    QVERIFY(c.set_network(sent));

    // On the agent side the network document is read twice: once by detection and once by the
    // write, which edits what it has just read. ISAPI reads the interface list in detection, then
    // the single address document it writes back.
    const QStringList detect_then_write =
        side == FakeDevice::Agent
            ? QStringList{"GET /device/info", "GET /system/network/lan", "GET /system/network/lan",
                          "PUT /system/network/lan"}
            : QStringList{"GET /System/deviceInfo", "GET /System/Network/interfaces",
                          "GET /System/Network/interfaces/1/ipAddress",
                          "PUT /System/Network/interfaces/1/ipAddress"};
    QCOMPARE(fake.served_paths(side), detect_then_write);

    if (side == FakeDevice::Agent) {
        const QJsonObject stored = QJsonDocument::fromJson(fake.agent_network()).object();
        QCOMPARE(stored.value("ipaddr").toString(), QString("127.0.0.77"));
        QCOMPARE(stored.value("netmask").toString(), QString("255.255.0.0"));
        QCOMPARE(stored.value("gateway").toString(), QString("127.0.0.254"));
        QCOMPARE(stored.value("dhcp_enabled").toBool(), dhcp != 0);
        // hostname and mtu were not sent; they keep the fake's values.
        QCOMPARE(stored.value("hostname").toString(), QString("jorn"));
        QCOMPARE(stored.value("mtu").toInt(), 1500);
        // Seven members: the six checked plus one more from the fake's document, so the write
        // neither added nor dropped any.
        QCOMPARE(stored.size(), 7);
        // After the agent's PUT, the agent status holds a fixed text that the write sets.
        QCOMPARE(q(c.agent_status.text), QString("Требуется перезагрузка"));
    } else {
        const QByteArray stored = fake.ip_document();
        QCOMPARE(xml_text(stored, {"ipAddress"}), QString("127.0.0.77"));
        QCOMPARE(xml_text(stored, {"subnetMask"}), QString("255.255.0.0"));
        QCOMPARE(xml_text(stored, {"DefaultGateway", "ipAddress"}), QString("127.0.0.254"));
        QCOMPARE(xml_text(stored, {"addressingType"}), QString(dhcp ? "dynamic" : "static"));
        // Parts of the document the write did not set keep the fake's values.
        QCOMPARE(xml_text(stored, {"PrimaryDNS", "ipAddress"}), QString("192.0.2.53"));
        QCOMPARE(xml_text(stored, {"ipVersion"}), QString("dual"));
        QCOMPARE(xml_text(stored, {"Ipv6Mode", "ipV6AddressingType"}), QString("ra"));
        // The statusString of the ISAPI reply becomes the text.
        QCOMPARE(q(c.isapi_status.text), QString("Reboot Required"));
    }

    // A new record detects from scratch and reads back what the device stored.
    camera again = record_for(fake.ip());
    QVERIFY(again.detect(false));
    QCOMPARE(q(again.net.ip), QString("127.0.0.77"));
    QCOMPARE(q(again.net.mask), QString("255.255.0.0"));
    QCOMPARE(q(again.net.gateway), QString("127.0.0.254"));
    QCOMPARE(int(again.net.dhcp), dhcp);
}

void TestCameraOps::set_network_prepareRefuses_nothingSent_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<QByteArray>("document");
    // A string where a boolean belongs: the agent write refuses to build its request.
    QTest::newRow("agent: dhcp_enabled is a string")
        << int(FakeDevice::Agent)
        << QByteArray("{\"ipaddr\": \"127.0.0.6\", \"netmask\": \"255.0.0.0\", \"gateway\": "
                      "\"127.0.0.1\", \"dhcp_enabled\": \"no\"}");
    // Without subnetMask the ISAPI document cannot be filled in, so the write refuses.
    QTest::newRow("ISAPI: no subnetMask")
        << int(FakeDevice::Isapi)
        << QByteArray("<IPAddress><ipAddress>127.0.0.6</ipAddress><addressingType>static"
                      "</addressingType><DefaultGateway><ipAddress>127.0.0.1</ipAddress>"
                      "</DefaultGateway></IPAddress>");
    // Under another root the write refuses even though every field is present.
    QTest::newRow("ISAPI: other root")
        << int(FakeDevice::Isapi)
        << QByteArray("<IPAddr><ipAddress>1</ipAddress><subnetMask>2</subnetMask><addressingType>"
                      "static</addressingType><DefaultGateway><ipAddress>3</ipAddress>"
                      "</DefaultGateway></IPAddr>");
}

void TestCameraOps::set_network_prepareRefuses_nothingSent()
{
    QFETCH(int, service);
    QFETCH(QByteArray, document);
    const auto side = FakeDevice::Service(service);
    FakeCamera fake(QHostAddress("127.0.0.6"), side, password);
    if (side == FakeDevice::Agent)
        fake.set_agent_network(document);
    else
        fake.set_ip_document(document);
    QVERIFY(fake.start());

    // 1 and 2 are the agent and ISAPI protocols, as detect_data shows. A record with a protocol
    // but no serial sends no identity read, so the one request served is the document read.
    camera c = record_for(fake.ip(), side == FakeDevice::Agent ? 1 : 2);
    QVERIFY(!c.set_network(net_settings("127.0.0.8", "255.0.0.0", "127.0.0.1", 0)));
    const QStringList served = fake.served_paths(side);
    QCOMPARE(served.size(), 1);
    QVERIFY(served[0].startsWith("GET "));
    // The stored document is byte for byte what the fake started with.
    QCOMPARE(side == FakeDevice::Agent ? fake.agent_network() : fake.ip_document(), document);
}

// ---- reboot, reset, upgrade: the client of the device's protocol only ----

void TestCameraOps::operations_useTheDeviceProtocol_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("proto");
    QTest::addColumn<QStringList>("agent_requests");
    QTest::addColumn<QStringList>("isapi_requests");

    QTest::newRow("reboot, agent")
        << "reboot" << 1 << QStringList{"PUT /system/reboot"} << QStringList();
    QTest::newRow("reboot, ISAPI")
        << "reboot" << 2 << QStringList() << QStringList{"PUT /System/reboot"};
    QTest::newRow("reset, agent") << "reset" << 1 << QStringList{"PUT /system/reset"}
                                  << QStringList();
    QTest::newRow("reset, ISAPI") << "reset" << 2 << QStringList()
                                  << QStringList{"PUT /System/factoryReset?mode=basic"};
    QTest::newRow("upgrade, agent")
        << "upgrade" << 1 << QStringList{"PUT /system/update"} << QStringList();
    QTest::newRow("upgrade, ISAPI")
        << "upgrade" << 2 << QStringList() << QStringList{"PUT /System/updateFirmware"};
}

void TestCameraOps::operations_useTheDeviceProtocol()
{
    QFETCH(QString, operation);
    QFETCH(int, proto);
    QFETCH(QStringList, agent_requests);
    QFETCH(QStringList, isapi_requests);

    // The device answers both protocols; the record's protocol decides.
    FakeCamera fake(QHostAddress("127.0.0.7"), FakeDevice::Both, password);
    QVERIFY(fake.start());
    camera c = record_for(fake.ip(), proto);
    // 999 is not a code that any request returns. A status that was used reads 200, and one left
    // alone still reads 999.
    c.agent_status.set(999, "stale", "/x");
    c.isapi_status.set(999, "stale", "/x");

    bool ok = false;
    if (operation == "reboot") {
        ok = c.reboot();
    } else if (operation == "reset") {
        ok = c.reset();
    } else {
        // A 100000-byte firmware file in the temporary directory.
        const QString name = dir_.filePath("firmware.bin");
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100000, 'f'));
        file.close();
        ok = c.upgrade(name.toStdWString());
    }
    QVERIFY(ok);
    QCOMPARE(fake.served_paths(FakeDevice::Agent), agent_requests);
    QCOMPARE(fake.served_paths(FakeDevice::Isapi), isapi_requests);
    // The other protocol's status is left as it was.
    QCOMPARE((proto == 1 ? c.isapi_status : c.agent_status).code, 999);
    // The status of the side that was used is overwritten with the device's 200.
    QCOMPARE((proto == 1 ? c.agent_status : c.isapi_status).code, 200);
}

void TestCameraOps::reboot_success_startsCountdown_data()
{
    QTest::addColumn<int>("service");
    QTest::newRow("agent") << int(FakeDevice::Agent);
    QTest::newRow("ISAPI") << int(FakeDevice::Isapi);
}

void TestCameraOps::reboot_success_startsCountdown()
{
    QFETCH(int, service);
    // Differs from init's 20, so the check shows where the counter comes from.
    app_settings.RebootRediscoveryAfter = 33;
    FakeCamera fake(QHostAddress("127.0.0.8"), service, password);
    QVERIFY(fake.start());
    // Protocol unknown: detection runs first, then the reboot.
    camera c = record_for(fake.ip());
    QVERIFY(c.reboot());
    QCOMPARE(int(c.rebooted), 1);
    QCOMPARE(c.reboot_counter, 33);
}

void TestCameraOps::reboot_unreachable_keepsMark()
{
    camera c = record_for("127.0.0.9");
    QVERIFY(!c.reboot());
    QCOMPARE(int(c.rebooted), 0);
    QCOMPARE(c.reboot_counter, 0);
    QCOMPARE(c.agent_status.code, int(CURLE_COULDNT_CONNECT));
    QCOMPARE(c.isapi_status.code, int(CURLE_COULDNT_CONNECT));
    // Both sides hold the same code and text, so strerror gives libcurl's connection message
    // either way.
    QCOMPARE(q(c.strerror()), QString(curl_easy_strerror(CURLE_COULDNT_CONNECT)));
}

// The client's 20 s are capped through its test seam; the product keeps them.
void TestCameraOps::reboot_isapiTimesOut_falseWithEmptyText()
{
    FakeCamera fake(QHostAddress("127.0.0.10"), FakeDevice::Isapi, password);
    FakeReply held = FakeReply::xml(isapi_doc::response_status(1, "OK", "ok"));
    held.hold = true;
    // The PUT reply is never released in this test, so the request can only end in a time-out.
    fake.device().set_reply(FakeDevice::Isapi, "PUT", "/System/reboot", held);
    QVERIFY(fake.start());
    // With the cap at 600, the reboot's wait ends quickly.
    set_device_timeout_limit_for_tests(600);

    // A record with a protocol but no serial: the reboot goes out at once, with no identity read.
    camera c = record_for(fake.ip(), camera::proto_isapi);
    QVERIFY(!c.reboot());
    QCOMPARE(c.isapi_status.code, int(CURLE_OPERATION_TIMEDOUT));
    // A time-out leaves ISAPI with an empty status text, and strerror adds nothing for code 28.
    QCOMPARE(q(c.isapi_status.text), QString());
    QCOMPARE(int(c.rebooted), 0);
    QCOMPARE(c.status_code(), int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(q(c.strerror()), QString()); // no text of its own: the caller's message stands alone
}

void TestCameraOps::upgrade_missingFile_readableText()
{
    // The file read fails before any request is attempted, so nothing needs to listen at
    // 127.0.0.9.
    camera c = record_for("127.0.0.9", camera::proto_isapi);
    QVERIFY(!c.upgrade(dir_.filePath("none.dav").toStdWString()));
    // Code 1 is what strerror turns into the file-read text. The leading space is that of a code
    // text after an empty status text.
    QCOMPARE(c.status_code(), 1);
    QCOMPARE(q(c.strerror()), QString(" Не удалось прочитать файл"));
}

void TestCameraOps::noHandle_outOfMemoryCode_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("proto");
    // proto_unknown makes detection try both clients.
    QTest::newRow("detect, both clients") << "detect" << int(camera::proto_unknown);
    QTest::newRow("agent upload") << "upgrade" << int(camera::proto_agent);
    QTest::newRow("ISAPI upload") << "upgrade" << int(camera::proto_isapi);
}

// A handle that cannot be made means no memory: code 27, never the 2 that
// reads as an agent too old.
void TestCameraOps::noHandle_outOfMemoryCode()
{
    QFETCH(QString, operation);
    QFETCH(int, proto);
    // The fake serves both protocols, so any request that was made would show in its served lists.
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Both, password);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const QString firmware = dir_.filePath("fw.bin");
    QFile f(firmware);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(QByteArray(4096, 'F')), qint64(4096));
    f.close();

    camera c = record_for("127.0.0.2", proto);
    // Set only around the one call, so libcurl handles made elsewhere in the test are unaffected.
    curl_easy_init_fails.store(true);
    const bool ok = operation == "detect" ? c.detect(true) : c.upgrade(firmware.toStdWString());
    curl_easy_init_fails.store(false);
    QVERIFY(!ok);
    // Each side the operation would use must report CURLE_OUT_OF_MEMORY, 27.
    if (proto != camera::proto_isapi)
        QCOMPARE(c.agent_status.code, int(CURLE_OUT_OF_MEMORY));
    if (proto != camera::proto_agent)
        QCOMPARE(c.isapi_status.code, int(CURLE_OUT_OF_MEMORY));
    QCOMPARE(c.status_code(), int(CURLE_OUT_OF_MEMORY));
    // No handle means no request: neither side of the fake saw one.
    QVERIFY(fake.served_paths(FakeDevice::Agent).isEmpty());
    QVERIFY(fake.served_paths(FakeDevice::Isapi).isEmpty());
}

// ---- refresh ----

void TestCameraOps::refresh_monitoring_keepsAgentStatus_data()
{
    QTest::addColumn<int>("monitoring_http");
    QTest::addColumn<bool>("valid");
    QTest::newRow("monitoring read") << 200 << true;
    QTest::newRow("monitoring fails") << 500 << false;
}

void TestCameraOps::refresh_monitoring_keepsAgentStatus()
{
    QFETCH(int, monitoring_http);
    QFETCH(bool, valid);
    app_settings.UseMonitoring = 1;
    FakeCamera fake(QHostAddress("127.0.0.11"), FakeDevice::Agent, password);
    // The monitoring document is served with the row's HTTP status.
    fake.device().set_document(FakeDevice::Agent, "/monitoring.json", FakeCamera::monitoring_json(),
                               monitoring_http);
    QVERIFY(fake.start());

    camera c = record_for(fake.ip(), camera::proto_agent);
    // With network settings known, refresh skips the network read and asks only for monitoring.
    c.net = net_settings("127.0.0.11", "255.0.0.0", "127.0.0.1", 0);
    // A status left by an earlier write. The monitoring read must leave it as it was, whatever its
    // outcome.
    c.agent_status.set(200, "Требуется перезагрузка", "/system/network/lan");
    const QStringList before = status_fields(c.agent_status);

    // refresh succeeds even when the monitoring read fails; monitoring_valid reports that outcome.
    QVERIFY(c.refresh(false));
    QCOMPARE(fake.served_paths(FakeDevice::Agent), QStringList{"GET /monitoring.json"});
    QCOMPARE(status_fields(c.agent_status), before);
    QCOMPARE(int(c.monitoring_valid), valid ? 1 : 0);
    if (valid)
        QCOMPARE(q(c.disk_free_gb), QString("12.50"));
}

void TestCameraOps::refresh_networkReadFails_noMonitoring()
{
    app_settings.UseMonitoring = 1;
    FakeCamera fake(QHostAddress("127.0.0.12"), FakeDevice::Agent, password);
    // Network settings are unknown, so refresh reads them first. A 500 there stops it before
    // monitoring.
    fake.device().set_document(FakeDevice::Agent, "/system/network/lan", "{}", 500);
    QVERIFY(fake.start());

    camera c = record_for(fake.ip(), camera::proto_agent);
    QVERIFY(!c.refresh(false));
    QCOMPARE(fake.served_paths(FakeDevice::Agent), QStringList{"GET /system/network/lan"});
    QCOMPARE(c.agent_status.code, 500);
}

void TestCameraOps::refresh_unknownNetwork_readsIt_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<int>("monitoring");
    QTest::addColumn<QStringList>("requests");
    QTest::newRow("agent, monitoring off")
        << int(FakeDevice::Agent) << 0 << QStringList{"GET /system/network/lan"};
    QTest::newRow("agent, monitoring on")
        << int(FakeDevice::Agent) << 1
        << QStringList{"GET /system/network/lan", "GET /monitoring.json"};
    // An ISAPI record never asks for monitoring, even with monitoring on.
    QTest::newRow("ISAPI, monitoring on: never monitoring")
        << int(FakeDevice::Isapi) << 1 << QStringList{"GET /System/Network/interfaces"};
}

void TestCameraOps::refresh_unknownNetwork_readsIt()
{
    QFETCH(int, service);
    QFETCH(int, monitoring);
    QFETCH(QStringList, requests);
    app_settings.UseMonitoring = monitoring;
    const auto side = FakeDevice::Service(service);
    FakeCamera fake(QHostAddress("127.0.0.13"), side, password);
    QVERIFY(fake.start());

    camera c = record_for(fake.ip(), side == FakeDevice::Agent ? 1 : 2);
    QVERIFY(c.refresh(false));
    QCOMPARE(fake.served_paths(side), requests);
    // The network read fills net and sets its flag.
    QVERIFY(!c.net.empty());
    QVERIFY(c.flags & camera::flag_network);
}

void TestCameraOps::refresh_detectFails_recordsPaths()
{
    app_settings.UseMonitoring = 1;
    // Nothing listens there and the protocol is unknown.
    camera c = record_for("127.0.0.9");
    QVERIFY(!c.refresh(true));
    // The failed forced refresh leaves each status at its protocol's network path, not at the
    // identity path its detection tried.
    QCOMPARE(q(c.agent_status.path), QString("/system/network/lan"));
    QCOMPARE(q(c.isapi_status.path), QString("/System/Network/interfaces"));
    QCOMPARE(c.agent_status.code, int(CURLE_COULDNT_CONNECT));
}

// ---- SD card (agent devices only) ----

void TestCameraOps::sd_info_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("sd_before");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("sd_after");

    // An integer capacity sets sd: 1 if nonzero, 0 if zero.
    QTest::newRow("capacity 0") << QByteArray("{\"capacity\": 0}") << 1 << true << 0;
    QTest::newRow("capacity 32") << QByteArray("{\"capacity\": 32}") << 0 << true << 1;
    // A capacity of another JSON type, or none at all, leaves sd as it was, and the read still
    // succeeds.
    QTest::newRow("capacity as a string, 1 kept")
        << QByteArray("{\"capacity\": \"32\"}") << 1 << true << 1;
    QTest::newRow("capacity as a string, 0 kept")
        << QByteArray("{\"capacity\": \"32\"}") << 0 << true << 0;
    QTest::newRow("capacity real") << QByteArray("{\"capacity\": 32.0}") << 0 << true << 0;
    QTest::newRow("no capacity") << QByteArray("{\"used\": 1}") << 1 << true << 1;
    // Valid JSON that is no object is accepted, and sd is kept.
    QTest::newRow("array") << QByteArray("[0]") << 1 << true << 1;
    // Only a body that is not JSON makes the read fail.
    QTest::newRow("not JSON") << QByteArray("capacity=0") << 1 << false << 1;
}

void TestCameraOps::sd_info()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, sd_before);
    QFETCH(bool, ok);
    QFETCH(int, sd_after);

    FakeCamera fake(QHostAddress("127.0.0.14"), FakeDevice::Agent, password);
    fake.device().set_document(FakeDevice::Agent, "/mmc/info", reply);
    QVERIFY(fake.start());
    camera c = record_for(fake.ip(), camera::proto_agent);
    c.sd = std::uint8_t(sd_before);
    // A stale status that the card read must replace with its own code and path.
    c.agent_status.set(7, "stale", "/x");
    QCOMPARE(c.sd_info(), ok);
    QCOMPARE(int(c.sd), sd_after);
    // A record with a protocol but no serial sends only the card read.
    QCOMPARE(fake.served_paths(FakeDevice::Agent), QStringList{"GET /mmc/info"});
    QCOMPARE(c.agent_status.code, 200);
    QCOMPARE(q(c.agent_status.path), QString("/mmc/info"));
}

void TestCameraOps::sd_format_status_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("progress");

    // Outputs start as running=true, progress=-1, so "unchanged" shows.
    QTest::newRow("FORMATTING") << QByteArray("{\"progress\": 40, \"state\": \"FORMATTING\"}")
                                << true << true << 40;
    // The state is compared regardless of case. When read, it sets running to true only for
    // "formatting"; "done" gives false.
    QTest::newRow("formatting in lower case")
        << QByteArray("{\"progress\": 41, \"state\": \"formatting\"}") << true << true << 41;
    QTest::newRow("done") << QByteArray("{\"progress\": 100, \"state\": \"done\"}") << true << false
                          << 100;
    // The whole word must match: "FORMATTING2" is not running.
    QTest::newRow("formatting with a suffix")
        << QByteArray("{\"progress\": 5, \"state\": \"FORMATTING2\"}") << true << false << 5;
    // Absent or mistyped members leave both outputs unchanged, and the read still succeeds.
    QTest::newRow("no members") << QByteArray("{}") << true << true << -1;
    QTest::newRow("wrong types") << QByteArray("{\"progress\": \"40\", \"state\": 1}") << true
                                 << true << -1;
    // Not JSON: false, with both outputs unchanged.
    QTest::newRow("not JSON") << QByteArray("FORMATTING 40") << false << true << -1;
}

void TestCameraOps::sd_format_status()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(bool, running);
    QFETCH(int, progress);

    FakeCamera fake(QHostAddress("127.0.0.15"), FakeDevice::Agent, password);
    fake.device().set_document(FakeDevice::Agent, "/mmc/format", reply);
    QVERIFY(fake.start());
    camera c = record_for(fake.ip(), camera::proto_agent);
    bool is_running = true;
    int percent = -1;
    QCOMPARE(c.sd_format_status(is_running, percent), ok);
    QCOMPARE(is_running, running);
    QCOMPARE(percent, progress);
    QCOMPARE(fake.served_paths(FakeDevice::Agent), QStringList{"GET /mmc/format"});
}

void TestCameraOps::sd_format_sendsPut()
{
    FakeCamera fake(QHostAddress("127.0.0.16"), FakeDevice::Agent, password);
    QVERIFY(fake.start());
    // Protocol unknown: the format is preceded by detection's two reads.
    camera c = record_for(fake.ip());
    QVERIFY(c.sd_format());
    QCOMPARE(fake.served_paths(FakeDevice::Agent),
             QStringList({"GET /device/info", "GET /system/network/lan", "PUT /mmc/format"}));
    // The format PUT has an empty body.
    QCOMPARE(fake.served(FakeDevice::Agent).last().body_size, 0);
}

void TestCameraOps::sd_onIsapiDevice_noRequest()
{
    FakeCamera fake(QHostAddress("127.0.0.17"), FakeDevice::Both, password);
    QVERIFY(fake.start());
    // The ISAPI protocol on a device that also runs the agent: the SD operations still refuse.
    camera c = record_for(fake.ip(), camera::proto_isapi);
    c.sd = 1;
    bool running = true;
    int progress = -1;
    QVERIFY(!c.sd_info());
    QVERIFY(!c.sd_format());
    QVERIFY(!c.sd_format_status(running, progress));
    QCOMPARE(int(c.sd), 1);
    QCOMPARE(running, true);
    QCOMPARE(progress, -1);
    // requests() counts every request the fake received, so zero shows none was sent.
    QCOMPARE(fake.device().requests(FakeDevice::Agent).size(), 0);
    QCOMPARE(fake.device().requests(FakeDevice::Isapi).size(), 0);
}

// ---- user texts ----

void TestCameraOps::strerror_status_code_data()
{
    QTest::addColumn<int>("proto");
    QTest::addColumn<int>("agent_code");
    QTest::addColumn<QString>("agent_text");
    QTest::addColumn<int>("isapi_code");
    QTest::addColumn<QString>("isapi_text");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");

    const QString timeout = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    const QString refused = curl_easy_strerror(CURLE_COULDNT_CONNECT);
    // The fixed text strerror gives for code 0, and for any protocol value other than 0, 1 or 2.
    const QString conn = "Ошибка соединениея с камерой";

    // An agent record reports the agent status only. Codes 401, 404, 500, 1 and 2 add a fixed text
    // after the status text, separated by a space, so an empty status text leaves a leading blank.
    QTest::newRow("agent 401, empty text") << 1 << 401 << "" << 0 << ""
                                           << " Not authorized" << 401;
    // Other codes give the stored text as it is.
    QTest::newRow("agent transfer error") << 1 << 7 << refused << 0 << "" << refused << 7;
    // With 200 the status text stands alone, and the ISAPI status is ignored.
    QTest::newRow("agent status text on success")
        << 1 << 200 << "Требуется перезагрузка" << 401 << "x"
        << "Требуется перезагрузка" << 200;
    QTest::newRow("agent code 0") << 1 << 0 << "" << 500 << "" << conn << 0;
    QTest::newRow("agent file unreadable") << 1 << 1 << "" << 0 << ""
                                           << " Не удалось прочитать файл" << 1;
    QTest::newRow("agent too old") << 1 << 2 << "" << 0 << ""
                                   << " Несовместимая версия AgentMirvo" << 2;
    QTest::newRow("agent 404 after a text") << 1 << 404 << "Ошибка" << 0 << ""
                                            << "Ошибка Not found" << 404;
    QTest::newRow("agent 500") << 1 << 500 << "" << 0 << ""
                               << " Device error" << 500;
    // An ISAPI record reports the ISAPI status only. 200 or 28 with an empty text give an empty
    // string.
    QTest::newRow("ISAPI 200, empty text") << 2 << 0 << "agent" << 200 << ""
                                           << "" << 200;
    QTest::newRow("ISAPI status text") << 2 << 0 << "" << 200 << "Reboot Required"
                                       << "Reboot Required" << 200;
    QTest::newRow("ISAPI 401") << 2 << 500 << "" << 401 << ""
                               << " Not authorized" << 401;
    QTest::newRow("ISAPI time-out, empty text") << 2 << 0 << "" << 28 << ""
                                                << "" << 28;
    // With the protocol unknown, the status with the higher code is reported: 401 beats both 7 and
    // 28.
    QTest::newRow("unknown: agent 7, ISAPI 401") << 0 << 7 << refused << 401 << ""
                                                 << " Not authorized" << 401;
    QTest::newRow("unknown: agent 28, ISAPI 401") << 0 << 28 << timeout << 401 << ""
                                                  << " Not authorized" << 401;
    QTest::newRow("unknown: both 0") << 0 << 0 << "" << 0 << "" << conn << 0;
    // 28 beats 7, so the agent's time-out text is given.
    QTest::newRow("unknown: higher code's text")
        << 0 << 28 << timeout << 7 << refused << timeout << 28;
    // On equal codes the ISAPI status wins.
    QTest::newRow("unknown: tie goes to ISAPI") << 0 << 7 << "agent text" << 7 << "isapi text"
                                                << "isapi text" << 7;
    // 200 beats 7, and a status text is given without any code text.
    QTest::newRow("unknown: status text alone")
        << 0 << 200 << "Ожидается перезагрузка" << 7 << refused << "Ожидается перезагрузка" << 200;
    // Another protocol value gives the fixed connection text, while status_code still reports the
    // higher code, 404 of 401 and 404.
    QTest::newRow("protocol 5") << 5 << 401 << "a" << 404 << "b" << conn << 404;
    QTest::newRow("protocol -1") << -1 << 0 << "" << 0 << "" << conn << 0;
}

void TestCameraOps::strerror_status_code()
{
    QFETCH(int, proto);
    QFETCH(int, agent_code);
    QFETCH(QString, agent_text);
    QFETCH(int, isapi_code);
    QFETCH(QString, isapi_text);
    QFETCH(QString, text);
    QFETCH(int, code);

    camera c;
    c.proto = proto;
    c.agent_status.set(agent_code, agent_text.toStdString(), "/a");
    c.isapi_status.set(isapi_code, isapi_text.toStdString(), "/b");
    QCOMPARE(q(c.strerror()), text);
    QCOMPARE(c.status_code(), code);
}

void TestCameraOps::has_agent_data()
{
    QTest::addColumn<QString>("meta");
    QTest::addColumn<int>("src");
    QTest::addColumn<bool>("agent");
    // A meta version marks the agent whatever the source.
    QTest::newRow("meta version") << "1.9.0" << camera::src_sadp << true;
    // A record from the agent's broadcast has the agent even without a meta version.
    QTest::newRow("agent broadcast") << "" << camera::src_agent << true;
    // Probe and scan records without a meta version do not.
    QTest::newRow("probe, no meta") << "" << camera::src_probe << false;
    QTest::newRow("scan, no meta") << "" << camera::src_scan << false;
}

void TestCameraOps::has_agent()
{
    QFETCH(QString, meta);
    QFETCH(int, src);
    QFETCH(bool, agent);
    camera c;
    c.soft_meta_version = meta.toStdString();
    c.src = src;
    QCOMPARE(c.has_agent(), agent);
}

void TestCameraOps::toggle_selected_flips()
{
    // A default record starts unselected, so the first toggle gives 1.
    camera c;
    c.toggle_selected();
    QCOMPARE(int(c.selected), 1);
    c.toggle_selected();
    QCOMPARE(int(c.selected), 0);
}

QTEST_GUILESS_MAIN(TestCameraOps)
#include "test_camera_ops.moc"
