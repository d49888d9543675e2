// The fake device's HTTP server, driven by libcurl the way the device clients
// drive it: user "admin", CURLAUTH_ANY, PUT uploads with Expect: 100-continue.
// Runs inside a private network namespace (several 127.0.0.x addresses, fixed
// ports).

#include "support/fake_device.h"
#include "support/fake_http_server.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <thread>

// Lets FakeAuth values travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(FakeAuth)

namespace
{

// What one transfer yielded; status stays 0 when no response line arrived, as on a timeout or a
// dropped connection.
struct Result {
    CURLcode code = CURLE_OK;
    long status = 0;
    QByteArray body;
    QByteArray headers; // every header line received, 100 Continue included
    int seeks = 0;      // calls of the seek callback
};

// The body of an upload, read and rewound through the callbacks.
struct Upload {
    // Borrowed, not owned: the QByteArray must outlive the transfer.
    const QByteArray *data = nullptr;
    // Next byte the read callback hands out; seek_cb moves it back when libcurl sends the body
    // again after a challenge.
    qint64 pos = 0;
    int seeks = 0;
    qint64 abort_after = -1; // the progress callback aborts beyond this many bytes
};

// Serves both the body and the header callback: appends to the QByteArray passed as user data and
// claims every byte, since a short count would make libcurl fail the transfer.
size_t write_cb(char *ptr, size_t size, size_t n, void *user)
{
    static_cast<QByteArray *>(user)->append(ptr, int(size * n));
    return size * n;
}

// Copies at most size*n bytes from pos; once pos reaches the end it returns 0, which tells libcurl
// the body is complete.
size_t read_cb(char *buffer, size_t size, size_t n, void *user)
{
    auto *u = static_cast<Upload *>(user);
    qint64 left = u->data->size() - u->pos;
    qint64 count = std::min<qint64>(left, qint64(size * n));
    memcpy(buffer, u->data->constData() + u->pos, size_t(count));
    u->pos += count;
    return size_t(count);
}

// libcurl calls this to rewind the body before resending it; only absolute seeks are served, and
// each one is counted so a test can check min_seeks.
int seek_cb(void *user, curl_off_t offset, int origin)
{
    auto *u = static_cast<Upload *>(user);
    if (origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    u->pos = offset;
    ++u->seeks;
    return CURL_SEEKFUNC_OK;
}

// A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK: with abort_after = 1048576
// the transfer ends once more than 1 MiB has gone up; -1 never aborts.
int progress_cb(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
{
    auto *u = static_cast<Upload *>(user);
    return u->abort_after >= 0 && ulnow > u->abort_after ? 1 : 0;
}

using Setup = std::function<void(CURL *)>;

// One blocking request as the device clients make it.
Result perform(const QByteArray &url, const QByteArray &password, const Setup &setup = {},
               long timeout_ms = 5000)
{
    Result r;
    CURL *h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // The timeout covers the whole transfer, challenge round trips included.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    const QByteArray userpwd = "admin:" + password;
    curl_easy_setopt(h, CURLOPT_USERPWD, userpwd.constData());
    // With CURLAUTH_ANY libcurl first sends no credentials and then answers whichever scheme the
    // 401 offers, which is why challenged requests log a "401 Absent" first.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, write_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
    // setup runs after the defaults, so it can override any of them, such as HTTPAUTH or USERPWD.
    if (setup)
        setup(h);
    r.code = curl_easy_perform(h);
    // The status is read even when the transfer failed, leaving 0 if nothing was received.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(h);
    return r;
}

// PUT of a body through the read and seek callbacks, as a firmware upload.
Result upload(const QByteArray &url, const QByteArray &password, Upload *u, bool chunked = false)
{
    // Adds the upload options to perform's defaults; the lambda captures u so all three callbacks
    // share one position and seek count.
    Result r = perform(url, password, [u, chunked](CURL *h) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, read_cb);
        curl_easy_setopt(h, CURLOPT_READDATA, u);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seek_cb);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, u);
        // Without a declared size libcurl sends the PUT with chunked transfer encoding, which is
        // how the chunked rows are produced.
        if (!chunked)
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(u->data->size()));
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, u);
        // The transfer-info callback is only called with progress turned on.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    });
    // Copied out after the transfer so the result carries how often the body was rewound.
    r.seeks = u->seeks;
    return r;
}

// Bytes that do not repeat in any short period, so that a lost, doubled or
// moved block changes the MD5.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    char *p = data.data();
    // Xorshift state; it must start nonzero, since a zero state stays zero.
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the top byte of each state is kept, so neighbouring bytes do not follow a simple
        // pattern.
        p[i] = char(x >> 24);
    }
    return data;
}

QByteArray md5(const QByteArray &data)
{
    // Hex text, the form body_md5 is compared against.
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Each entry of the log in a short form: "401 Absent", "200 Right Digest".
QStringList summary(const QVector<FakeRequest> &log)
{
    // Indexed by r.credentials, in the order Absent, Right, Wrong.
    static const char *names[] = {"Absent", "Right", "Wrong"};
    QStringList out;
    for (const FakeRequest &r : log) {
        // For example, a 401 with no credentials and no auth scheme gives "401 Absent".
        QString line = QString::number(r.status) + ' ' + names[r.credentials];
        if (!r.auth_scheme.isEmpty())
            line += ' ' + QString::fromLatin1(r.auth_scheme);
        out << line;
    }
    return out;
}

} // namespace

