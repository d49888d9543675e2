#pragma once
// A real HTTP/1.1 server for tests, on a thread of its own, so that a client
// under test may make blocking calls on the test's thread.
//
//   FakeHttpServer server;
//   server.set_auth(FakeAuth::Digest, "secret");          // user is always "admin"
//   server.route("GET", "/api/v2/device/info", FakeReply::json(R"({"serial":"1"})"));
//   server.route("PUT", "/api/v2/system/reboot", [](const FakeRequest &r) {
//       return FakeReply::json(r.body.isEmpty() ? "{}" : R"({"status":"ok"})");
//   });
//   QVERIFY(server.listen(QHostAddress("127.0.0.2"), 8080));
//   ... run the client ...
//   QVERIFY(server.wait_for_requests(2));
//   FakeRequest r = server.requests().last();
//
// Contract:
// - listen() and stop() belong to the thread that owns the object; every other
//   member may be called from any thread. Handlers run on the server's thread:
//   they must not block or call stop(), and must guard what they share with
//   the test themselves.
// - Bound to QHostAddress::AnyIPv4 (or to a list of addresses) one server
//   answers many devices; FakeRequest::local_address tells them apart, and
//   set_auth_for() gives one address its own password.
// - Requests are served one after another per connection, with keep-alive;
//   bodies come by Content-Length or chunked. Bodies up to body_keep_limit()
//   are kept whole; every body is measured and hashed (MD5) as it streams in.
// - "Expect: 100-continue": a request whose credentials do not pass is
//   challenged at once, without its body, and that connection is closed after
//   the 401 (the body may still be on its way); a request that passes gets
//   "100 Continue". With set_body_before_challenge(true) every such request
//   gets "100 Continue", its body is read and only then is it challenged on a
//   connection that stays open, so the client has to send the body again.
// - stop() (and the destructor) closes every connection, drops held replies
//   and joins the thread; it never waits for a client.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QVector>

#include <functional>
#include <memory>

enum class FakeAuth {
    None,   // every request is served
    Basic,  // "Basic" challenge, only Basic credentials pass
    Digest, // "Digest" challenge (MD5, qop="auth"), only Digest credentials pass
    Either, // both challenges offered, either kind of credentials passes
};

using FakeHeaders = QList<QPair<QByteArray, QByteArray>>;

struct FakeRequest {
    // What the client sent in its Authorization header.
    enum Credentials {
        Absent, // no Authorization header
        Right,  // user "admin" with the right password in a scheme the server accepts
        Wrong,  // wrong user or password, a stale or foreign nonce, a scheme not offered
    };
    // How much of the body the server read.
    enum BodyState {
        Complete, // the whole body (or there was none)
        Skipped,  // challenged before the body, which the server never read
        Aborted,  // the connection ended in the middle of the body
    };

    QByteArray method;
    QByteArray target;  // as sent, query included: "/ISAPI/System/factoryReset?mode=basic"
    QByteArray path;    // target without the query
    QByteArray version; // "HTTP/1.1"
    FakeHeaders headers;
    QByteArray body;       // the whole body when kept (see body_kept)
    qint64 body_size = 0;  // bytes of body received
    QByteArray body_md5;   // hex MD5 of the body bytes received
    bool body_kept = true; // false when the body was larger than the keep limit
    bool chunked = false;  // sent with Transfer-Encoding: chunked
    bool expect_continue = false;
    BodyState body_state = Complete;
    Credentials credentials = Absent;
    QByteArray auth_scheme;     // "Basic", "Digest" or empty, as sent
    bool auth_ok = false;       // passed the server's check (always true with FakeAuth::None)
    int status = 0;             // of the reply, held or delayed ones too (401: challenged); 0: none
    QHostAddress local_address; // the address the client connected to
    quint16 local_port = 0;
    QHostAddress peer_address;
    int connection = 0; // number of the connection, from 1, in order of acceptance
    int sequence = 0;   // number of the request on its connection, from 1

    // First header of that name (any case), or an empty array.
    QByteArray header(const QByteArray &name) const;
    bool has_header(const QByteArray &name) const;
};

