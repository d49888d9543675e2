// The multicast probe and agent broadcast threads against simulated devices
// on real sockets. Runs inside a private network namespace: the threads bind
// the fixed discovery ports and send to the multicast group and the limited
// broadcast address, which there loop back on lo only.

#include "device/app_settings.h"
#include "device/camera.h"
#include "device/discovery_thread.h"
#include "device/jorn_model.h"
#include "support/helpers.h"
#include "support/receive_buffer.h"
#include "support/udp_responder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <mutex>

namespace
{

using method = udp_responder::method;

const QHostAddress dev2(QStringLiteral("127.0.0.2"));
const QHostAddress dev3(QStringLiteral("127.0.0.3"));

const QByteArray agent_datagram("{\"action\":\"discovery\",\"version\":1}");
const QRegularExpression probe_datagram(
    "^<\\?xml version=\"1\\.0\" encoding=\"utf-8\"\\?><Probe><Uuid>\\{([0-9A-F]{8}-[0-9A-F]{4}-"
    "4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})\\}</Uuid><Types>inquiry</Types></Probe>$");

struct reply {
    QByteArray text;
    QString sender; // empty for the probe
};

// What a thread's callback received. The threads also hear their own
// datagram (multicast and broadcast loop back to the sending socket), which
// from_devices() leaves out.
struct collector {
    mutable std::mutex mutex;
    QList<reply> replies;
    int delay_ms = 0; // each call takes this long; set before the start
    std::atomic<int> entered{0};

    static void on_probe(const char *text, void *user)
    {
        static_cast<collector *>(user)->add(text, QString());
    }
    static void on_agent(const char *text, const char *sender, void *user)
    {
        static_cast<collector *>(user)->add(text, QString::fromUtf8(sender));
    }

    void add(const char *text, const QString &sender)
    {
        ++entered;
        if (delay_ms > 0)
            QThread::msleep(static_cast<unsigned long>(delay_ms));
        std::lock_guard<std::mutex> lock(mutex);
        replies.append({QByteArray(text), sender});
    }

    QList<reply> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return replies;
    }

    QList<reply> from_devices() const
    {
        QList<reply> out;
        for (const reply &r : all())
            if (r.text != agent_datagram && !probe_datagram.match(r.text).hasMatch())
                out.append(r);
        return out;
    }

    int count() const { return from_devices().size(); }
};

bool start(discovery_thread &t, method m, collector &c, int interval)
{
    if (m == method::probe)
        return t.start(&collector::on_probe, &c, interval);
    return t.start(&collector::on_agent, &c, interval);
}

udp_device device(int n)
{
    udp_device d;
    d.serial = QStringLiteral("JRN4-00000%1").arg(n);
    d.mac = QStringLiteral("02-00-00-00-00-0%1").arg(n);
    d.ip = QStringLiteral("127.0.0.%1").arg(n);
    return d;
}

QByteArray reply_for(method m, int n)
{
    return m == method::probe ? probe_match_document(device(n)) : agent_info_document(device(n));
}

// The receive buffer both threads ask for.
constexpr int asked_receive_buffer = 4 * 1024 * 1024;

// Waits until `c` holds `wanted` replies from the devices, or until none has
// come for `quiet_ms` (replies lost on the way never come), at most 20 s.
void wait_for_replies(const collector &c, int wanted, int quiet_ms)
{
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    int seen = c.count();
    while (seen < wanted && quiet.elapsed() < quiet_ms && total.elapsed() < 20000) {
        QTest::qWait(50);
        const int now = c.count();
        if (now != seen) {
            seen = now;
            quiet.restart();
        }
    }
}

QString uuid_of(const QByteArray &probe)
{
    return probe_datagram.match(probe).captured(1);
}

// The device list's reader behind the agent thread, as the program runs it:
// what it logs of each datagram handed on, and the devices it lists.
struct agent_list {
    JornModel model;
    discovery_thread thread;