// Each private slot is one QTest case; a slot ending in _data supplies the rows its namesake
// fetches with QFETCH.
class TestFakeHttpServer : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();

    void auth_scheme_and_password_decide_status_data();
    void auth_scheme_and_password_decide_status();
    void digest_response_is_verified_data();
    void digest_response_is_verified();
    void keep_alive_reuses_connection_and_credentials();
    void small_put_body_arrives_after_challenge();

    void upload_through_challenge_arrives_whole_data();
    void upload_through_challenge_arrives_whole();
    void upload_aborted_midway_is_logged_as_aborted();
    void pipelined_requests_answered_in_order();
    void malformed_request_gets_400();

    void held_reply_client_timeout_drops_it();
    void held_reply_released_reaches_client();
    void held_reply_destroy_server_does_not_hang();
    void delayed_reply_and_close_without_reply();

    void one_server_tells_devices_apart_data();
    void one_server_tells_devices_apart();
    void parallel_clients_all_served();
    void route_matches_target_or_path();
    void fake_device_serves_both_interfaces();
    void stop_then_listen_again_on_same_port();
};

void TestFakeHttpServer::initTestCase()
{
    // Must run once before any easy or multi handle is made; cleanupTestCase undoes it after the
    // last test.
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
}

void TestFakeHttpServer::cleanupTestCase()
{
    curl_global_cleanup();
}

void TestFakeHttpServer::auth_scheme_and_password_decide_status_data()
{
    QTest::addColumn<FakeAuth>("mode");
    QTest::addColumn<long>("client_auth");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<long>("status");
    QTest::addColumn<QStringList>("log");

    // The client's default setting; the last two rows replace it with Basic alone.
    const long any = CURLAUTH_ANY;
    // With no auth on the server the first, credential-less request already succeeds, so only one
    // request is logged.
    QTest::newRow("none") << FakeAuth::None << any << QByteArray("x") << 200L
                          << QStringList{"200 Absent"};
    QTest::newRow("basic right") << FakeAuth::Basic << any << QByteArray("Secret1") << 200L
                                 << QStringList{"401 Absent", "200 Right Basic"};
    // Differs from the stored password only in case, so it must be refused.
    QTest::newRow("basic wrong") << FakeAuth::Basic << any << QByteArray("secret1") << 401L
                                 << QStringList{"401 Absent", "401 Wrong Basic"};
    QTest::newRow("digest right") << FakeAuth::Digest << any << QByteArray("Secret1") << 200L
                                  << QStringList{"401 Absent", "200 Right Digest"};
    QTest::newRow("digest wrong") << FakeAuth::Digest << any << QByteArray("Secret") << 401L
                                  << QStringList{"401 Absent", "401 Wrong Digest"};
    // An empty password still sends a Digest answer, and it is refused.
    QTest::newRow("digest empty password") << FakeAuth::Digest << any << QByteArray() << 401L
                                           << QStringList{"401 Absent", "401 Wrong Digest"};
    // Offered both, libcurl picks Digest; a Basic-only client gets in too.
    QTest::newRow("either, any") << FakeAuth::Either << any << QByteArray("Secret1") << 200L
                                 << QStringList{"401 Absent", "200 Right Digest"};
    // A client set to Basic alone sends its credentials at once.
    QTest::newRow("either, basic client")
        << FakeAuth::Either << long(CURLAUTH_BASIC) << QByteArray("Secret1") << 200L
        << QStringList{"200 Right Basic"};
    // A device that asks for Digest does not take Basic credentials.
    QTest::newRow("digest, basic client")
        << FakeAuth::Digest << long(CURLAUTH_BASIC) << QByteArray("Secret1") << 401L
        << QStringList{"401 Wrong Basic"};
}

void TestFakeHttpServer::auth_scheme_and_password_decide_status()
{
    QFETCH(FakeAuth, mode);
    QFETCH(long, client_auth);
    QFETCH(QByteArray, password);
    QFETCH(long, status);
    QFETCH(QStringList, log);

    FakeHttpServer server;
    // The password is shared by every row; only the client's password changes.
    server.set_auth(mode, "Secret1");
    server.route("GET", "/api/v2/device/info", FakeReply::json(R"({"serial":"A1"})"));
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));

    // The lambda overrides the HTTPAUTH that perform set.
    Result r =
        perform("http://127.0.0.2:8080/api/v2/device/info", password,
                [client_auth](CURL *h) { curl_easy_setopt(h, CURLOPT_HTTPAUTH, client_auth); });
    QCOMPARE(r.code, CURLE_OK);
    QCOMPARE(r.status, status);
    // A refused client must still have been sent a challenge header.
    if (status == 200)
        QCOMPARE(r.body, QByteArray(R"({"serial":"A1"})"));
    else
        QVERIFY(r.headers.contains("WWW-Authenticate:"));
    QCOMPARE(summary(server.requests()), log);
    // auth_ok of the final request follows the expected status.
    QCOMPARE(server.last_request().auth_ok, status == 200);
    // The server records which of its addresses took the connection.
    QCOMPARE(server.last_request().local_address, QHostAddress("127.0.0.2"));
}

