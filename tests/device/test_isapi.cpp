// The ISAPI client against a fake camera on 127.0.0.x:80 that asks for
// Digest authentication (run in a private network namespace).

#include "device/app_settings.h"
#include "device/camera.h"
#include "device/isapi.h"
#include "support/fake_camera.h"
#include "support/helpers.h"
#include "support/hostile_peers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace
{

const QHostAddress camera_address("127.0.0.2");
const QByteArray password = "Pa55:word!";

// Builds a record that reaches the fake by its address; the default password is the one the fake
// was started with, so any other text draws a 401.
camera record_for(const FakeCamera &fake, const QByteArray &pass = password)
{
    camera c;
    c.addr.ip = fake.ip();
    c.password = pass.toStdString();
    return c;
}

// Collects every percentage the upload reports, in the order reported; stop_at set to 0 stops at
// the very first report.
struct progress_log {
    std::vector<int> percents;
    int stop_at = -1; // answer false from this percentage on
};

// Returns true to let the transfer go on; for example, with stop_at 1 the report 0 continues and
// the first report of 1 or more stops it.
bool record_progress(void *arg, std::int32_t percent)
{
    auto *log = static_cast<progress_log *>(arg);
    log->percents.push_back(percent);
    return log->stop_at < 0 || percent < log->stop_at;
}

// A listener whose one-place queue of connections is held full by a
// connection nobody accepts: the kernel then drops every further connection
// request, so a client trying to connect keeps waiting, as it does for a
// host that drops them.
class full_listener
{
  public:
    // Closes whichever of the two sockets was opened; a descriptor still at -1 is skipped.
    ~full_listener()
    {
        for (int fd : {filler_, listener_})
            if (fd >= 0)
                close(fd);
    }
    // Returns false at the first failing step; sockets opened before that step stay open until the
    // destructor closes them. SO_REUSEADDR lets the port be bound again while an earlier socket on
    // it is still closing.
    bool open(const char *ip, quint16 port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (inet_pton(AF_INET, ip, &a.sin_addr) != 1)
            return false;
        const auto *address = reinterpret_cast<const sockaddr *>(&a);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (listener_ < 0 || setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            bind(listener_, address, sizeof a) != 0 || listen(listener_, 0) != 0)
            return false;
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The filler's connect takes the one place in the queue and is never accepted, so later
        // connection requests to this port go unanswered.
        return filler_ >= 0 && ::connect(filler_, address, sizeof a) == 0;
    }

  private:
    int listener_ = -1;
    int filler_ = -1;
};

} // namespace

// init starts a fresh FakeCamera for every test, and cleanup destroys it and resets the time-out
// limit, so no reply setting and no cap set by one test carries into the next.
class TestIsapi final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void detect_camera_readsIdentityAndNetworkWithDigest();
    void detect_wrongPassword_stopsAt401();
    void detect_interfacesRefused_keepsIdentityWithoutNetworkFlag();
    void get_deadAddress_storesCurlError();
    void get_httpError_storesStatusWithEmptyText();

    void put_replies_data();
    void put_replies();
    void reboot_transferTimesOut_emptyText();
    void reset_sendsBasicModeQuery();
    void put_network_sendsBodyAndReadsStatus();

    void upgrade_data();
    void upgrade();
    void upgrade_missingFile_code1WithoutRequest();
    void upgrade_receiverStops_aborts();
    void upgrade_stoppedWhileConnecting_endsAtOnce();

    void address_notDottedQuad_noRequest_data();
    void address_notDottedQuad_noRequest();
    void hostilePeer_failsInTime_memoryBounded_data();
    void hostilePeer_failsInTime_memoryBounded();

  private:
    QTemporaryDir dir_;
    std::unique_ptr<FakeCamera> fake_;
};

void TestIsapi::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Makes the temporary folder the working folder, so relative paths used during the run resolve
    // inside it.
    QVERIFY(QDir::setCurrent(dir_.path()));
    // libcurl's global setup runs once before any transfer and is paired with curl_global_cleanup
    // at the end of the run.
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    // The countdown that put_replies expects after an autoReboot status.
    app_settings.RebootRediscoveryAfter = 25;
}