    bool start() { return thread.start(&JornModel::agent_callback, &model, 30); }
    QString key(int row) const { return model.data(model.index(row, 1)).toString(); }
};

// "agent_callback [<sender>] <text>" ends a line of the file log.
bool reader_logged(const QString &log, const QByteArray &text)
{
    const QRegularExpression line("agent_callback \\[[^\\]]*\\] " +
                                  QRegularExpression::escape(QString::fromUtf8(text)) + "\n");
    return line.match(log).hasMatch();
}

} // namespace

Q_DECLARE_METATYPE(udp_responder::method)

class test_discovery_thread final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();

    void probe_datagram_exactBytesAndLog();
    void agent_datagram_exactBytesAndLog();
    void probe_restart_makesNewUuid();
    void agent_destination_readAtEachSend();

    void first_atOnce_triggerOnNextPass_data();
    void first_atOnce_triggerOnNextPass();
    void interval_oneSecond_nextAboutASecondLater_data();
    void interval_oneSecond_nextAboutASecondLater();
    void interval_zero_sendsAfterEachTimeout();
    void interval_zero_sendsAfterEachReply();
    void interval_negative_onlyAtStartAndOnTrigger_data();
    void interval_negative_onlyAtStartAndOnTrigger();

    void stop_returnsWithinReceiveTimeout_andBlockRestarts();
    void stop_duringReply_waitsForThatReplyOnly();
    void start_whileRunning_returnsFalseAndChangesNothing();
    void idle_block_stopAndTriggerDoNothing();

    void agent_twoDevices_bothHandedOnWithTheirAddresses();
    void probe_twoDevices_bothHandedOn();
    void agent_ownRequest_notReadAsReply_data();
    void agent_ownRequest_notReadAsReply();
    void agent_nearCopiesOfRequest_readAsToday();
    void oversized_notHandedOn_data();
    void oversized_notHandedOn();
    void burst_thousandLargestReplies_allHandedOn_data();
    void burst_thousandLargestReplies_allHandedOn();
    void bind_failure_threadGoesOn_data();
    void bind_failure_threadGoesOn();

  private:
    QTemporaryDir dir_;
};

void test_discovery_thread::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    // Refuse to broadcast anywhere but in the private namespace.
    const auto ifaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : ifaces)
        QVERIFY2(i.flags() & QNetworkInterface::IsLoopBack,
                 qPrintable("not in a private network namespace: " + i.name()));
}

void test_discovery_thread::init()
{
    QFile::remove("vantrell.log");
    app_settings.AgentMirvoDiscoveryAddress = QStringLiteral("255.255.255.255");
}

void test_discovery_thread::probe_datagram_exactBytesAndLog()
{
    udp_responder r(method::probe, dev2);
    QVERIFY2(r.start(), qPrintable(r.error()));
    collector c;
    discovery_thread t;
    QVERIFY(t.start(&collector::on_probe, &c, 30));
    QTRY_COMPARE(r.count(), 1);
    t.trigger();
    QTRY_COMPARE(r.count(), 2);
    t.stop();

    const auto got = r.received();
    const QByteArray probe = got[0].data;
    QCOMPARE(probe.size(), 126);
    QVERIFY(!probe.contains('\0'));
    QVERIFY2(probe_datagram.match(probe).hasMatch(), probe.constData());
    QCOMPARE(got[0].local, QHostAddress(QStringLiteral("239.255.255.250")));
    QCOMPARE(got[0].sender_port, quint16(37020));
    // One identifier for the whole run.
    QCOMPARE(got[1].data, probe);

    const QString log = read_log();
    const QString text = QString::fromUtf8(probe);
    QVERIFY2(log.contains("[debug] issdp thread start\n"), qPrintable(log));
    QVERIFY(log.contains("[info] ssdp_probe: 0 0\n"));
    QCOMPARE(log.count("[debug] > [126] " + text + "\n"), 2);
    // The socket hears its own multicast probe; it is logged and handed on.
    QVERIFY(log.contains("[debug] < [126] " + text + "\n"));
    QVERIFY(log.contains("[debug] issdp thread exit\n"));
    QVERIFY(!log.contains("[error]"));
    QVERIFY(c.all().size() >= 1);
    QCOMPARE(c.all().first().text, probe);
}