void TestFakeHttpServer::digest_response_is_verified_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<long>("second_status");
    // The first request always carries a correct answer; the second is built
    // from it, changed as named.
    QTest::newRow("next nonce count") << "nc" << 200L;
    // Reusing nonce count 00000001 with the same nonce must be refused; only the "nc" row keeps
    // the default next count 00000002.
    QTest::newRow("replayed nonce count") << "replay" << 401L;
    QTest::newRow("other uri") << "uri" << 401L;
    QTest::newRow("unknown nonce") << "nonce" << 401L;
    QTest::newRow("other user") << "user" << 401L;
    QTest::newRow("other opaque") << "opaque" << 401L;
}

// Builds Digest answers by hand, so each part the server checks can be changed alone.
void TestFakeHttpServer::digest_response_is_verified()
{
    QFETCH(QString, tamper);
    QFETCH(long, second_status);

    FakeHttpServer server;
    server.set_auth(FakeAuth::Digest, "pw");
    server.set_realm("cam");
    server.route("GET", "/ISAPI/System/deviceInfo", FakeReply::xml("<DeviceInfo/>"));
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 80));
    const QByteArray url = "http://127.0.0.2/ISAPI/System/deviceInfo";

    // Fetch a challenge without credentials.
    Result challenge = perform(url, "", [](CURL *h) {
        // With no user and CURLAUTH_NONE libcurl sends no Authorization header, so the server
        // answers with a fresh challenge.
        curl_easy_setopt(h, CURLOPT_USERPWD, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
    });
    QCOMPARE(challenge.status, 401L);
    auto param = [&](const char *name) {
        // Captures the quoted value after name=, e.g. qop="auth" gives auth.
        QRegularExpression re(QString(name) + "=\"([^\"]*)\"");
        return re.match(QString::fromLatin1(challenge.headers)).captured(1).toLatin1();
    };
    const QByteArray nonce = param("nonce"), opaque = param("opaque");
    QCOMPARE(param("realm"), QByteArray("cam"));
    QCOMPARE(param("qop"), QByteArray("auth"));
    // Both are needed to build any answer below.
    QVERIFY(!nonce.isEmpty() && !opaque.isEmpty());

    // HA1 = MD5(user:realm:password), HA2 = MD5(method:uri), response =
    // MD5(HA1:nonce:nc:cnonce:auth:HA2), each in lowercase hex; the realm "cam" and password "pw"
    // match the server's setup.
    auto authorization = [&](QByteArray user, QByteArray uri, QByteArray n, QByteArray nc,
                             QByteArray op) {
        // Any client nonce is allowed; a fixed one keeps runs repeatable.
        const QByteArray cnonce = "0a4f113b";
        QByteArray ha1 = md5(user + ":cam:pw"), ha2 = md5("GET:" + uri);
        QByteArray response = md5(ha1 + ':' + n + ':' + nc + ':' + cnonce + ":auth:" + ha2);
        return "Authorization: Digest username=\"" + user + "\", realm=\"cam\", nonce=\"" + n +
               "\", uri=\"" + uri + "\", cnonce=\"" + cnonce + "\", nc=" + nc +
               ", qop=auth, response=\"" + response + "\", opaque=\"" + op + "\", algorithm=MD5";
    };
    // Sends the header exactly as built, with libcurl's own authentication off; the list is freed
    // only after perform, since libcurl uses it during the transfer.
    auto send = [&](const QByteArray &header) {
        curl_slist *list = curl_slist_append(nullptr, header.constData());
        Result r = perform(url, "", [list](CURL *h) {
            curl_easy_setopt(h, CURLOPT_USERPWD, nullptr);
            curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        });
        curl_slist_free_all(list);
        return r;
    };

    const QByteArray uri = "/ISAPI/System/deviceInfo";
    // The first correct answer, nonce count 00000001, opens the way for the tampered second one.
    QCOMPARE(send(authorization("admin", uri, nonce, "00000001", opaque)).status, 200L);

    // The defaults form the next valid answer; each tamper changes one part.
    QByteArray user = "admin", u = uri, n = nonce, nc = "00000002", op = opaque;
    if (tamper == "replay")
        nc = "00000001";
    else if (tamper == "uri")
        u = "/ISAPI/System/reboot";
    else if (tamper == "nonce")
        n = "00112233445566778899aabbccddeeff";
    else if (tamper == "user")
        user = "root";
    else if (tamper == "opaque")
        op = "abcdef";
    // Only the untampered next count is accepted.
    QCOMPARE(send(authorization(user, u, n, nc, op)).status, second_status);
    // The server tells a wrong answer apart from a missing one.
    QCOMPARE(server.last_request().credentials,
             second_status == 200 ? FakeRequest::Right : FakeRequest::Wrong);
}

