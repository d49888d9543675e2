// The ISAPI document readers and the IP-address writer, on documents as
// cameras send them and on hostile replies.

#include "device/app_settings.h"
#include "device/camera.h"
#include "support/helpers.h"
#include "support/isapi_documents.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <tinyxml2.h>

namespace
{

// A record whose identity and network texts all read "old", so a test sees
// exactly which fields a reader stored.
camera old_record()
{
    camera c;
    // Every text field, identity and network alike, starts as "old", so a row can name exactly
    // which fields a reader overwrote.
    c.model = c.serial = c.mac = c.firmware_version = c.hardware_version = c.vendor = "old";
    // The network settings start with DHCP on (1): a reader that stores a static addressing type
    // shows as a change to 0, and one that stops early leaves the 1.
    c.net = net_settings("old", "old", "old", 1);
    // addr also starts with DHCP on. The info reader clears addr.dhcp once it is past the MAC
    // address, and the addr_dhcp column tracks that.
    c.addr = net_settings("127.0.0.2", "255.0.0.0", "", 1);
    return c;
}

// Returns the document with the first <element>...</element> removed, tags included; the end tag
// is searched for only after the start tag. Example: without("<a><b>x</b></a>", "b") finds start 3
// and stop 7, removes 7 + 4 - 3 = 8 bytes and leaves "<a></a>".
QByteArray without(QByteArray doc, const QByteArray &element)
{
    const int start = doc.indexOf("<" + element + ">");
    const QByteArray end = "</" + element + ">";
    const int stop = doc.indexOf(end, start);
    // A fixture that lacked the element would hand the row an unchanged document that tests
    // nothing, so the run is stopped instead.
    if (start < 0 || stop < 0)
        qFatal("fixture has no element %s", element.constData());
    doc.remove(start, stop + end.size() - start);
    return doc;
}

// QByteArray::replace changes every occurrence, not only the first. "names are case-sensitive"
// relies on this to rename both the opening and the closing root tag.
QByteArray replaced(QByteArray doc, const QByteArray &from, const QByteArray &to)
{
    // Same guard as in without(): a pattern that no longer matches the fixture aborts the run
    // instead of yielding an untouched document.
    if (!doc.contains(from))
        qFatal("fixture lacks %s", from.constData());
    return doc.replace(from, to);
}

// The text of the element at `path` below the root of a printed document, or
// "<missing>".
QString text_at(const std::string &document, std::initializer_list<const char *> path)
{
    // A document that does not parse reads as "<unparsable>". This is kept apart from "<missing>",
    // so a row can tell a broken print from an absent element.
    tinyxml2::XMLDocument doc;
    if (doc.Parse(document.c_str()) != tinyxml2::XML_SUCCESS)
        return "<unparsable>";
    const tinyxml2::XMLElement *e = doc.RootElement();
    for (const char *name : path) {
        // Each step takes the first child of that name only. Once a step finds nothing, the null
        // is carried through the remaining names, so any missing level gives "<missing>".
        e = e ? e->FirstChildElement(name) : nullptr;
    }
    if (!e)
        return "<missing>";
    // An element that exists but has no leading text yields "", which differs from "<missing>".
    // The prepare rows use this to tell an emptied field from one the writer did not create.
    return QString::fromUtf8(e->GetText() ? e->GetText() : "");
}

// Wraps inner in depth levels of <a>: nested(2, "x") is "<a><a>x</a></a>". The hostile rows use
// depths far beyond any reply the readers are meant for.
QByteArray nested(int depth, const QByteArray &inner = QByteArray())
{
    return QByteArray("<a>").repeated(depth) + inner + QByteArray("</a>").repeated(depth);
}

} // namespace

