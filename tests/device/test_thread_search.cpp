// The address-range scan against simulated devices on 127.x addresses: the
// requests each kind of device receives, what the result map holds, the
// progress values, the log, stop while transfers run, and a full range of
// 1025 addresses, also when the process may open fewer files than that.

#include "device/app_settings.h"
#include "device/camera.h"
#include "device/thread_search.h"

#include "scan_devices.h"
#include "support/fake_device.h"
#include "support/fake_http_server.h"
#include "support/helpers.h"
#include "support/hostile_peers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

const QByteArray password = "Scan-Secret-7";

std::uint32_t ip(const char *text)
{
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}

// Runs one scan to its end and keeps what it reported.
struct scan_run {
    QVector<int> progress;
    QMap<QString, camera> cameras;
    qint64 elapsed_ms = 0;
    bool ended = false;
};

// The progress values, written by the scan's thread. A std::mutex and a
// std::vector, which ThreadSanitizer sees, unlike the inside of an
// uninstrumented QtCore.
class ProgressLog
{
  public:
    void add(int value)
    {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(value);
        highest_fd_limit_ = std::max(highest_fd_limit_, files.rlim_cur);
    }
    rlim_t highest_fd_limit() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return highest_fd_limit_;
    }
    QVector<int> values() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return QVector<int>(values_.begin(), values_.end());
    }

  private:
    mutable std::mutex mutex_;
    std::vector<int> values_;
    rlim_t highest_fd_limit_ = 0;
};

scan_run run_scan(std::uint32_t from, std::uint32_t to, const QByteArray &pass = password,
                  int limit_ms = 30000)
{
    scan_run result;
    ProgressLog log;
    ThreadSearch scan(from, to, QString::fromUtf8(pass));
    QObject::connect(&scan, &ThreadSearch::progress, [&log](int v) { log.add(v); });
    // Orders the worker's writes before the reads below in a way that
    // ThreadSanitizer sees (QThread::wait is inside uninstrumented QtCore).
    std::atomic<bool> done{false};
    QObject::connect(&scan, &QThread::finished,
                     [&done] { done.store(true, std::memory_order_release); });
    QElapsedTimer timer;
    timer.start();
    scan.start();
    result.ended = scan.wait(static_cast<unsigned long>(limit_ms));
    if (!result.ended) {
        scan.stop();
        scan.wait();
    }
    done.load(std::memory_order_acquire);
    result.elapsed_ms = timer.elapsed();
    result.progress = log.values();
    result.cameras = scan.cameras;
    return result;
}

QString text(const QVector<int> &values)
{
    QStringList parts;
    for (int v : values)
        parts << QString::number(v);
    return parts.join(' ');
}

bool non_decreasing(const QVector<int> &values)
{
    for (int i = 1; i < values.size(); ++i) {
        if (values[i] < values[i - 1])
            return false;
    }
    return true;
}

// The paths a device answered after authentication, in order.
QList<QByteArray> answered_paths(const FakeDevice &device, FakeDevice::Service service)
{
    QList<QByteArray> paths;
    for (const FakeRequest &r : device.requests(service)) {
        if (r.auth_ok)
            paths << r.path;
    }
    return paths;
}

// Kinds of simulated device at one address.
enum class Kind {
    Nothing,         // nothing listens
    Agent,           // agent only
    Isapi,           // ISAPI only
    Both,            // answers on both ports
    AgentLan401,     // agent whose network request answers 401
    AgentLanNotJson, // agent whose network body is no JSON
    AgentNotJson,    // agent answering 200 with no JSON, and ISAPI
    AgentTooOld,     // agent older than 2.6.26, and ISAPI
    WrongPassword,   // both ports, another password
    IsapiBadNetwork, // ISAPI whose interface list cannot be read
};

void setup(FakeDevice &d, Kind kind, const QByteArray &serial)
{
    const QByteArray ip = d.address().toString().toLatin1();
    d.set_document(FakeDevice::Agent, "/device/info", scan_devices::agent_info(serial));
    d.set_document(FakeDevice::Agent, "/system/network/lan", scan_devices::agent_lan(ip));
    d.set_document(FakeDevice::Isapi, "/System/deviceInfo", scan_devices::isapi_info(serial));
    d.set_document(FakeDevice::Isapi, "/System/Network/interfaces",
                   scan_devices::isapi_interfaces(ip));
    switch (kind) {
    case Kind::AgentLan401:
        d.set_reply(FakeDevice::Agent, "GET", "/system/network/lan", FakeReply::empty(401));
        break;
    case Kind::AgentLanNotJson:
        d.set_document(FakeDevice::Agent, "/system/network/lan", "<html>lan</html>");
        break;
    case Kind::AgentNotJson:
        d.set_document(FakeDevice::Agent, "/device/info", "<html>not json</html>");
        break;
    case Kind::AgentTooOld:
        d.set_document(FakeDevice::Agent, "/device/info",
                       scan_devices::agent_info(serial, "V2.6.25"));
        break;
    case Kind::IsapiBadNetwork:
        d.set_document(FakeDevice::Isapi, "/System/Network/interfaces", "<Other/>");
        break;
    default:
        break;
    }
}