void TestIsapi::cleanupTestCase()
{
    curl_global_cleanup();
}

void TestIsapi::init()
{
    fake_ = std::make_unique<FakeCamera>(camera_address, FakeDevice::Isapi, password);
    QVERIFY2(fake_->start(), qPrintable(fake_->error_string()));
}

void TestIsapi::cleanup()
{
    fake_.reset();
    // Puts the limit back to 0 after each test; the tests that cap transfers set it to 700 or 5000
    // ms.
    set_device_timeout_limit_for_tests(0);
}

void TestIsapi::detect_camera_readsIdentityAndNetworkWithDigest()
{
    camera c = record_for(*fake_);
    // Set before detection so the check further down shows that the read overwrote it with the
    // device's value.
    c.addr.dhcp = 1;
    QVERIFY(c.detect(true));

    QCOMPARE(c.proto, camera::proto_isapi);
    QCOMPARE(c.flags, camera::flag_identity | camera::flag_network);
    QCOMPARE(q(c.serial), QString("DS-2CD2143G2-I20230101AAWRK12345678"));
    QCOMPARE(q(c.model), QString("DS-2CD2143G2-I"));
    QCOMPARE(q(c.vendor), QString("Hikvision.China"));
    QCOMPARE(int(c.addr.dhcp), 0);
    QCOMPARE(q(c.net.ip), QString("192.0.2.64"));
    QCOMPARE(q(c.net.mask), QString("255.255.255.0"));
    QCOMPARE(q(c.net.gateway), QString("192.0.2.1"));
    QCOMPARE(c.isapi_status.code, 200);
    QCOMPARE(q(c.isapi_status.path), QString("/System/Network/interfaces"));
    QCOMPARE(q(c.isapi_status.text), QString());

    QCOMPARE(fake_->served_paths(FakeDevice::Isapi),
             QStringList({"GET /System/deviceInfo", "GET /System/Network/interfaces"}));
    // Each request went first without credentials, then answered the Digest
    // challenge; nothing was ever sent in Basic.
    const QVector<FakeRequest> all = fake_->device().requests(FakeDevice::Isapi);
    // Two requests per document: the even indexes went without credentials and drew the challenge,
    // and the odd ones carried Digest.
    QCOMPARE(all.size(), 4);
    for (int i = 0; i < all.size(); ++i) {
        QCOMPARE(all[i].credentials, i % 2 ? FakeRequest::Right : FakeRequest::Absent);
        QCOMPARE(all[i].auth_scheme, QByteArray(i % 2 ? "Digest" : ""));
        QVERIFY(!all[i].header("Authorization").contains(password));
    }
}

// With a rejected password detection ends at the first document: nothing is served, every request
// is for deviceInfo, and proto and flags stay 0.
void TestIsapi::detect_wrongPassword_stopsAt401()
{
    camera c = record_for(*fake_, "wrong");
    QVERIFY(!c.detect(true));
    QCOMPARE(c.isapi_status.code, 401);
    QCOMPARE(q(c.isapi_status.path), QString("/System/deviceInfo"));
    QCOMPARE(c.proto, 0);
    QCOMPARE(c.flags, 0u);
    QVERIFY(fake_->served(FakeDevice::Isapi).isEmpty());
    for (const FakeRequest &r : fake_->device().requests(FakeDevice::Isapi))
        QCOMPARE(r.path, QByteArray("/ISAPI/System/deviceInfo"));
}

// An interface list without entries keeps the identity but not flag_network, so detect answers
// false while the HTTP status is still 200.
void TestIsapi::detect_interfacesRefused_keepsIdentityWithoutNetworkFlag()
{
    fake_->device().set_document(FakeDevice::Isapi, "/System/Network/interfaces",
                                 "<NetworkInterfaceList/>");
    camera c = record_for(*fake_);
    QVERIFY(!c.detect(true));
    QCOMPARE(c.proto, camera::proto_isapi);
    QCOMPARE(c.flags, camera::flag_identity);
    QCOMPARE(q(c.model), QString("DS-2CD2143G2-I"));
    QCOMPARE(c.isapi_status.code, 200);
}

