// The device list fed by its three discovery methods at once, end to end: the
// agent broadcast and the multicast probe threads on real sockets against
// simulated devices, and SADP through the stand-in library. Runs inside a
// private network namespace: the threads bind the fixed discovery ports and
// send to the broadcast address and the multicast group, which there loop
// back on lo only. Also the password change that reads a device again, against
// a fake agent on its fixed port.

#include "device/app_settings.h"
#include "device/camera.h"
#include "device/jorn_model.h"
#include "support/fake_device.h"
#include "support/helpers.h"
#include "support/thread_watch.h"
#include "support/udp_responder.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace
{

using method = udp_responder::method;

const std::string standin_file = SADP_STANDIN;

const QHostAddress agent_host(QStringLiteral("127.0.0.2"));
const QHostAddress probe_host(QStringLiteral("127.0.0.3"));
const QHostAddress http_host(QStringLiteral("127.0.0.5"));

udp_device agent_device(const QString &serial, const QString &ip)
{
    udp_device d;
    d.serial = serial;
    d.model = QStringLiteral("JRN-400");
    d.mac = QStringLiteral("02-00-00-00-00-02");
    d.ip = ip;
    d.vendor = QStringLiteral("Mirvo");
    return d;
}

// The camera both the probe and SADP report: the probe with its full serial,
// SADP with a shorter form that ends in the same 9 characters.
udp_device probe_camera()
{
    udp_device d;
    d.serial = QStringLiteral("DS-2CD2043G0-I20200101AAWRD12345678");
    d.ip = probe_host.toString();
    d.firmware = QStringLiteral("V5.5.82");
    return d;
}

const QByteArray sadp_camera_line = "device found serial=DS2CD2043G0I-AAWRD12345678 "
                                    "model=DS-2CD2043G0-I ip=127.0.0.3 sw=V5.5.82 "
                                    "mac=44-19-b6-01-02-03\n";
const QByteArray sadp_only_line = "device found serial=DS-2CD2347-0000987654321 model=DS-2CD2347 "
                                  "ip=127.0.0.4 mac=44-19-b6-09-09-09 activated=1\n";

QStringList row_keys(const JornModel &m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.data(m.index(r, 1)).toString();
    return out;
}

} // namespace

class test_jorn_model_discovery final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();

    void allThreeMethods_mergedByShortKey_goneRemoved();
    void start_runningThreads_refuseSecondStart();
    void rescan_sendsProbesAtOnce_andRefills();
    void agentReplies_addedInArrivalOrder_onModelThread();
    void set_password_readsDeviceAgainWithIt();

  private:
    void write_script(const QByteArray &text);

    QTemporaryDir dir_;
};

void test_jorn_model_discovery::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    // Refuse to broadcast anywhere but in the private namespace.
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        QVERIFY2(i.flags() & QNetworkInterface::IsLoopBack,
                 qPrintable("not in a private network namespace: " + i.name()));
    qputenv("SADP_STANDIN_SCRIPT", QFile::encodeName(dir_.filePath("standin.txt")));
    qputenv("VANTRELL_SADP_LIBRARY", QByteArray::fromStdString(standin_file));
}

void test_jorn_model_discovery::init()
{
    QFile::remove(dir_.filePath("vantrell.log"));
    write_script("");
    app_settings.Interval = 30;
    app_settings.UseMonitoring = 0;
    app_settings.AgentMirvoDiscoveryAddress = QStringLiteral("255.255.255.255");
    app_settings.detectTimeout = 1000;
}