void TestFakeHttpServer::keep_alive_reuses_connection_and_credentials()
{
    FakeHttpServer server;
    server.set_auth(FakeAuth::Digest, "pw");
    server.route("GET", "/api/v2/a", FakeReply::json("{}"));
    server.route("GET", "/api/v2/b", FakeReply::json("[]"));
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));

    // One easy handle for both requests, so libcurl keeps the connection and the Digest state
    // between the two performs.
    CURL *h = curl_easy_init();
    QByteArray sink;
    curl_easy_setopt(h, CURLOPT_USERPWD, "admin:pw");
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    long status = 0;
    curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.2:8080/api/v2/a");
    QCOMPARE(curl_easy_perform(h), CURLE_OK);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    QCOMPARE(status, 200L);
    curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.2:8080/api/v2/b");
    QCOMPARE(curl_easy_perform(h), CURLE_OK);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    QCOMPARE(status, 200L);
    curl_easy_cleanup(h);

    const QVector<FakeRequest> log = server.requests();
    // The second request goes with the Digest answer at once (next nonce count).
    QCOMPARE(summary(log), (QStringList{"401 Absent", "200 Right Digest", "200 Right Digest"}));
    // Both requests and the challenge share one connection.
    QCOMPARE(server.connection_count(), 1);
    QCOMPARE(log[2].connection, log[0].connection);
    QCOMPARE(log[2].sequence, 3);
    // The sink gathers both bodies in order: "{}" then "[]".
    QCOMPARE(sink, QByteArray("{}[]"));
}

void TestFakeHttpServer::small_put_body_arrives_after_challenge()
{
    // A PUT of a prepared document, as the network-settings write sends it.
    FakeHttpServer server;
    server.set_auth(FakeAuth::Digest, "pw");
    // The reply shows whether the body arrived byte for byte.
    server.route("PUT", "/api/v2/system/reboot", [](const FakeRequest &r) {
        return FakeReply::json(r.body == R"({"reason": "vantrell request"})" ? R"({"status":"ok"})"
                                                                             : "{}");
    });
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));
    const QByteArray body = R"({"reason": "vantrell request"})";
    // POSTFIELDS sends the body from memory and CUSTOMREQUEST turns the method into PUT, so no
    // read callback is needed.
    Result r = perform("http://127.0.0.2:8080/api/v2/system/reboot", "pw", [&body](CURL *h) {
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    });
    QCOMPARE(r.code, CURLE_OK);
    QCOMPARE(r.status, 200L);
    QCOMPARE(r.body, QByteArray(R"({"status":"ok"})"));
    const FakeRequest last = server.last_request();
    QCOMPARE(last.method, QByteArray("PUT"));
    QCOMPARE(last.body, body);
    // The JSON text is 30 characters, braces and inner space included.
    QCOMPARE(last.body_size, qint64(30));
    // A body this small is kept whole in the log.
    QVERIFY(last.body_kept);
    QCOMPARE(last.body_md5, md5(body));
}

void TestFakeHttpServer::upload_through_challenge_arrives_whole_data()
{
    QTest::addColumn<FakeAuth>("mode");
    QTest::addColumn<bool>("body_first");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<long>("status");
    QTest::addColumn<int>("min_seeks");

    // min_seeks counts the rewinds the client needs: none when the challenge comes before the
    // body, at least one when the server reads the whole body before refusing it and the client
    // must send it again.
    QTest::newRow("digest, challenged before the body")
        << FakeAuth::Digest << false << false << QByteArray("pw") << 200L << 0;
    QTest::newRow("basic, challenged before the body")
        << FakeAuth::Basic << false << false << QByteArray("pw") << 200L << 0;
    QTest::newRow("digest, body before the challenge")
        << FakeAuth::Digest << true << false << QByteArray("pw") << 200L << 1;
    QTest::newRow("digest, chunked")
        << FakeAuth::Digest << false << true << QByteArray("pw") << 200L << 0;
    QTest::newRow("digest, body first, chunked")
        << FakeAuth::Digest << true << true << QByteArray("pw") << 200L << 1;
    QTest::newRow("digest, wrong password")
        << FakeAuth::Digest << false << false << QByteArray("nope") << 401L << 0;
    QTest::newRow("no auth") << FakeAuth::None << false << false << QByteArray("pw") << 200L << 0;
}