void test_discovery_thread::agent_datagram_exactBytesAndLog()
{
    udp_responder r(method::agent, dev2);
    QVERIFY2(r.start(), qPrintable(r.error()));
    collector c;
    discovery_thread t;
    QVERIFY(t.start(&collector::on_agent, &c, 30));
    QTRY_COMPARE(r.count(), 1);
    t.stop();

    const auto got = r.received();
    QCOMPARE(got[0].data, agent_datagram);
    QCOMPARE(got[0].data.size(), 34);
    QCOMPARE(got[0].local, QHostAddress(QHostAddress::Broadcast));
    QCOMPARE(got[0].sender_port, quint16(44444));

    const QString log = read_log();
    QVERIFY2(log.contains("[debug] iagent thread start\n"), qPrintable(log));
    QVERIFY(log.contains("[debug] iagent_probe: 0 0\n"));
    QVERIFY(log.contains("[debug] iagent thread exit\n"));
    // Sending and receiving write no lines here.
    QVERIFY(!log.contains("> ["));
    QVERIFY(!log.contains("< ["));
    QVERIFY(!log.contains("[error]"));
}

void test_discovery_thread::probe_restart_makesNewUuid()
{
    udp_responder r(method::probe, dev2);
    QVERIFY2(r.start(), qPrintable(r.error()));
    collector c;
    discovery_thread t;
    QVERIFY(t.start(&collector::on_probe, &c, 30));
    QTRY_COMPARE(r.count(), 1);
    t.stop();
    QVERIFY(t.start(&collector::on_probe, &c, 30));
    QTRY_COMPARE(r.count(), 2);
    t.stop();

    const auto got = r.received();
    const QString first = uuid_of(got[0].data);
    const QString second = uuid_of(got[1].data);
    QVERIFY(!first.isEmpty());
    QVERIFY(!second.isEmpty());
    QVERIFY(first != second);
    QCOMPARE(read_log().count("issdp thread start"), 2);
}

// The destination is read from the settings for every send: a loopback
// address reaches only that device, the broadcast address and a text that is
// no address reach every device.
void test_discovery_thread::agent_destination_readAtEachSend()
{
    udp_responder a(method::agent, dev2);
    udp_responder b(method::agent, dev3);
    QVERIFY2(a.start(), qPrintable(a.error()));
    QVERIFY2(b.start(), qPrintable(b.error()));
    collector c;
    discovery_thread t;

    app_settings.AgentMirvoDiscoveryAddress = "127.0.0.2";
    QVERIFY(t.start(&collector::on_agent, &c, 30));
    QTRY_COMPARE(a.count(), 1);
    QCOMPARE(a.received().last().local, dev2);

    app_settings.AgentMirvoDiscoveryAddress = "127.0.0.3";
    t.trigger();
    QTRY_COMPARE(b.count(), 1);
    QCOMPARE(b.received().last().local, dev3);

    const QStringList broadcasts = {"255.255.255.255", "no address"};
    int n = 1;
    for (const QString &text : broadcasts) {
        app_settings.AgentMirvoDiscoveryAddress = text;
        t.trigger();
        ++n;
        QTRY_COMPARE(a.count(), n);
        QTRY_COMPARE(b.count(), n);
        QCOMPARE(a.received().last().local, QHostAddress(QHostAddress::Broadcast));
        QCOMPARE(b.received().last().local, QHostAddress(QHostAddress::Broadcast));
    }
    t.stop();
    // Every datagram went where the setting said at its send, and only there.
    QCOMPARE(a.count(), 3);
    QCOMPARE(b.count(), 3);
    for (const auto &d : a.received() + b.received())
        QCOMPARE(d.data, agent_datagram);
}