// A connection failure stores the libcurl code and its text in place of an HTTP status, and the
// "stale" body is emptied.
void TestIsapi::get_deadAddress_storesCurlError()
{
    camera c;
    c.addr.ip = "127.0.0.9"; // nothing listens there
    std::string body = "stale";
    QVERIFY(!isapi::get(c, "/System/deviceInfo", body, 200, 2000));
    QCOMPARE(c.isapi_status.code, int(CURLE_COULDNT_CONNECT));
    QCOMPARE(q(c.isapi_status.text), QString(curl_easy_strerror(CURLE_COULDNT_CONNECT)));
    QCOMPARE(q(c.isapi_status.path), QString("/System/deviceInfo"));
    QVERIFY(body.empty());
}

// The fourth argument is the status that counts as success, so the same 404 reply fails when 200
// is asked for and succeeds when 404 is asked for; an HTTP failure leaves the text empty.
void TestIsapi::get_httpError_storesStatusWithEmptyText()
{
    camera c = record_for(*fake_);
    c.isapi_status.text = "stale";
    std::string body;
    QVERIFY(!isapi::get(c, "/System/nothing", body, 200, 2000));
    QCOMPARE(c.isapi_status.code, 404);
    QCOMPARE(q(c.isapi_status.text), QString());
    QVERIFY(isapi::get(c, "/System/nothing", body, 404, 2000));
}

void TestIsapi::put_replies_data()
{
    // http: the status the fake answers with; reply: its body; ok and text: the expected result
    // and status text; countdown: whether the reboot countdown starts.
    QTest::addColumn<int>("http");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("countdown");

    using isapi_doc::response_status;
    QTest::newRow("ok") << 200 << response_status(1, "OK", "ok") << true << "OK" << false;
    QTest::newRow("autoReboot") << 200 << response_status(1, "", "autoReboot") << true
                                << "Ожидается перезагрузка" << true;
    QTest::newRow("rebootRequired") << 200 << response_status(7, "", "rebootRequired") << true
                                    << "Требуется перезагрузка" << false;
    // A 200 reply that is not a status document still succeeds, with an empty text.
    QTest::newRow("not XML, HTTP 200") << 200 << QByteArray("done") << true << "" << false;
    QTest::newRow("empty, HTTP 200") << 200 << QByteArray() << true << "" << false;
    QTest::newRow("refused with a status")
        << 403 << response_status(4, "Invalid Operation", "notSupport") << false
        << "Invalid Operation" << false;
    QTest::newRow("device error, not XML") << 500 << QByteArray("oops") << false << "" << false;
}

// isapi::reboot: every PUT reply goes through the response-status reader,
// and the second reading of the reboot reply changes nothing.
void TestIsapi::put_replies()
{
    QFETCH(int, http);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QFETCH(bool, countdown);

    fake_->device().set_reply(FakeDevice::Isapi, "PUT", "/System/reboot",
                              FakeReply::xml(reply, http));
    camera c = record_for(*fake_);
    QCOMPARE(isapi::reboot(c), ok);
    QCOMPARE(c.isapi_status.code, http);
    QCOMPARE(q(c.isapi_status.text), text);
    QCOMPARE(q(c.isapi_status.path), QString("/System/reboot"));
    // 25 is RebootRediscoveryAfter as set in initTestCase.
    QCOMPARE(c.reboot_counter, countdown ? 25 : 0);

    const QVector<FakeRequest> served = fake_->served(FakeDevice::Isapi);
    // Only the answered request counts as served, so the unauthenticated request that drew the
    // challenge is not listed; the reboot sends an empty body.
    QCOMPARE(served.size(), 1);
    QCOMPARE(served[0].method, QByteArray("PUT"));
    QCOMPARE(served[0].target, QByteArray("/ISAPI/System/reboot"));
    QCOMPARE(served[0].body_size, 0);
}

