// The readers of the UDP discovery replies: the multicast probe's
// "ProbeMatch" document and the device agent's broadcast reply.

#include "device/camera.h"
#include "support/agent_documents.h"
#include "support/helpers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>
#include <vector>

namespace
{

using element = std::pair<QString, QString>;

// The ten elements the reader needs, in the order a device sends them, and
// values that are easy to tell apart.
std::vector<element> full_probe_match()
{
    // Returns a new vector on each call, so a test can edit its copy through with() and without()
    // without touching the others.
    return {
        {"DeviceDescription", "DS-2CD2043G0-I &amp; IR"},
        {"DeviceSN", "DS-2CD2043G0-I20200101AAWRD12345678"},
        {"MAC", "44-19-b6-01-02-03"},
        {"IPv4Address", "127.0.0.5"},
        {"IPv4SubnetMask", "255.255.255.0"},
        {"IPv4Gateway", "127.0.0.1"},
        {"DHCP", "false"},
        {"SoftwareVersion", "V5.5.82 build 190909"},
        {"DSPVersion", "V7.3 build 200107"},
        {"Activated", "true"},
    };
}

// A probe reply with the given root and child elements; a value of
// QString() writes an empty element "<X/>".
QByteArray probe_document(const std::vector<element> &elements,
                          const QString &root = QStringLiteral("ProbeMatch"))
{
    // Uuid, Types and CommandPort go into every document, ahead of the listed elements; the
    // missing-element rows below never drop these three.
    QString doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n";
    doc += "<Uuid>5E4B2C1A-0000-4000-8000-000000000001</Uuid>\n<Types>inquiry</Types>\n";
    doc += "<CommandPort>8000</CommandPort>\n";
    for (const element &e : elements) {
        // A null QString writes a self-closing element, while an empty but non-null "" writes
        // "<X></X>"; the boolean rows test both forms.
        if (e.second.isNull())
            doc += "<" + e.first + "/>\n";
        else
            doc += "<" + e.first + ">" + e.second + "</" + e.first + ">\n";
    }
    doc += "</" + root + ">\n";
    // Values go in unescaped, so "&amp;" stays an entity in the XML and a line break stays raw
    // inside the element text.
    return doc.toUtf8();
}

// The vector is taken by value, so the caller's copy is left alone. Every element with that name
// gets the new value; a name that is not there leaves the result unchanged.
std::vector<element> with(std::vector<element> elements, const QString &name, const QString &value)
{
    for (element &e : elements)
        if (e.first == name)
            e.second = value;
    return elements;
}

// Drops every element with that name and keeps the rest in their order.
std::vector<element> without(std::vector<element> elements, const QString &name)
{
    std::vector<element> out;
    for (const element &e : elements)
        if (e.first != name)
            out.push_back(e);
    return out;
}

// A device agent's device information; `extra` goes in before the closing
// brace.
QByteArray agent_reply(const QByteArray &agent_version, const QByteArray &extra = QByteArray())
{
    // Only agent_version changes from call to call; the accepted and refused rows tell versions
    // apart through it.
    agent_doc::info i;
    i.firmware = "2.1.7";
    i.hardware = "rev B";
    i.mac = "02-00-5e-10-20-30";
    i.model = "IP-JORN 4";
    i.serial = "JRN4-000123";
    i.vendor = "Mirvo";
    i.agent_version = agent_version;
    i.soft_meta_version = "1.4.0";
    QByteArray doc = agent_doc::device_info(i);
    // chop(1) drops the final byte, taken here to be the closing '}' of the JSON object. `extra`
    // must begin with a comma to keep the JSON valid, as in the "document names another address"
    // row.
    doc.chop(1);
    return doc + extra + '}';
}

} // namespace

// QtTest runs each slot with a _data companion once per row added there. initTestCase runs once,
// and init runs before each test function.
class test_discovery_readers final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();

    void from_probe_match_full_fillsIdentity();
    void from_probe_match_boolean_data();
    void from_probe_match_boolean();
    void from_probe_match_emptyGateway_accepted();
    void from_probe_match_missingElement_data();
    void from_probe_match_missingElement();
    void from_probe_match_nestedElement_notFound();
    void from_probe_match_repeatedElement_firstWins();
    void from_probe_match_wrongRoot_data();
    void from_probe_match_wrongRoot();
    void from_probe_match_notXml_data();
    void from_probe_match_notXml();
    void from_probe_match_lineBreakInSerial_dumpsOneLine();

    void from_agent_reply_senderWins_data();
    void from_agent_reply_senderWins();
    void from_agent_reply_refused_data();
    void from_agent_reply_refused();

  private:
    // The temporary directory becomes the working directory for the whole run and is removed with
    // the test object.
    QTemporaryDir dir_;
};

