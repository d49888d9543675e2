// The device agent client over real HTTP against the fake device on
// 127.0.0.2:8080 (run inside a private network namespace).

#include "device/app_settings.h"
#include "device/camera.h"
#include "device/imirvo.h"
#include "support/fake_device.h"
#include "support/helpers.h"
#include "support/hostile_peers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <curl/curl.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Registers FakeAuth with Qt's meta-type system, which QTest::addColumn<FakeAuth> and QFETCH need
// before a data column can hold the enum.
Q_DECLARE_METATYPE(FakeAuth)

namespace
{

const QHostAddress device_address("127.0.0.2");
const char *const device_ip = "127.0.0.2";
// Holds a colon, an at sign, a slash, a percent sign and a non-ASCII letter, each of which means
// something in a URL's user part or in a Basic credential. cleanup() and the trace test look for
// it raw, in Base64 and percent-encoded.
const QByteArray device_password = "S3cr3t-pw:ü@/%";

// Identity document served at /device/info. The detect tests expect the dashed MAC to come back
// with colons. detect_refusedDocuments derives its bad variants from this text by replacing the
// agent version or dropping soft_meta_version.
const QByteArray info_json =
    "{\"firmware_version\":\"1.4.2\",\"hardware_version\":\"B\",\"mac\":\"00-11-22-33-44-55\","
    "\"model\":\"IM-100\",\"serial\":\"IMV0000000042\",\"vendor\":\"Imirvo\","
    "\"agent_version\":\"V2.7.0\",\"soft_meta_version\":\"m17\"}";

// Written with blanks after the separators. set_network_sendsEditedOwnDocument expects the edited
// document to come back compact, so the blanks show that the client sends its own serialisation
// and not this text.
const QByteArray lan_json =
    "{\"iface\": \"eth0\", \"ipaddr\": \"127.0.0.2\", \"netmask\": \"255.0.0.0\", "
    "\"gateway\": \"127.0.0.1\", \"dhcp_enabled\": false, \"mtu\": 1500}";

// A file that cannot be opened reads as empty. For vantrell.log, cleanup() treats that as a
// failure, while trace_off_noFile checks the trace file's absence directly.
QByteArray read_file(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A camera with only its address and password set, so every other field starts at its default. The
// password bytes are copied unchanged into the std::string the client sends.
camera agent_camera(const QByteArray &password = device_password)
{
    camera c;
    c.addr.ip = device_ip;
    c.password = password.toStdString();
    return c;
}

// Writes `size` pseudo-random bytes; answers the file's MD5 in hex.
QByteArray write_random_file(const QString &name, qint64 size)
{
    // Callers check for an empty result to detect a file that could not be created.
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        return QByteArray();
    QCryptographicHash md5(QCryptographicHash::Md5);
    // A fixed seed gives the same bytes on every run.
    QRandomGenerator rng(42);
    QByteArray block(64 * 1024, '\0');
    // Fills one 64 KiB block per pass. For example, 5 MiB + 123 bytes is 80 full blocks and then a
    // 123-byte block, whose last word copies only 3 of its 4 generated bytes.
    for (qint64 left = size; left > 0;) {
        // n is at most the block size, so it fits an int.
        const int n = int(qMin<qint64>(left, block.size()));
        for (int i = 0; i < n; i += 4) {
            const quint32 v = rng.generate();
            memcpy(block.data() + i, &v, size_t(qMin(4, n - i)));
        }
        f.write(block.constData(), n);
        // The hash covers exactly the bytes written, so it can be compared with the body_md5 the
        // fake device reports.
        md5.addData(block.constData(), n);
        left -= n;
    }
    return md5.result().toHex();
}

// Whether any descriptor of this process still refers to `name`.
bool file_is_open(const QString &name)
{
    // Entries under /proc/self/fd are symbolic links to resolved absolute paths, so the name is
    // compared in canonical form.
    const QString target = QFileInfo(name).canonicalFilePath();
    // QDir::System also lists entries whose targets are not regular files, such as pipes and
    // sockets, which Files alone would skip.
    const QFileInfoList fds = QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo &fd : fds)
        if (fd.symLinkTarget() == target)
            return true;
    return false;
}

// imirvo::upgrade takes the file name as a std::wstring.
std::wstring wide(const QString &name)
{
    return name.toStdWString();
}

// Progress receiver of the upload tests.
struct progress_probe {
    // Every percentage reported, in order, including the one that was refused.
    QVector<int> seen;
    int refuse_above = 1000; // answer false once a percentage above this is seen
    // Counts calls made after the first refusal. upgrade_receiverFalse_aborts expects zero, so the
    // client must stop reporting once it has been told to stop.
    int calls_after_refusal = 0;
    // Set by the first report above refuse_above and never cleared.
    bool refused = false;
};

// arg is the probe passed to set_progress. With refuse_above 10, reports 0, 5 and 12 answer true,
// true and false. A fourth call would raise calls_after_refusal, because refused is tested before
// the new report can set it.
bool probe_receiver(void *arg, std::int32_t percent)
{
    auto *p = static_cast<progress_probe *>(arg);
    if (p->refused)
        ++p->calls_after_refusal;
    p->seen.append(percent);
    if (percent > p->refuse_above)
        p->refused = true;
    return !p->refused;
}

// A progress receiver that stops every upload at its first report (made
// while it connects): an upload that should never have started then fails
// at once rather than waiting its 400 s for a body that never comes.
bool refuse_upload(void *, std::int32_t)
{
    return false;
}

// Used to match the number of header blocks in the trace against the number of requests the device
// recorded.
int count(const QByteArray &haystack, const QByteArray &needle)
{
    return haystack.count(needle);
}

// Splits on LF and returns the longest piece. For example, "ab\ncde" gives 3. The hostile-peer
// test uses it to bound how much of a reply reaches a single log line.
int longest_line(const QByteArray &text)
{
    int longest = 0;
    for (const QByteArray &line : text.split('\n'))
        longest = qMax(longest, line.size());
    return longest;
}

// Both spellings of both variables are set, so whichever ones libcurl reads, they name the
// listening proxy.
const char *const proxy_variables[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};

} // namespace