// The camera takes the request and never answers: the transfer times out.
// The client's 20 s are capped through the test seam.
void TestIsapi::reboot_transferTimesOut_emptyText()
{
    FakeReply held = FakeReply::xml(isapi_doc::response_status(1, "", "autoReboot"));
    // The fake takes the request and never sends the reply.
    held.hold = true;
    fake_->device().set_reply(FakeDevice::Isapi, "PUT", "/System/reboot", held);
    set_device_timeout_limit_for_tests(700);

    camera c = record_for(*fake_);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!isapi::reboot(c));
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(c.isapi_status.code, int(CURLE_OPERATION_TIMEDOUT));
    // A time-out stores the libcurl code with an empty text, while a failed connection stores
    // libcurl's text.
    QCOMPARE(q(c.isapi_status.text), QString());
    QCOMPARE(q(c.isapi_status.path), QString("/System/reboot"));
    QCOMPARE(c.reboot_counter, 0);
    // The time-out came while the reply was held, not during the challenge.
    QCOMPARE(fake_->served_paths(FakeDevice::Isapi), QStringList{"PUT /System/reboot"});
}

void TestIsapi::reset_sendsBasicModeQuery()
{
    camera c = record_for(*fake_);
    QVERIFY(isapi::reset(c));
    // The reset is sent as a PUT with mode=basic in the query, and the stored path keeps the
    // query.
    QCOMPARE(fake_->served_paths(FakeDevice::Isapi),
             QStringList({"PUT /System/factoryReset?mode=basic"}));
    QCOMPARE(q(c.isapi_status.path), QString("/System/factoryReset?mode=basic"));
    QCOMPARE(q(c.isapi_status.text), QString("OK"));
}

void TestIsapi::put_network_sendsBodyAndReadsStatus()
{
    camera c = record_for(*fake_);
    std::string document;
    // The ipAddress document is read first, rewritten with the new settings by
    // prepare_network_isapi, and then sent back unchanged.
    QVERIFY(isapi::get_network(c, document));
    QCOMPARE(QByteArray::fromStdString(document), isapi_doc::ip_address());
    QVERIFY(camera::prepare_network_isapi(document,
                                          net_settings("127.0.0.7", "255.0.0.0", "127.0.0.1", 0)));
    std::string reply = "stale";
    QVERIFY(isapi::put_network(c, document, reply));
    // The "stale" reply is replaced by the camera's answer, whose statusString gives the stored
    // text.
    QCOMPARE(QByteArray::fromStdString(reply).contains("rebootRequired"), true);
    QCOMPARE(q(c.isapi_status.text), QString("Reboot Required"));
    // The fake keeps the body it received, so this shows the document arrived byte for byte.
    QCOMPARE(fake_->ip_document(), QByteArray::fromStdString(document));
    QCOMPARE(fake_->served_paths(FakeDevice::Isapi),
             QStringList({"GET /System/Network/interfaces/1/ipAddress",
                          "PUT /System/Network/interfaces/1/ipAddress"}));
}

void TestIsapi::upgrade_data()
{
    QTest::addColumn<int>("http");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");

    QTest::newRow("accepted") << 200 << true << "OK";
    QTest::newRow("400 fails, unlike the agent") << 400 << false << "Upgrade failed";
}