void TestFakeHttpServer::upload_through_challenge_arrives_whole()
{
    QFETCH(FakeAuth, mode);
    QFETCH(bool, body_first);
    QFETCH(bool, chunked);
    QFETCH(QByteArray, password);
    QFETCH(long, status);
    QFETCH(int, min_seeks);

    // 6291579 bytes: more than the keep limit and not a multiple of a power-of-two buffer, so a
    // lost or doubled tail block shows in the size and the MD5.
    const QByteArray firmware = pattern(6 * 1024 * 1024 + 123);
    FakeHttpServer server;
    server.set_auth(mode, "pw");
    server.set_body_before_challenge(body_first);
    // 64 KiB is far below the upload, so only its size and MD5 are logged; hence body_kept is
    // false and body empty below.
    server.set_body_keep_limit(64 * 1024);
    // The reply echoes the size the server counted, which is checked against the firmware size.
    server.route("PUT", "/api/v2/system/update", [](const FakeRequest &r) {
        return FakeReply::json(R"({"status":"reboot_required","size":)" +
                               QByteArray::number(r.body_size) + "}");
    });
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));

    Upload u;
    u.data = &firmware;
    Result r = upload("http://127.0.0.2:8080/api/v2/system/update", password, &u, chunked);
    QCOMPARE(r.code, CURLE_OK);
    QCOMPARE(r.status, status);
    // The seek count is printed when the check fails.
    QVERIFY2(r.seeks >= min_seeks, qPrintable(QString::number(r.seeks)));
    // The device answered the Expect: no one-second stall waiting for it.
    if (status == 200)
        QVERIFY(r.headers.contains("HTTP/1.1 100 Continue"));

    const QVector<FakeRequest> log = server.requests();
    QVERIFY(!log.isEmpty());
    const FakeRequest &last = log.last();
    if (status == 200) {
        QCOMPARE(last.status, 200);
        QVERIFY(last.auth_ok);
        QCOMPARE(last.body_state, FakeRequest::Complete);
        QCOMPARE(last.body_size, qint64(firmware.size()));
        QCOMPARE(last.body_md5, md5(firmware));
        QCOMPARE(last.chunked, chunked);
        QVERIFY(!last.body_kept);
        QVERIFY(last.body.isEmpty());
        QCOMPARE(r.body, R"({"status":"reboot_required","size":)" +
                             QByteArray::number(firmware.size()) + "}");
    }
    // Without auth there is no challenge, so only one request is logged.
    if (mode == FakeAuth::None) {
        QCOMPARE(log.size(), 1);
        return;
    }
    const FakeRequest &first = log.first();
    QCOMPARE(first.status, 401);
    QCOMPARE(first.credentials, FakeRequest::Absent);
    // libcurl sent Expect: 100-continue with this PUT, so the server could answer before the body.
    QVERIFY(first.expect_continue);
    if (body_first) {
        // Read whole, then challenged on a connection that stays open (a
        // client that sent chunks closes it all the same).
        QCOMPARE(first.body_state, FakeRequest::Complete);
        QCOMPARE(first.body_md5, md5(firmware));
        QCOMPARE(log.size(), 2);
        // A chunked client closes the connection after the refused body, so the same connection is
        // only expected when it is not chunked.
        if (!chunked)
            QCOMPARE(last.connection, first.connection);
    } else {
        // Challenged without the body; the client comes back on a new connection.
        QCOMPARE(first.body_state, FakeRequest::Skipped);
        QCOMPARE(first.body_size, qint64(0));
        QCOMPARE(log.size(), 2);
        QVERIFY(last.connection != first.connection);
        // A refused second attempt also has its body skipped.
        if (status == 401)
            QCOMPARE(last.body_state, FakeRequest::Skipped);
    }
}

void TestFakeHttpServer::upload_aborted_midway_is_logged_as_aborted()
{
    const QByteArray firmware = pattern(4 * 1024 * 1024);
    FakeHttpServer server;
    server.set_auth(FakeAuth::Digest, "pw");
    server.route("PUT", "/ISAPI/System/updateFirmware", FakeReply::xml("<ResponseStatus/>"));
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 80));

    Upload u;
    u.data = &firmware;
    // The client stops after about 1 MiB of the 4 MiB.
    u.abort_after = 1024 * 1024;
    Result r = upload("http://127.0.0.2/ISAPI/System/updateFirmware", "pw", &u);
    QCOMPARE(r.code, CURLE_ABORTED_BY_CALLBACK);
    // The server may log the broken upload after the client has returned; two requests are the
    // challenge and the aborted upload.
    QTRY_COMPARE(server.request_count(), 2);
    const FakeRequest last = server.last_request();
    QCOMPARE(last.body_state, FakeRequest::Aborted);
    // No reply was sent to the broken request.
    QCOMPARE(last.status, 0);
    QVERIFY(last.body_size > 0 && last.body_size < firmware.size());
    // What arrived must be exactly a prefix of the firmware.
    QCOMPARE(last.body_md5, md5(firmware.left(int(last.body_size))));
}

void TestFakeHttpServer::pipelined_requests_answered_in_order()
{
    FakeHttpServer server;
    server.route("GET", "/one", FakeReply::text("1"));
    // Echoes the decoded body, so the reply shows the chunks were joined.
    server.route("POST", "/two", [](const FakeRequest &r) { return FakeReply::text(r.body); });
    server.route("GET", "/three", [](const FakeRequest &) {
        FakeReply reply = FakeReply::text("3");
        reply.delay_ms = 50; // the request behind it waits its turn
        return reply;
    });
    server.route("GET", "/four", FakeReply::text("4"));
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));

    QTcpSocket socket;
    socket.connectToHost("127.0.0.2", 8080);
    QVERIFY(socket.waitForConnected(2000));
    // All four requests go out in one write; the POST's chunks are 3 bytes with an ignored
    // extension, then 2 bytes, then the zero chunk with a trailer.
    socket.write("GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
                 "POST /two HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n"
                 "GET /three HTTP/1.1\r\nHost: x\r\n\r\n"
                 "GET /four HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray received;
    // Reads until the server closes after Connection: close, or until 2 s pass with nothing new.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(2000))
        received += socket.readAll();
    // Picks up anything left once the socket is no longer connected.
    received += socket.readAll();
    // The replies keep request order despite /three's delay, and only the last one carries
    // Connection: close.
    QCOMPARE(received, QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                  "Content-Length: 1\r\n\r\n1"
                                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                  "Content-Length: 5\r\n\r\nabcde"
                                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                  "Content-Length: 1\r\n\r\n3"
                                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                  "Content-Length: 1\r\nConnection: close\r\n\r\n4"));
    // Index 1 is the POST.
    QCOMPARE(server.requests().at(1).chunked, true);
    QCOMPARE(server.requests().at(1).body, QByteArray("abcde"));
}