void test_discovery_thread::first_atOnce_triggerOnNextPass_data()
{
    QTest::addColumn<method>("m");
    QTest::newRow("probe") << method::probe;
    QTest::newRow("agent") << method::agent;
}

void test_discovery_thread::first_atOnce_triggerOnNextPass()
{
    QFETCH(method, m);

    udp_responder r(m, dev2);
    QVERIFY2(r.start(), qPrintable(r.error()));
    collector c;
    discovery_thread t;
    const qint64 t0 = udp_responder::clock_ms();
    QVERIFY(start(t, m, c, 30));
    QTRY_COMPARE(r.count(), 1);
    QVERIFY2(r.received()[0].at_ms - t0 < 300,
             qPrintable(QString::number(r.received()[0].at_ms - t0)));

    // The loop is waiting in its receive now; the trigger is seen when that
    // ends, within the 500 ms time-out.
    const qint64 t1 = udp_responder::clock_ms();
    t.trigger();
    QTRY_COMPARE_WITH_TIMEOUT(r.count(), 2, 2000);
    const qint64 delay = r.received()[1].at_ms - t1;
    QVERIFY2(delay < 800, qPrintable(QString::number(delay)));
    t.stop();
    QCOMPARE(r.count(), 2);
}

void test_discovery_thread::interval_oneSecond_nextAboutASecondLater_data()
{
    first_atOnce_triggerOnNextPass_data();
}

void test_discovery_thread::interval_oneSecond_nextAboutASecondLater()
{
    QFETCH(method, m);

    udp_responder r(m, dev2);
    QVERIFY2(r.start(), qPrintable(r.error()));
    collector c;
    discovery_thread t;
    QVERIFY(start(t, m, c, 1));
    QTRY_COMPARE_WITH_TIMEOUT(r.count(), 2, 3000);
    t.stop();
    const auto got = r.received();
    const qint64 gap = got[1].at_ms - got[0].at_ms;
    // The interval is checked after each receive, which waits up to 500 ms.
    QVERIFY2(gap >= 950 && gap <= 1700, qPrintable(QString::number(gap)));
}

// Nothing comes back from a unicast to a silent device, so each pass ends
// with the receive time-out, and each pass sends.
void test_discovery_thread::interval_zero_sendsAfterEachTimeout()
{
    udp_responder r(method::agent, dev2);
    QVERIFY2(r.start(), qPrintable(r.error()));
    app_settings.AgentMirvoDiscoveryAddress = "127.0.0.2";
    collector c;
    discovery_thread t;
    QVERIFY(t.start(&collector::on_agent, &c, 0));
    QTRY_VERIFY_WITH_TIMEOUT(r.count() >= 2, 3000);
    t.stop();
    const auto got = r.received();
    const qint64 gap = got[1].at_ms - got[0].at_ms;
    QVERIFY2(gap >= 400 && gap <= 900, qPrintable(QString::number(gap)));
}

// Every reply ends a pass at once, so the next datagram goes out at once.
void test_discovery_thread::interval_zero_sendsAfterEachReply()
{
    udp_responder r(method::probe, dev2);
    // Only the first twenty datagrams get a reply: an answer to each would
    // keep the thread sending as fast as the machine allows for as long as
    // the test runs, and starve the checks below on a busy machine.
    const QByteArray reply = probe_match_document(device(2));
    std::atomic<int> answered{0};
    r.set_handler([&](const udp_responder::datagram &) {
        return ++answered <= 20 ? QList<QByteArray>{reply} : QList<QByteArray>{};
    });
    QVERIFY2(r.start(), qPrintable(r.error()));
    collector c;
    discovery_thread t;
    const qint64 t0 = udp_responder::clock_ms();
    QVERIFY(t.start(&collector::on_probe, &c, 0));
    QTRY_VERIFY_WITH_TIMEOUT(r.count() >= 20, 3000);
    const qint64 took = udp_responder::clock_ms() - t0;
    // The replies to those datagrams reach the callback.
    QTRY_VERIFY_WITH_TIMEOUT(c.count() >= 19, 3000);
    t.stop();
    // Twenty passes ending on time-outs would have taken ten seconds.
    QVERIFY2(took < 2000, qPrintable(QString::number(took)));
}