int services_of(Kind kind)
{
    switch (kind) {
    case Kind::Nothing:
        return 0;
    case Kind::Agent:
    case Kind::AgentLan401:
    case Kind::AgentLanNotJson:
        return FakeDevice::Agent;
    case Kind::Isapi:
    case Kind::IsapiBadNetwork:
        return FakeDevice::Isapi;
    default:
        return FakeDevice::Both;
    }
}

const QByteArray info_path = "/api/v2/device/info";
const QByteArray lan_path = "/api/v2/system/network/lan";
const QByteArray isapi_info_path = "/ISAPI/System/deviceInfo";
const QByteArray isapi_net_path = "/ISAPI/System/Network/interfaces";

// Soft limit of open files; restores it when the test ends.
class SoftLimit
{
  public:
    SoftLimit() { getrlimit(RLIMIT_NOFILE, &saved_); }
    ~SoftLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    bool set_soft(rlim_t value)
    {
        rlimit l = saved_;
        l.rlim_cur = value;
        return setrlimit(RLIMIT_NOFILE, &l) == 0;
    }
    rlim_t hard() const { return saved_.rlim_max; }
    static rlim_t current()
    {
        rlimit l{};
        getrlimit(RLIMIT_NOFILE, &l);
        return l.rlim_cur;
    }

  private:
    rlimit saved_{};
};

// Checks a full result map of a range: every simulated device found with its
// own identity, protocol and source, nothing else. Answers the mismatches.
QStringList check_range(const QMap<QString, camera> &cameras, const QList<QHostAddress> &agents,
                        const QList<QHostAddress> &isapis)
{
    QStringList wrong;
    auto check = [&](const QHostAddress &a, int proto) {
        const QString key = a.toString();
        const auto it = cameras.constFind(key);
        if (it == cameras.constEnd()) {
            wrong << key + " missing";
            return;
        }
        const QByteArray serial = scan_devices::serial_for(a.toIPv4Address());
        if (it->proto != proto || it->src != camera::src_scan || q(it->addr.ip) != key ||
            q(it->net.ip) != key || q(it->serial) != QString::fromLatin1(serial))
            wrong << QStringLiteral("%1: proto %2 src %3 addr %4 net %5 serial %6")
                         .arg(key)
                         .arg(it->proto)
                         .arg(it->src)
                         .arg(q(it->addr.ip), q(it->net.ip), q(it->serial));
    };
    for (const QHostAddress &a : agents)
        check(a, camera::proto_agent);
    for (const QHostAddress &a : isapis)
        check(a, camera::proto_isapi);
    if (cameras.size() != agents.size() + isapis.size())
        wrong << QStringLiteral("%1 found, %2 simulated")
                     .arg(cameras.size())
                     .arg(agents.size() + isapis.size());
    return wrong;
}

// The devices of a range: every third address an agent device, the
// next one an ISAPI camera, the third nothing.
void split_range(std::uint32_t first, int count, QList<QHostAddress> &agents,
                 QList<QHostAddress> &isapis)
{
    for (int i = 0; i < count; ++i) {
        const QHostAddress a(first + static_cast<std::uint32_t>(i));
        if (i % 3 == 0)
            agents << a;
        else if (i % 3 == 1)
            isapis << a;
    }
}

constexpr std::uint32_t range_first = 0x7F010000; // 127.1.0.0
constexpr int range_count = 1025;                 // up to 127.1.4.0

// A scan run in a child process of this test, with limits of open files of
// its own (a hard limit cannot be raised again, and the simulated devices'
// sockets stay in this process): what it found and the soft limits it saw.
struct child_scan {
    bool ended = false;
    QMap<QString, camera> cameras;
    rlim_t highest_fd_limit = 0; // while the scan ran
    rlim_t fd_limit_after = 0;   // once it had ended
};