// For each slot named X_data, QtTest fills a table of rows and then calls X once per row. Inside
// X, QFETCH reads that row's columns by name and type.
class TestCameraIsapi final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();

    void parse_info_isapi_data();
    void parse_info_isapi();

    void parse_network_isapi_data();
    void parse_network_isapi();

    void parse_error_isapi_data();
    void parse_error_isapi();

    void prepare_network_isapi_data();
    void prepare_network_isapi();
    void prepare_network_isapi_printsNormalLayout();
    void prepare_network_isapi_markupInValue_staysText();

    void hostile_data();
    void hostile();

  private:
    // Created with the test object; initTestCase makes it the working directory, and it is removed
    // with its contents when the object is destroyed.
    QTemporaryDir dir_;
};

void TestCameraIsapi::initTestCase()
{
    // Checked first, so setCurrent never points at a directory that could not be created.
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path())); // the file log writes to the working directory
    // A value nothing else uses. parse_error_isapi expects reboot_counter to be exactly 37 when a
    // reply starts the countdown, which shows the counter is taken from this setting.
    app_settings.RebootRediscoveryAfter = 37;
}

// Expected fields after reading; "old" marks a field the reader left alone.
void TestCameraIsapi::parse_info_isapi_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("identity"); // model, serial, mac, fw, hw, vendor
    QTest::addColumn<int>("addr_dhcp");
    // proto and flags are written only by a complete read (2 and 1 here). When the reader refuses,
    // they stay at the record's 0.
    QTest::addColumn<int>("proto");
    QTest::addColumn<uint>("flags");

    // full is the fixture's device document. all lists the values it serves, in the order of the
    // identity column.
    const QByteArray full = isapi_doc::device_info();
    const QStringList all = {"DS-2CD2143G2-I",
                             "DS-2CD2143G2-I20230101AAWRK12345678",
                             "c0:56:e3:11:22:33",
                             "V5.7.3",
                             "0x0",
                             "Hikvision.China"};

    QTest::newRow("complete") << full << true << all << 0 << 2 << 1u;

    isapi_doc::identity dashes;
    // A MAC written with dashes is stored with colons, and its upper case is kept:
    // "C0-56-E3-11-22-33" becomes "C0:56:E3:11:22:33".
    dashes.mac = "C0-56-E3-11-22-33";
    QStringList normalised = all;
    normalised[2] = "C0:56:E3:11:22:33";
    QTest::newRow("mac with dashes is normalised")
        << isapi_doc::device_info(dashes) << true << normalised << 0 << 2 << 1u;

    // The reader stores model, serial and MAC, clears addr.dhcp, then stores firmware, hardware
    // and, from systemContact, vendor, stopping at the first absent element. Without systemContact
    // the first five are already stored and addr.dhcp is 0, yet the result is false and proto and
    // flags stay 0.
    QTest::newRow("no systemContact keeps the rest, protocol stays")
        << without(full, "systemContact") << false
        << QStringList{all[0], all[1], all[2], all[3], all[4], "old"} << 0 << 0 << 0u;
    // Without macAddress only model and serial are stored before the stop, so addr.dhcp keeps the
    // record's 1.
    QTest::newRow("no macAddress stops before the DHCP flag")
        << without(full, "macAddress") << false
        << QStringList{all[0], all[1], "old", "old", "old", "old"} << 1 << 0 << 0u;
    // model is the first element read, so without it the whole record stays as it was.
    QTest::newRow("no model stores nothing")
        << without(full, "model") << false << QStringList{"old", "old", "old", "old", "old", "old"}
        << 1 << 0 << 0u;

    // An element with no text counts as present and reads as empty, and so does one whose first
    // content is a child element, as firmwareVersion here. The read succeeds.
    QTest::newRow("elements without text read as empty")
        << QByteArray("<DeviceInfo><model/><serialNumber></serialNumber><macAddress/>"
                      "<firmwareVersion><b>V1</b></firmwareVersion><hardwareVersion/>"
                      "<systemContact/></DeviceInfo>")
        << true << QStringList{"", "", "", "", "", ""} << 0 << 2 << 1u;

    // Entities are decoded, and leading and trailing blanks are not trimmed: " A&amp;B " is stored
    // as " A&B ".
    QTest::newRow("entities decoded, blanks kept")
        << QByteArray("<DeviceInfo><model> A&amp;B </model><serialNumber>S&lt;1&gt;</serialNumber>"
                      "<macAddress>m</macAddress><firmwareVersion>f</firmwareVersion>"
                      "<hardwareVersion>h</hardwareVersion><systemContact>c</systemContact>"
                      "</DeviceInfo>")
        << true << QStringList{" A&B ", "S<1>", "m", "f", "h", "c"} << 0 << 2 << 1u;

    // Only direct children of the root are looked at, so a model one level lower counts as absent.
    QTest::newRow("child one level too deep is missing")
        << QByteArray("<DeviceInfo><x><model>M</model></x></DeviceInfo>") << false
        << QStringList{"old", "old", "old", "old", "old", "old"} << 1 << 0 << 0u;

    // Both root tags are renamed. The root name is compared exactly, so "deviceinfo" is refused
    // before any field is read.
    QTest::newRow("names are case-sensitive")
        << replaced(full, "DeviceInfo", "deviceinfo") << false
        << QStringList{"old", "old", "old", "old", "old", "old"} << 1 << 0 << 0u;

    // A well-formed document with another root is refused as a whole.
    QTest::newRow("other root") << isapi_doc::interfaces() << false
                                << QStringList{"old", "old", "old", "old", "old", "old"} << 1 << 0
                                << 0u;
}