void test_discovery_readers::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The relative log name removed in init() resolves against this directory, so the log stays
    // inside it.
    QVERIFY(QDir::setCurrent(dir_.path()));
}

void test_discovery_readers::init()
{
    // Each test starts without a log file, so counts such as the single "Error looking for" line
    // see only that test's output.
    QFile::remove("vantrell.log");
}

void test_discovery_readers::from_probe_match_full_fillsIdentity()
{
    camera c;
    // A password set before the read must still be there after it; the reader fills only what the
    // document carries.
    c.password = "kept";
    // constData() points into a temporary that lives until the end of the full expression, so the
    // pointer stays valid for the whole call.
    QVERIFY(c.from_probe_match(probe_document(full_probe_match()).constData()));

    // The "&amp;" entity sent in the document comes back decoded as "&".
    QCOMPARE(q(c.model), QString("DS-2CD2043G0-I & IR"));
    QCOMPARE(q(c.serial), QString("DS-2CD2043G0-I20200101AAWRD12345678"));
    // The dashes of the MAC as sent come back as colons.
    QCOMPARE(q(c.mac), QString("44:19:b6:01:02:03"));
    QCOMPARE(q(c.addr.ip), QString("127.0.0.5"));
    QCOMPARE(q(c.addr.mask), QString("255.255.255.0"));
    QCOMPARE(q(c.addr.gateway), QString("127.0.0.1"));
    QCOMPARE(int(c.addr.dhcp), 0);
    QCOMPARE(q(c.firmware_version), QString("V5.5.82 build 190909"));
    QCOMPARE(q(c.hardware_version), QString("V7.3 build 200107"));
    QCOMPARE(int(c.activated), 1);
    QCOMPARE(c.src, camera::src_probe);
    QCOMPARE(c.proto, camera::proto_unknown);
    QCOMPARE(c.flags, camera::flag_identity);
    // No vendor: the key is that of the same camera found by SADP.
    QVERIFY(c.vendor.empty());
    // With vendor empty, short_key() gives "D12345678" here, the final nine characters of the
    // serial.
    QCOMPARE(q(c.short_key()), QString("D12345678"));
    QVERIFY(c.net.empty());
    QCOMPARE(q(c.password), QString("kept"));
    QVERIFY(!read_log().contains("error"));
}

void test_discovery_readers::from_probe_match_boolean_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("true") << "true" << 1;
    QTest::newRow("1") << "1" << 1;
    // Any integer other than 0 reads as true, like "1".
    QTest::newRow("other integer") << "7" << 1;
    QTest::newRow("false") << "false" << 0;
    QTest::newRow("0") << "0" << 0;
    // Exactly "true": tinyxml2 alone would take these two as well.
    QTest::newRow("TRUE") << "TRUE" << 0;
    QTest::newRow("True") << "True" << 0;
    QTest::newRow("yes") << "yes" << 0;
    QTest::newRow("on") << "on" << 0;
    // QString() writes "<DHCP/>" and "" writes "<DHCP></DHCP>"; both read as false.
    QTest::newRow("empty element") << QString() << 0;
    QTest::newRow("empty text") << "" << 0;
}

// DHCP and Activated follow the same rule; a text that is no boolean clears
// the flag and still gives a device.
void test_discovery_readers::from_probe_match_boolean()
{
    QFETCH(QString, text);
    QFETCH(int, expected);

    const auto doc =
        probe_document(with(with(full_probe_match(), "DHCP", text), "Activated", text));
    camera c;
    QVERIFY(c.from_probe_match(doc.constData()));
    QCOMPARE(int(c.addr.dhcp), expected);
    QCOMPARE(int(c.activated), expected);
    // Text that is no boolean does not fail the read; the flags still show an identity.
    QCOMPARE(c.flags, camera::flag_identity);
}

void test_discovery_readers::from_probe_match_emptyGateway_accepted()
{
    camera c;
    QVERIFY(c.from_probe_match(
        probe_document(with(full_probe_match(), "IPv4Gateway", QString())).constData()));
    QVERIFY(c.addr.gateway.empty());
    QCOMPARE(q(c.addr.ip), QString("127.0.0.5"));
    QCOMPARE(c.src, camera::src_probe);
}