// `hard` empty keeps the hard limit this process has.
child_scan scan_in_child(rlim_t soft, const QString &hard, int timeout_ms, std::uint32_t first,
                         std::uint32_t last)
{
    child_scan result;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--scan-child", QString::number(soft), hard.isEmpty() ? "-" : hard,
                 QString::number(timeout_ms), QString::number(first), QString::number(last),
                 QString::fromLatin1(password)});
    result.ended = child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit &&
                   child.exitCode() == 0;
    // "limits <while> <after>", then one line per found device: address,
    // protocol, source, serial.
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 3 && f[0] == "limits") {
            result.highest_fd_limit = f[1].toULongLong();
            result.fd_limit_after = f[2].toULongLong();
            continue;
        }
        if (f.size() != 4)
            continue;
        camera c;
        c.addr.ip = c.net.ip = f[0].toStdString();
        c.proto = f[1].toInt();
        c.src = f[2].toInt();
        c.serial = f[3].toStdString();
        // A copy of a record carries only what its flags vouch for.
        c.flags = camera::flag_identity | camera::flag_network;
        result.cameras.insert(QString::fromLatin1(f[0]), c);
    }
    return result;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestThreadSearch : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void one_address_requestsResultAndProgress_data();
    void one_address_requestsResultAndProgress();
    void four_addresses_firstProgressIsMeanWeight();
    void result_keyedByAddressText_inTextOrder();
    void empty_range_scansNothing();
    void long_password_credentialsCutTo99Bytes();
    void log_linesOfScan_withoutPassword();
    void timeout_zero_meansDefault();
    void hostilePeers_scanEndsInTime_memoryBounded_data();
    void hostilePeers_scanEndsInTime_memoryBounded();
    void stop_whileTransfersRun_endsWithinOneTimeout();
    void full_range_1025Addresses_everyDeviceFound();
    void fewOpenFiles_connectionsShared_nothingLost_data();
    void fewOpenFiles_connectionsShared_nothingLost();
    void full_range_lastAddressBehindSilentOnes_found();

  private:
    QTemporaryDir dir_;
    int old_timeout_ = 0;
};

void TestThreadSearch::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

void TestThreadSearch::init()
{
    old_timeout_ = app_settings.timeout;
    // Short, yet long enough for a loaded machine: the tests that wait for
    // time-outs set their own.
    app_settings.timeout = 1000;
    QFile::remove("vantrell.log");
}

void TestThreadSearch::cleanup()
{
    app_settings.timeout = old_timeout_;
}

void TestThreadSearch::one_address_requestsResultAndProgress_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("proto");
    QTest::addColumn<QList<QByteArray>>("agent_paths");
    QTest::addColumn<QList<QByteArray>>("isapi_paths");
    QTest::addColumn<QVector<int>>("progress");

    using P = QList<QByteArray>;
    using V = QVector<int>;
    QTest::newRow("agent") << Kind::Agent << true << camera::proto_agent << P{info_path, lan_path}
                           << P{} << V{50, 100, 100};
    QTest::newRow("isapi only") << Kind::Isapi << true << camera::proto_isapi << P{}
                                << P{isapi_info_path, isapi_net_path} << V{0, 50, 100, 100};
    QTest::newRow("nothing answers") << Kind::Nothing << false << 0 << P{} << P{} << V{0, 100, 100};
    QTest::newRow("both ports: agent only") << Kind::Both << true << camera::proto_agent
                                            << P{info_path, lan_path} << P{} << V{50, 100, 100};
    QTest::newRow("agent network 401: not found, no isapi")
        << Kind::AgentLan401 << false << 0 << P{info_path, lan_path} << P{} << V{50, 100, 100};
    QTest::newRow("agent network no JSON: found")
        << Kind::AgentLanNotJson << true << camera::proto_agent << P{info_path, lan_path} << P{}
        << V{50, 100, 100};
    QTest::newRow("agent info no JSON: isapi")
        << Kind::AgentNotJson << true << camera::proto_isapi << P{info_path}
        << P{isapi_info_path, isapi_net_path} << V{0, 50, 100, 100};
    QTest::newRow("agent too old: isapi")
        << Kind::AgentTooOld << true << camera::proto_isapi << P{info_path}
        << P{isapi_info_path, isapi_net_path} << V{0, 50, 100, 100};
    QTest::newRow("wrong password: not found")
        << Kind::WrongPassword << false << 0 << P{} << P{} << V{0, 100, 100};
    QTest::newRow("isapi network unreadable: not found")
        << Kind::IsapiBadNetwork << false << 0 << P{} << P{isapi_info_path, isapi_net_path}
        << V{0, 50, 100, 100};
}