// Each test gets a fresh FakeDevice from init(). It may replace documents or replies and then call
// start_device(). cleanup() destroys the device and checks the log for the password. All tests
// share the temporary directory as the working directory.
class test_imirvo final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void detect_readsIdentityAndNetwork_data();
    void detect_readsIdentityAndNetwork();
    void detect_wrongPassword_401();
    void detect_refusedDocuments_noNetworkRequest_data();
    void detect_refusedDocuments_noNetworkRequest();
    void detect_networkNotJson_countsAsRead();
    void detect_connectionRefused_curlCode();
    void detect_heldReply_timesOutAfter2s();
    void reset_heldReply_timeOutCappedByTestSeam();
    void password_longerThan93Bytes_isCut_data();
    void password_longerThan93Bytes_isCut();

    void reads_handBodyBack_data();
    void reads_handBodyBack();
    void monitoring_readsDocument_orInvalidates();
    void set_network_sendsEditedOwnDocument();
    void reasonBody_isExactly30Bytes_data();
    void reasonBody_isExactly30Bytes();
    void sd_format_sendsEmptyBody();
    void put_rebootPending_startsCountdown();

    void upgrade_arrivesWhole_data();
    void upgrade_arrivesWhole();
    void upgrade_receiverFalse_aborts();
    void upgrade_unreadableFile_code1_noRequest_data();
    void upgrade_unreadableFile_code1_noRequest();
    void upgrade_fifo_refusedWithoutWaitingForWriter();
    void upgrade_status_data();
    void upgrade_status();
    void upgrade_nonAsciiFileName();

    void trace_off_noFile();
    void trace_on_noAuthorizationNoPassword_data();
    void trace_on_noAuthorizationNoPassword();

    void hostileAddress_noRequest_data();
    void hostileAddress_noRequest();
    void hostilePeer_failsInTime_memoryBounded_data();
    void hostilePeer_failsInTime_memoryBounded();
    void proxyVariables_requestsGoToDevice();

  private:
    FakeDevice &device() { return *device_; }
    // Sets the challenge type before starting, because the device is configured before it listens.
    // On failure it warns with the device's error text so the QVERIFY in the caller has a cause.
    bool start_device(FakeAuth auth = FakeAuth::Digest);

    QTemporaryDir dir_;
    // Owned here so init() can replace it and cleanup() can drop it between tests.
    std::unique_ptr<FakeDevice> device_;
};

void test_imirvo::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The code under test writes vantrell.log and libcurl.log by relative name, so they land in
    // the temporary directory.
    QVERIFY(QDir::setCurrent(dir_.path()));
    // libcurl's global state is set up once, before any test makes a request, and torn down in
    // cleanupTestCase.
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
}

void test_imirvo::cleanupTestCase()
{
    curl_global_cleanup();
}

void test_imirvo::init()
{
    // Both logs are removed so each test reads only its own lines.
    QFile::remove("vantrell.log");
    QFile::remove("libcurl.log");
    // Tracing is off by default. Because it is reset here, a trace test that fails before
    // switching it back cannot leave it on for the next test.
    app_settings.curl = 0;
    // Default reboot countdown. put_rebootPending_startsCountdown sets another value to prove the
    // counter is taken from here.
    app_settings.RebootRediscoveryAfter = 20;
    // The password given is the one the device accepts. reset() destroys the previous test's
    // device first.
    device_.reset(new FakeDevice(device_address, FakeDevice::Agent, device_password));
    // Default documents. A test may replace them before start_device() or, as reads_handBodyBack
    // does, while the device runs.
    device_->set_document(FakeDevice::Agent, "/device/info", info_json);
    device_->set_document(FakeDevice::Agent, "/system/network/lan", lan_json);
}

void test_imirvo::cleanup()
{
    // The device is dropped first. The checks below run after every test function, whatever the
    // outcome.
    device_.reset();
    // Whatever a test did, the password is in no log line.
    const QByteArray log = read_file("vantrell.log");
    // Every test is expected to log something, so an empty log means logging itself broke.
    QVERIFY(!log.isEmpty());
    QVERIFY2(!log.contains(device_password), log.constData());
    QVERIFY(!log.contains(device_password.toBase64()));
    // The Basic credential form: the user name admin, a colon and the password, in Base64.
    QVERIFY(!log.contains(("admin:" + device_password).toBase64()));
}

bool test_imirvo::start_device(FakeAuth auth)
{
    // The challenge type has to be set before start().
    device_->set_auth(auth);
    if (!device_->start()) {
        qWarning("fake device: %s", qPrintable(device_->error_string()));
        return false;
    }
    return true;
}

void test_imirvo::detect_readsIdentityAndNetwork_data()
{
    QTest::addColumn<FakeAuth>("auth");
    QTest::newRow("digest") << FakeAuth::Digest;
    QTest::newRow("basic") << FakeAuth::Basic;
}

void test_imirvo::detect_readsIdentityAndNetwork()
{
    QFETCH(FakeAuth, auth);
    // Runs once with a Digest challenge and once with a Basic one.
    QVERIFY(start_device(auth));

    camera cam = agent_camera();
    QVERIFY(cam.detect(true));
    QCOMPARE(q(cam.serial), QString("IMV0000000042"));
    // info_json gives the MAC with dashes, and the camera stores it with colons.
    QCOMPARE(q(cam.mac), QString("00:11:22:33:44:55"));
    QCOMPARE(q(cam.model), QString("IM-100"));
    QCOMPARE(q(cam.agent_version), QString("V2.7.0"));
    QCOMPARE(q(cam.soft_meta_version), QString("m17"));
    QCOMPARE(cam.proto, camera::proto_agent);
    QCOMPARE(cam.activated, std::uint8_t(1));
    // Both flags are set, since the network read follows a successful identity read.
    QCOMPARE(cam.flags, camera::flag_identity | camera::flag_network);
    QCOMPARE(q(cam.net.ip), QString("127.0.0.2"));
    QCOMPARE(q(cam.net.mask), QString("255.0.0.0"));
    QCOMPARE(q(cam.net.gateway), QString("127.0.0.1"));
    // dhcp_enabled false in lan_json becomes 0.
    QCOMPARE(cam.net.dhcp, std::uint8_t(0));
    // The status is that of the last request, the network read.
    QCOMPARE(cam.agent_status.code, 200);
    QCOMPARE(q(cam.agent_status.path), QString("/system/network/lan"));
    // A successful read leaves no status text.
    QCOMPARE(q(cam.agent_status.text), QString());

    // Each read was challenged once and then answered with the right credentials.
    const QVector<FakeRequest> log = device().requests(FakeDevice::Agent);
    // Each request becomes "method path status credentials", with the credentials value as a
    // number. The paths carry the /api/v2 prefix the client adds to the agent path.
    QStringList seen;
    for (const FakeRequest &r : log)
        seen << QString("%1 %2 %3 %4")
                    .arg(QString(r.method), QString(r.path))
                    .arg(r.status)
                    .arg(r.credentials);
    QCOMPARE(seen, (QStringList{"GET /api/v2/device/info 401 0", "GET /api/v2/device/info 200 1",
                                "GET /api/v2/system/network/lan 401 0",
                                "GET /api/v2/system/network/lan 200 1"}));
    // The scheme of the answered request follows the challenge type of this row.
    QCOMPARE(log.last().auth_scheme,
             auth == FakeAuth::Digest ? QByteArray("Digest") : QByteArray("Basic"));

    const QByteArray file_log = read_file("vantrell.log");
    // The URL and the user name are logged, but the password is not.
    QVERIFY(
        file_log.contains("[debug] imirvo::get http://127.0.0.2:8080/api/v2/device/info admin\n"));
    QVERIFY(file_log.contains("[debug] imirvo::get result=1 curl=[No error] http=200\n"));
    QVERIFY(file_log.contains("[error] imirvo::detect result=1\n"));
    QVERIFY(file_log.contains("[error] imirvo::detect_network result=1\n"));
}