void test_discovery_thread::interval_negative_onlyAtStartAndOnTrigger_data()
{
    QTest::addColumn<method>("m");
    QTest::addColumn<int>("interval");
    QTest::newRow("probe -1") << method::probe << -1;
    QTest::newRow("agent -1") << method::agent << -1;
    // Its product with 1000 wraps to 296 in 32 bits.
    QTest::newRow("probe -4294967") << method::probe << -4294967;
}

void test_discovery_thread::interval_negative_onlyAtStartAndOnTrigger()
{
    QFETCH(method, m);
    QFETCH(int, interval);

    udp_responder r(m, dev2);
    QVERIFY2(r.start(), qPrintable(r.error()));
    collector c;
    discovery_thread t;
    QVERIFY(start(t, m, c, interval));
    QTRY_COMPARE(r.count(), 1);
    // The passes after the first, each ending with the receive time-out (or
    // sooner, with the probe's own datagram), send nothing by themselves.
    QTest::qWait(700);
    QCOMPARE(r.count(), 1);
    t.trigger();
    QTRY_COMPARE_WITH_TIMEOUT(r.count(), 2, 2000);
    t.stop();
    QCOMPARE(r.count(), 2);
}

void test_discovery_thread::stop_returnsWithinReceiveTimeout_andBlockRestarts()
{
    udp_responder r(method::agent, dev2);
    QVERIFY2(r.start(), qPrintable(r.error()));
    app_settings.AgentMirvoDiscoveryAddress = "127.0.0.2";
    collector c;
    discovery_thread t;
    QVERIFY(t.start(&collector::on_agent, &c, -1));
    QTRY_COMPARE(r.count(), 1);

    const qint64 t0 = udp_responder::clock_ms();
    t.stop();
    const qint64 took = udp_responder::clock_ms() - t0;
    QVERIFY2(took < 800, qPrintable(QString::number(took)));
    QVERIFY(!t.handle.joinable());
    QVERIFY(read_log().contains("[debug] iagent thread exit\n"));

    // Idle again: it may be started anew, and sends at once.
    QVERIFY(t.start(&collector::on_agent, &c, -1));
    QTRY_COMPARE(r.count(), 2);
    t.stop();
    QCOMPARE(read_log().count("iagent thread start"), 2);
}

// A reply being handled when the stop comes is finished; the wait is that
// reply's time plus at most the rest of the pass.
void test_discovery_thread::stop_duringReply_waitsForThatReplyOnly()
{
    udp_responder r(method::agent, dev2);
    r.reply_with({agent_info_document(device(2))});
    QVERIFY2(r.start(), qPrintable(r.error()));
    app_settings.AgentMirvoDiscoveryAddress = "127.0.0.2";
    collector c;
    c.delay_ms = 400;
    discovery_thread t;
    QVERIFY(t.start(&collector::on_agent, &c, -1));
    QTRY_COMPARE(c.entered.load(), 1);

    const qint64 t0 = udp_responder::clock_ms();
    t.stop();
    const qint64 took = udp_responder::clock_ms() - t0;
    QVERIFY2(took < 400 + 500 + 200, qPrintable(QString::number(took)));
    QCOMPARE(c.count(), 1);
    QCOMPARE(c.entered.load(), 1);
}