void TestThreadSearch::one_address_requestsResultAndProgress()
{
    QFETCH(Kind, kind);
    QFETCH(bool, found);
    QFETCH(int, proto);
    QFETCH(QList<QByteArray>, agent_paths);
    QFETCH(QList<QByteArray>, isapi_paths);
    QFETCH(QVector<int>, progress);

    const QHostAddress address("127.0.0.2");
    const QByteArray serial = "SER-ONE-0001";
    std::unique_ptr<FakeDevice> device;
    if (kind != Kind::Nothing) {
        device.reset(new FakeDevice(address, services_of(kind),
                                    kind == Kind::WrongPassword ? "other" : password));
        setup(*device, kind, serial);
        QVERIFY2(device->start(), qPrintable(device->error_string()));
    }

    const scan_run r = run_scan(address.toIPv4Address(), address.toIPv4Address());
    QVERIFY(r.ended);
    QCOMPARE(text(r.progress), text(progress));
    if (device) {
        QCOMPARE(answered_paths(*device, FakeDevice::Agent), agent_paths);
        QCOMPARE(answered_paths(*device, FakeDevice::Isapi), isapi_paths);
    }
    QCOMPARE(r.cameras.size(), found ? 1 : 0);
    if (!found)
        return;
    const camera &c = r.cameras.first();
    QCOMPARE(r.cameras.firstKey(), QStringLiteral("127.0.0.2"));
    QCOMPARE(c.proto, proto);
    QCOMPARE(c.src, camera::src_scan);
    QCOMPARE(q(c.serial), QString::fromLatin1(serial));
    QCOMPARE(q(c.addr.ip), QStringLiteral("127.0.0.2"));
    QVERIFY(c.addr.mask.empty() && c.addr.gateway.empty());
    QCOMPARE(c.flags & (camera::flag_identity | camera::flag_network),
             camera::flag_identity | camera::flag_network);
    if (kind != Kind::AgentLanNotJson)
        QCOMPARE(q(c.net.ip), QStringLiteral("127.0.0.2"));
}

void TestThreadSearch::four_addresses_firstProgressIsMeanWeight()
{
    // The agent at the first address answers at once; the three others
    // answer their agent request late and with an error, and have no ISAPI.
    FakeDevice quick(QHostAddress("127.0.0.2"), FakeDevice::Agent, password);
    setup(quick, Kind::Agent, "QUICK-00001");
    QVERIFY(quick.start());
    std::vector<std::unique_ptr<FakeDevice>> slow;
    for (const char *a : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        slow.emplace_back(new FakeDevice(QHostAddress(a), FakeDevice::Agent, password));
        FakeReply late = FakeReply::empty(404);
        late.delay_ms = 150;
        slow.back()->set_reply(FakeDevice::Agent, "GET", "/device/info", late);
        QVERIFY(slow.back()->start());
    }

    const scan_run r = run_scan(ip("127.0.0.2"), ip("127.0.0.5"));
    QVERIFY(r.ended);
    QVERIFY(!r.progress.isEmpty());
    QCOMPARE(r.progress.first(), 12);
    QVERIFY2(non_decreasing(r.progress), qPrintable(QString::number(r.progress.size())));
    // Seven transitions, then the final 100 of run.
    QCOMPARE(r.progress.size(), 2 + 3 * 2 + 1);
    QCOMPARE(r.progress.mid(r.progress.size() - 2), QVector<int>({100, 100}));
    QCOMPARE(r.cameras.keys(), QStringList({"127.0.0.2"}));
}

void TestThreadSearch::result_keyedByAddressText_inTextOrder()
{
    FakeDevice a(QHostAddress("127.0.1.2"), FakeDevice::Agent, password);
    FakeDevice b(QHostAddress("127.0.1.10"), FakeDevice::Isapi, password);
    setup(a, Kind::Agent, "ADDR-0000002");
    setup(b, Kind::Isapi, "ADDR-0000010");
    QVERIFY(a.start());
    QVERIFY(b.start());

    const scan_run r = run_scan(ip("127.0.1.2"), ip("127.0.1.10"));
    QVERIFY(r.ended);
    QCOMPARE(r.cameras.keys(), QStringList({"127.0.1.10", "127.0.1.2"}));
    QCOMPARE(q(r.cameras["127.0.1.10"].serial), QStringLiteral("ADDR-0000010"));
    QCOMPARE(r.cameras["127.0.1.10"].proto, camera::proto_isapi);
    QCOMPARE(q(r.cameras["127.0.1.2"].serial), QStringLiteral("ADDR-0000002"));
    QCOMPARE(r.cameras["127.0.1.2"].proto, camera::proto_agent);
    // Nine addresses, each finished: the loop's last value is 100.
    QVERIFY(non_decreasing(r.progress));
    QCOMPARE(r.progress.last(), 100);
}