void test_imirvo::detect_wrongPassword_401()
{
    QVERIFY(start_device());
    camera cam = agent_camera("not-the-password");
    // With a wrong password, detection stops after the identity read, so no flags are set.
    QVERIFY(!cam.detect(true));
    QCOMPARE(cam.agent_status.code, 401);
    QCOMPARE(q(cam.agent_status.path), QString("/device/info"));
    QCOMPARE(q(cam.agent_status.text), QString());
    QCOMPARE(cam.flags, 0u);
    const QVector<FakeRequest> log = device().requests(FakeDevice::Agent);
    QVERIFY(!log.isEmpty());
    // The client did answer the challenge, just with credentials the device refused.
    QCOMPARE(log.last().credentials, FakeRequest::Wrong);
    // No request went past /device/info, so the network read was never attempted.
    for (const FakeRequest &r : log)
        QCOMPARE(r.path, QByteArray("/api/v2/device/info"));
}

void test_imirvo::detect_refusedDocuments_noNetworkRequest_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("proto");

    // An agent below V2.7.0 ends with code 2 and an unknown protocol. A 200 reply that lacks
    // soft_meta_version, or that is not JSON, keeps code 200 and the agent protocol. In every row
    // detection fails before the network read.
    QByteArray old_agent = info_json;
    old_agent.replace("V2.7.0", "V2.6.25");
    QTest::newRow("agent too old") << old_agent << 2 << camera::proto_unknown;
    QByteArray no_meta = info_json;
    no_meta.replace(",\"soft_meta_version\":\"m17\"", "");
    QTest::newRow("incomplete") << no_meta << 200 << camera::proto_agent;
    QTest::newRow("not json") << QByteArray("<html/>") << 200 << camera::proto_agent;
}

void test_imirvo::detect_refusedDocuments_noNetworkRequest()
{
    QFETCH(QByteArray, info);
    QFETCH(int, code);
    QFETCH(int, proto);

    device().set_document(FakeDevice::Agent, "/device/info", info);
    QVERIFY(start_device());
    camera cam = agent_camera();
    QVERIFY(!cam.detect(true));
    QCOMPARE(cam.agent_status.code, code);
    QCOMPARE(q(cam.agent_status.path), QString("/device/info"));
    QCOMPARE(cam.proto, proto);
    // None of the rows sets the network flag.
    QVERIFY(!(cam.flags & camera::flag_network));
    for (const FakeRequest &r : device().requests(FakeDevice::Agent))
        QCOMPARE(r.path, QByteArray("/api/v2/device/info"));
}

void test_imirvo::detect_networkNotJson_countsAsRead()
{
    // The network document is replaced by text that is not JSON.
    device().set_document(FakeDevice::Agent, "/system/network/lan", "maintenance");
    QVERIFY(start_device());
    camera cam = agent_camera();
    // Preset values, which the unreadable document must leave alone even though the read counts as
    // done and sets flag_network.
    cam.net = net_settings("10.1.1.1", "255.0.0.0", "10.0.0.1", 1);
    QVERIFY(imirvo::detect_network(cam));
    QCOMPARE(cam.flags, camera::flag_network);
    QCOMPARE(q(cam.net.ip), QString("10.1.1.1"));
    QCOMPARE(cam.net.dhcp, std::uint8_t(1));
    // The raw body of the unparsable reply is logged.
    QVERIFY(read_file("vantrell.log").contains("imirvo::detect_network data=maintenance"));
}

void test_imirvo::detect_connectionRefused_curlCode()
{
    // Nothing listens on 127.0.0.3.
    camera cam = agent_camera();
    // Changes only the address, so the refusal comes from the network stack and not from the
    // device.
    cam.addr.ip = "127.0.0.3";
    QElapsedTimer t;
    t.start();
    QVERIFY(!cam.detect(true));
    // A refused connection fails at once, well inside the 2 s time-out that
    // detect_heldReply_timesOutAfter2s measures.
    QVERIFY(t.elapsed() < 1000);
    QCOMPARE(cam.agent_status.code, int(CURLE_COULDNT_CONNECT));
    // On a transport failure the code is libcurl's code and the text is libcurl's message for it.
    QCOMPARE(q(cam.agent_status.text), QString(curl_easy_strerror(CURLE_COULDNT_CONNECT)));
    QCOMPARE(q(cam.agent_status.path), QString("/device/info"));
    QCOMPARE(cam.proto, camera::proto_unknown);
}

