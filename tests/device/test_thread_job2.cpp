// The background device reader against simulated devices on 127.0.0.x: the
// request sequence of each kind of device, as the devices saw it, the
// outcome carried by the reported copy, unreachable devices, the queue
// between passes, and stop while transfers run.

#include "device/app_settings.h"
#include "device/camera.h"
#include "device/thread_job2.h"

#include "job2_documents.h"
#include "support/fake_device.h"
#include "support/fake_http_server.h"
#include "support/helpers.h"
#include "support/hostile_peers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include <memory>

namespace
{

// The password every simulated device is started with and the default a record carries; a record
// made with any other password, as in the "wrong" row, gets its ISAPI device information refused
// with 401.
const QByteArray password = "Secret-1";
// The serial every simulated device answers with in both protocols, the one
// its record in the device list names.
const QByteArray listed_serial = "IM0000000042";

// Lines from the devices' threads and the reader's thread, in the order they
// happened.
class Trace
{
  public:
    // Called from each simulated device's thread and from the reader's thread while the test
    // thread may read, so every access takes the lock.
    void add(const QString &line)
    {
        QMutexLocker lock(&mutex_);
        lines_.append(line);
    }
    // Returns a copy made under the lock, so the caller can inspect or edit it while devices keep
    // adding lines.
    QStringList lines() const
    {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    // Called from init, so that the lines of one test or data row never reach the next.
    void clear()
    {
        QMutexLocker lock(&mutex_);
        lines_.clear();
    }

  private:
    // Mutable so that the const lines() can still lock it.
    mutable QMutex mutex_;
    QStringList lines_;
};

QString request_line(FakeDevice::Service service, const QString &ip, const QByteArray &path)
{
    return QStringLiteral("%1 %2 %3")
        .arg(service == FakeDevice::Agent ? "A" : "I", ip,
             QString::fromLatin1(FakeDevice::prefix(service) + path));
}

// Serves `reply` for GET `path` and notes every authenticated request of it.
void serve(FakeDevice &device, FakeDevice::Service service, const QByteArray &path,
           const FakeReply &reply, Trace &trace)
{
    // The line is built once, outside the handler, so each request only appends a ready string.
    const QString line = request_line(service, device.address().toString(), path);
    // The handler runs on the device's thread and ignores the request's contents. The trace is
    // captured by reference, so it must outlive the device; the tests pass the fixture's member,
    // which outlives every local device.
    device.set_handler(service, "GET", path, [&trace, line, reply](const FakeRequest &) {
        trace.add(line);
        return reply;
    });
}

// A record as the device list holds it: identity known, so that the address
// and the protocol travel with every copy.
camera record(const QString &ip, int proto, const QByteArray &pass = password)
{
    // The record carries the identity flag but not the network flag, so a copy shows network data
    // only when the reader set it.
    camera c;
    // Every record starts with the serial the simulated devices answer with; the other-device test
    // overwrites it afterwards.
    c.serial = listed_serial.toStdString();
    c.addr.ip = ip.toStdString();
    c.proto = proto;
    c.flags = camera::flag_identity;
    c.password = pass.toStdString();
    return c;
}

QString agent_url(const QString &ip, const char *path)
{
    return QStringLiteral("http://%1:8080/api/v2%2").arg(ip, QLatin1String(path));
}

QString isapi_url(const QString &ip, const char *path)
{
    return QStringLiteral("http://%1:80/ISAPI%2").arg(ip, QLatin1String(path));
}

} // namespace

// Each test function gets a fresh reader, started in init after the settings are set and stopped
// in cleanup. Copies of finished jobs are collected on the test thread, and the trace records the
// order in which devices and the reader acted.
class TestThreadJob2 : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void copy_carriesKindRecordAndFoundOnly();
    void read_device_requestsAndOutcome_data();
    void read_device_requestsAndOutcome();
    void read_otherDevice_stopsAtItsIdentity_data();
    void read_otherDevice_stopsAtItsIdentity();
    void two_jobs_sameDevice_bothReported();
    void add_job_duringPass_startsWhenPassEnds();
    void unreachable_refused_reportedWithBothStatuses();
    void unreachable_timeout_costsAtMostTwoTimeouts();
    void address_notIpv4_noRequest_data();
    void address_notIpv4_noRequest();
    void hostilePeer_failsInTime_memoryBounded_data();
    void hostilePeer_failsInTime_memoryBounded();
    void stop_duringTransfers_endsPromptlyWithoutSignal();

  private:
    void start_reader();

    // The whole run takes place inside this temporary directory, which becomes the current
    // directory.
    QTemporaryDir dir_;
    QString old_dir_;
    // The shared settings each test changes. init saves them here and cleanup puts them back.
    int old_timeout_ = 0;
    int old_monitoring_ = 0;
    // Replaced in every init and destroyed in cleanup after the thread has ended.
    std::unique_ptr<ThreadJob2> reader_;
    Trace trace_;
    // Appended only on the test thread by the queued connection, so the tests read it without a
    // lock.
    QList<job2_t> finished_;
    // Counts deliveries to the queued slot that ran on a thread other than the test object's;
    // cleanup requires zero.
    int off_gui_thread_ = 0;
};