struct FakeReply {
    int status = 200;
    QByteArray reason; // empty: the usual phrase for the status
    FakeHeaders headers;
    QByteArray body;
    int delay_ms = 0;         // wait this long before answering
    bool hold = false;        // keep the reply back until release_held() or stop()
    bool close = false;       // close the connection instead of answering
    bool close_after = false; // answer with "Connection: close", then close
    // Peers that are no well-behaved device. `stream_bytes` filler bytes
    // follow `body`, written as fast as the client takes them and counted in
    // Content-Length; -1 sends them without end (and without a length) until
    // the client goes. `raw`, when set, is sent as it is instead of the
    // status line, the headers and the body, then the filler, if any. The
    // connection ends with the stream.
    qint64 stream_bytes = 0;
    QByteArray raw;
    bool no_length = false;   // no Content-Length: the body ends as the connection closes

    static FakeReply json(const QByteArray &body, int status = 200);
    static FakeReply xml(const QByteArray &body, int status = 200);
    static FakeReply text(const QByteArray &body, int status = 200);
    static FakeReply empty(int status);
};

using FakeHandler = std::function<FakeReply(const FakeRequest &)>;

class FakeHttpServer final
{
  public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer &) = delete;
    FakeHttpServer &operator=(const FakeHttpServer &) = delete;

    // Starts the thread and binds. Port 0 picks a free port (see port()).
    // False when the address cannot be bound or the server already listens.
    bool listen(const QHostAddress &address, quint16 port);
    // Binds the port at each address, one listening socket apiece, as so
    // many devices would. For hundreds of devices this keeps a burst of
    // connections from overflowing one socket's accept queue (the kernel
    // then drops connection attempts and clients wait a second to retry).
    bool listen(const QList<QHostAddress> &addresses, quint16 port);
    // Closes all connections, drops held replies, joins the thread. Routes,
    // authentication and the request log stay; listen() may be called again.
    void stop();
    bool is_listening() const;
    QHostAddress address() const; // the first one
    quint16 port() const;
    QString error_string() const; // why listen() failed

    // Authentication of user "admin". The per-address setting wins over the
    // general one.
    void set_auth(FakeAuth mode, const QByteArray &password = QByteArray());
    void set_auth_for(const QHostAddress &local, FakeAuth mode, const QByteArray &password);
    void set_realm(const QByteArray &realm);
    void set_body_before_challenge(bool on);
    // The Digest challenge as IP cameras word it: qop first, no opaque and no
    // algorithm, stale="FALSE" (Digest credentials then carry no opaque).
    void set_camera_digest(bool on);

    // Replies. A route matches a request whose method is equal and whose
    // target equals the route's path, or whose path without the query does
    // when the route's path has no query. A later route for the same method
    // and path replaces the earlier one. Unmatched requests go to the
    // fallback handler, by default a 404.
    void route(const QByteArray &method, const QByteArray &path, FakeHandler handler);
    void route(const QByteArray &method, const QByteArray &path, const FakeReply &reply);
    void remove_route(const QByteArray &method, const QByteArray &path);
    void set_fallback(FakeHandler handler);

    // Sends the replies held back so far (the later ones stay held as they
    // come), also when called from a handler. Answers how many were sent;
    // replies whose client has gone are dropped, not counted.
    int release_held();
    int held_count() const;

    // The log of the requests. A request enters it when the server has its
    // answer (challenge, handler's reply, held or delayed reply, close), or
    // when the connection ended in the middle of its body.
    QVector<FakeRequest> requests() const;
    int request_count() const;
    FakeRequest last_request() const;
    void clear_requests();
    // Waits until at least n requests are in the log; false on time-out.
    bool wait_for_requests(int n, int timeout_ms = 5000) const;
    // Bodies above this size are not kept in the log (size and MD5 are).
    void set_body_keep_limit(qint64 bytes);
    qint64 body_keep_limit() const;
    // Connections accepted since listen().
    int connection_count() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> d;
};