void test_discovery_thread::start_whileRunning_returnsFalseAndChangesNothing()
{
    udp_responder r(method::agent, dev2);
    r.reply_with({agent_info_document(device(2))});
    QVERIFY2(r.start(), qPrintable(r.error()));
    app_settings.AgentMirvoDiscoveryAddress = "127.0.0.2";
    collector first;
    collector second;
    discovery_thread t;
    QVERIFY(t.start(&collector::on_agent, &first, 30));
    QTRY_COMPARE(first.count(), 1);

    QVERIFY(!t.start(&collector::on_agent, &second, 0));
    QVERIFY(!t.start(&collector::on_probe, &second, 0));
    QCOMPARE(t.user, static_cast<void *>(&first));
    QCOMPARE(t.interval, 30);
    // An interval of 0 with an answering device would send on every pass.
    QTest::qWait(600);
    QCOMPARE(r.count(), 1);

    t.trigger();
    QTRY_COMPARE(first.count(), 2);
    t.stop();
    QCOMPARE(r.count(), 2);
    QCOMPARE(second.all().size(), 0);
    QCOMPARE(read_log().count("iagent thread start"), 1);
}

void test_discovery_thread::idle_block_stopAndTriggerDoNothing()
{
    discovery_thread t;
    QVERIFY(!t.handle.joinable());
    QCOMPARE(int(t.running), 0);
    QCOMPARE(int(t.send_now), 0);
    QVERIFY(!t.probe_cb && !t.agent_cb && !t.user);

    const qint64 t0 = udp_responder::clock_ms();
    t.stop();
    t.trigger();
    QVERIFY(udp_responder::clock_ms() - t0 < 50);
    QCOMPARE(int(t.send_now), 0);
    QVERIFY(!read_log().contains("thread"));
}

void test_discovery_thread::agent_twoDevices_bothHandedOnWithTheirAddresses()
{
    udp_responder a(method::agent, dev2);
    udp_responder b(method::agent, dev3);
    a.reply_with({agent_info_document(device(2))});
    b.reply_with({agent_info_document(device(3))});
    QVERIFY2(a.start(), qPrintable(a.error()));
    QVERIFY2(b.start(), qPrintable(b.error()));
    collector c;
    discovery_thread t;
    QVERIFY(t.start(&collector::on_agent, &c, 30));
    QTRY_COMPARE(c.count(), 2);
    t.stop();

    QMap<QString, QString> serial_by_sender;
    for (const reply &rp : c.all()) {
        camera cam;
        if (!cam.from_agent_reply(rp.sender.toUtf8().constData(), rp.text.constData()))
            continue; // the thread's own broadcast
        QCOMPARE(QString::fromStdString(cam.addr.ip), rp.sender);
        QCOMPARE(cam.src, camera::src_agent);
        serial_by_sender[rp.sender] = QString::fromStdString(cam.serial);
    }
    QCOMPARE(serial_by_sender.size(), 2);
    QCOMPARE(serial_by_sender.value("127.0.0.2"), QString("JRN4-000002"));
    QCOMPARE(serial_by_sender.value("127.0.0.3"), QString("JRN4-000003"));
}

void test_discovery_thread::probe_twoDevices_bothHandedOn()
{
    udp_responder a(method::probe, dev2);
    udp_responder b(method::probe, dev3);
    a.reply_with({probe_match_document(device(2))});
    b.reply_with({probe_match_document(device(3))});
    QVERIFY2(a.start(), qPrintable(a.error()));
    QVERIFY2(b.start(), qPrintable(b.error()));
    collector c;
    discovery_thread t;
    QVERIFY(t.start(&collector::on_probe, &c, 30));
    QTRY_COMPARE(c.count(), 2);
    t.stop();

    QMap<QString, QString> ip_by_serial;
    for (const reply &rp : c.from_devices()) {
        camera cam;
        QVERIFY(cam.from_probe_match(rp.text.constData()));
        QCOMPARE(cam.src, camera::src_probe);
        ip_by_serial[QString::fromStdString(cam.serial)] = QString::fromStdString(cam.addr.ip);
    }
    QCOMPARE(ip_by_serial.value("JRN4-000002"), QString("127.0.0.2"));
    QCOMPARE(ip_by_serial.value("JRN4-000003"), QString("127.0.0.3"));
}