void TestCameraIsapi::parse_info_isapi()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QStringList, identity);
    QFETCH(int, addr_dhcp);
    QFETCH(int, proto);
    QFETCH(uint, flags);

    camera c = old_record();
    // constData() hands the reader a NUL-terminated string, the form in which it is called here.
    QCOMPARE(c.parse_info_isapi(body.constData()), ok);
    const QStringList got = {
        q(c.model), q(c.serial), q(c.mac), q(c.firmware_version), q(c.hardware_version),
        q(c.vendor)};
    QCOMPARE(got, identity);
    QCOMPARE(int(c.addr.dhcp), addr_dhcp);
    QCOMPARE(c.proto, proto);
    QCOMPARE(c.flags, flags);
    // The identity reader never touches net; its only network-related write is addr.dhcp.
    QCOMPARE(q(c.net.ip), QString("old"));
}

void TestCameraIsapi::parse_network_isapi_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("net"); // ip, mask, gateway, dhcp
    QTest::addColumn<uint>("flags");

    // a is reused and edited below, so each row builds its document from the addressing value
    // current at that point.
    isapi_doc::address a;
    const QByteArray full = isapi_doc::interfaces(a);
    // Success sets flags to 2 and takes the values of the first interface's IPAddress block only.
    QTest::newRow("static, first interface only")
        << full << true << QStringList{"192.0.2.64", "255.255.255.0", "192.0.2.1", "0"} << 2u;

    // Only the exact lower-case text "dynamic" turns DHCP on. "Dynamic" and "DHCP" below are still
    // read, as static, and the read succeeds.
    a.addressing = "dynamic";
    QTest::newRow("dynamic is DHCP")
        << isapi_doc::interfaces(a) << true
        << QStringList{"192.0.2.64", "255.255.255.0", "192.0.2.1", "1"} << 2u;
    a.addressing = "Dynamic";
    QTest::newRow("Dynamic is not DHCP")
        << isapi_doc::interfaces(a) << true
        << QStringList{"192.0.2.64", "255.255.255.0", "192.0.2.1", "0"} << 2u;
    a.addressing = "DHCP";
    QTest::newRow("DHCP is not DHCP")
        << isapi_doc::interfaces(a) << true
        << QStringList{"192.0.2.64", "255.255.255.0", "192.0.2.1", "0"} << 2u;

    // The first interface's own ipAddress; the gateway's and the DNS ones
    // come later in the document.
    const QByteArray first_ip = "<ipAddress>192.0.2.64</ipAddress>\n";
    // The reader takes ipAddress, subnetMask, addressingType and then the gateway's ipAddress,
    // storing each one as it goes and stopping at the first absent one. With no ipAddress nothing
    // is stored, and net.dhcp keeps the record's 1.
    QTest::newRow("no ipAddress") << replaced(full, first_ip, "") << false
                                  << QStringList{"old", "old", "old", "1"} << 0u;
    QTest::newRow("no subnetMask") << replaced(full, "<subnetMask>255.255.255.0</subnetMask>\n", "")
                                   << false << QStringList{"192.0.2.64", "old", "old", "1"} << 0u;
    // Without addressingType, ip and mask are stored but the DHCP value is never reached, so it
    // stays 1.
    QTest::newRow("no addressingType")
        << replaced(full, "<addressingType>static</addressingType>\n", "") << false
        << QStringList{"192.0.2.64", "255.255.255.0", "old", "1"} << 0u;
    // Without DefaultGateway the addressing type has already been stored as static (0); only the
    // gateway stays "old". The result is false and flags stay 0.
    QTest::newRow("no DefaultGateway")
        << replaced(full,
                    "<DefaultGateway>\n<ipAddress>192.0.2.1</ipAddress>\n"
                    "<ipv6Address>::</ipv6Address>\n</DefaultGateway>\n",
                    "")
        << false << QStringList{"192.0.2.64", "255.255.255.0", "old", "0"} << 0u;
    // This pattern matches the gateway's address only, since the interface's own address is
    // 192.0.2.64. The outcome equals that of a missing DefaultGateway.
    QTest::newRow("DefaultGateway without ipAddress")
        << replaced(full, "<ipAddress>192.0.2.1</ipAddress>\n", "") << false
        << QStringList{"192.0.2.64", "255.255.255.0", "old", "0"} << 0u;

    // The root matches but holds no NetworkInterface, so nothing is stored.
    QTest::newRow("no NetworkInterface")
        << QByteArray("<NetworkInterfaceList><Other/></NetworkInterfaceList>") << false
        << QStringList{"old", "old", "old", "1"} << 0u;
    QTest::newRow("no IPAddress")
        << QByteArray("<NetworkInterfaceList><NetworkInterface><id>1</id></NetworkInterface>"
                      "</NetworkInterfaceList>")
        << false << QStringList{"old", "old", "old", "1"} << 0u;
    // The single-interface IPAddress document has a different root from NetworkInterfaceList and
    // is refused.
    QTest::newRow("IPAddress document alone is the wrong root")
        << isapi_doc::ip_address() << false << QStringList{"old", "old", "old", "1"} << 0u;
    // The empty elements are present, so the read succeeds. An empty addressingType is not
    // "dynamic" and gives DHCP 0.
    QTest::newRow("empty elements read as empty")
        << QByteArray("<NetworkInterfaceList><NetworkInterface><IPAddress><ipAddress/>"
                      "<subnetMask/><addressingType/><DefaultGateway><ipAddress/>"
                      "</DefaultGateway></IPAddress></NetworkInterface></NetworkInterfaceList>")
        << true << QStringList{"", "", "", "0"} << 2u;
}