void TestIsapi::upgrade()
{
    QFETCH(int, http);
    QFETCH(bool, ok);
    QFETCH(QString, text);

    // The status text and the code passed to response_status follow the row, so the camera's
    // refusal goes with an HTTP 400.
    const QByteArray status = ok ? "OK" : "Upgrade failed";
    fake_->device().set_reply(
        FakeDevice::Isapi, "PUT", "/System/updateFirmware",
        FakeReply::xml(isapi_doc::response_status(ok ? 1 : 6, status, ok ? "ok" : "upgradeError"),
                       http));

    // 3 MiB plus 17 bytes is 3,145,745 bytes; the pattern i * 7 + i / 1024 changes along the file,
    // so a lost, repeated or shifted block would change the MD5 compared below.
    QByteArray firmware(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < firmware.size(); ++i)
        firmware[i] = char(i * 7 + i / 1024);
    const QString name = dir_.filePath("digicap.dav");
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(firmware), qint64(firmware.size()));
    file.close();

    camera c = record_for(*fake_);
    progress_log progress;
    c.set_progress(record_progress, &progress);
    QCOMPARE(isapi::upgrade(c, name.toStdWString()), ok);
    QCOMPARE(c.isapi_status.code, http);
    QCOMPARE(q(c.isapi_status.path), QString("/System/updateFirmware"));
    QCOMPARE(q(c.isapi_status.text), text);

    const QVector<FakeRequest> served = fake_->served(FakeDevice::Isapi);
    QCOMPARE(served.size(), 1);
    QCOMPARE(served[0].method, QByteArray("PUT"));
    // The size and MD5 the fake computed over the body it received must match the file.
    QCOMPARE(served[0].body_size, qint64(firmware.size()));
    QCOMPARE(served[0].body_md5,
             QCryptographicHash::hash(firmware, QCryptographicHash::Md5).toHex());
    QVERIFY(!progress.percents.empty());
    // Percentages never go down, and the last report is 100.
    QVERIFY(std::is_sorted(progress.percents.begin(), progress.percents.end()));
    QCOMPARE(progress.percents.back(), 100);
}

void TestIsapi::upgrade_missingFile_code1WithoutRequest()
{
    camera c = record_for(*fake_);
    // A stale status is set so the check below shows that the failure cleared the text and the
    // path.
    c.isapi_status.set(200, "stale", "/System/reboot");
    // An upload that starts all the same is stopped at its first report,
    // rather than waiting out its time-out for a body that never comes.
    progress_log progress;
    progress.stop_at = 0;
    c.set_progress(record_progress, &progress);
    QVERIFY(!isapi::upgrade(c, dir_.filePath("missing.dav").toStdWString()));
    QCOMPARE(c.isapi_status.code, 1);
    QCOMPARE(q(c.isapi_status.text), QString());
    QCOMPARE(q(c.isapi_status.path), QString());
    // A folder fails the same way as a missing file, with code 1 and no request reaching the fake.
    QVERIFY(!isapi::upgrade(c, dir_.path().toStdWString())); // a folder is no file
    QCOMPARE(c.isapi_status.code, 1);
    QCOMPARE(fake_->device().requests(FakeDevice::Isapi).size(), 0);
}