void test_imirvo::detect_heldReply_timesOutAfter2s()
{
    FakeReply held = FakeReply::json(info_json);
    // With hold set, the device accepts the request and never answers.
    held.hold = true;
    device().set_reply(FakeDevice::Agent, "GET", "/device/info", held);
    // No challenge, so the single held request is the one that times out.
    QVERIFY(start_device(FakeAuth::None));
    camera cam = agent_camera();
    QElapsedTimer t;
    t.start();
    QVERIFY(!cam.detect(true));
    const qint64 elapsed = t.elapsed();
    // The lower bound proves the time-out is about 2 s. The upper bound leaves room for a slow
    // scheduler.
    QVERIFY2(elapsed >= 1900 && elapsed < 3500, qPrintable(QString::number(elapsed)));
    QCOMPARE(cam.agent_status.code, int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(q(cam.agent_status.text), QString(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
}

// The test seam of the request engine caps the agent's time-outs too: the
// 20 s of a reset end after the cap.
void test_imirvo::reset_heldReply_timeOutCappedByTestSeam()
{
    FakeReply held = FakeReply::json("{\"status\":\"ok\"}");
    held.hold = true;
    device().set_reply(FakeDevice::Agent, "PUT", "/system/reset", held);
    QVERIFY(start_device(FakeAuth::None));
    // Caps every time-out at 700 ms for this call only.
    set_device_timeout_limit_for_tests(700);
    camera cam = agent_camera();
    QElapsedTimer t;
    t.start();
    const bool reset = imirvo::reset(cam);
    const qint64 elapsed = t.elapsed();
    // The cap is lifted before any check, since a failing QVERIFY returns at once and would leave
    // it in force for later tests.
    set_device_timeout_limit_for_tests(0);
    QVERIFY(!reset);
    // Far below the 20 s a reset would otherwise wait.
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
    QCOMPARE(cam.agent_status.code, int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(q(cam.agent_status.path), QString("/system/reset"));
}

void test_imirvo::password_longerThan93Bytes_isCut_data()
{
    QTest::addColumn<QByteArray>("ours");
    QTest::addColumn<QByteArray>("devices");
    QTest::addColumn<int>("code");

    // 50 'a' then 50 'b', so a cut at 93 bytes keeps 50 'a' and 43 'b'.
    const QByteArray p100 = QByteArray(50, 'a') + QByteArray(50, 'b');
    // A 93-byte password passes whole. A 100-byte one still passes against the device's first 93
    // bytes, so the client sends only 93. A 94-byte device password never matches the 93 bytes
    // sent, so the device answers 401.
    QTest::newRow("93 bytes whole") << p100.left(93) << p100.left(93) << 200;
    QTest::newRow("100 bytes cut to 93") << p100 << p100.left(93) << 200;
    QTest::newRow("94 bytes do not pass") << p100.left(94) << p100.left(94) << 401;
}

void test_imirvo::password_longerThan93Bytes_isCut()
{
    QFETCH(QByteArray, ours);
    QFETCH(QByteArray, devices);
    QFETCH(int, code);

    device().set_password(devices);
    QVERIFY(start_device());
    camera cam = agent_camera(ours);
    std::string body;
    // get succeeds only when the status equals the expected 200. 2000 is the time-out in
    // milliseconds.
    QCOMPARE(imirvo::get(cam, "/device/info", body, 200, 2000), code == 200);
    QCOMPARE(cam.agent_status.code, code);
    const QByteArray log = read_file("vantrell.log");
    // No 93-byte prefix is logged, which also rules out the longer forms.
    QVERIFY(!log.contains(ours.left(93)));
}

void test_imirvo::reads_handBodyBack_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("which");

    QTest::newRow("get_network") << QByteArray("/system/network/lan") << 0;
    QTest::newRow("sd_info") << QByteArray("/mmc/info") << 1;
    QTest::newRow("sd_format_status") << QByteArray("/mmc/format") << 2;
}

void test_imirvo::reads_handBodyBack()
{
    QFETCH(QByteArray, path);
    QFETCH(int, which);

    // The body embeds its own path, so each row's reply is distinct.
    const QByteArray doc = "{\"answer\":\"" + path + "\"}";
    device().set_document(FakeDevice::Agent, path, doc);
    QVERIFY(start_device());
    camera cam = agent_camera();
    // Starts non-empty, so the check below shows the body was replaced and not appended.
    std::string body = "stale";
    bool ok = false;
    switch (which) {
    case 0:
        ok = imirvo::get_network(cam, body);
        break;
    case 1:
        ok = imirvo::sd_info(cam, body);
        break;
    default:
        ok = imirvo::sd_format_status(cam, body);
        break;
    }
    QVERIFY(ok);
    QCOMPARE(QByteArray::fromStdString(body), doc);
    QCOMPARE(cam.agent_status.code, 200);
    // The stored path has no /api/v2 prefix.
    QCOMPARE(QByteArray::fromStdString(cam.agent_status.path), path);
    QCOMPARE(device().requests(FakeDevice::Agent).last().method, QByteArray("GET"));

    // Another status than 200 fails, and the body is still handed back.
    device().set_document(FakeDevice::Agent, path, "{}", 404);
    // The expected status is 200, so the 404 makes get fail.
    QVERIFY(!imirvo::get(cam, path.toStdString(), body, 200, 2000));
    QCOMPARE(cam.agent_status.code, 404);
    QCOMPARE(q(body), QString("{}"));
}

void test_imirvo::monitoring_readsDocument_orInvalidates()
{
    const QByteArray doc =
        "{\"brelo_address\":\"r1\",\"brelo_connected\":true,\"brelo_attached\":true,"
        "\"fcc_attached\":false,\"upstream_connected\":true,\"upstream_connected.sub\":false,"
        "\"broadcast\":true,\"broadcast.sub\":true,\"record\":false,\"record.sub\":false,"
        "\"manual_record\":false,\"disk_free_gb\":3.5,\"disk_hw_problem\":true}";
    device().set_document(FakeDevice::Agent, "/monitoring.json", doc);
    QVERIFY(start_device());
    camera cam = agent_camera();
    QVERIFY(imirvo::monitoring(cam));
    QCOMPARE(cam.monitoring_valid, std::uint8_t(1));
    // 3.5 is shown with two decimals.
    QCOMPARE(q(cam.disk_free_gb), QString("3.50"));
    // Pairs the main value with its .sub value. Both are true here.
    QCOMPARE(q(cam.broadcast), QString("Да / Да"));
    // A successful monitoring read sets only its own flag.
    QCOMPARE(cam.flags, camera::flag_monitoring);

    // A failed request invalidates the values and leaves the flags alone.
    camera other = agent_camera();
    // Preset to 1, so the reset to 0 is visible.
    other.monitoring_valid = 1;
    device().set_document(FakeDevice::Agent, "/monitoring.json", "{}", 500);
    QVERIFY(!imirvo::monitoring(other));
    QCOMPARE(other.monitoring_valid, std::uint8_t(0));
    QCOMPARE(other.flags, 0u);
    QCOMPARE(other.agent_status.code, 500);
}

void test_imirvo::set_network_sendsEditedOwnDocument()
{
    QByteArray received;
    device().set_handler(FakeDevice::Agent, "PUT", "/system/network/lan",
                         [&received](const FakeRequest &r) {
                             // The challenged first request may also carry a body, so only the
                             // authorised one is kept.
                             if (r.auth_ok)
                                 received = r.body; // only the authorised one
                             return FakeReply::json("{\"status\":\"reboot_required\"}");
                         });
    QVERIFY(start_device());
    camera cam = agent_camera();
    std::string doc;
    QVERIFY(imirvo::get_network(cam, doc));
    // Edits the document read above. The address, mask and gateway are replaced, dhcp 1 becomes
    // dhcp_enabled true, and iface and mtu keep their values.
    QVERIFY(camera::prepare_network_imirvo(
        doc, net_settings("127.0.0.9", "255.255.0.0", "127.0.0.254", 1)));
    std::string reply;
    QVERIFY(imirvo::set_network(cam, doc, reply));
    // Polls the event loop until the handler has stored the authorised body, or the default QTRY
    // time-out passes.
    QTRY_VERIFY(!received.isEmpty());
    QCOMPARE(received, QByteArray("{\"iface\":\"eth0\",\"ipaddr\":\"127.0.0.9\","
                                  "\"netmask\":\"255.255.0.0\",\"gateway\":\"127.0.0.254\","
                                  "\"dhcp_enabled\":true,\"mtu\":1500}"));
    QCOMPARE(q(reply), QString("{\"status\":\"reboot_required\"}"));
    // The status reboot_required is shown with its Russian text.
    QCOMPARE(q(cam.agent_status.text), QString("Требуется перезагрузка"));
    QCOMPARE(q(cam.agent_status.path), QString("/system/network/lan"));
    QCOMPARE(device().requests(FakeDevice::Agent).last().method, QByteArray("PUT"));
}

void test_imirvo::reasonBody_isExactly30Bytes_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("reboot") << false;
    QTest::newRow("reset") << true;
}

void test_imirvo::reasonBody_isExactly30Bytes()
{
    QFETCH(bool, reset);
    const QByteArray path = reset ? "/system/reset" : "/system/reboot";
    device().set_reply(FakeDevice::Agent, "PUT", path, FakeReply::json("{\"status\":\"ok\"}"));
    QVERIFY(start_device());
    camera cam = agent_camera();
    QVERIFY(reset ? imirvo::reset(cam) : imirvo::reboot(cam));
    QCOMPARE(cam.agent_status.code, 200);
    QCOMPARE(q(cam.agent_status.text), QString("ok"));
    QCOMPARE(QByteArray::fromStdString(cam.agent_status.path), path);
    // The reply here is ok, so nothing starts the countdown. Contrast
    // put_rebootPending_startsCountdown.
    QCOMPARE(cam.rebooted,
             std::uint8_t(0)); // the operation above starts the countdown, not the client

    const FakeRequest r = device().requests(FakeDevice::Agent).last();
    QCOMPARE(r.method, QByteArray("PUT"));
    QCOMPARE(r.path, "/api/v2" + path);
    QCOMPARE(r.credentials, FakeRequest::Right);
    QCOMPARE(r.body, QByteArray("{\"reason\": \"vantrell request\"}"));
    QCOMPARE(r.body.size(), 30);
    // The declared length matches the 30-byte body the device received.
    QCOMPARE(r.header("Content-Length"), QByteArray("30"));
}

void test_imirvo::sd_format_sendsEmptyBody()
{
    device().set_reply(FakeDevice::Agent, "PUT", "/mmc/format",
                       FakeReply::json("{\"status\":\"started\"}"));
    QVERIFY(start_device());
    camera cam = agent_camera();
    std::string reply;
    QVERIFY(imirvo::sd_format(cam, reply));
    QCOMPARE(q(reply), QString("{\"status\":\"started\"}"));
    // The status field of the reply becomes the status text.
    QCOMPARE(q(cam.agent_status.text), QString("started"));
    const FakeRequest r = device().requests(FakeDevice::Agent).last();
    QCOMPARE(r.method, QByteArray("PUT"));
    // Formatting sends an empty body with a declared length of 0.
    QCOMPARE(r.body_size, qint64(0));
    QCOMPARE(r.header("Content-Length"), QByteArray("0"));
}

void test_imirvo::put_rebootPending_startsCountdown()
{
    // Differs from the 20 set in init(), so the counter below is seen to come from the settings.
    app_settings.RebootRediscoveryAfter = 45;
    device().set_reply(FakeDevice::Agent, "PUT", "/system/reboot",
                       FakeReply::json("{\"status\":\"reboot_pending\"}"));
    QVERIFY(start_device());
    camera cam = agent_camera();
    QVERIFY(imirvo::reboot(cam));
    QCOMPARE(q(cam.agent_status.text), QString("Ожидается перезагрузка"));
    // The reboot_pending status sets rebooted and loads reboot_counter from
    // RebootRediscoveryAfter.
    QCOMPARE(cam.rebooted, std::uint8_t(1));
    QCOMPARE(cam.reboot_counter, 45);
    // The reply is logged in brackets.
    QVERIFY(read_file("vantrell.log")
                .contains("[debug] imirvo::reboot data=[{\"status\":\"reboot_pending\"}]"));
}

void test_imirvo::upgrade_arrivesWhole_data()
{
    QTest::addColumn<bool>("body_before_challenge");
    // The second row makes the device read the whole body before it sends its challenge, so the
    // client has to send the file a second time from its start.
    QTest::newRow("challenged before the body") << false;
    QTest::newRow("challenged after the body: rewind") << true;
}

void test_imirvo::upgrade_arrivesWhole()
{
    QFETCH(bool, body_before_challenge);

    // 5 MiB plus 123 bytes, so the last block written is a partial one.
    const qint64 size = 5 * 1024 * 1024 + 123;
    const QString name = dir_.filePath("firmware.bin");
    const QByteArray md5 = write_random_file(name, size);
    QVERIFY(!md5.isEmpty());
    device().server(FakeDevice::Agent).set_body_before_challenge(body_before_challenge);
    device().set_reply(FakeDevice::Agent, "PUT", "/system/update",
                       FakeReply::json("{\"status\":\"reboot_required\"}"));
    QVERIFY(start_device());

    camera cam = agent_camera();
    progress_probe probe;
    cam.set_progress(probe_receiver, &probe);
    QVERIFY(imirvo::upgrade(cam, wide(name)));
    QCOMPARE(cam.agent_status.code, 200);
    QCOMPARE(q(cam.agent_status.path), QString("/system/update"));
    QCOMPARE(q(cam.agent_status.text), QString("Требуется перезагрузка"));
    // Marks that the status comes from an upgrade reply.
    QCOMPARE(cam.agent_status.upgrade_reply, std::uint8_t(1));
    // The firmware file is closed once the upgrade returns.
    QVERIFY(!file_is_open(name));

    const QVector<FakeRequest> log = device().requests(FakeDevice::Agent);
    QVERIFY(!log.isEmpty());
    const FakeRequest last = log.last();
    QCOMPARE(last.method, QByteArray("PUT"));
    QCOMPARE(last.path, QByteArray("/api/v2/system/update"));
    QCOMPARE(last.credentials, FakeRequest::Right);
    QCOMPARE(last.auth_scheme, QByteArray("Digest"));
    QCOMPARE(last.body_size, size);
    QCOMPARE(last.body_md5, md5);
    QCOMPARE(last.body_state, FakeRequest::Complete);
    if (body_before_challenge) {
        // The whole body went once to the challenge; libcurl had to rewind.
        QVERIFY(log.size() >= 2);
        QCOMPARE(log.first().status, 401);
        // The challenged request already carried the whole file.
        QCOMPARE(log.first().body_size, size);
    }

    QVERIFY(!probe.seen.isEmpty());
    // The last report is 100, and every report stays within 0 to 100.
    QCOMPARE(probe.seen.last(), 100);
    for (int p : probe.seen)
        QVERIFY(p >= 0 && p <= 100);
    const QByteArray file_log = read_file("vantrell.log");
    // The name and the size are logged before the upload, and the URL with the user name at error
    // level.
    QVERIFY(file_log.contains("imirvo::upgrade " + name.toUtf8() + ' ' + QByteArray::number(size) +
                              " bytes"));
    QVERIFY(file_log.contains(
        "[error] imirvo::upgrade http://127.0.0.2:8080/api/v2/system/update admin\n"));
    QVERIFY(file_log.contains("[error] imirvo::upload result=1 curl=[No error] http=200\n"));
}

void test_imirvo::upgrade_receiverFalse_aborts()
{
    const qint64 size = 8 * 1024 * 1024;
    const QString name = dir_.filePath("abort.bin");
    QVERIFY(!write_random_file(name, size).isEmpty());
    device().set_reply(FakeDevice::Agent, "PUT", "/system/update",
                       FakeReply::json("{\"status\":\"ok\"}"));
    QVERIFY(start_device());

    camera cam = agent_camera();
    progress_probe probe;
    // Refuses the first report above 10%. An 8 MiB body is large enough to produce reports before
    // the end.
    probe.refuse_above = 10;
    cam.set_progress(probe_receiver, &probe);
    QVERIFY(!imirvo::upgrade(cam, wide(name)));
    QCOMPARE(cam.agent_status.code, int(CURLE_ABORTED_BY_CALLBACK));
    QCOMPARE(q(cam.agent_status.text), QString(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
    QCOMPARE(q(cam.agent_status.path), QString("/system/update"));
    QVERIFY(probe.refused);
    // No report arrived after the refusal, and the last one is below 100.
    QCOMPARE(probe.calls_after_refusal, 0);
    QVERIFY(probe.seen.last() < 100);
    QVERIFY(!file_is_open(name));
    // The device saw the body end early, and no upload completed.
    QTRY_VERIFY(!device().requests(FakeDevice::Agent).isEmpty() &&
                device().requests(FakeDevice::Agent).last().body_state == FakeRequest::Aborted);
    // No request got a 200, so the upgrade never completed.
    for (const FakeRequest &r : device().requests(FakeDevice::Agent))
        QVERIFY(r.status != 200);
}

void test_imirvo::upgrade_unreadableFile_code1_noRequest_data()
{
    QTest::addColumn<QString>("name");
    // A missing file, a directory, and an empty name.
    QTest::newRow("missing") << "no-such-firmware.bin";
    QTest::newRow("directory") << ".";
    QTest::newRow("empty name") << "";
}

void test_imirvo::upgrade_unreadableFile_code1_noRequest()
{
    QFETCH(QString, name);
    QVERIFY(start_device());
    camera cam = agent_camera();
    // Earlier values, which the failure must clear: code 1, an empty path and text, and
    // upgrade_reply 0.
    cam.agent_status.set(200, "earlier", "/device/info");
    cam.agent_status.upgrade_reply = 1;
    // If an upload did start, it fails at its first report instead of waiting.
    cam.set_progress(refuse_upload, nullptr);
    // An empty name is passed as it is, without the directory in front.
    const QString path = name.isEmpty() ? name : dir_.filePath(name);
    QElapsedTimer t;
    t.start();
    QVERIFY(!imirvo::upgrade(cam, wide(path)));
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(cam.agent_status.code, 1);
    QCOMPARE(q(cam.agent_status.path), QString());
    QCOMPARE(q(cam.agent_status.text), QString());
    QCOMPARE(cam.agent_status.upgrade_reply, std::uint8_t(0));
    // No connection was made, so the file was checked before any request.
    QCOMPARE(device().server(FakeDevice::Agent).connection_count(), 0);
    QVERIFY(
        read_file("vantrell.log").contains("[error] imirvo::upgrade Cannot open " + path.toUtf8()));
}

// A FIFO is refused at once: opening it for reading would wait for a writer
// for good. A helper plays the writer after two seconds, so that a client
// that waits is seen to be late rather than hanging the test.
void test_imirvo::upgrade_fifo_refusedWithoutWaitingForWriter()
{
    const QString name = dir_.filePath("firmware.fifo");
    // Creates the named pipe with owner-only access.
    QCOMPARE(mkfifo(QFile::encodeName(name).constData(), 0600), 0);
    QVERIFY(start_device());

    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    // Plays the writer after 2 s unless it is told the client has already returned.
    std::thread writer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // With its predicate, wait_for returns true as soon as done is set, and then the helper
        // leaves without opening the pipe.
        if (wake.wait_for(lock, std::chrono::seconds(2), [&] { return done; }))
            return;
        // A non-blocking open for writing succeeds only if a reader already has the pipe open.
        // That releases a client blocked in its open, and the close right after makes it read
        // end-of-file.
        const int fd = open(QFile::encodeName(name).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    });

    camera cam = agent_camera();
    cam.set_progress(refuse_upload, nullptr);
    QElapsedTimer t;
    t.start();
    const bool uploaded = imirvo::upgrade(cam, wide(name));
    const qint64 elapsed = t.elapsed();
    {
        // done is set under the lock, so the helper's predicate cannot miss it between its check
        // and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_all();
    // The thread is joined before any check, since a failing QVERIFY returns, and destroying a
    // joinable std::thread terminates the program.
    writer.join();

    QVERIFY(!uploaded);
    // Well below the helper's 2 s, so the client did not wait for a writer.
    QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
    QCOMPARE(cam.agent_status.code, 1);
    QCOMPARE(q(cam.strerror()), QString(" Не удалось прочитать файл"));
    QVERIFY(!file_is_open(name));
    QCOMPARE(device().server(FakeDevice::Agent).connection_count(), 0);
}

void test_imirvo::upgrade_status_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("text");

    // With a 400 reply, the upgrade still succeeds, and errmsg becomes the text when present,
    // otherwise the reboot-required text. A 500 fails with the status field as text. A 401 after
    // the challenge fails with no text. In every row the status is marked as an upgrade reply.
    const QByteArray with_msg = "{\"status\":\"error\",\"errmsg\":\"Неверный образ\"}";
    QTest::newRow("400 error with errmsg") << 400 << with_msg << true << "Неверный образ";
    QTest::newRow("400 error without errmsg")
        << 400 << QByteArray("{\"status\":\"error\"}") << true << "Требуется перезагрузка";
    QTest::newRow("500 error") << 500 << with_msg << false << "error";
    QTest::newRow("401 after the challenge") << 401 << QByteArray("{}") << false << "";
}

void test_imirvo::upgrade_status()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(bool, result);
    QFETCH(QString, text);

    const QString name = dir_.filePath("small.bin");
    QVERIFY(!write_random_file(name, 4096).isEmpty());
    device().set_reply(FakeDevice::Agent, "PUT", "/system/update", FakeReply::json(reply, status));
    QVERIFY(start_device());
    camera cam = agent_camera();
    QCOMPARE(imirvo::upgrade(cam, wide(name)), result);
    QCOMPARE(cam.agent_status.code, status);
    QCOMPARE(q(cam.agent_status.text), text);
    QCOMPARE(cam.agent_status.upgrade_reply, std::uint8_t(1));
}

void test_imirvo::upgrade_nonAsciiFileName()
{
    // A name with Cyrillic letters, blanks and a symbol outside Latin-1.
    const QString name = dir_.filePath(QString::fromUtf8("прошивка ✓ v2.bin"));
    const QByteArray md5 = write_random_file(name, 100000);
    QVERIFY(!md5.isEmpty());
    device().set_reply(FakeDevice::Agent, "PUT", "/system/update",
                       FakeReply::json("{\"status\":\"ok\"}"));
    QVERIFY(start_device());
    camera cam = agent_camera();
    QVERIFY(imirvo::upgrade(cam, wide(name)));
    // The same bytes arrived, so the file was found under its non-ASCII name.
    QCOMPARE(device().requests(FakeDevice::Agent).last().body_md5, md5);
    // The name is logged in UTF-8.
    QVERIFY(read_file("vantrell.log").contains("imirvo::upgrade file=" + name.toUtf8() + "\n"));
}

void test_imirvo::trace_off_noFile()
{
    QVERIFY(start_device());
    camera cam = agent_camera();
    QVERIFY(cam.detect(true));
    // With tracing off, no trace file is created.
    QVERIFY(!QFile::exists("libcurl.log"));
}

void test_imirvo::trace_on_noAuthorizationNoPassword_data()
{
    QTest::addColumn<FakeAuth>("auth");
    QTest::newRow("digest") << FakeAuth::Digest;
    QTest::newRow("basic") << FakeAuth::Basic;
}

void test_imirvo::trace_on_noAuthorizationNoPassword()
{
    QFETCH(FakeAuth, auth);
    const QString name = dir_.filePath("trace.bin");
    // The upload gives the trace a large body to record.
    QVERIFY(!write_random_file(name, 200000).isEmpty());
    device().set_reply(FakeDevice::Agent, "PUT", "/system/reboot",
                       FakeReply::json("{\"status\":\"ok\"}"));
    device().set_reply(FakeDevice::Agent, "PUT", "/system/update",
                       FakeReply::json("{\"status\":\"ok\"}"));
    QVERIFY(start_device(auth));

    // Switched on only around the three calls, and off again before the checks. init() also resets
    // it if a check fails first.
    app_settings.curl = 1;
    camera cam = agent_camera();
    QVERIFY(cam.detect(true));
    QVERIFY(imirvo::reboot(cam));
    QVERIFY(imirvo::upgrade(cam, wide(name)));
    app_settings.curl = 0;

    const QByteArray trace = read_file("libcurl.log");
    QVERIFY(trace.contains("=> Send header: GET /api/v2/device/info HTTP/1.1\r\n"));
    QVERIFY(trace.contains("=> Send header: PUT /api/v2/system/reboot HTTP/1.1\r\n"));
    // The reboot's 30-byte body appears in the trace only as a byte count.
    QVERIFY(trace.contains("=> Send data: 30 bytes\n"));
    QVERIFY(trace.contains("<= Recv header: HTTP/1.1 401"));
    // Received data is shown with its size in brackets and then the text itself.
    QVERIFY(trace.contains("<= Recv data: [" + QByteArray::number(info_json.size()) + "] " +
                           info_json + "\n"));
    QVERIFY(trace.contains("== Info: "));

    // Every request's header block is there, cut only by its Authorization line.
    const QVector<FakeRequest> log = device().requests(FakeDevice::Agent);
    // As many header blocks and Accept and Host lines as the device saw requests, so no request's
    // headers were dropped from the trace.
    QCOMPARE(count(trace, "=> Send header: "), log.size());
    QCOMPARE(count(trace, "\r\nAccept: */*\r\n"), log.size());
    QCOMPARE(count(trace, "\r\nHost: 127.0.0.2:8080\r\n"), log.size());

    // No Authorization line, in any letter case.
    QVERIFY(!trace.toLower().contains("authorization"));
    QVERIFY(!trace.contains(device_password));
    QVERIFY(!trace.contains(device_password.toBase64()));
    QVERIFY(!trace.contains(("admin:" + device_password).toBase64()));
    QVERIFY(!trace.contains(QUrl::toPercentEncoding(device_password)));
    int authorised = 0;
    for (const FakeRequest &r : log) {
        const QByteArray value = r.header("Authorization");
        if (value.isEmpty())
            continue;
        ++authorised;
        // Neither the credentials nor the digest response computed from them.
        QVERIFY(!trace.contains(value.mid(value.indexOf(' ') + 1, 24)));
        // A Digest response is 32 hexadecimal characters, the length of an MD5 value in hex.
        const int at = value.indexOf("response=\"");
        if (at >= 0)
            QVERIFY(!trace.contains(value.mid(at + 10, 32)));
    }
    // At least three requests carried credentials.
    QVERIFY(authorised >= 3);
}

void test_imirvo::hostileAddress_noRequest_data()
{
    QTest::addColumn<QString>("address");
    // None of these rows is a bare dotted IPv4 address. Each adds a path, a port, a user part, a
    // scheme, a query or a blank, or is a host name or empty.
    QTest::newRow("path and fragment") << "127.0.0.2/x#";
    QTest::newRow("host and port") << "evil:81";
    QTest::newRow("address and port") << "127.0.0.2:81";
    QTest::newRow("user part") << "admin:x@127.0.0.2";
    QTest::newRow("scheme") << "http://127.0.0.2";
    QTest::newRow("query") << "127.0.0.2?";
    QTest::newRow("host name") << "localhost";
    QTest::newRow("trailing blank") << "127.0.0.2 ";
    QTest::newRow("empty") << "";
}

void test_imirvo::hostileAddress_noRequest()
{
    QFETCH(QString, address);

    // Listeners on every loopback address, on the agent port, on 80 and on
    // 81, so that any request that were made would be seen.
    FakeHttpServer any8080, any80, any81;
    QVERIFY(any8080.listen(QHostAddress::AnyIPv4, 8080));
    QVERIFY(any80.listen(QHostAddress::AnyIPv4, 80));
    QVERIFY(any81.listen(QHostAddress::AnyIPv4, 81));
    const QString name = dir_.filePath("hostile.bin");
    QVERIFY(!write_random_file(name, 1000).isEmpty());

    camera cam = agent_camera();
    // The hostile address goes into the camera unchanged.
    cam.addr.ip = address.toStdString();
    std::string body;
    QVERIFY(!imirvo::get(cam, "/device/info", body, 200, 2000));
    // The address is refused before any request, with libcurl's malformed-URL code and a Russian
    // text.
    QCOMPARE(cam.agent_status.code, int(CURLE_URL_MALFORMAT));
    QCOMPARE(q(cam.agent_status.text), QString("Недопустимый адрес устройства"));
    QCOMPARE(q(cam.agent_status.path), QString("/device/info"));
    QVERIFY(!imirvo::put(cam, "/system/reboot", "{}", body, 200, 2000));
    QCOMPARE(q(cam.agent_status.path), QString("/system/reboot"));
    // Detection and monitoring fail on the same address as well.
    QVERIFY(!cam.detect(true));
    QVERIFY(!imirvo::monitoring(cam));
    // Cleared, so the code checked next comes from the upgrade alone.
    cam.agent_status.clear();
    QVERIFY(!imirvo::upgrade(cam, wide(name)));
    QCOMPARE(cam.agent_status.code, int(CURLE_URL_MALFORMAT));
    QCOMPARE(q(cam.agent_status.path), QString("/system/update"));
    // The upgrade refused the address without leaving the firmware file open.
    QVERIFY(!file_is_open(name));

    // No listener saw a connection.
    QCOMPARE(any8080.connection_count(), 0);
    QCOMPARE(any80.connection_count(), 0);
    QCOMPARE(any81.connection_count(), 0);
    QVERIFY(read_file("vantrell.log").contains("is not an IPv4 address"));
}

void test_imirvo::hostilePeer_failsInTime_memoryBounded_data()
{
    add_hostile_peer_rows();
}

void test_imirvo::hostilePeer_failsInTime_memoryBounded()
{
    QFETCH(int, peer);
    // The row holds an index into the list of peers. The peer shapes the reply to the identity
    // request.
    const HostilePeer hostile = hostile_peers().at(peer);
    device().set_reply(FakeDevice::Agent, "GET", "/device/info", hostile.reply(info_json));
    QVERIFY(start_device(FakeAuth::None));

    camera cam = agent_camera();
    // Peak RSS never falls, so the difference afterwards is how far this request raised the peak.
    const qint64 rss = peak_rss_kib();
    QElapsedTimer t;
    t.start();
    const bool read = cam.detect(true);
    const qint64 elapsed = t.elapsed();
    const qint64 grown = peak_rss_kib() - rss;
    // Some peers still yield a readable reply, so the expected outcome comes from the peer.
    QCOMPARE(read, hostile.read());
    QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed))); // the request's time-out
    QVERIFY2(grown < hostile_memory_bound_kib, qPrintable(QString::number(grown)));
    if (hostile.read()) {
        QCOMPARE(q(cam.serial), QString("IMV0000000042"));
        QCOMPARE(cam.proto, camera::proto_agent);
    } else {
        // An empty text means the status matches the failure this peer should cause.
        const QString mismatch = hostile_failure_mismatch(hostile, cam.agent_status);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(q(cam.agent_status.path), QString("/device/info"));
        QCOMPARE(cam.proto, camera::proto_unknown);
    }
    // The log holds at most a short piece of what the peer sent.
    const QByteArray log = read_file("vantrell.log");
    // Every log line stays under 1024 bytes, however long the reply.
    QVERIFY2(longest_line(log) < 1024, qPrintable(QString::number(longest_line(log))));
}

// The proxy variables name a listener that must see nothing: the device is
// asked directly, and its Basic challenge is answered to it alone.
void test_imirvo::proxyVariables_requestsGoToDevice()
{
    FakeHttpServer proxy;
    QVERIFY(proxy.listen(QHostAddress("127.0.0.9"), 3128));
    // Its destructor unsets the variables on every way out of the test, including a failed
    // QVERIFY.
    struct restore {
        ~restore()
        {
            for (const char *name : proxy_variables)
                qunsetenv(name);
        }
    } restore_environment;
    // All four variables point at the listener.
    for (const char *name : proxy_variables)
        qputenv(name, "http://127.0.0.9:3128");
    // Nothing is exempt from the proxy.
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    QVERIFY(start_device(FakeAuth::Basic));

    camera cam = agent_camera();
    QVERIFY(cam.detect(true));
    // The proxy saw no connection, and the device got the right credentials.
    QCOMPARE(proxy.connection_count(), 0);
    QVERIFY(device().requests(FakeDevice::Agent).last().credentials == FakeRequest::Right);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(test_imirvo)
#include "test_imirvo.moc"