void TestCameraIsapi::parse_network_isapi()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QStringList, net);
    QFETCH(uint, flags);

    camera c = old_record();
    QCOMPARE(c.parse_network_isapi(body.constData()), ok);
    QCOMPARE(
        (QStringList{q(c.net.ip), q(c.net.mask), q(c.net.gateway), QString::number(c.net.dhcp)}),
        net);
    QCOMPARE(c.flags, flags);
    // The network reader leaves identity alone, just as the identity reader leaves net alone.
    QCOMPARE(q(c.serial), QString("old"));
}

void TestCameraIsapi::parse_error_isapi_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    // countdown is true when the reply must mark the record rebooted and start reboot_counter from
    // RebootRediscoveryAfter.
    QTest::addColumn<bool>("countdown");

    using isapi_doc::response_status;
    // autoReboot with no statusString gets a fixed text and starts the countdown. A statusString,
    // when one is given, replaces the fixed text.
    QTest::newRow("autoReboot without statusString")
        << response_status(1, "", "autoReboot") << QString("Ожидается перезагрузка") << true;
    QTest::newRow("autoReboot with statusString")
        << response_status(1, "Reboot soon", "autoReboot") << QString("Reboot soon") << true;
    // rebootRequired gets a fixed text of its own but no countdown.
    QTest::newRow("rebootRequired without statusString")
        << response_status(7, "", "rebootRequired") << QString("Требуется перезагрузка") << false;
    QTest::newRow("rebootRequired with statusString")
        << response_status(7, "Reboot Required", "rebootRequired") << QString("Reboot Required")
        << false;
    // A statusString that is present but empty suppresses the fixed text, so the result is empty.
    // The fixture helper leaves empty elements out (see "neither element"), which is why this XML
    // is written by hand.
    QTest::newRow("rebootRequired with empty statusString")
        << QByteArray("<ResponseStatus><statusString/><subStatusCode>rebootRequired</subStatusCode>"
                      "</ResponseStatus>")
        << QString() << false;
    QTest::newRow("ok with OK") << response_status(1, "OK", "ok") << QString("OK") << false;
    QTest::newRow("neither element") << response_status(1, "", "") << QString() << false;
    QTest::newRow("statusString alone")
        << response_status(4, "Invalid Operation", "") << QString("Invalid Operation") << false;
    // The sub-status is compared case-sensitively: "AutoReboot" neither starts the countdown nor
    // gets a text.
    QTest::newRow("sub-status compared exactly")
        << response_status(1, "", "AutoReboot") << QString() << false;
    QTest::newRow("empty subStatusCode")
        << QByteArray("<ResponseStatus><subStatusCode/></ResponseStatus>") << QString() << false;
    // The same elements under another root are ignored.
    QTest::newRow("other root") << QByteArray(
                                       "<Status><subStatusCode>autoReboot</subStatusCode></Status>")
                                << QString() << false;
    // A reply that yields no text still replaces the stale text with an empty one.
    QTest::newRow("not XML") << QByteArray("{\"status\":\"ok\"}") << QString() << false;
    QTest::newRow("empty body") << QByteArray() << QString() << false;
    // The explicit length keeps the bytes after the embedded NUL, both in the QByteArray and in
    // toStdString(). The trailing "<x>" must not turn the reply into a parse failure, so "A" is
    // still read.
    QTest::newRow("NUL inside the body")
        << QByteArray("<ResponseStatus><statusString>A</statusString></ResponseStatus>\0<x>", 68)
        << QString("A") << false;
}