void TestFakeHttpServer::malformed_request_gets_400()
{
    FakeHttpServer server;
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));
    QTcpSocket socket;
    socket.connectToHost("127.0.0.2", 8080);
    QVERIFY(socket.waitForConnected(2000));
    socket.write("GARBAGE\r\n\r\n");
    QVERIFY(socket.waitForReadyRead(2000));
    QVERIFY(socket.readAll().startsWith("HTTP/1.1 400 Bad Request\r\n"));
    // A request that could not be parsed is not logged.
    QCOMPARE(server.request_count(), 0);
}

void TestFakeHttpServer::held_reply_client_timeout_drops_it()
{
    FakeHttpServer server;
    FakeReply held = FakeReply::json("{}");
    // The server keeps the reply back until release_held.
    held.hold = true;
    server.route("GET", "/api/v2/device/info", held);
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));

    // 300 ms timeout: the client gives up while the reply is still held.
    Result r = perform("http://127.0.0.2:8080/api/v2/device/info", "", {}, 300);
    QCOMPARE(r.code, CURLE_OPERATION_TIMEDOUT);
    QCOMPARE(server.request_count(), 1);
    // The client went away; its reply is no longer held.
    QTRY_COMPARE(server.held_count(), 0);
    // release_held answers how many replies it let go: none are left.
    QCOMPARE(server.release_held(), 0);
}

void TestFakeHttpServer::held_reply_released_reaches_client()
{
    FakeHttpServer server;
    server.set_auth(FakeAuth::Digest, "pw");
    FakeReply held = FakeReply::json(R"({"late":1})");
    held.hold = true;
    server.route("GET", "/api/v2/mmc/format", held);
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));

    Result r;
    // The client runs on its own thread, since perform blocks until the held reply arrives.
    std::thread client(
        [&r] { r = perform("http://127.0.0.2:8080/api/v2/mmc/format", "pw", {}, 10000); });
    // Two requests: the challenge and the authenticated one whose reply is held.
    QVERIFY(server.wait_for_requests(2));
    // QTRY because the reply may be registered as held after the request is logged.
    QTRY_COMPARE(server.held_count(), 1);
    QCOMPARE(server.release_held(), 1);
    client.join();
    QCOMPARE(r.code, CURLE_OK);
    QCOMPARE(r.status, 200L);
    QCOMPARE(r.body, QByteArray(R"({"late":1})"));
    QCOMPARE(server.held_count(), 0);
}

void TestFakeHttpServer::held_reply_destroy_server_does_not_hang()
{
    // Held in a unique_ptr so the server can be destroyed while the client still waits.
    auto server = std::make_unique<FakeHttpServer>();
    FakeReply held = FakeReply::json("{}");
    held.hold = true;
    server->route("GET", "/api/v2/device/info", held);
    QVERIFY(server->listen(QHostAddress("127.0.0.2"), 8080));

    Result r;
    std::thread client(
        [&r] { r = perform("http://127.0.0.2:8080/api/v2/device/info", "", {}, 20000); });
    QVERIFY(server->wait_for_requests(1));
    QElapsedTimer timer;
    timer.start();
    // Destroying the server while a reply is held must close the client's connection instead of
    // waiting for a release.
    server.reset();
    client.join();
    // The client learns at once that the connection is gone.
    QVERIFY(timer.elapsed() < 10000);
    // The connection closed without any response bytes.
    QCOMPARE(r.code, CURLE_GOT_NOTHING);
}

void TestFakeHttpServer::delayed_reply_and_close_without_reply()
{
    FakeHttpServer server;
    FakeReply slow = FakeReply::json("{}");
    slow.delay_ms = 1000;
    server.route("GET", "/slow", slow);
    FakeReply gone;
    gone.close = true;
    server.route("GET", "/gone", gone);
    FakeReply quick = FakeReply::json("{}");
    quick.delay_ms = 20;
    server.route("GET", "/quick", quick);
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));

    // The 200 ms client timeout ends before the 1000 ms delay.
    QCOMPARE(perform("http://127.0.0.2:8080/slow", "", {}, 200).code, CURLE_OPERATION_TIMEDOUT);
    // A later request with a short delay is still answered after the slow one's client left.
    Result q = perform("http://127.0.0.2:8080/quick", "", {}, 5000);
    QCOMPARE(q.code, CURLE_OK);
    QCOMPARE(q.status, 200L);

    // close drops the connection without a reply, which libcurl reports as nothing received.
    QCOMPARE(perform("http://127.0.0.2:8080/gone", "", {}, 2000).code, CURLE_GOT_NOTHING);
    QCOMPARE(server.last_request().path, QByteArray("/gone"));
    QCOMPARE(server.last_request().status, 0);
}