void TestThreadSearch::empty_range_scansNothing()
{
    // `to` just below `from`, and a `from` far above `to`.
    for (auto range : {std::make_pair(ip("127.0.0.3"), ip("127.0.0.2")),
                       std::make_pair(ip("127.0.0.9"), ip("127.0.0.2"))}) {
        const scan_run r = run_scan(range.first, range.second);
        QVERIFY(r.ended);
        QVERIFY(r.cameras.isEmpty());
        QCOMPARE(r.progress, QVector<int>({100}));
        QVERIFY(r.elapsed_ms < 2000);
    }
}

void TestThreadSearch::long_password_credentialsCutTo99Bytes()
{
    // 60 two-byte letters: "admin:" and the first 93 bytes fill the 99, the
    // last one half a letter.
    QByteArray long_password;
    for (int i = 0; i < 60; ++i)
        long_password += "п";
    QCOMPARE(long_password.size(), 120);
    FakeDevice device(QHostAddress("127.0.0.2"), FakeDevice::Agent, long_password.left(93),
                      FakeAuth::Basic);
    setup(device, Kind::Agent, "LONG-PASS-01");
    QVERIFY(device.start());

    const scan_run r = run_scan(ip("127.0.0.2"), ip("127.0.0.2"), long_password);
    QVERIFY(r.ended);
    QCOMPARE(r.cameras.keys(), QStringList({"127.0.0.2"}));
    const QByteArray sent = device.requests(FakeDevice::Agent).last().header("Authorization");
    QCOMPARE(QByteArray::fromBase64(sent.mid(6)), "admin:" + long_password.left(93));
}

void TestThreadSearch::log_linesOfScan_withoutPassword()
{
    FakeDevice device(QHostAddress("127.0.0.2"), FakeDevice::Agent, password, FakeAuth::Basic);
    setup(device, Kind::Agent, "LOG-SERIAL-1");
    QVERIFY(device.start());

    const scan_run r = run_scan(ip("127.0.0.2"), ip("127.0.0.3"));
    QVERIFY(r.ended);
    const QString log = read_log();
    const char *expected[] = {
        "[info] ThreadSearch run timeout=1000\n",
        "[debug] ThreadSearch: curl_multi_setopt CURLMOPT_MAXCONNECTS =0 [0]\n",
        "[debug] ThreadSearch: curl_multi_setopt CURLMOPT_MAX_TOTAL_CONNECTIONS =0 [0]\n",
        "[debug] running =",
        "[debug] multi_struct 127.0.0.2 rnet=1 [0] step << {\"firmware_version\"",
        "[debug] multi_struct 127.0.0.2 step -> status=1\n",
        "[debug] multi_struct 127.0.0.2 rnet=1 [1] step << {\"ipaddr\":\"127.0.0.2\"",
        "[debug] multi_struct 127.0.0.2 step -> status=4\n",
        "[debug] multi_struct 127.0.0.3 rnet=0 [0] step << \n",
        "[debug] multi_struct 127.0.0.3 step -> status=2\n",
        "[debug] multi_struct 127.0.0.3 rnet=0 [2] step << \n",
        "[debug] multi_struct 127.0.0.3 step -> status=4\n",
        "[error] found camera at 127.0.0.2 \n",
    };
    for (const char *line : expected)
        QVERIFY2(log.contains(QString::fromUtf8(line)), line);
    QVERIFY(!log.contains("found camera at 127.0.0.3"));
    // The found line comes after the last transfer.
    QVERIFY(log.indexOf("found camera at") > log.lastIndexOf("multi_struct"));
    // The device saw the password; the log never does, in any form.
    QVERIFY(!device.requests(FakeDevice::Agent).isEmpty());
    QVERIFY(!log.contains(QString::fromLatin1(password)));
    QVERIFY(!log.contains(QString::fromLatin1(("admin:" + password).toBase64())));
}

void TestThreadSearch::timeout_zero_meansDefault()
{
    app_settings.timeout = 0;
    const scan_run r = run_scan(ip("127.0.0.2"), ip("127.0.0.2"));
    QVERIFY(r.ended);
    QVERIFY(read_log().contains("ThreadSearch run timeout=4000\n"));
}