void TestThreadJob2::initTestCase()
{
    QVERIFY(dir_.isValid());
    old_dir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    // libcurl must be initialised once before any thread uses it, and the first reader starts only
    // in init.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

void TestThreadJob2::init()
{
    old_timeout_ = app_settings.detectTimeout;
    old_monitoring_ = app_settings.UseMonitoring;
    // 300 ms keeps refused and held requests short. The timing tests derive their bounds from this
    // value or raise it first.
    app_settings.detectTimeout = 300;
    // Monitoring is off unless a row turns it on, so monitoring.json shows up among the requests
    // only in that row.
    app_settings.UseMonitoring = 0;
    trace_.clear();
    finished_.clear();
    off_gui_thread_ = 0;
    // Started last, so the reader already sees the settings above.
    start_reader();
}

void TestThreadJob2::start_reader()
{
    // A new reader for each test, so no queue or state carries over from one test to the next.
    reader_ = std::make_unique<ThreadJob2>();
    // The GUI side: the receiver lives in this thread, so the copy comes
    // through a queued connection.
    connect(reader_.get(), &ThreadJob2::job2_finished, this, [this](const job2_t &job) {
        // thread() is the test object's thread; any call that arrives elsewhere means the copy was
        // not queued.
        if (QThread::currentThread() != thread())
            ++off_gui_thread_;
        finished_.append(job);
    });
    // The reader's side: when each job ended, in the order of the requests.
    connect(
        reader_.get(), &ThreadJob2::job2_finished, reader_.get(),
        [this](const job2_t &job) { trace_.add(QStringLiteral("done ") + q(job.cam.addr.ip)); },
        Qt::DirectConnection);
    // The reader runs as its own thread from here until cleanup stops it.
    reader_->start();
}

void TestThreadJob2::cleanup()
{
    // The reader is null here when a test already stopped and destroyed it, as the stop test does.
    if (reader_) {
        reader_->stop();
        // Waits up to 5 s for the thread to end, so a reader that hangs fails the test instead of
        // blocking the run.
        QVERIFY(reader_->wait(5000));
        reader_.reset();
    }
    // Checked after the thread has ended, so no later delivery can still change the count.
    QCOMPARE(off_gui_thread_, 0);
    app_settings.detectTimeout = old_timeout_;
    app_settings.UseMonitoring = old_monitoring_;
}

void TestThreadJob2::copy_carriesKindRecordAndFoundOnly()
{
    // Queued signals need the type registered with Qt's metatype system, or the copy could not
    // cross threads.
    QVERIFY(QMetaType::type("job2_t") != QMetaType::UnknownType);

    camera c = record("127.0.0.2", camera::proto_isapi);
    c.net.ip = "127.0.0.2";
    c.flags |= camera::flag_network;
    // A forced job with a record that already holds network data and the network flag.
    job2_t job(job2_t::kind_forced, c);
    job.found = 1;
    // The state and partial response stand in for a transfer in progress. The copy below must drop
    // them, together with the transfer handle.
    job.state = 3;
    job.response = "<partial";

    // A copy keeps the kind, found and the whole record, but starts with a state of 0, an empty
    // response and no curl handle.
    const job2_t copy(job);
    QCOMPARE(copy.type, job2_t::kind_forced);
    QCOMPARE(int(copy.found), 1);
    QCOMPARE(q(copy.cam.serial), QString::fromLatin1(listed_serial));
    QCOMPARE(q(copy.cam.net.ip), QStringLiteral("127.0.0.2"));
    QCOMPARE(q(copy.cam.password), QString::fromLatin1(password));
    QCOMPARE(copy.cam.proto, camera::proto_isapi);
    QCOMPARE(copy.state, 0);
    QVERIFY(copy.response.empty());
    QVERIFY(copy.curl == nullptr);

    // The form the queued signal uses.
    const job2_t back = QVariant::fromValue(job).value<job2_t>();
    QCOMPARE(back.type, job2_t::kind_forced);
    QCOMPARE(int(back.found), 1);
    QCOMPARE(q(back.cam.addr.ip), QStringLiteral("127.0.0.2"));
}

void TestThreadJob2::read_device_requestsAndOutcome_data()
{
    // How the simulated device on 127.0.0.2 answers: "agent" is its device
    // information ("ok", "old" for an agent before 2.6.26, "404", or "none"
    // when nothing listens on 8080); "lan" the status of the agent's network
    // settings; "isapi" whether it serves ISAPI.
    QTest::addColumn<QString>("agent");
    QTest::addColumn<int>("lan");
    QTest::addColumn<bool>("isapi");
    QTest::addColumn<int>("proto");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("monitoring");
    QTest::addColumn<QByteArray>("pass");
    // Expected: the requests the device saw, found, protocol, the two codes
    // and the last URL of each status.
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<int>("found");
    QTest::addColumn<int>("proto_after");
    QTest::addColumn<int>("agent_code");
    QTest::addColumn<QString>("agent_path");
    QTest::addColumn<int>("isapi_code");
    QTest::addColumn<QString>("isapi_path");

    const QString ip = QStringLiteral("127.0.0.2");
    const QString a_info = request_line(FakeDevice::Agent, ip, "/device/info");
    const QString a_lan = request_line(FakeDevice::Agent, ip, "/system/network/lan");
    const QString a_mon = request_line(FakeDevice::Agent, ip, "/monitoring.json");
    const QString i_info = request_line(FakeDevice::Isapi, ip, "/System/deviceInfo");
    const QString i_net = request_line(FakeDevice::Isapi, ip, "/System/Network/interfaces");
    const QString u_a_info = agent_url(ip, "/device/info");
    const QString u_a_lan = agent_url(ip, "/system/network/lan");
    const QString u_i_info = isapi_url(ip, "/System/deviceInfo");
    const QString u_i_net = isapi_url(ip, "/System/Network/interfaces");

    // Kind 0 with ISAPI already known: no agent request at all, so the agent status stays at code
    // 0 with an empty path.
    QTest::newRow("ISAPI known, kind 0: ISAPI only")
        << "ok" << 200 << true << camera::proto_isapi << 0 << 0 << password
        << QStringList{i_info, i_net} << 1 << camera::proto_isapi << 0 << QString() << 200
        << u_i_net;
    // Kind 1 asks the agent even though the protocol is known. The 404 is kept with the
    // device-information URL, and the job then reads ISAPI.
    QTest::newRow("ISAPI known, kind 1: agent asked first")
        << "404" << 200 << true << camera::proto_isapi << 1 << 0 << password
        << QStringList{a_info, i_info, i_net} << 1 << camera::proto_isapi << 404 << u_a_info << 200
        << u_i_net;
    // Protocol unknown and the agent answers: device information and then network settings. ISAPI
    // is served but never asked, and no ISAPI status is recorded.
    QTest::newRow("agent, monitoring off")
        << "ok" << 200 << true << camera::proto_unknown << 0 << 0 << password
        << QStringList{a_info, a_lan} << 1 << camera::proto_agent << 200 << u_a_lan << 0
        << QString();
    // With monitoring on, monitoring.json follows the network settings.
    QTest::newRow("agent known, monitoring on")
        << "ok" << 200 << false << camera::proto_agent << 0 << 1 << password
        << QStringList{a_info, a_lan, a_mon} << 1 << camera::proto_agent << 200 << u_a_lan << 0
        << QString();
    // An agent before 2.6.26 leaves code 2 with the device-information URL, and the job goes on to
    // ISAPI, which sets the protocol.
    QTest::newRow("agent too old: ISAPI follows, code 2 stays")
        << "old" << 200 << true << camera::proto_unknown << 0 << 0 << password
        << QStringList{a_info, i_info, i_net} << 1 << camera::proto_isapi << 2 << u_a_info << 200
        << u_i_net;
    // The network settings answer 500: found stays 0 while the protocol is already agent, and
    // ISAPI is not tried.
    QTest::newRow("agent network fails: found 0, no ISAPI")
        << "ok" << 500 << true << camera::proto_unknown << 0 << 0 << password
        << QStringList{a_info, a_lan} << 0 << camera::proto_agent << 500 << u_a_lan << 0
        << QString();
    // Nothing listens on 8080 and the protocol is ISAPI, so only ISAPI is asked. The refused
    // request leaves no trace line, because serve notes only requests its handler answers.
    QTest::newRow("ISAPI known, wrong password: 401 stays")
        << "none" << 200 << true << camera::proto_isapi << 0 << 0 << QByteArray("wrong")
        << QStringList{} << 0 << camera::proto_isapi << 0 << QString() << 401 << u_i_info;
    // Agent 404 and no ISAPI listener: the agent code stays 404, and ISAPI fails at connect on the
    // device-information URL.
    QTest::newRow("nothing answers either protocol")
        << "404" << 200 << false << camera::proto_unknown << 0 << 0 << password
        << QStringList{a_info} << 0 << camera::proto_unknown << 404 << u_a_info
        << int(CURLE_COULDNT_CONNECT) << u_i_info;
}

void TestThreadJob2::read_device_requestsAndOutcome()
{
    QFETCH(QString, agent);
    QFETCH(int, lan);
    QFETCH(bool, isapi);
    QFETCH(int, proto);
    QFETCH(int, kind);
    QFETCH(int, monitoring);
    QFETCH(QByteArray, pass);
    QFETCH(QStringList, requests);
    QFETCH(int, found);
    QFETCH(int, proto_after);
    QFETCH(int, agent_code);
    QFETCH(QString, agent_path);
    QFETCH(int, isapi_code);
    QFETCH(QString, isapi_path);

    // Set before the job is added, while the reader waits with an empty queue.
    app_settings.UseMonitoring = monitoring;
    const QString ip = QStringLiteral("127.0.0.2");
    int services = 0;
    if (agent != "none")
        services |= FakeDevice::Agent;
    if (isapi)
        services |= FakeDevice::Isapi;
    // The device listens only on the services the row asks for; with none of them, its connections
    // are refused.
    FakeDevice device(QHostAddress(ip), services, password);
    if (services & FakeDevice::Agent) {
        if (agent == "404")
            serve(device, FakeDevice::Agent, "/device/info", FakeReply::json("{}", 404), trace_);
        else
            serve(device, FakeDevice::Agent, "/device/info",
                  FakeReply::json(job2_documents::agent_info(
                      listed_serial, agent == "old" ? "V2.6.25" : "V2.6.26")),
                  trace_);
        serve(device, FakeDevice::Agent, "/system/network/lan",
              FakeReply::json(job2_documents::agent_lan("127.0.0.2"), lan), trace_);
        // Served in every row; the settings decide whether it is asked.
        serve(device, FakeDevice::Agent, "/monitoring.json",
              FakeReply::json(job2_documents::agent_monitoring()), trace_);
    }
    if (isapi) {
        serve(device, FakeDevice::Isapi, "/System/deviceInfo",
              FakeReply::xml(job2_documents::isapi_info(listed_serial)), trace_);
        serve(device, FakeDevice::Isapi, "/System/Network/interfaces",
              FakeReply::xml(job2_documents::isapi_interfaces("127.0.0.2")), trace_);
    }
    QVERIFY2(device.start(), qPrintable(device.error_string()));

    reader_->add_job(job2_t(kind, record(ip, proto, pass)));
    // Waits, with events processed, until the single queued copy has arrived.
    QTRY_COMPARE(finished_.size(), 1);

    QStringList seen = trace_.lines();
    // The last line is the reader's "done" line, written by the direct connection after every
    // request. The rest must be exactly the requests of the row, in order.
    QCOMPARE(seen.takeLast(), QStringLiteral("done ") + ip);
    QCOMPARE(seen, requests);

    const job2_t &job = finished_.first();
    // The kind the job was added with comes back unchanged.
    QCOMPARE(job.type, kind);
    QCOMPARE(int(job.found), found);
    QCOMPARE(job.cam.proto, proto_after);
    QCOMPARE(job.cam.agent_status.code, agent_code);
    QCOMPARE(q(job.cam.agent_status.path), agent_path);
    QCOMPARE(job.cam.isapi_status.code, isapi_code);
    QCOMPARE(q(job.cam.isapi_status.path), isapi_path);
    QCOMPARE(q(job.cam.addr.ip), ip);
    QCOMPARE(q(job.cam.password), QString::fromLatin1(pass));

    // A found device carries the network settings from the interface documents, and the network
    // flag is set.
    if (found) {
        QCOMPARE(q(job.cam.net.ip), ip);
        QCOMPARE(q(job.cam.net.mask), QStringLiteral("255.0.0.0"));
        QVERIFY(job.cam.flags & camera::flag_network);
    } else {
        QVERIFY(job.cam.net.empty());
    }
    if (found)
        QCOMPARE(q(job.cam.serial), QString::fromLatin1(listed_serial));
    // Every row serves the listed serial, so none of them is another device.
    QCOMPARE(int(job.other_device), 0);
    // The values come from the agent monitoring document and reach the record only when monitoring
    // is on.
    if (monitoring) {
        QVERIFY(job.cam.flags & camera::flag_monitoring);
        QCOMPARE(int(job.cam.monitoring_valid), 1);
        QCOMPARE(q(job.cam.disk_free_gb), QStringLiteral("12.50"));
        QCOMPARE(q(job.cam.brelo_address), QStringLiteral("10.1.2.3"));
    } else {
        QVERIFY(!(job.cam.flags & camera::flag_monitoring));
    }
}

void TestThreadJob2::read_otherDevice_stopsAtItsIdentity_data()
{
    // The record the job is made for (its serial, the vendor it was listed
    // with, its protocol) and what the device on 127.0.0.2 answers: the
    // agent's serial ("" when nothing listens on 8080; "old:" first for an
    // agent before 2.6.26) and ISAPI's ("" for none).
    QTest::addColumn<QByteArray>("listed");
    QTest::addColumn<QByteArray>("listed_vendor");
    QTest::addColumn<int>("proto");
    QTest::addColumn<QByteArray>("agent");
    QTest::addColumn<QByteArray>("isapi");
    // Expected: the requests the device saw and whether another device
    // answered (found is 1 exactly when it did not).
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<bool>("other");

    const QString ip = QStringLiteral("127.0.0.2");
    const QString a_info = request_line(FakeDevice::Agent, ip, "/device/info");
    const QString a_lan = request_line(FakeDevice::Agent, ip, "/system/network/lan");
    const QString i_info = request_line(FakeDevice::Isapi, ip, "/System/deviceInfo");
    const QString i_net = request_line(FakeDevice::Isapi, ip, "/System/Network/interfaces");
    // A long serial. The rows below change the part before its last nine characters, or list it
    // under those nine alone.
    const QByteArray whole = "CAM-2CD2043-20180101AAWR987654321";

    // A different agent serial: the job stops after device information and does not read network
    // settings.
    QTest::newRow("another agent device")
        << listed_serial << QByteArray() << camera::proto_unknown << QByteArray("IM0000000099")
        << QByteArray() << QStringList{a_info} << true;
    // The agent is both old and another device. ISAPI would answer the listed serial but is not
    // asked.
    QTest::newRow("another agent, too old: no ISAPI after it")
        << listed_serial << QByteArray() << camera::proto_unknown << QByteArray("old:IM0000000099")
        << listed_serial << QStringList{a_info} << true;
    // Protocol ISAPI and a different ISAPI serial: only device information is requested.
    QTest::newRow("ISAPI known, another camera")
        << listed_serial << QByteArray() << camera::proto_isapi << QByteArray()
        << QByteArray("CAM-2CD2043-20180101AAWR000000099") << QStringList{i_info} << true;
    // Matching last nine characters are not enough when both whole serials are known and they
    // differ.
    QTest::newRow("another whole serial, the same last 9")
        << whole << QByteArray() << camera::proto_isapi << QByteArray()
        << QByteArray("CAM-2CD2043-20190505AAWR987654321") << QStringList{i_info} << true;
    // A record listed by nine characters under one vendor; the agent's whole serial has the same
    // tail.
    QTest::newRow("a 9-character serial, another vendor's tail")
        << QByteArray("987654321") << QByteArray("Imirvo") << camera::proto_agent
        << QByteArray("IR-2043-20180101AAWR987654321") << QByteArray() << QStringList{a_info}
        << true;
    // The same device: its whole serial, listed under its last 9 characters
    // or under the 9 characters a finder gave.
    QTest::newRow("listed under the tail of its own serial")
        << whole << QByteArray() << camera::proto_isapi << QByteArray() << whole
        << QStringList{i_info, i_net} << false;
    QTest::newRow("listed by the 9 characters of its key")
        << QByteArray("987654321") << QByteArray() << camera::proto_isapi << QByteArray() << whole
        << QStringList{i_info, i_net} << false;
    // The agent answers with the listed serial, so the job reads its network settings.
    QTest::newRow("the listed agent device")
        << listed_serial << QByteArray() << camera::proto_unknown << listed_serial << QByteArray()
        << QStringList{a_info, a_lan} << false;
}

void TestThreadJob2::read_otherDevice_stopsAtItsIdentity()
{
    QFETCH(QByteArray, listed);
    QFETCH(QByteArray, listed_vendor);
    QFETCH(int, proto);
    QFETCH(QByteArray, agent);
    QFETCH(QByteArray, isapi);
    QFETCH(QStringList, requests);
    QFETCH(bool, other);

    const QString ip = QStringLiteral("127.0.0.2");
    int services = 0;
    if (!agent.isEmpty())
        services |= FakeDevice::Agent;
    if (!isapi.isEmpty())
        services |= FakeDevice::Isapi;
    FakeDevice device(QHostAddress(ip), services, password);
    // The "old:" prefix is four characters, so mid(4) leaves the serial: "old:IM0000000099" gives
    // "IM0000000099".
    const bool old = agent.startsWith("old:");
    const QByteArray agent_serial = old ? agent.mid(4) : agent;
    // The serial the copy must end with: the agent's when the agent is served, otherwise ISAPI's.
    QByteArray answered = agent_serial;
    if (services & FakeDevice::Agent) {
        serve(
            device, FakeDevice::Agent, "/device/info",
            FakeReply::json(job2_documents::agent_info(agent_serial, old ? "V2.6.25" : "V2.6.26")),
            trace_);
        serve(device, FakeDevice::Agent, "/system/network/lan",
              FakeReply::json(job2_documents::agent_lan(ip.toLatin1())), trace_);
    }
    if (services & FakeDevice::Isapi) {
        serve(device, FakeDevice::Isapi, "/System/deviceInfo",
              FakeReply::xml(job2_documents::isapi_info(isapi)), trace_);
        serve(device, FakeDevice::Isapi, "/System/Network/interfaces",
              FakeReply::xml(job2_documents::isapi_interfaces(ip.toLatin1())), trace_);
        if (agent.isEmpty())
            answered = isapi;
    }
    QVERIFY2(device.start(), qPrintable(device.error_string()));

    camera c = record(ip, proto);
    c.serial = listed.toStdString();
    c.vendor = listed_vendor.toStdString();
    // Taken from the test's own record before it is handed over, so that it reflects what the job
    // was asked for.
    const std::string key = c.short_key();
    reader_->add_job(job2_t(job2_t::kind_normal, c));
    QTRY_COMPARE(finished_.size(), 1);

    QStringList seen = trace_.lines();
    QCOMPARE(seen.takeLast(), QStringLiteral("done ") + ip);
    QCOMPARE(seen, requests);
    const job2_t &job = finished_.first();
    QCOMPARE(int(job.other_device), other ? 1 : 0);
    QCOMPARE(int(job.found), other ? 0 : 1);
    // What the job was made for travels with the copy; the record holds
    // the identity of whatever answered.
    QCOMPARE(q(job.asked_key), q(key));
    QCOMPARE(q(job.asked_serial), QString::fromLatin1(listed));
    QCOMPARE(q(job.cam.serial), QString::fromLatin1(answered));
}

void TestThreadJob2::two_jobs_sameDevice_bothReported()
{
    const QString ip = QStringLiteral("127.0.0.2");
    FakeDevice device(QHostAddress(ip), FakeDevice::Agent, password);
    serve(device, FakeDevice::Agent, "/device/info",
          FakeReply::json(job2_documents::agent_info(listed_serial, "V2.6.30")), trace_);
    serve(device, FakeDevice::Agent, "/system/network/lan",
          FakeReply::json(job2_documents::agent_lan("127.0.0.2")), trace_);
    QVERIFY(device.start());

    job2_t job(job2_t::kind_normal, record(ip, camera::proto_unknown));
    // The same device is added twice, once normal and once forced. Both are reported, and each
    // makes its own requests.
    reader_->add_job(job);
    job.type = job2_t::kind_forced;
    reader_->add_job(job);
    QTRY_COMPARE(finished_.size(), 2);

    // Sorted because the test does not fix which of the two jobs is reported first.
    QList<int> kinds{finished_[0].type, finished_[1].type};
    std::sort(kinds.begin(), kinds.end());
    QCOMPARE(kinds, (QList<int>{0, 1}));
    for (const job2_t &done : qAsConst(finished_)) {
        QCOMPARE(int(done.found), 1);
        QCOMPARE(q(done.cam.serial), QString::fromLatin1(listed_serial));
    }
    const QStringList seen = trace_.lines();
    // Two of each request show that the queue did not merge the two jobs.
    QCOMPARE(seen.count(request_line(FakeDevice::Agent, ip, "/device/info")), 2);
    QCOMPARE(seen.count(request_line(FakeDevice::Agent, ip, "/system/network/lan")), 2);
}

void TestThreadJob2::add_job_duringPass_startsWhenPassEnds()
{
    // The held reply must still be held when the test looks, even on a
    // loaded machine.
    app_settings.detectTimeout = 1500;
    const QString slow_ip = QStringLiteral("127.0.0.2");
    const QString next_ip = QStringLiteral("127.0.0.3");
    // The first device keeps its reply back until the request times out;
    // nothing serves its ISAPI, so the job ends after two requests.
    FakeDevice slow(QHostAddress(slow_ip), FakeDevice::Agent, password);
    FakeReply held = FakeReply::json("{}");
    held.hold = true;
    serve(slow, FakeDevice::Agent, "/device/info", held, trace_);
    FakeDevice next(QHostAddress(next_ip), FakeDevice::Agent, password);
    serve(next, FakeDevice::Agent, "/device/info",
          FakeReply::json(job2_documents::agent_info(listed_serial, "V2.6.26")), trace_);
    serve(next, FakeDevice::Agent, "/system/network/lan",
          FakeReply::json(job2_documents::agent_lan("127.0.0.3")), trace_);
    QVERIFY(slow.start());
    QVERIFY(next.start());

    reader_->add_job(job2_t(0, record(slow_ip, camera::proto_unknown)));
    // Waits until the slow device holds the request, so the second job arrives while the first
    // pass runs.
    QTRY_COMPARE(slow.server(FakeDevice::Agent).held_count(), 1);
    reader_->add_job(job2_t(0, record(next_ip, camera::proto_unknown)));
    QTRY_COMPARE(finished_.size(), 2);

    // The next device sees nothing before the slow job's "done", so a job added during a pass
    // starts only after that pass ends.
    const QStringList expected{
        request_line(FakeDevice::Agent, slow_ip, "/device/info"),
        QStringLiteral("done ") + slow_ip,
        request_line(FakeDevice::Agent, next_ip, "/device/info"),
        request_line(FakeDevice::Agent, next_ip, "/system/network/lan"),
        QStringLiteral("done ") + next_ip,
    };
    QCOMPARE(trace_.lines(), expected);
    // The held request timed out, and ISAPI was refused on the same address.
    QCOMPARE(finished_[0].cam.agent_status.code, int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(finished_[0].cam.isapi_status.code, int(CURLE_COULDNT_CONNECT));
    QCOMPARE(int(finished_[1].found), 1);
}

void TestThreadJob2::unreachable_refused_reportedWithBothStatuses()
{
    // Nothing listens on this address inside the namespace.
    const QString ip = QStringLiteral("127.0.0.9");
    QElapsedTimer timer;
    timer.start();
    reader_->add_job(job2_t(0, record(ip, camera::proto_unknown)));
    QTRY_COMPARE(finished_.size(), 1);
    // A refusal costs no waiting: with a 300 ms timeout, both attempts together must take under
    // 600 ms.
    QVERIFY(timer.elapsed() < 2 * app_settings.detectTimeout);

    const job2_t &job = finished_.first();
    QCOMPARE(int(job.found), 0);
    QCOMPARE(job.cam.proto, camera::proto_unknown);
    // Both failures are kept with their device-information URLs and a non-empty text.
    QCOMPARE(job.cam.agent_status.code, int(CURLE_COULDNT_CONNECT));
    QCOMPARE(q(job.cam.agent_status.path), agent_url(ip, "/device/info"));
    QVERIFY(!job.cam.agent_status.text.empty());
    QCOMPARE(job.cam.isapi_status.code, int(CURLE_COULDNT_CONNECT));
    QCOMPARE(q(job.cam.isapi_status.path), isapi_url(ip, "/System/deviceInfo"));
    QVERIFY(!job.cam.isapi_status.text.empty());
}

void TestThreadJob2::unreachable_timeout_costsAtMostTwoTimeouts()
{
    const QString ip = QStringLiteral("127.0.0.4");
    // Both services listen, and each holds its device-information reply until the reader gives up.
    FakeDevice device(QHostAddress(ip), FakeDevice::Both, password);
    FakeReply held = FakeReply::json("{}");
    held.hold = true;
    serve(device, FakeDevice::Agent, "/device/info", held, trace_);
    serve(device, FakeDevice::Isapi, "/System/deviceInfo", held, trace_);
    QVERIFY(device.start());

    QElapsedTimer timer;
    timer.start();
    reader_->add_job(job2_t(0, record(ip, camera::proto_unknown)));
    QTRY_COMPARE(finished_.size(), 1);
    const qint64 elapsed = timer.elapsed();
    // The two requests run one after the other, each until its timeout: at least 550 ms and under
    // 900 ms with 300 ms, with 50 ms of slack for the timer.
    QVERIFY2(elapsed >= 2 * app_settings.detectTimeout - 50, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 3 * app_settings.detectTimeout, qPrintable(QString::number(elapsed)));

    // Neither service answered, so no network request follows.
    const QStringList expected{request_line(FakeDevice::Agent, ip, "/device/info"),
                               request_line(FakeDevice::Isapi, ip, "/System/deviceInfo"),
                               QStringLiteral("done ") + ip};
    QCOMPARE(trace_.lines(), expected);
    const job2_t &job = finished_.first();
    QCOMPARE(int(job.found), 0);
    QCOMPARE(job.cam.agent_status.code, int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(job.cam.isapi_status.code, int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(q(job.cam.isapi_status.path), isapi_url(ip, "/System/deviceInfo"));
}

// None of these is a bare dotted IPv4 address; each, put into a URL, would name another host, port
// or path, or none at all.
void TestThreadJob2::address_notIpv4_noRequest_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("user part") << "127.0.0.1@127.0.0.2";
    QTest::newRow("port") << "127.0.0.2:8080";
    QTest::newRow("path") << "127.0.0.2/x?";
    QTest::newRow("host name") << "localhost";
    QTest::newRow("empty") << "";
}

void TestThreadJob2::address_notIpv4_noRequest()
{
    QFETCH(QString, address);
    // Any request at all, to any local address, would land here.
    FakeHttpServer agent;
    FakeHttpServer isapi;
    // Listening on every IPv4 address catches any request, including one the user part would send
    // to 127.0.0.2.
    QVERIFY(agent.listen(QHostAddress::AnyIPv4, 8080));
    QVERIFY(isapi.listen(QHostAddress::AnyIPv4, 80));

    reader_->add_job(job2_t(0, record(address, camera::proto_unknown)));
    QTRY_COMPARE(finished_.size(), 1);
    const job2_t &job = finished_.first();
    QCOMPARE(int(job.found), 0);
    // Both protocols record a malformed URL without opening a connection.
    QCOMPARE(job.cam.agent_status.code, int(CURLE_URL_MALFORMAT));
    QCOMPARE(job.cam.isapi_status.code, int(CURLE_URL_MALFORMAT));
    // The text the other clients give for it.
    QCOMPARE(q(job.cam.agent_status.text), QStringLiteral("Недопустимый адрес устройства"));
    QCOMPARE(q(job.cam.isapi_status.text), QStringLiteral("Недопустимый адрес устройства"));
    // Zero connections on both ports show that nothing was sent for the address.
    QCOMPARE(agent.connection_count(), 0);
    QCOMPARE(isapi.connection_count(), 0);
}

void TestThreadJob2::hostilePeer_failsInTime_memoryBounded_data()
{
    // Fills the rows; the test fetches each one as the index peer into hostile_peers().
    add_hostile_peer_rows();
}

// The peer answers both device-information requests so: the job asks the
// agent, then ISAPI, and ends with both failures recorded; or it reads the
// agent's reply and goes on to the agent's network settings.
void TestThreadJob2::hostilePeer_failsInTime_memoryBounded()
{
    QFETCH(int, peer);
    const HostilePeer hostile = hostile_peers().at(peer);
    // 2000 ms gives a peer that misbehaves room to fail without reaching the timeout.
    app_settings.detectTimeout = 2000;
    const QString ip = QStringLiteral("127.0.0.5");
    FakeDevice device(QHostAddress(ip), FakeDevice::Both, password);
    serve(device, FakeDevice::Agent, "/device/info",
          hostile.reply(job2_documents::agent_info(listed_serial, "V2.6.26")), trace_);
    serve(device, FakeDevice::Agent, "/system/network/lan",
          FakeReply::json(job2_documents::agent_lan(ip.toLatin1())), trace_);
    serve(device, FakeDevice::Isapi, "/System/deviceInfo",
          hostile.reply(job2_documents::isapi_info(listed_serial)), trace_);
    QVERIFY(device.start());

    // Peak resident memory before the job; its growth during the job must stay under the bound.
    const qint64 rss = peak_rss_kib();
    QElapsedTimer timer;
    timer.start();
    reader_->add_job(job2_t(0, record(ip, camera::proto_unknown)));
    // Waits up to 6000 ms, yet the check below requires the job to end within 2000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(finished_.size(), 1, 3 * app_settings.detectTimeout);
    const qint64 elapsed = timer.elapsed();
    const qint64 grown = peak_rss_kib() - rss;
    // Two requests, each well within its time-out.
    QVERIFY2(elapsed < app_settings.detectTimeout, qPrintable(QString::number(elapsed)));
    QVERIFY2(grown < hostile_memory_bound_kib, qPrintable(QString::number(grown)));

    const job2_t &job = finished_.first();
    // read() tells whether the job can use the peer's reply. When it can, the agent is taken as
    // the protocol and its network settings are read.
    QCOMPARE(int(job.found), hostile.read() ? 1 : 0);
    if (hostile.read()) {
        QCOMPARE(job.cam.proto, camera::proto_agent);
        QCOMPARE(q(job.cam.serial), QString::fromLatin1(listed_serial));
        QCOMPARE(q(job.cam.net.ip), ip);
        return;
    }
    QCOMPARE(job.cam.proto, camera::proto_unknown);
    // hostile_failure_mismatch returns an empty string when a status matches the failure the peer
    // is expected to cause.
    for (const reply_status *status : {&job.cam.agent_status, &job.cam.isapi_status}) {
        const QString mismatch = hostile_failure_mismatch(hostile, *status);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    QCOMPARE(q(job.cam.isapi_status.path), isapi_url(ip, "/System/deviceInfo"));
}

void TestThreadJob2::stop_duringTransfers_endsPromptlyWithoutSignal()
{
    // Long enough that a held request is surely still in flight, even on a
    // loaded machine, when the stop is asked for.
    app_settings.detectTimeout = 4000;
    FakeDevice first(QHostAddress("127.0.0.2"), FakeDevice::Agent, password);
    FakeDevice second(QHostAddress("127.0.0.3"), FakeDevice::Agent, password);
    FakeReply held = FakeReply::json("{}");
    held.hold = true;
    serve(first, FakeDevice::Agent, "/device/info", held, trace_);
    serve(second, FakeDevice::Agent, "/device/info", held, trace_);
    QVERIFY(first.start());
    QVERIFY(second.start());

    reader_->add_job(job2_t(0, record("127.0.0.2", camera::proto_unknown)));
    reader_->add_job(job2_t(0, record("127.0.0.3", camera::proto_unknown)));
    // The reader may wake between the two add_job calls: then the second
    // job waits in the queue for the first one's pass. Either way at least
    // one transfer is running when the stop comes, and neither job may be
    // reported.
    QTRY_VERIFY_WITH_TIMEOUT(first.server(FakeDevice::Agent).held_count() +
                                     second.server(FakeDevice::Agent).held_count() >=
                                 1,
                             10000);

    QElapsedTimer timer;
    timer.start();
    reader_->stop();
    QVERIFY(reader_->wait(5000));
    const qint64 elapsed = timer.elapsed();
    // Ending well before the 4000 ms timeout shows that stop cut off the running transfer instead
    // of waiting for it.
    QVERIFY2(elapsed < app_settings.detectTimeout, qPrintable(QString::number(elapsed)));
    // Destroyed here, so cleanup finds no reader to stop.
    reader_.reset();

    // Anything emitted would have been posted to this thread by now.
    QCoreApplication::processEvents();
    QCOMPARE(finished_.size(), 0);
    // The direct connection would have written "done" at emission, so an empty trace of it shows
    // no job ended, queued or not.
    QVERIFY(!trace_.lines().join('\n').contains("done"));
}

// Runs with a QCoreApplication, whose event loop delivers the queued copies.
QTEST_GUILESS_MAIN(TestThreadJob2)
#include "test_thread_job2.moc"