void TestCameraIsapi::parse_error_isapi()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(bool, countdown);

    camera c;
    // The status starts with code 200, a stale text and a path. The reader replaces only the text;
    // the code and the path are checked as kept.
    c.isapi_status.set(200, "stale text", "/System/reboot");
    // The agent status is a separate slot and must come out unchanged.
    c.agent_status.set(200, "agent text", "/system/reboot");
    c.parse_error_isapi(body.toStdString());
    QCOMPARE(q(c.isapi_status.text), text);
    QCOMPARE(c.isapi_status.code, 200);
    QCOMPARE(q(c.isapi_status.path), QString("/System/reboot"));
    QCOMPARE(q(c.agent_status.text), QString("agent text"));
    QCOMPARE(int(c.rebooted), countdown ? 1 : 0);
    // 37 comes from initTestCase. Without a countdown the counter keeps its default 0.
    QCOMPARE(c.reboot_counter, countdown ? 37 : 0);
}

void TestCameraIsapi::prepare_network_isapi_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("dhcp");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("after"); // ip, mask, gateway, addressing; "" = unchanged doc

    // The device's single-interface IPAddress document. It also carries PrimaryDNS, an IPv6 part
    // and a namespace, which the test checks are kept.
    const QByteArray full = isapi_doc::ip_address();
    const QStringList sent_static = {"127.0.0.9", "255.0.0.0", "127.0.0.1", "static"};
    const QStringList sent_dynamic = {"127.0.0.9", "255.0.0.0", "127.0.0.1", "dynamic"};

    QTest::newRow("static") << full << 0 << true << sent_static;
    QTest::newRow("dhcp on") << full << 1 << true << sent_dynamic;
    // The writer fills in the fields before it checks the root, so a document under another root
    // comes back edited, yet the call returns false.
    QTest::newRow("other root is edited yet refused")
        << isapi_doc::ip_address(isapi_doc::address(), "IPAddr") << 0 << false << sent_static;
    // An absent subnetMask is not created: it reads "<missing>", while the other three fields are
    // still written.
    QTest::newRow("no subnetMask: the rest is edited, refused")
        << replaced(full, "<subnetMask>255.255.255.0</subnetMask>\n", "") << 0 << false
        << QStringList{"127.0.0.9", "<missing>", "127.0.0.1", "static"};
    QTest::newRow("no gateway address: refused")
        << replaced(full, "<ipAddress>192.0.2.1</ipAddress>\n", "") << 1 << false
        << QStringList{"127.0.0.9", "255.0.0.0", "<missing>", "dynamic"};
    // With dhcp 1 the rest is written, but no addressingType element is added, and the call fails.
    QTest::newRow("no addressingType: none is created")
        << replaced(full, "<addressingType>static</addressingType>\n", "") << 1 << false
        << QStringList{"127.0.0.9", "255.0.0.0", "127.0.0.1", "<missing>"};
    // Empty elements count as present and receive the new texts.
    QTest::newRow("empty elements get their text")
        << QByteArray("<IPAddress><ipAddress/><subnetMask></subnetMask><DefaultGateway><ipAddress/>"
                      "</DefaultGateway><addressingType/></IPAddress>")
        << 0 << true << sent_static;
}