void TestFakeHttpServer::one_server_tells_devices_apart_data()
{
    QTest::addColumn<bool>("each_address");
    QTest::newRow("bound to any address") << false;
    QTest::newRow("bound to each address") << true;
}

void TestFakeHttpServer::one_server_tells_devices_apart()
{
    QFETCH(bool, each_address);
    FakeHttpServer server;
    server.set_auth(FakeAuth::Digest, "common");
    server.set_auth_for(QHostAddress("127.0.0.5"), FakeAuth::Basic, "own");
    // No routes are set, so every request gets the fallback, which echoes the address that took
    // the connection.
    server.set_fallback([](const FakeRequest &r) {
        return FakeReply::json("{\"serial\":\"" + r.local_address.toString().toLatin1() + "\"}");
    });
    QList<QHostAddress> addresses;
    for (int i = 2; i <= 9; ++i)
        addresses << QHostAddress(QString("127.0.0.%1").arg(i));
    QVERIFY(each_address ? server.listen(addresses, 8080)
                         : server.listen(QHostAddress::AnyIPv4, 8080));

    for (int i = 2; i <= 9; ++i) {
        const QByteArray ip = "127.0.0." + QByteArray::number(i);
        const QByteArray password = i == 5 ? "own" : "common";
        Result r = perform("http://" + ip + ":8080/api/v2/device/info", password);
        QCOMPARE(r.status, 200L);
        QCOMPARE(r.body, "{\"serial\":\"" + ip + "\"}");
        QCOMPARE(server.last_request().local_address, QHostAddress(QString::fromLatin1(ip)));
        QCOMPARE(server.last_request().auth_scheme, QByteArray(i == 5 ? "Basic" : "Digest"));
    }
    // The other password is wrong at 127.0.0.5 and right everywhere else.
    QCOMPARE(perform("http://127.0.0.5:8080/api/v2/device/info", "common").status, 401L);
    QCOMPARE(perform("http://127.0.0.6:8080/api/v2/device/info", "own").status, 401L);
    // An address outside the list is not served.
    const CURLcode outside = perform("http://127.0.0.10:8080/api/v2/device/info", "common").code;
    QCOMPARE(outside, each_address ? CURLE_COULDNT_CONNECT : CURLE_OK);
}

void TestFakeHttpServer::parallel_clients_all_served()
{
    // As the background reader and the address scan do: many transfers at
    // once on one multi handle, each to another device.
    FakeHttpServer server;
    server.set_auth(FakeAuth::Digest, "pw");
    server.set_fallback([](const FakeRequest &r) {
        FakeReply reply = FakeReply::json(r.local_address.toString().toLatin1());
        reply.delay_ms = 20; // so that the transfers overlap
        return reply;
    });
    QVERIFY(server.listen(QHostAddress::AnyIPv4, 8080));

    const int n = 64;
    CURLM *multi = curl_multi_init();
    std::vector<CURL *> handles;
    std::vector<QByteArray> bodies(n);
    for (int i = 0; i < n; ++i) {
        CURL *h = curl_easy_init();
        const QByteArray url =
            "http://127.0.1." + QByteArray::number(i + 1) + ":8080/api/v2/device/info";
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        curl_easy_setopt(h, CURLOPT_USERPWD, "admin:pw");
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodies[size_t(i)]);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
        curl_multi_add_handle(multi, h);
        handles.push_back(h);
    }
    // Starts nonzero so the loop runs once; curl_multi_perform then sets it to the number of
    // unfinished transfers.
    int running = 1;
    while (running) {
        curl_multi_perform(multi, &running);
        // Waits up to 100 ms for activity before driving the transfers again.
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    int ok = 0;
    for (int i = 0; i < n; ++i) {
        long status = 0;
        curl_easy_getinfo(handles[size_t(i)], CURLINFO_RESPONSE_CODE, &status);
        // Each body must be the address its own handle asked, so replies cannot have been crossed.
        if (status == 200 && bodies[size_t(i)] == "127.0.1." + QByteArray::number(i + 1))
            ++ok;
        curl_multi_remove_handle(multi, handles[size_t(i)]);
        curl_easy_cleanup(handles[size_t(i)]);
    }
    curl_multi_cleanup(multi);
    QCOMPARE(ok, n);
    // Each transfer makes two requests: a challenge and an answer.
    QCOMPARE(server.request_count(), 2 * n); // a challenge and an answer each
}