void TestIsapi::upgrade_receiverStops_aborts()
{
    const QString name = dir_.filePath("big.dav");
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // resize makes an 8 MiB file without writing its bytes.
    QVERIFY(file.resize(8 * 1024 * 1024));
    file.close();

    camera c = record_for(*fake_);
    progress_log progress;
    // The receiver answers false once 1 % is reported, so the upload is cut off somewhere between
    // 1 and 99 %.
    progress.stop_at = 1;
    c.set_progress(record_progress, &progress);
    QVERIFY(!isapi::upgrade(c, name.toStdWString()));
    QCOMPARE(c.isapi_status.code, int(CURLE_ABORTED_BY_CALLBACK));
    QCOMPARE(q(c.isapi_status.text), QString(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
    QVERIFY(progress.percents.back() >= 1);
    QVERIFY(progress.percents.back() < 100);
}

// The receiver answers false from the start, and the camera never takes the
// connection: the stop is seen while connecting, before any byte was sent.
void TestIsapi::upgrade_stoppedWhileConnecting_endsAtOnce()
{
    full_listener camera_host;
    QVERIFY(camera_host.open("127.0.0.7", 80));
    const QString name = dir_.filePath("stopped.dav");
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(1024 * 1024));
    file.close();
    // Without a stop the transfer would go on until this time-out.
    set_device_timeout_limit_for_tests(5000);

    // Built by hand because no fake camera listens at this address.
    camera c;
    c.addr.ip = "127.0.0.7";
    c.password = password.toStdString();
    progress_log progress;
    progress.stop_at = 0;
    c.set_progress(record_progress, &progress);
    QElapsedTimer t;
    t.start();
    QVERIFY(!isapi::upgrade(c, name.toStdWString()));
    const qint64 elapsed = t.elapsed();
    QCOMPARE(c.isapi_status.code, int(CURLE_ABORTED_BY_CALLBACK));
    // libcurl reports progress at least once a second, connecting or not.
    QVERIFY2(elapsed < 1500, qPrintable(QString::number(elapsed)));
    QVERIFY(!progress.percents.empty());
    // The first report is 0, given before any byte was sent.
    QCOMPARE(progress.percents.front(), 0);
}

void TestIsapi::address_notDottedQuad_noRequest_data()
{
    QTest::addColumn<QString>("address");
    // None of these texts is a bare dotted quad, so no request may leave the client.
    QTest::newRow("with a port") << "127.0.0.2:80";
    QTest::newRow("with a path") << "127.0.0.2/ISAPI/System/reboot?";
    QTest::newRow("with a user part") << "x@127.0.0.2";
    QTest::newRow("host name") << "localhost";
    QTest::newRow("empty") << "";
    QTest::newRow("leading zero") << "127.0.0.02";
}

void TestIsapi::address_notDottedQuad_noRequest()
{
    QFETCH(QString, address);
    camera c;
    c.addr.ip = address.toStdString();
    c.password = password.toStdString();
    std::string body;
    // get and detect both store CURLE_URL_MALFORMAT without contacting anyone, and the fake
    // records no request at all.
    QVERIFY(!isapi::get(c, "/System/deviceInfo", body, 200, 2000));
    QCOMPARE(c.isapi_status.code, int(CURLE_URL_MALFORMAT));
    QVERIFY(!isapi::reboot(c));
    QVERIFY(!c.detect(true));
    QCOMPARE(c.isapi_status.code, int(CURLE_URL_MALFORMAT));
    QCOMPARE(fake_->device().requests(FakeDevice::Isapi).size(), 0);
}

void TestIsapi::hostilePeer_failsInTime_memoryBounded_data()
{
    // Adds the peer column, an index into hostile_peers().
    add_hostile_peer_rows();
}

void TestIsapi::hostilePeer_failsInTime_memoryBounded()
{
    QFETCH(int, peer);
    const HostilePeer hostile = hostile_peers().at(peer);
    // Only the deviceInfo reply is replaced: the peer shapes how the usual identity document is
    // delivered.
    fake_->device().set_reply(FakeDevice::Isapi, "GET", "/System/deviceInfo",
                              hostile.reply(isapi_doc::device_info()));

    camera c = record_for(*fake_);
    // Peak RSS is a high-water mark, so the difference counts only memory beyond the highest use
    // before this detection.
    const qint64 rss = peak_rss_kib();
    QElapsedTimer t;
    t.start();
    const bool read = c.detect(true);
    const qint64 elapsed = t.elapsed();
    const qint64 grown = peak_rss_kib() - rss;
    QCOMPARE(read, hostile.read());
    // The read must end before the client's read time-out, and the process may grow by less than
    // hostile_memory_bound_kib.
    QVERIFY2(elapsed < isapi_service.timeouts.read, qPrintable(QString::number(elapsed)));
    QVERIFY2(grown < hostile_memory_bound_kib, qPrintable(QString::number(grown)));
    // A peer whose reply can still be read gives the full identity and network flags; otherwise
    // the stored status must match what hostile_failure_mismatch expects for that peer, and no
    // flag is set.
    if (hostile.read()) {
        QCOMPARE(q(c.serial), QString("DS-2CD2143G2-I20230101AAWRK12345678"));
        QCOMPARE(c.flags, camera::flag_identity | camera::flag_network);
    } else {
        const QString mismatch = hostile_failure_mismatch(hostile, c.isapi_status);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(q(c.isapi_status.path), QString("/System/deviceInfo"));
        QCOMPARE(c.flags, 0u);
    }
}

QTEST_GUILESS_MAIN(TestIsapi)
#include "test_isapi.moc"