void TestThreadSearch::hostilePeers_scanEndsInTime_memoryBounded_data()
{
    add_hostile_peer_rows();
}

// Sixteen addresses at which both ports answer every request so: every
// entry asks the agent, then ISAPI, and the scan ends within its two
// time-outs, finding nothing, with every body dropped early; or, where the
// agent's replies are read, every address is found through the agent alone.
void TestThreadSearch::hostilePeers_scanEndsInTime_memoryBounded()
{
    QFETCH(int, peer);
    const HostilePeer hostile = hostile_peers().at(peer);
    const QList<QHostAddress> addresses = scan_devices::addresses(0x7F040001, 16); // 127.4.0.1
    FakeHttpServer agent, isapi;
    const FakeReply agent_reply = hostile.reply(scan_devices::agent_info("SCAN-HOSTILE"));
    const FakeReply isapi_reply = hostile.reply(scan_devices::isapi_info("SCAN-HOSTILE"));
    agent.set_fallback([agent_reply](const FakeRequest &) { return agent_reply; });
    isapi.set_fallback([isapi_reply](const FakeRequest &) { return isapi_reply; });
    QVERIFY(agent.listen(addresses, FakeDevice::agent_port));
    QVERIFY(isapi.listen(addresses, FakeDevice::isapi_port));
    app_settings.timeout = 2000;

    const qint64 rss = peak_rss_kib();
    const scan_run r =
        run_scan(addresses.first().toIPv4Address(), addresses.last().toIPv4Address());
    const qint64 grown = peak_rss_kib() - rss;
    QVERIFY(r.ended);
    QVERIFY2(r.elapsed_ms < 2 * app_settings.timeout, qPrintable(QString::number(r.elapsed_ms)));
    QVERIFY2(grown < hostile_memory_bound_kib, qPrintable(QString::number(grown)));
    QCOMPARE(r.progress.last(), 100);
    if (hostile.read()) {
        // Both agent requests get the device information, which the network
        // reader takes as well.
        QCOMPARE(r.cameras.size(), addresses.size());
        for (const camera &c : r.cameras)
            QCOMPARE(c.proto, camera::proto_agent);
        QCOMPARE(agent.request_count(), 2 * addresses.size());
        QCOMPARE(isapi.request_count(), 0);
    } else {
        QCOMPARE(r.cameras.size(), 0);
        QCOMPARE(agent.request_count(), addresses.size());
        QCOMPARE(isapi.request_count(), addresses.size());
    }
    // The log lines carry a short piece of a body at most.
    int longest = 0;
    for (const QString &line : read_log().split('\n'))
        longest = std::max(longest, int(line.size()));
    QVERIFY2(longest < 1024, qPrintable(QString::number(longest)));
}