void test_discovery_readers::from_probe_match_missingElement_data()
{
    QTest::addColumn<QString>("name");
    // One row per required element, named after it, so each run drops exactly one element.
    for (const element &e : full_probe_match())
        QTest::newRow(qPrintable(e.first)) << e.first;
}

void test_discovery_readers::from_probe_match_missingElement()
{
    QFETCH(QString, name);

    camera c;
    QVERIFY(!c.from_probe_match(probe_document(without(full_probe_match(), name)).constData()));
    // A failed read leaves the flags at zero.
    QCOMPARE(c.flags, 0u);
    QVERIFY(read_log().contains("[error] Error looking for " + name + "\n"));
    // The read stops at the first missing element, so only one such line is logged.
    QCOMPARE(read_log().count("Error looking for"), 1);
}

// Only children of the root count.
void test_discovery_readers::from_probe_match_nestedElement_notFound()
{
    QByteArray doc = probe_document(without(full_probe_match(), "IPv4Gateway"));
    // The gateway goes one level down inside <Network>: it is in the document but is not a child
    // of the root.
    doc.replace("<Types>inquiry</Types>",
                "<Types>inquiry</Types><Network><IPv4Gateway>127.0.0.1</IPv4Gateway></Network>");
    camera c;
    QVERIFY(!c.from_probe_match(doc.constData()));
    QVERIFY(read_log().contains("Error looking for IPv4Gateway"));
}

void test_discovery_readers::from_probe_match_repeatedElement_firstWins()
{
    auto elements = full_probe_match();
    // The second DeviceSN comes last among the root's children, after the first one.
    elements.push_back({"DeviceSN", "SECOND0000000"});
    camera c;
    QVERIFY(c.from_probe_match(probe_document(elements).constData()));
    QCOMPARE(q(c.serial), QString("DS-2CD2043G0-I20200101AAWRD12345678"));
}

void test_discovery_readers::from_probe_match_wrongRoot_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QString>("line");

    // The probe thread hears its own multicast probe as well.
    QTest::newRow("own probe")
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><Probe><Uuid>{0F1E2D3C-4B5A-4978-"
                      "8695-A4B3C2D1E0F0}</Uuid><Types>inquiry</Types></Probe>")
        << "[error] invalid root: Probe\n";
    QTest::newRow("Probe with all elements")
        << probe_document(full_probe_match(), "Probe") << "[error] invalid root: Probe\n";
    // The root name is compared case by case, so "probematch" is refused.
    QTest::newRow("case differs") << probe_document(full_probe_match(), "probematch")
                                  << "[error] invalid root: probematch\n";
    // A declaration alone parses, but there is no root to look at.
    QTest::newRow("no root") << QByteArray("<?xml version=\"1.0\"?><!-- nothing -->") << QString();
}

void test_discovery_readers::from_probe_match_wrongRoot()
{
    QFETCH(QByteArray, doc);
    QFETCH(QString, line);

    camera c;
    QVERIFY(!c.from_probe_match(doc.constData()));
    QCOMPARE(c.flags, 0u);
    QVERIFY(c.serial.empty());
    // An empty expected line means no error line at all: a document with no root fails without
    // logging.
    if (line.isEmpty())
        QVERIFY(!read_log().contains("[error]"));
    else
        QVERIFY2(read_log().contains(line), qPrintable(read_log()));
}

void test_discovery_readers::from_probe_match_notXml_data()
{
    QTest::addColumn<QByteArray>("doc");

    QTest::newRow("agent json") << QByteArray("{\"action\":\"discovery\",\"version\":1}");
    QTest::newRow("unclosed") << QByteArray("<ProbeMatch><DeviceSN>1</DeviceSN>");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("binary") << QByteArray("\x01\x02<\xff>");
}

void test_discovery_readers::from_probe_match_notXml()
{
    QFETCH(QByteArray, doc);

    camera c;
    QVERIFY(!c.from_probe_match(doc.constData()));
    QCOMPARE(c.flags, 0u);
    // Any positive error number is accepted, so the check does not depend on which parse error the
    // input causes.
    const QRegularExpression line("\\[error\\] camera set ssdp: error [1-9][0-9]*\n");
    QVERIFY2(line.match(read_log()).hasMatch(), qPrintable(read_log()));
}