void test_discovery_thread::agent_ownRequest_notReadAsReply_data()
{
    QTest::addColumn<bool>("echoed");
    // The broadcast loops back to the sending socket before any device can
    // answer it.
    QTest::newRow("own broadcast looped back") << false;
    // The same text from another host (another configurator's broadcast),
    // just before the device's reply.
    QTest::newRow("request from a peer") << true;
}

void test_discovery_thread::agent_ownRequest_notReadAsReply()
{
    QFETCH(bool, echoed);
    const QByteArray request(discovery_thread::agent_request);
    QCOMPARE(request, agent_datagram);
    udp_responder r(method::agent, dev2);
    QList<QByteArray> replies{agent_info_document(device(2))};
    if (echoed)
        replies.prepend(request);
    r.reply_with(replies);
    QVERIFY2(r.start(), qPrintable(r.error()));
    {
        agent_list list;
        QVERIFY(list.start());
        // The device's reply comes after the request, on the same socket.
        QTRY_COMPARE(list.model.rowCount(), 1);
        QCOMPARE(list.key(0), QString("JRN4-000002"));
        list.thread.stop();
        QCOMPARE(list.model.rowCount(), 1);
    }
    QVERIFY(r.count() >= 1);

    const QString log = read_log();
    QVERIFY2(reader_logged(log, agent_info_document(device(2))), qPrintable(log));
    QVERIFY2(!reader_logged(log, request), qPrintable(log));
    QVERIFY2(!log.contains("json: cannot get"), qPrintable(log));
}

// Only the request's exact bytes are left out: a datagram that differs in
// one byte, is longer or is shorter goes to the reader, which refuses it with
// its error lines as for any other text that is no device's reply.
void test_discovery_thread::agent_nearCopiesOfRequest_readAsToday()
{
    const QByteArray request(discovery_thread::agent_request);
    QByteArray other_version = request;
    other_version.replace("1}", "2}");
    const QList<QByteArray> near{other_version, request + ' ', request.left(request.size() - 1)};
    udp_responder r(method::agent, dev2);
    r.reply_with(near + QList<QByteArray>{agent_info_document(device(2))});
    QVERIFY2(r.start(), qPrintable(r.error()));
    {
        agent_list list;
        QVERIFY(list.start());
        QTRY_COMPARE(list.model.rowCount(), 1);
        list.thread.stop();
    }

    const QString log = read_log();
    for (const QByteArray &text : near)
        QVERIFY2(log.contains("agent_callback [127.0.0.2] " + QString::fromUtf8(text) + "\n"),
                 text.constData());
    QVERIFY2(log.contains("json: cannot get"), qPrintable(log));
}

void test_discovery_thread::oversized_notHandedOn_data()
{
    first_atOnce_triggerOnNextPass_data();
}

// Datagrams up to 2000 bytes are handed on whole; longer ones not at all.
void test_discovery_thread::oversized_notHandedOn()
{
    QFETCH(method, m);

    const QByteArray fits = reply_for(m, 2).leftJustified(2000, ' ');
    const QByteArray one_over = reply_for(m, 3).leftJustified(2001, ' ');
    const QByteArray large = reply_for(m, 4).leftJustified(9000, ' ');
    const QByteArray last = reply_for(m, 5);
    udp_responder r(m, dev2);
    r.reply_with({fits, one_over, large, last});
    QVERIFY2(r.start(), qPrintable(r.error()));
    collector c;
    discovery_thread t;
    QVERIFY(start(t, m, c, 30));
    QTRY_VERIFY(!c.from_devices().isEmpty() && c.from_devices().last().text == last);
    t.stop();

    const auto got = c.from_devices();
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].text, fits);
    QCOMPARE(got[1].text, last);
    if (m == method::agent)
        QCOMPARE(got[0].sender, QString("127.0.0.2"));
    else
        QVERIFY(!read_log().contains("< [2001]"));
}