void TestThreadSearch::stop_whileTransfersRun_endsWithinOneTimeout()
{
    const int timeout = 3000;
    app_settings.timeout = timeout;
    // 127.0.0.2 is read at once; 127.0.0.3 answers its agent request late
    // with an error (and has no ISAPI); 127.0.0.4 takes the requests on both
    // ports and never answers, so that left alone the scan would wait out
    // two time-outs for it.
    FakeDevice quick(QHostAddress("127.0.0.2"), FakeDevice::Agent, password);
    setup(quick, Kind::Agent, "STOP-QUICK-1");
    QVERIFY(quick.start());
    FakeDevice late(QHostAddress("127.0.0.3"), FakeDevice::Agent, password);
    FakeReply late_reply = FakeReply::empty(404);
    late_reply.delay_ms = 300;
    late.set_reply(FakeDevice::Agent, "GET", "/device/info", late_reply);
    QVERIFY(late.start());
    FakeDevice silent(QHostAddress("127.0.0.4"), FakeDevice::Both, password, FakeAuth::None);
    FakeReply never;
    never.hold = true;
    silent.server(FakeDevice::Agent).set_fallback([never](const FakeRequest &) { return never; });
    silent.server(FakeDevice::Isapi).set_fallback([never](const FakeRequest &) { return never; });
    QVERIFY(silent.start());

    ProgressLog progress;
    ThreadSearch scan(ip("127.0.0.2"), ip("127.0.0.4"), QString::fromLatin1(password));
    connect(&scan, &ThreadSearch::progress, [&progress](int v) { progress.add(v); });
    // Whatever fails below, the thread is not left running.
    struct joiner {
        ThreadSearch &s;
        ~joiner()
        {
            s.stop();
            s.wait();
        }
    } join{scan};
    QElapsedTimer timer;
    timer.start();
    scan.start();
    // The quick device read (weight 100 of 300) while the silent one holds
    // its agent request.
    QTRY_VERIFY_WITH_TIMEOUT(progress.values().contains(33), timeout - 1000);
    QCOMPARE(silent.server(FakeDevice::Agent).held_count(), 1);
    QVERIFY(!scan.isFinished());

    QElapsedTimer since_stop;
    since_stop.start();
    scan.stop();
    QVERIFY(scan.wait(static_cast<unsigned long>(timeout + 1500)));
    QVERIFY2(since_stop.elapsed() < timeout + 1000,
             qPrintable(QString::number(since_stop.elapsed())));
    QVERIFY2(timer.elapsed() < 2 * timeout - 500, qPrintable(QString::number(timer.elapsed())));

    // Only the device read before the stop; run's final 100 all the same.
    QCOMPARE(scan.cameras.keys(), QStringList({"127.0.0.2"}));
    QCOMPARE(progress.values().last(), 100);
    QVERIFY(non_decreasing(progress.values()));
    // The abandoned transfers are gone: the silent device's connections close.
    QTRY_COMPARE_WITH_TIMEOUT(silent.server(FakeDevice::Agent).held_count(), 0, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(silent.server(FakeDevice::Isapi).held_count(), 0, 2000);
}

void TestThreadSearch::full_range_1025Addresses_everyDeviceFound()
{
    SoftLimit limit;
    if (limit.hard() != RLIM_INFINITY && limit.hard() < 4096)
        QSKIP("the hard open-file limit is too low for 1025 devices and their scan");
    // The simulated devices' sockets, listening and accepted, are this
    // process's own.
    QVERIFY(limit.set_soft(limit.hard()));

    QList<QHostAddress> agents, isapis;
    split_range(range_first, range_count, agents, isapis);
    DeviceFarm farm(password);
    QVERIFY2(farm.start(agents, isapis), qPrintable(farm.error_string()));

    // Generous: a thousand transfers starting at once on one machine with
    // their devices take far longer than the short time-out of the other
    // tests on a slow or sanitizer build. Every device answers, so a longer
    // time-out costs nothing when they are quick.
    //
    // The scan starts with the usual soft limit of 1024 open files: it raises
    // it as far as its connections need and no further, and puts it back at
    // its end, since the programs started later inherit it.
    QElapsedTimer timer;
    timer.start();
    const child_scan r =
        scan_in_child(1024, QString(), 12000, range_first, range_first + range_count - 1);
    const qint64 elapsed = timer.elapsed();
    QVERIFY(r.ended);
    QCOMPARE(r.fd_limit_after, rlim_t(1024));
    // The child holds a few files of its own besides the 1024 connections.
    QVERIFY2(r.highest_fd_limit > 1024, qPrintable(QString::number(r.highest_fd_limit)));
    if (limit.hard() == RLIM_INFINITY || limit.hard() > 1024 + 256)
        QVERIFY2(r.highest_fd_limit < 1024 + 256, qPrintable(QString::number(r.highest_fd_limit)));

    const QStringList wrong = check_range(r.cameras, agents, isapis);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join(", ")));
    // Two requests per agent device, two per camera after the agent's refusal.
    QCOMPARE(farm.answered(false), 2 * agents.size());
    QCOMPARE(farm.answered(true), 2 * isapis.size());
    // Refused connections and quick devices: far below one time-out each.
    QVERIFY2(elapsed < 30000, qPrintable(QString::number(elapsed)));
}

void TestThreadSearch::fewOpenFiles_connectionsShared_nothingLost_data()
{
    QTest::addColumn<int>("hard");
    QTest::newRow("soft and hard limit 100") << 100;
    // The scan wants some 190: it takes what the hard limit allows.
    QTest::newRow("soft limit 100, hard 160") << 160;
}