void TestCameraIsapi::prepare_network_isapi()
{
    QFETCH(QByteArray, document);
    QFETCH(int, dhcp);
    QFETCH(bool, ok);
    QFETCH(QStringList, after);

    // The writer edits the string in place, and the checks read it back from doc.
    std::string doc = document.toStdString();
    // dhcp 0 must give "static" and 1 must give "dynamic".
    const net_settings sent("127.0.0.9", "255.0.0.0", "127.0.0.1", std::uint8_t(dhcp));
    QCOMPARE(camera::prepare_network_isapi(doc, sent), ok);
    const QStringList got = {text_at(doc, {"ipAddress"}), text_at(doc, {"subnetMask"}),
                             text_at(doc, {"DefaultGateway", "ipAddress"}),
                             text_at(doc, {"addressingType"})};
    QCOMPARE(got, after);
    // Everything else of the device's document is kept.
    if (document.contains("PrimaryDNS")) {
        // Only documents built from the full fixture carry PrimaryDNS, so the hand-written rows
        // skip these checks. The DNS address, the gateway's IPv6 text and a deeply nested IPv6
        // field must survive the reprint.
        QCOMPARE(text_at(doc, {"PrimaryDNS", "ipAddress"}), QString("192.0.2.53"));
        QCOMPARE(text_at(doc, {"DefaultGateway", "ipv6Address"}), QString("::"));
        QCOMPARE(text_at(doc, {"Ipv6Mode", "ipv6AddressList", "v6Address", "type"}),
                 QString("manual"));
        // The root's namespace attribute survives too; only its prefix is checked.
        QVERIFY(doc.find("xmlns=\"http:") != std::string::npos);
    }
}