// The serial comes from any host of the network; its line break must not
// give the record's dump a line of its own.
void test_discovery_readers::from_probe_match_lineBreakInSerial_dumpsOneLine()
{
    // The serial holds a line break followed by text shaped like a log line of its own.
    const QString forged = QStringLiteral("DS-X1\n[2026-12-16 00:00:00] [error] forged line");
    camera c;
    QVERIFY(c.from_probe_match(
        probe_document(with(full_probe_match(), "DeviceSN", forged)).constData()));
    // The reader keeps the line break in the serial; only the dump escapes it.
    QCOMPARE(q(c.serial), forged);
    c.dump();
    // Splitting gives the dump's one line plus the empty text after its final newline. A second
    // log line would make three parts.
    const QStringList lines = read_log().split('\n');
    QCOMPARE(lines.size(), 2);
    // The expected text has a backslash and an "n" where the serial has its line break.
    QVERIFY2(lines[0].contains(QStringLiteral("] [info] camera: sn=DS-X1\\n[2026-12-16 00:00:00] "
                                              "[error] forged line src=")),
             qPrintable(lines[0]));
    QVERIFY(lines[1].isEmpty());
}

void test_discovery_readers::from_agent_reply_senderWins_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("plain") << "192.168.1.50" << agent_reply("v2.7.1");
    // Whatever address the document names, the datagram's source is where
    // the device answers.
    QTest::newRow("document names another address")
        << "192.168.1.50" << agent_reply("v2.7.1", ",\"ipaddr\":\"10.1.2.3\",\"ip\":\"10.1.2.3\"");
    // "2.6.20-custom" is accepted here, while "V2.6.25" in the refused rows is not.
    QTest::newRow("loopback sender") << "127.0.0.3" << agent_reply("2.6.20-custom");
}

void test_discovery_readers::from_agent_reply_senderWins()
{
    QFETCH(QString, sender);
    QFETCH(QByteArray, reply);

    camera c;
    // The sender is passed apart from the reply text, and addr.ip takes it even when the document
    // names another address.
    QVERIFY(c.from_agent_reply(sender.toUtf8().constData(), reply.constData()));
    QCOMPARE(q(c.addr.ip), sender);
    // No mask comes from an agent reply, so the field stays empty.
    QVERIFY(c.addr.mask.empty());
    QCOMPARE(c.src, camera::src_agent);
    QCOMPARE(c.proto, camera::proto_agent);
    QCOMPARE(c.flags, camera::flag_identity);
    QCOMPARE(q(c.serial), QString("JRN4-000123"));
    QCOMPARE(q(c.vendor), QString("Mirvo"));
    QCOMPARE(q(c.mac), QString("02:00:5e:10:20:30"));
    // Found by its broadcast: the agent's device counts as activated.
    QCOMPARE(int(c.activated), 1);
}

void test_discovery_readers::from_agent_reply_refused_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("line");

    // The thread's own discovery datagram is valid JSON but has no firmware_version, so the reader
    // refuses it at that key.
    QTest::newRow("own discovery datagram")
        << QByteArray("{\"action\":\"discovery\",\"version\":1}")
        << "[error] json: cannot get \"firmware_version\"\n";
    // Only the prefix of the log line is checked; the parser's message after it is not.
    QTest::newRow("not json") << QByteArray("<ProbeMatch/>") << "[error] json parse error: ";
    QTest::newRow("empty") << QByteArray("") << "[error] json parse error: ";
    // A version that is too old is refused, and the log records compatible=0.
    QTest::newRow("agent too old") << agent_reply("V2.6.25") << "compatible=0";
}

// A refused reply gives no device; the sender and the source are set all
// the same, and the record is discarded by the caller.
void test_discovery_readers::from_agent_reply_refused()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, line);

    camera c;
    QVERIFY(!c.from_agent_reply("127.0.0.2", reply.constData()));
    // Only the identity bit is checked; other flag bits are not asserted here.
    QCOMPARE(c.flags & camera::flag_identity, 0u);
    QCOMPARE(q(c.addr.ip), QString("127.0.0.2"));
    QCOMPARE(c.src, camera::src_agent);
    QVERIFY2(read_log().contains(line), qPrintable(read_log()));
}

// Runs the slots without a GUI application. The moc include is needed because Q_OBJECT is declared
// in this .cpp file.
QTEST_GUILESS_MAIN(test_discovery_readers)
#include "test_discovery_readers.moc"