void test_discovery_thread::burst_thousandLargestReplies_allHandedOn_data()
{
    first_atOnce_triggerOnNextPass_data();
}

// A thousand devices answer one datagram at once with replies of the largest
// size handed on: the socket holds them all until the loop gets to them.
// Where the system grants less than the threads ask for, the thread says so
// in its log, with the size it got, and hands on what its buffer held.
void test_discovery_thread::burst_thousandLargestReplies_allHandedOn()
{
    QFETCH(method, m);

    constexpr int devices = 1000;
    QList<QByteArray> replies;
    for (int i = 0; i < devices; ++i)
        replies << (reply_for(m, 2) + "<!--" + QByteArray::number(i) + "-->")
                       .leftJustified(discovery_thread::max_datagram, ' ');
    const int granted = granted_receive_buffer(asked_receive_buffer);
    QVERIFY(granted > 0);
    udp_responder r(m, dev2);
    r.reply_with(replies);
    QVERIFY2(r.start(), qPrintable(r.error()));
    collector c;
    discovery_thread t;
    // One datagram, one burst: no second one at an interval.
    QVERIFY(start(t, m, c, -1));
    QTRY_COMPARE(r.count(), 1);
    // A reply missing for two seconds after the burst is lost.
    wait_for_replies(c, devices, 2000);
    t.stop();

    QSet<QByteArray> distinct;
    for (const reply &rp : c.from_devices())
        distinct.insert(rp.text);
    QCOMPARE(distinct.size(), c.count());
    const QString log = read_log();
    QStringList buffer_lines;
    for (const QString &l : log.split('\n'))
        if (l.contains("receive buffer"))
            buffer_lines << l;
    const QString said = buffer_lines.join('\n');
    if (granted < asked_receive_buffer) {
        const QString line = QStringLiteral("[error] %1: receive buffer of %2 bytes, %3 asked\n")
                                 .arg(m == method::probe ? "issdp" : "iagent")
                                 .arg(granted)
                                 .arg(asked_receive_buffer);
        QVERIFY2(log.contains(line), qPrintable(line.trimmed() + " not in the log: " + said));
        QVERIFY(c.count() > 0);
        return;
    }
    QVERIFY2(said.isEmpty(), qPrintable(said));
    QCOMPARE(c.count(), devices);
    QVERIFY(!log.contains("[error]"));
}

void test_discovery_thread::bind_failure_threadGoesOn_data()
{
    QTest::addColumn<method>("m");
    QTest::addColumn<QString>("line");
    QTest::newRow("probe") << method::probe << "[error] bind error\n";
    QTest::newRow("agent") << method::agent << "[error] iagent bind error\n";
}

// Another program holds the port without sharing it: the thread logs the
// failed bind and sends from a port of the system's choice.
void test_discovery_thread::bind_failure_threadGoesOn()
{
    QFETCH(method, m);
    QFETCH(QString, line);

    const quint16 port = m == method::probe ? 37020 : 44444;
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
    if (m == method::probe)
        QVERIFY(holder.joinMulticastGroup(QHostAddress("239.255.255.250"),
                                          QNetworkInterface::interfaceFromName("lo")));
    collector c;
    discovery_thread t;
    QVERIFY(start(t, m, c, 30));
    QVERIFY(holder.waitForReadyRead(2000));
    const QNetworkDatagram d = holder.receiveDatagram();
    t.stop();

    QVERIFY(d.senderPort() > 0);
    QVERIFY(d.senderPort() != port);
    if (m == method::probe)
        QVERIFY(probe_datagram.match(d.data()).hasMatch());
    else
        QCOMPARE(d.data(), agent_datagram);
    QVERIFY2(read_log().contains(line), qPrintable(read_log()));
}

QTEST_GUILESS_MAIN(test_discovery_thread)
#include "test_discovery_thread.moc"