void TestThreadSearch::fewOpenFiles_connectionsShared_nothingLost()
{
    QFETCH(int, hard);
    // A process allowed 100 open files (a per-request time-out a slow
    // sanitizer build meets), or raised only as far as its hard limit: the
    // scan opens the connections it can at a time rather than losing
    // addresses to the limit. The first 60 addresses take their connections
    // and never answer, so the devices behind them wait two time-outs for a
    // connection and are still asked, each with a time-out of its own. It
    // runs in a child process, since a hard limit cannot be raised again.
    const std::uint32_t first = 0x7F030000; // 127.3.0.0
    const QList<QHostAddress> silent = scan_devices::addresses(first, 60);
    QList<QHostAddress> agents, isapis;
    split_range(first + 60, 90, agents, isapis);
    DeviceFarm farm(password);
    QVERIFY2(farm.start(agents, isapis, silent), qPrintable(farm.error_string()));

    const child_scan r = scan_in_child(100, QString::number(hard), 1500, first, first + 150 - 1);
    QVERIFY(r.ended);
    // Raised to the hard limit while the scan ran, put back afterwards.
    QCOMPARE(r.highest_fd_limit, rlim_t(hard));
    QCOMPARE(r.fd_limit_after, rlim_t(100));
    const QMap<QString, camera> &cameras = r.cameras;
    const QStringList wrong = check_range(cameras, agents, isapis);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join(", ")));
}

void TestThreadSearch::full_range_lastAddressBehindSilentOnes_found()
{
    // 1024 addresses take their connections and never answer, so the one
    // connection the 1025th address needs frees only when their transfers
    // time out; it is still asked, with a time-out of its own.
    SoftLimit limit;
    if (limit.hard() != RLIM_INFINITY && limit.hard() < 8192)
        QSKIP("the hard open-file limit is too low for 1025 devices and their scan in one process");
    // Room for the simulated devices' sockets besides the scan's own.
    QVERIFY(limit.set_soft(limit.hard()));
    app_settings.timeout = 800;
    const QList<QHostAddress> silent = scan_devices::addresses(range_first, range_count - 1);
    const QHostAddress last(range_first + range_count - 1);
    DeviceFarm farm(password);
    QVERIFY2(farm.start({last}, {}, silent), qPrintable(farm.error_string()));

    const scan_run r = run_scan(range_first, range_first + range_count - 1);
    QVERIFY(r.ended);
    QCOMPARE(r.cameras.keys(), QStringList({last.toString()}));
    QCOMPARE(r.cameras.first().proto, camera::proto_agent);
    QCOMPARE(farm.answered(false), 2);
    // Two time-outs for the silent addresses, then the last one's requests.
    QVERIFY2(r.elapsed_ms < 10 * app_settings.timeout + 2000,
             qPrintable(QString::number(r.elapsed_ms)));
}

// QThread::wait() returns once the thread's run() is over, before the thread
// itself has ended: OpenSSL, under libcurl, frees its per-thread state only
// then. Waits (at most 10 s) until the thread `tid` has gone from the
// process, so that the leak check at the child's exit never finds that state
// half freed.
static void wait_until_thread_gone(long tid)
{
    QElapsedTimer waited;
    waited.start();
    while (QFile::exists(QStringLiteral("/proc/self/task/%1").arg(tid)) && waited.elapsed() < 10000)
        QThread::msleep(5);
}

// The child of scan_in_child: sets its limits of open files (soft, then
// hard or "-" to keep it), scans the range with the time-out, and prints the
// highest soft limit seen while the scan ran, the one after it, and the
// devices found.
static int scan_child(char **argv)
{
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = std::strtoul(argv[2], nullptr, 10);
    if (std::strcmp(argv[3], "-") != 0)
        l.rlim_max = std::strtoul(argv[3], nullptr, 10);
    if (setrlimit(RLIMIT_NOFILE, &l) != 0)
        return 2;
    const int timeout = std::atoi(argv[4]);
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        return 3;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    app_settings.timeout = timeout;
    ThreadSearch scan(static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10)),
                      static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 10)),
                      QString::fromUtf8(argv[7]));
    ProgressLog log;
    QObject::connect(&scan, &ThreadSearch::progress, [&log](int v) { log.add(v); });
    std::atomic<long> worker{0};
    QObject::connect(
        &scan, &QThread::started, &scan, [&worker] { worker = syscall(SYS_gettid); },
        Qt::DirectConnection);
    scan.start();
    scan.wait();
    wait_until_thread_gone(worker);
    QTextStream out(stdout);
    out << "limits " << log.highest_fd_limit() << ' ' << SoftLimit::current() << '\n';
    for (auto it = scan.cameras.constBegin(); it != scan.cameras.constEnd(); ++it) {
        out << it.key() << ' ' << it->proto << ' ' << it->src << ' ' << q(it->serial) << '\n';
        if (q(it->net.ip) != it.key())
            return 4;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 8 && std::strcmp(argv[1], "--scan-child") == 0) {
        QCoreApplication app(argc, argv);
        return scan_child(argv);
    }
    QCoreApplication app(argc, argv);
    TestThreadSearch test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_thread_search.moc"