void TestCameraIsapi::prepare_network_isapi_printsNormalLayout()
{
    // The input has no whitespace between elements, so the layout of the result comes from the
    // writer alone.
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<IPAddress version=\"2.0\"><ipVersion>dual</ipVersion>"
                      "<addressingType>dynamic</addressingType><ipAddress>a</ipAddress>"
                      "<subnetMask>b</subnetMask><DefaultGateway><ipAddress>c</ipAddress>"
                      "</DefaultGateway></IPAddress>";
    // The values are plain texts and are not checked as addresses, so "10.1" is accepted. dhcp 0
    // turns the input's "dynamic" into "static".
    QVERIFY(camera::prepare_network_isapi(doc, net_settings("10.1", "10.2", "10.3", 0)));
    // The declaration and the root's attribute are kept. Each element goes on its own line,
    // indented four spaces per level, and the text ends with a newline.
    QCOMPARE(q(doc), QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<IPAddress version=\"2.0\">\n"
                             "    <ipVersion>dual</ipVersion>\n"
                             "    <addressingType>static</addressingType>\n"
                             "    <ipAddress>10.1</ipAddress>\n"
                             "    <subnetMask>10.2</subnetMask>\n"
                             "    <DefaultGateway>\n"
                             "        <ipAddress>10.3</ipAddress>\n"
                             "    </DefaultGateway>\n"
                             "</IPAddress>\n"));
}