void TestFakeHttpServer::route_matches_target_or_path()
{
    // Digest answers carry the target with its query, as ISAPI's reset has it.
    FakeHttpServer server;
    server.set_auth(FakeAuth::Digest, "pw");
    // A route with a query matches only that exact target; the route below without one answers any
    // other target with its path.
    server.route("PUT", "/ISAPI/System/factoryReset?mode=basic", FakeReply::xml("<basic/>"));
    server.route("PUT", "/ISAPI/System/factoryReset", FakeReply::xml("<any/>"));
    server.route("GET", "/x", FakeReply::text("first"));
    // A second route for the same method and path replaces the first, as the "second" reply below
    // shows.
    server.route("GET", "/x", FakeReply::text("second"));
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 80));

    auto put = [](const QByteArray &url) {
        return perform(url, "pw", [](CURL *h) {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
            // An empty POSTFIELDS gives a PUT with an empty body.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        });
    };
    QCOMPARE(put("http://127.0.0.2/ISAPI/System/factoryReset?mode=basic").body,
             QByteArray("<basic/>"));
    QCOMPARE(server.last_request().target, QByteArray("/ISAPI/System/factoryReset?mode=basic"));
    QCOMPARE(server.last_request().path, QByteArray("/ISAPI/System/factoryReset"));
    // "mode=full" has no exact route, so the path route answers, after a Digest answer whose uri
    // carries the query.
    QCOMPARE(put("http://127.0.0.2/ISAPI/System/factoryReset?mode=full").body,
             QByteArray("<any/>"));
    QCOMPARE(server.last_request().credentials, FakeRequest::Right);
    // The query is ignored when only the path has a route.
    QCOMPARE(perform("http://127.0.0.2/x?y=1", "pw").body, QByteArray("second"));
    Result missing = perform("http://127.0.0.2/ISAPI/System/factoryReset", "pw");
    QCOMPARE(missing.status, 404L); // GET has no route
    // After removal no route answers GET /x.
    server.remove_route("GET", "/x");
    QCOMPARE(perform("http://127.0.0.2/x", "pw").status, 404L);
}

void TestFakeHttpServer::fake_device_serves_both_interfaces()
{
    FakeDevice dev(QHostAddress("127.0.0.3"), FakeDevice::Both, "pw");
    dev.set_document(FakeDevice::Agent, "/device/info", R"({"serial":"S1"})");
    dev.set_document(FakeDevice::Isapi, "/System/deviceInfo", "<DeviceInfo/>");
    // A reply given for one path, here with status 500 instead of the default.
    dev.set_reply(FakeDevice::Agent, "GET", "/mmc/info", FakeReply::json("{}", 500));
    QVERIFY2(dev.start(), qPrintable(dev.error_string()));
    // The ISAPI interface is on port 80, with the /ISAPI prefix before the document path.
    QCOMPARE(dev.url(FakeDevice::Isapi, "/System/deviceInfo"),
             QByteArray("http://127.0.0.3:80/ISAPI/System/deviceInfo"));

    Result agent = perform(dev.url(FakeDevice::Agent, "/device/info"), "pw");
    QCOMPARE(agent.status, 200L);
    QCOMPARE(agent.body, QByteArray(R"({"serial":"S1"})"));
    QVERIFY(agent.headers.contains("Content-Type: application/json"));
    Result isapi = perform("http://127.0.0.3/ISAPI/System/deviceInfo", "pw");
    QCOMPARE(isapi.status, 200L);
    QVERIFY(isapi.headers.contains("Content-Type: application/xml"));
    QCOMPARE(perform(dev.url(FakeDevice::Agent, "/mmc/info"), "pw").status, 500L);
    // The ISAPI document is not served on the agent's port.
    QCOMPARE(perform("http://127.0.0.3:8080/ISAPI/System/deviceInfo", "pw").status, 404L);

    // The new password holds for both interfaces: the old one is refused on the agent and the new
    // one taken on ISAPI.
    dev.set_password("new");
    QCOMPARE(perform(dev.url(FakeDevice::Agent, "/device/info"), "pw").status, 401L);
    QCOMPARE(perform(dev.url(FakeDevice::Isapi, "/System/deviceInfo"), "new").status, 200L);
    QCOMPARE(dev.requests(FakeDevice::Isapi).last().target, QByteArray("/ISAPI/System/deviceInfo"));

    // Nothing is bound at another address.
    QCOMPARE(perform("http://127.0.0.4:8080/api/v2/device/info", "pw").code, CURLE_COULDNT_CONNECT);
}

void TestFakeHttpServer::stop_then_listen_again_on_same_port()
{
    FakeHttpServer server;
    server.route("GET", "/", FakeReply::text("up"));
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));
    // A second listen while already listening fails.
    QVERIFY(!server.listen(QHostAddress("127.0.0.2"), 8080)); // already listening
    QCOMPARE(perform("http://127.0.0.2:8080/", "").body, QByteArray("up"));
    server.stop();
    QVERIFY(!server.is_listening());
    // After stop the port is closed.
    QCOMPARE(perform("http://127.0.0.2:8080/", "").code, CURLE_COULDNT_CONNECT);

    FakeHttpServer other;
    QVERIFY(other.listen(QHostAddress("127.0.0.2"), 8080));
    // The port is held by the other server, so listen fails and leaves an error text.
    QVERIFY(!server.listen(QHostAddress("127.0.0.2"), 8080)); // taken
    QVERIFY(!server.error_string().isEmpty());
    other.stop();
    // Once the other server stops, the first can listen again on the same port with its routes
    // kept.
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));
    QCOMPARE(perform("http://127.0.0.2:8080/", "").body, QByteArray("up"));
    QCOMPARE(server.request_count(), 2); // the log survives a restart
    // No third request arrives within the 50 ms wait, so it reports false.
    QVERIFY(!server.wait_for_requests(3, 50));
}

// Runs the tests with a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestFakeHttpServer)
#include "test_fake_http_server.moc"