void test_jorn_model_discovery::write_script(const QByteArray &text)
{
    QFile f(dir_.filePath("standin.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

void test_jorn_model_discovery::allThreeMethods_mergedByShortKey_goneRemoved()
{
    udp_responder agent(method::agent, agent_host);
    agent.reply_with({agent_info_document(agent_device("JRN4-000001", agent_host.toString()))});
    QVERIFY2(agent.start(), qPrintable(agent.error()));
    udp_responder probe(method::probe, probe_host);
    probe.reply_with({probe_match_document(probe_camera())});
    QVERIFY2(probe.start(), qPrintable(probe.error()));
    write_script(sadp_camera_line + sadp_only_line);

    auto model = std::make_unique<JornModel>();
    JornModel &m = *model;
    thread_watch watch(m);
    // Every report refreshes its device's row: count them by key.
    QMap<QString, int> reports;
    QObject::connect(
        &m, &QAbstractItemModel::dataChanged, &m,
        [&](const QModelIndex &from) { ++reports[m.data(from, Qt::UserRole).toString()]; },
        Qt::DirectConnection);
    QSignalSpy news(&m, &JornModel::cameraNew);
    QVERIFY(m.start_discovery(0));
    QVERIFY(m.start_discovery(1));
    QVERIFY(m.start_discovery(2));

    // One row per device: the camera of the probe and of SADP is one.
    QTRY_COMPARE_WITH_TIMEOUT(row_keys(m), (QStringList{"987654321", "D12345678", "JRN4-000001"}),
                              10000);
    QTRY_COMPARE(reports.value("D12345678"), 2);
    QCOMPARE(reports.value("987654321"), 1);
    QCOMPARE(reports.value("JRN4-000001"), 1);
    QCOMPARE(news.count(), 3);
    QList<int> sources;
    for (const QList<QVariant> &n : news)
        sources << n[2].toInt();
    std::sort(sources.begin(), sources.end());
    // The merged camera came first from SADP or from the probe.
    QVERIFY2(
        sources == (QList<int>{1, 1, 3}) || sources == (QList<int>{1, 2, 3}),
        qPrintable(QString("sources %1 %2 %3").arg(sources[0]).arg(sources[1]).arg(sources[2])));

    const camera *merged = m.find_camera("D12345678");
    QVERIFY(merged);
    // The longer serial wins whichever report came first.
    QCOMPARE(q(merged->serial), QString("DS-2CD2043G0-I20200101AAWRD12345678"));
    QCOMPARE(q(merged->addr.ip), probe_host.toString());
    QCOMPARE(q(merged->mac), QString("44:19:b6:01:02:03"));
    QCOMPARE(q(merged->firmware_version), QString("V5.5.82"));

    const camera *agent_cam = m.find_camera("JRN4-000001");
    QVERIFY(agent_cam);
    QCOMPARE(agent_cam->src, int(camera::src_agent));
    QCOMPARE(m.data(m.index(m.row_of("JRN4-000001"), 2)).toString(), agent_host.toString());
    QCOMPARE(m.data(m.index(m.row_of("JRN4-000001"), 9)).toString(), QString("Да"));

    const camera *sadp_only = m.find_camera("987654321");
    QVERIFY(sadp_only);
    QCOMPARE(sadp_only->src, int(camera::src_sadp));
    QCOMPARE(q(sadp_only->vendor), QString("HikVision"));
    QCOMPARE(int(sadp_only->activated), 0);

    // SADP reports the second camera gone on its next inquiry.
    write_script(sadp_camera_line + "device gone serial=DS-2CD2347-0000987654321\n");
    news.clear();
    QVERIFY(m.sadp()->rescan());
    QTRY_COMPARE(row_keys(m), (QStringList{"D12345678", "JRN4-000001"}));
    QVERIFY(!m.find_camera("987654321"));
    QCOMPARE(news.count(), 1);
    QCOMPARE(news[0][0].toInt(), 2);
    QCOMPARE(watch.foreign.load(), 0);
    QVERIFY(watch.seen > 0);

    // Destruction: the agent thread, then the probe thread, then SADP.
    model.reset();
    const QString text = read_log();
    const int agent_exit = text.indexOf("iagent thread exit");
    const int probe_exit = text.indexOf("issdp thread exit");
    const int sadp_stop = text.lastIndexOf("SADP stop [");
    QVERIFY(agent_exit >= 0);
    QVERIFY(agent_exit < probe_exit);
    QVERIFY(probe_exit < sadp_stop);
}

void test_jorn_model_discovery::start_runningThreads_refuseSecondStart()
{
    JornModel m;
    QVERIFY(m.start_discovery(0));
    QVERIFY(!m.start_discovery(0));
    QVERIFY(m.start_discovery(2));
    QVERIFY(!m.start_discovery(2));
    QVERIFY(!m.start_discovery(3));
}

void test_jorn_model_discovery::rescan_sendsProbesAtOnce_andRefills()
{
    udp_responder agent(method::agent, agent_host);
    agent.reply_with({agent_info_document(agent_device("JRN4-000001", agent_host.toString()))});
    QVERIFY2(agent.start(), qPrintable(agent.error()));
    udp_responder probe(method::probe, probe_host);
    probe.reply_with({probe_match_document(probe_camera())});
    QVERIFY2(probe.start(), qPrintable(probe.error()));

    JornModel m;
    QVERIFY(m.start_discovery(0));
    QVERIFY(m.start_discovery(2));
    QTRY_COMPARE(m.rowCount(), 2);
    QCOMPARE(agent.count(), 1);
    QCOMPARE(probe.count(), 1);

    QSignalSpy news(&m, &JornModel::cameraNew);
    m.rescan();
    QCOMPARE(m.rowCount(), 0);
    // With 30 s between probes only the rescan explains a second one now.
    QTRY_COMPARE_WITH_TIMEOUT(agent.count(), 2, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(probe.count(), 2, 3000);
    QTRY_COMPARE(row_keys(m), (QStringList{"D12345678", "JRN4-000001"}));
    QCOMPARE(news.count(), 3); // the reset's, then both devices anew
    QCOMPARE(news[0][0].toInt(), 0);
}

void test_jorn_model_discovery::agentReplies_addedInArrivalOrder_onModelThread()
{
    // One device host answers each broadcast with three documents, in an
    // order unlike that of their keys, and one that the reader refuses.
    udp_responder agent(method::agent, agent_host);
    const QString ip = agent_host.toString();
    agent.reply_with({agent_info_document(agent_device("JRN-C", ip)),
                      QByteArray("{\"serial\":\"incomplete\"}"),
                      agent_info_document(agent_device("JRN-A", ip)),
                      agent_info_document(agent_device("JRN-B", ip))});
    QVERIFY2(agent.start(), qPrintable(agent.error()));

    JornModel m;
    thread_watch watch(m);
    QSignalSpy news(&m, &JornModel::cameraNew);
    QVERIFY(m.start_discovery(2));
    QTRY_COMPARE(news.count(), 3);
    QStringList order;
    for (const QList<QVariant> &n : news)
        order << n[1].toString().section(' ', 2, 2);
    QCOMPARE(order, (QStringList{"JRN-C", "JRN-A", "JRN-B"}));
    QCOMPARE(row_keys(m), (QStringList{"JRN-A", "JRN-B", "JRN-C"}));
    QCOMPARE(watch.foreign.load(), 0);
    QVERIFY(read_log().contains("agent_callback [127.0.0.2] {\"serial\":\"incomplete\"}"));
}

void test_jorn_model_discovery::set_password_readsDeviceAgainWithIt()
{
    FakeDevice dev(http_host, FakeDevice::Agent, "Right-1");
    dev.set_document(FakeDevice::Agent, "/device/info",
                     agent_info_document(agent_device("JRN4-000005", http_host.toString())));
    dev.set_document(FakeDevice::Agent, "/system/network/lan",
                     "{\"ipaddr\":\"127.0.0.5\",\"netmask\":\"255.0.0.0\","
                     "\"gateway\":\"127.0.0.1\",\"dhcp_enabled\":false}");
    QVERIFY2(dev.start(), qPrintable(dev.error_string()));

    JornModel m;
    // Added from the scan: known by address only so far.
    camera found;
    found.serial = "JRN4-000005";
    found.vendor = "Mirvo"; // so the whole serial is the key
    found.addr.ip = "127.0.0.5";
    found.src = camera::src_scan;
    found.flags = camera::flag_identity;
    QVERIFY(m.add_camera(found));
    // The row's model text is read (and so kept) before the device is read.
    const QModelIndex model_cell = m.index(m.row_of(QStringLiteral("JRN4-000005")), 5);
    QCOMPARE(model_cell.data().toString(), QString());
    QVERIFY(!m.set_password("JRN4-000009", "Right-1"));
    QCOMPARE(dev.requests(FakeDevice::Agent).size(), 0);

    QVERIFY(!m.set_password("JRN4-000005", "Wrong-1"));
    QVERIFY(!dev.requests(FakeDevice::Agent).isEmpty());
    QCOMPARE(dev.requests(FakeDevice::Agent).last().credentials, FakeRequest::Wrong);

    QVERIFY(m.set_password("JRN4-000005", "Right-1"));
    // The row is not refreshed, but it shows what the read found.
    QCOMPARE(model_cell.data().toString(), QStringLiteral("JRN-400"));
    const camera *stored = m.find_camera("JRN4-000005");
    QCOMPARE(q(stored->password), QString("Right-1"));
    QCOMPARE(stored->proto, int(camera::proto_agent));
    QCOMPARE(q(stored->net.ip), QString("127.0.0.5"));
    QCOMPARE(dev.requests(FakeDevice::Agent).last().credentials, FakeRequest::Right);
    QVERIFY(!read_log().contains("Right-1"));
}

QTEST_GUILESS_MAIN(test_jorn_model_discovery)
#include "test_jorn_model_discovery.moc"