// The new values are texts: markup in them is escaped, never becomes elements.
void TestCameraIsapi::prepare_network_isapi_markupInValue_staysText()
{
    std::string doc = isapi_doc::ip_address().toStdString();
    // A value with a closing tag, an opening tag and an entity. Pasted in raw, it would give the
    // document a second ipAddress element.
    const std::string hostile = "1</ipAddress><ipAddress>2&amp;";
    QVERIFY(camera::prepare_network_isapi(doc, net_settings(hostile, "m", "g", 0)));
    // The literal "&amp;" reads back as itself, so the writer escapes the ampersand as well as the
    // angle brackets.
    QCOMPARE(text_at(doc, {"ipAddress"}), q(hostile));
    tinyxml2::XMLDocument parsed;
    QCOMPARE(parsed.Parse(doc.c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement *first = parsed.RootElement()->FirstChildElement("ipAddress");
    QVERIFY(first);
    // Exactly one ipAddress child remains under the root.
    QVERIFY(!first->NextSiblingElement("ipAddress"));
}

// Replies no camera should send. Each reader refuses or reads them as its
// rules say; none may crash (run under AddressSanitizer too).
void TestCameraIsapi::hostile_data()
{
    // Each row feeds one body to all four functions under test.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("info_ok");
    QTest::addColumn<bool>("network_ok");
    QTest::addColumn<bool>("prepare_ok");
    QTest::addColumn<bool>("prepare_keeps"); // the writer leaves the document as it was
    QTest::addColumn<QString>("status_text");

    // These bodies do not parse. Every reader refuses, the status text is empty, and the writer
    // returns before it touches the string.
    QTest::newRow("empty") << QByteArray() << false << false << false << true << QString();
    QTest::newRow("blanks") << QByteArray(" \r\n\t ") << false << false << false << true
                            << QString();
    QTest::newRow("declaration only")
        << QByteArray("<?xml version=\"1.0\"?>") << false << false << false << true << QString();
    QTest::newRow("comment only: no root element")
        << QByteArray("<!-- nothing -->") << false << false << false << true << QString();
    QTest::newRow("text only") << QByteArray("hello") << false << false << false << true
                               << QString();
    QTest::newRow("unclosed") << QByteArray("<DeviceInfo><model>x") << false << false << false
                              << true << QString();
    // A well-formed but empty root: everything refuses, yet prepare_keeps is false. The writer
    // reprints any document it could parse, even one it then refuses.
    QTest::newRow("<DeviceInfo/>")
        << QByteArray("<DeviceInfo/>") << false << false << false << false << QString();
    QTest::newRow("<IPAddress/>") << QByteArray("<IPAddress/>") << false << false << false << false
                                  << QString();
    QTest::newRow("<ResponseStatus/>")
        << QByteArray("<ResponseStatus/>") << false << false << false << false << QString();
    QTest::newRow("<NetworkInterfaceList/>")
        << QByteArray("<NetworkInterfaceList/>") << false << false << false << false << QString();
    // DefaultGateway has no ipAddress, so the network reader stops there. The writer refuses
    // because the root is not IPAddress.
    QTest::newRow("interface without text at every level")
        << QByteArray("<NetworkInterfaceList><NetworkInterface><IPAddress><ipAddress/><subnetMask/>"
                      "<addressingType/><DefaultGateway/></IPAddress></NetworkInterface>"
                      "</NetworkInterfaceList>")
        << false << false << false << false << QString();
    // The status reader finds both elements empty, so its text is empty and no countdown starts.
    QTest::newRow("every element empty")
        << QByteArray("<ResponseStatus><statusString/><subStatusCode/></ResponseStatus>") << false
        << false << false << false << QString();
    // This depth does not parse. Nothing is read, and the writer leaves the string unchanged.
    QTest::newRow("nested 100000 deep")
        << nested(100000) << false << false << false << true << QString();
    // 5000 levels inside a valid root still fail to parse as a whole, as prepare_keeps true shows,
    // so the DeviceInfo root is never reached.
    QTest::newRow("DeviceInfo around deep nesting")
        << QByteArray("<DeviceInfo>" + nested(5000) + "</DeviceInfo>") << false << false << false
        << true << QString();
    QTest::newRow("unclosed nesting 100000 deep")
        << QByteArray("<a>").repeated(100000) << false << false << false << true << QString();

    // 10 * 1024 * 1024 bytes of '<', which can never be well-formed.
    QTest::newRow("10 MB of garbage")
        << QByteArray(10 * 1024 * 1024, '<') << false << false << false << true << QString();
    // The status reader takes the whole statusString as its text. The other two readers refuse the
    // root, and the writer refuses it too, but after reprinting.
    QByteArray big_status = isapi_doc::response_status(1, QByteArray(10 * 1024 * 1024, 'x'), "ok");
    QTest::newRow("10 MB statusString")
        << big_status << false << false << false << false << QString(10 * 1024 * 1024, 'x');
    // 500000 copies of the 20-byte "<bitMask>0</bitMask>" make 10 000 000 bytes of siblings ahead
    // of the four fields.
    QByteArray many = "<IPAddress>" + QByteArray("<bitMask>0</bitMask>").repeated(500000) +
                      "<ipAddress/><subnetMask/><DefaultGateway><ipAddress/></DefaultGateway>"
                      "<addressingType/></IPAddress>";
    // The writer finds the fields after all those siblings and fills the empty ones, so it
    // succeeds and the document changes. Both readers refuse the IPAddress root.
    QTest::newRow("10 MB of elements") << many << false << false << true << false << QString();
}

void TestCameraIsapi::hostile()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, info_ok);
    QFETCH(bool, network_ok);
    QFETCH(bool, prepare_ok);
    QFETCH(bool, prepare_keeps);
    QFETCH(QString, status_text);

    // One record goes through every reader, so anything a reader wrote would show in the checks
    // below.
    camera c = old_record();
    QCOMPARE(c.parse_info_isapi(body.constData()), info_ok);
    QCOMPARE(c.parse_network_isapi(body.constData()), network_ok);
    // No row is accepted by either reader, so flags and proto keep the record's defaults.
    QCOMPARE(c.flags, 0u);
    QCOMPARE(c.proto, 0);
    c.parse_error_isapi(body.toStdString());
    QCOMPARE(q(c.isapi_status.text), status_text);
    // No row carries autoReboot, so the record is never marked rebooted.
    QCOMPARE(int(c.rebooted), 0);

    std::string doc = body.toStdString();
    QCOMPARE(camera::prepare_network_isapi(doc, net_settings("1.2.3.4", "255.0.0.0", "", 0)),
             prepare_ok);
    // Compares the written string with the original bytes; any document that parses comes back
    // reprinted.
    QCOMPARE(doc == body.toStdString(), prepare_keeps);

    // A null body is refused like an empty one.
    camera n;
    QVERIFY(!n.parse_info_isapi(nullptr));
    QVERIFY(!n.parse_network_isapi(nullptr));
}

// Creates a QCoreApplication and runs every private slot of the object in the order it is
// declared.
QTEST_GUILESS_MAIN(TestCameraIsapi)
#include "test_camera_isapi.moc"
