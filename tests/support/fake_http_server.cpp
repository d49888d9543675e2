/*
 * Serves scripted HTTP/1.1 for tests from a thread of its own. FakeHttpServer's methods run on the
 * test's threads and touch only the Shared block, under its mutex. run_server binds through a
 * Worker. The Worker accepts connections, reads each request's head and body (Content-Length or
 * chunked), checks Basic or Digest credentials, runs a route's handler, logs the request into
 * Shared and writes the reply. Work that must touch the Worker itself goes through call_on, which
 * queues a function for the Worker's 2 ms poll; listen() waits until binding is settled, and
 * stop() sets a flag the poll sees, then joins.
 */
#include "support/fake_http_server.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHash>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// A request head larger than this is refused.
constexpr int max_head_size = 64 * 1024;
// How long a connection that is being closed keeps reading what the client
// still sends, so that closing it does not reset the connection under a reply
// the client has not read yet.
constexpr int drain_ms = 2000;
// The only user name for which Basic and Digest credentials are accepted.
const QByteArray user_name = "admin";

// Statuses not listed print as "Status"; a reply's own reason, when set, replaces this in
// send_reply.
QByteArray reason_phrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Lower-case hex, the form Digest's HA1, HA2 and response are built from; the client's response is
// still compared without regard to case.
QByteArray md5_hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Parameters of a Digest Authorization header: name=value or name="value",
// separated by commas. Names are folded to lower case.
QHash<QByteArray, QByteArray> parse_auth_params(const QByteArray &text)
{
    QHash<QByteArray, QByteArray> params;
    // Walks the text once: skip blanks and commas, read a name up to '=' or ',', then read a
    // quoted or bare value. username="admin", nc=00000001 gives username -> admin and nc ->
    // 00000001. A later duplicate name replaces the earlier value.
    int i = 0;
    const int n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == ','))
            ++i;
        int name_start = i;
        while (i < n && text[i] != '=' && text[i] != ',')
            ++i;
        QByteArray name = text.mid(name_start, i - name_start).trimmed().toLower();
        // A name without '=' is kept with an empty value, so contains() still finds it.
        if (i >= n || text[i] != '=') {
            if (!name.isEmpty())
                params.insert(name, QByteArray());
            continue;
        }
        ++i; // '='
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        QByteArray value;
        if (i < n && text[i] == '"') {
            ++i;
            while (i < n && text[i] != '"') {
                // A backslash takes the next byte as it is, so \" inside quotes does not end the
                // value.
                if (text[i] == '\\' && i + 1 < n)
                    ++i;
                value.append(text[i]);
                ++i;
            }
            // An unterminated quote leaves i past the end, which ends the outer loop.
            ++i; // closing quote
        } else {
            int value_start = i;
            while (i < n && text[i] != ',')
                ++i;
            value = text.mid(value_start, i - value_start).trimmed();
        }
        params.insert(name, value);
    }
    return params;
}

bool iequals(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray FakeRequest::header(const QByteArray &name) const
{
    // Names match without regard to case, and the first of repeated headers wins. An absent header
    // and an empty one both give an empty result; has_header tells them apart.
    for (const auto &h : headers)
        if (iequals(h.first, name))
            return h.second;
    return QByteArray();
}

bool FakeRequest::has_header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (iequals(h.first, name))
            return true;
    return false;
}

FakeReply FakeReply::json(const QByteArray &body, int status)
{
    FakeReply r;
    r.status = status;
    // send_reply drops any Content-Length, Connection or Transfer-Encoding given here and writes
    // its own, so only the type is set.
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = body;
    return r;
}

FakeReply FakeReply::xml(const QByteArray &body, int status)
{
    FakeReply r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/xml")));
    r.body = body;
    return r;
}

FakeReply FakeReply::text(const QByteArray &body, int status)
{
    FakeReply r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
    r.body = body;
    return r;
}

FakeReply FakeReply::empty(int status)
{
    // No Content-Type is set, and the body stays empty unless the caller fills it.
    FakeReply r;
    r.status = status;
    return r;
}

namespace
{

// find_handler matches path against the full target first, then against the target without its
// query.
struct Route {
    QByteArray method;
    QByteArray path;
    FakeHandler handler;
};

struct AuthSetting {
    // None lets every request through, whatever credentials it carries.
    FakeAuth mode = FakeAuth::None;
    QByteArray password;
};

class Worker;

} // namespace

// State shared between the test's threads and the server's thread, under
// one mutex; the thread belongs to the owning server object. Nothing passes
// between the threads through Qt's posted events: the server's thread picks
// up calls and the stop request from here, under a standard mutex, so that
// the thread sanitizer sees every hand-over (it cannot look into Qt).
struct FakeHttpServer::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    // Calls waiting to run on the server's thread, and how many have run.
    std::vector<std::function<void()>> calls;
    // calls_posted hands out tickets and calls_done counts the calls that have run. Calls run in
    // the order they were queued, so a caller's call has run once calls_done reaches its ticket.
    quint64 calls_posted = 0;
    quint64 calls_done = 0;
    bool stop_requested = false;
    // Also wakes listen() when the thread has finished trying to bind.
    std::condition_variable call_done;

    AuthSetting auth;
    // Overrides keyed by local IPv4 address, so one server bound to several addresses can ask each
    // for its own password.
    QHash<quint32, AuthSetting> auth_for;
    QByteArray realm = "fake-device";
    bool body_before_challenge = false;
    bool camera_digest = false;
    QVector<Route> routes;
    FakeHandler fallback;
    // The number of body bytes kept in the log; larger bodies are only counted and hashed. Each
    // request reads this when its head arrives.
    qint64 keep_limit = 1024 * 1024;

    QVector<FakeRequest> log;
    // Mirrors the Worker's held replies, so held_count() needs no call onto the server's thread.
    int held = 0;
    // Connections accepted since the last listen(); nothing decrements it.
    int connections = 0;

    bool listening = false;
    QHostAddress address;
    quint16 port = 0;
    QString error;

    // Start-up of the server's thread.
    QList<QHostAddress> bind_addresses;
    quint16 bind_port = 0;
    bool started = false;
    bool start_ok = false;

    std::thread thread; // touched by the owning thread only
    std::thread::id server_thread;
    // Points at the Worker on run_server's stack; null before binding and after the event loop
    // ends.
    Worker *worker = nullptr; // while the server's thread runs
};

namespace
{

struct Connection {
    // Head and Body read a request, Waiting holds the connection while its reply is pending, and
    // Draining and Streaming throw away all input.
    enum State { Head, Body, Waiting, Draining, Streaming };

    QTcpSocket *socket = nullptr;
    int id = 0;
    // Counts requests on this connection from 1 and is copied into each logged request.
    int sequence = 0;
    State state = Head;
    QByteArray in;
    // in_pos is the read offset into in; bytes before it are consumed but only removed by
    // compact().
    int in_pos = 0;

    // The request being read.
    FakeRequest request;
    qint64 remaining = 0; // bytes left of a Content-Length body or of a chunk
    enum ChunkState { ChunkSize, ChunkData, ChunkDataEnd, Trailer } chunk = ChunkSize;
    QCryptographicHash md5{QCryptographicHash::Md5};
    qint64 keep_limit = 0;
    bool close_after_reply = false; // the client asked for it
    qint64 stream_left = 0;         // filler bytes still to send; -1: without end

    qint64 available() const { return in.size() - in_pos; }
    // One line ending in CRLF (or LF) from the buffer, without its end.
    bool take_line(QByteArray *line)
    {
        // A bare LF also ends a line, and a CR just before it is dropped.
        int end = in.indexOf('\n', in_pos);
        if (end < 0)
            return false;
        int stop = end;
        if (stop > in_pos && in[stop - 1] == '\r')
            --stop;
        *line = in.mid(in_pos, stop - in_pos);
        in_pos = end + 1;
        return true;
    }
    void compact()
    {
        // Fully consumed input is simply cleared. Otherwise the consumed prefix is cut only once
        // it passes 256 KiB, so many small reads do not shift the buffer each time.
        if (in_pos >= in.size()) {
            in.clear();
            in_pos = 0;
        } else if (in_pos > 256 * 1024) {
            in.remove(0, in_pos);
            in_pos = 0;
        }
    }
};

struct HeldReply {
    // Held by connection id rather than pointer, because the connection may be dropped before the
    // reply is released.
    int connection;
    FakeReply reply;
    bool head_request;
};

// Lives on the server's thread and does all the socket work there.
class Worker final : public QObject
{
  public:
    explicit Worker(FakeHttpServer::Shared *shared) : s(shared)
    {
        // A random opaque of 32 hex digits, fixed for the Worker's life, so every Digest challenge
        // of one listen() carries the same one.
        QByteArray bytes(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
        opaque = bytes.toHex();
    }

    // Port 0 takes a free port at the first address and the same one at the
    // others.
    bool start(const QList<QHostAddress> &addresses, quint16 port, QString *error)
    {
        for (const QHostAddress &address : addresses) {
            auto *server = new QTcpServer(this);
            // Lets up to 1024 connections wait to be accepted, for tests that open many at once.
            server->setMaxPendingConnections(1024);
            if (!server->listen(address, port)) {
                *error = address.toString() + ": " + server->errorString();
                return false;
            }
            port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, this,
                             [this, server] { accept_all(server); });
            servers.append(server);
        }
        return true;
    }

    // Zero when nothing is bound.
    quint16 bound_port() const { return servers.isEmpty() ? 0 : servers.first()->serverPort(); }

    void shutdown()
    {
        for (QTcpServer *server : servers)
            server->close();
        for (auto &entry : connections) {
            QTcpSocket *socket = entry.second->socket;
            socket->disconnect(this);
            // Sockets are aborted and deleted at once, because the event loop has already ended
            // and deleteLater would not run.
            socket->abort();
            delete socket;
        }
        connections.clear();
        std::lock_guard<std::mutex> lock(s->mutex);
        // Replies still held are never sent, and the shared count drops by their number.
        s->held -= held.size();
        held.clear();
    }

    // Runs the calls handed over by the other threads; answers whether a
    // stop was asked for.
    bool run_calls()
    {
        std::vector<std::function<void()>> now;
        bool stop;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            // The queue is taken under the lock, but the calls run without it, because a call such
            // as release_held locks the same non-recursive mutex.
            now.swap(s->calls);
            stop = s->stop_requested;
        }
        for (auto &call : now)
            call();
        std::lock_guard<std::mutex> lock(s->mutex);
        // The calls are counted only after they ran, so call_on's waiters see their effects.
        s->calls_done += now.size();
        s->call_done.notify_all();
        return stop;
    }

    int release_held()
    {
        QVector<HeldReply> now;
        now.swap(held);
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            // The shared count drops for every held reply, including those skipped below because
            // their connection is gone. The return value counts only replies actually answered.
            s->held -= now.size();
        }
        int sent = 0;
        for (const HeldReply &h : now) {
            Connection *c = find(h.connection);
            if (!c)
                continue;
            answer(c, h.reply, h.head_request);
            ++sent;
        }
        return sent;
    }

  private:
    FakeHttpServer::Shared *s;
    QVector<QTcpServer *> servers;
    std::map<int, std::unique_ptr<Connection>> connections;
    QVector<HeldReply> held;
    QHash<QByteArray, quint32> nonces; // issued nonce -> highest nonce count seen
    QByteArray opaque;
    int next_id = 1;

    Connection *find(int id)
    {
        auto it = connections.find(id);
        return it == connections.end() ? nullptr : it->second.get();
    }

    void accept_all(QTcpServer *server)
    {
        // Takes every pending connection, since one newConnection signal may stand for several.
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            auto c = std::make_unique<Connection>();
            c->socket = socket;
            c->id = next_id++;
            const int id = c->id;
            connections.emplace(id, std::move(c));
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                ++s->connections;
            }
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, id] { on_read(id); });
            QObject::connect(socket, &QTcpSocket::disconnected, this,
                             [this, id] { on_disconnected(id); });
            // Bytes that arrived before readyRead was connected would otherwise wait for the next
            // read.
            if (socket->bytesAvailable() > 0)
                on_read(id);
        }
    }

    void on_read(int id)
    {
        Connection *c = find(id);
        if (!c)
            return;
        // Input is always read, so a draining or streaming connection does not pile up bytes it
        // ignores.
        QByteArray data = c->socket->readAll();
        if (c->state == Connection::Draining || c->state == Connection::Streaming)
            return;
        c->in.append(data);
        process(c);
        // process() may have dropped the connection, so it is looked up again before compacting.
        if ((c = find(id)))
            c->compact();
    }

    void on_disconnected(int id)
    {
        Connection *c = find(id);
        if (!c)
            return;
        // A body cut short is still logged, as Aborted, with the size and MD5 of what arrived. A
        // connection in any other state leaves no log entry.
        if (c->state == Connection::Body) {
            c->request.body_state = FakeRequest::Aborted;
            finish_body_hash(c);
            record(c->request);
        }
        drop(id);
    }

    void drop(int id)
    {
        auto it = connections.find(id);
        if (it == connections.end())
            return;
        QTcpSocket *socket = it->second->socket;
        socket->disconnect(this);
        socket->abort();
        // Uses deleteLater because drop may run from inside one of the socket's own signals.
        socket->deleteLater();
        connections.erase(it);
        int before = held.size();
        // Replies held for the connection go too, and the shared count drops by as many.
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [id](const HeldReply &h) { return h.connection == id; }),
                   held.end());
        if (held.size() != before) {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->held -= before - held.size();
        }
    }

    void record(const FakeRequest &r)
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->log.append(r);
        // Wakes wait_for_requests().
        s->changed.notify_all();
    }

    // Runs the connection's state machine over what is buffered.
    void process(Connection *c)
    {
        const int id = c->id;
        // The connection is looked up on every pass because a step may have dropped it. Waiting,
        // Draining and Streaming end the loop, so requests sent behind a pending reply stay
        // buffered.
        while ((c = find(id))) {
            if (c->state == Connection::Head) {
                if (!read_head(c))
                    return;
            } else if (c->state == Connection::Body) {
                if (!read_body(c))
                    return;
                on_body_complete(c);
            } else {
                return;
            }
        }
    }

    // Answers false when more input is needed or the connection is done.
    bool read_head(Connection *c)
    {
        // Empty lines between requests are allowed.
        while (c->available() >= 2 && c->in[c->in_pos] == '\r' && c->in[c->in_pos + 1] == '\n')
            c->in_pos += 2;
        // If more than 64 KiB is buffered without a complete head, the request is refused with 431
        // and the connection drained.
        int end = c->in.indexOf("\r\n\r\n", c->in_pos);
        if (end < 0) {
            if (c->available() > max_head_size)
                fail(c, 431);
            return false;
        }
        QByteArray head = c->in.mid(c->in_pos, end - c->in_pos);
        c->in_pos = end + 4;
        // Lines are split on LF and a trailing CR is stripped, so header lines may end either way.
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray &line : lines)
            if (line.endsWith('\r'))
                line.chop(1);

        FakeRequest r;
        QList<QByteArray> parts = lines.value(0).split(' ');
        // The request line needs exactly three space-separated parts, such as GET
        // /ISAPI/System/deviceInfo HTTP/1.1. Two spaces in a row, or a version other than
        // HTTP/1.x, gives 400.
        if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() ||
            !parts[2].startsWith("HTTP/1.")) {
            fail(c, 400);
            return false;
        }
        r.method = parts[0];
        r.target = parts[1];
        r.version = parts[2];
        int q = r.target.indexOf('?');
        // path is the target up to '?', so /a?b=1 gives /a.
        r.path = q < 0 ? r.target : r.target.left(q);
        for (int i = 1; i < lines.size(); ++i) {
            int colon = lines[i].indexOf(':');
            // A line with no colon, or one that starts with it, has no name and gives 400.
            if (colon <= 0) {
                fail(c, 400);
                return false;
            }
            r.headers.append(
                qMakePair(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()));
        }
        r.local_address = c->socket->localAddress();
        r.local_port = c->socket->localPort();
        r.peer_address = c->socket->peerAddress();
        r.connection = c->id;
        r.sequence = ++c->sequence;
        r.expect_continue = iequals(r.header("Expect"), "100-continue");
        // Chunked wins: Content-Length is then not even read.
        r.chunked = r.header("Transfer-Encoding").toLower().contains("chunked");

        qint64 length = 0;
        if (!r.chunked && r.has_header("Content-Length")) {
            bool ok = false;
            length = r.header("Content-Length").toLongLong(&ok);
            // A Content-Length that is not a whole number, or is negative, gives 400.
            if (!ok || length < 0) {
                fail(c, 400);
                return false;
            }
        }
        const QByteArray connection = r.header("Connection").toLower();
        // HTTP/1.0 closes unless it asks for keep-alive; HTTP/1.1 closes only when asked.
        c->close_after_reply = connection.contains("close") ||
                               (r.version == "HTTP/1.0" && !connection.contains("keep-alive"));

        bool body_before_challenge;
        {
            // Settings are copied once per request under the lock, so a change made while a body
            // is read applies from the next request.
            std::lock_guard<std::mutex> lock(s->mutex);
            c->keep_limit = s->keep_limit;
            body_before_challenge = s->body_before_challenge;
        }
        // Credentials are checked on the head alone, before any body is read.
        check_auth(&r);
        c->request = r;
        c->remaining = length;
        c->chunk = Connection::ChunkSize;
        c->md5.reset();

        const bool has_body = r.chunked || length > 0;
        if (has_body && r.expect_continue) {
            if (!r.auth_ok && !body_before_challenge) {
                // As a device does: refuse before the body comes. The body
                // may already be under way, so this connection is finished.
                c->request.body_state = FakeRequest::Skipped;
                c->request.body_kept = false;
                // A skipped body is logged with size 0 and the MD5 of no bytes.
                c->request.body_md5 = md5_hex(QByteArray());
                FakeReply challenge = make_challenge(r.local_address);
                c->request.status = challenge.status;
                record(c->request);
                send_reply(c, challenge, false, true);
                start_draining(c);
                return false;
            }
            // Only an accepted request with a body gets 100 Continue. With body_before_challenge
            // set, a request without valid credentials skips it: its body is read and then
            // answered with 401.
            c->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        // A request without a body also passes through Body: read_body finds remaining at 0 and
        // completes at once.
        c->state = Connection::Body;
        return true;
    }

    void keep_body_bytes(Connection *c, const char *data, qint64 n)
    {
        // Every byte is hashed and counted, kept or not.
        c->md5.addData(data, int(n));
        c->request.body_size += n;
        if (c->request.body_kept) {
            // Once the total passes keep_limit, the whole body is dropped, not cut. With a limit
            // of 1024 and 1500 bytes sent, body is empty, body_kept is false, body_size is 1500
            // and the MD5 covers all 1500 bytes.
            if (c->request.body_size > c->keep_limit) {
                c->request.body_kept = false;
                c->request.body.clear();
                c->request.body.squeeze();
            } else {
                c->request.body.append(data, int(n));
            }
        }
    }

    void finish_body_hash(Connection *c) { c->request.body_md5 = c->md5.result().toHex(); }

    // Answers true once the whole body is in.
    bool read_body(Connection *c)
    {
        if (!c->request.chunked) {
            // Takes what is buffered, up to the bytes still owed; anything after that is the next
            // request.
            qint64 n = std::min(c->remaining, c->available());
            if (n > 0) {
                keep_body_bytes(c, c->in.constData() + c->in_pos, n);
                c->in_pos += int(n);
                c->remaining -= n;
            }
            return c->remaining == 0;
        }
        for (;;) {
            QByteArray line;
            switch (c->chunk) {
            case Connection::ChunkSize: {
                if (!c->take_line(&line)) {
                    // A size line still incomplete after 64 KiB of input gives 400.
                    if (c->available() > max_head_size)
                        fail(c, 400);
                    return false;
                }
                int semi = line.indexOf(';');
                bool ok = false;
                // The size is hex, and any extension after ';' is ignored: "1a;name=x" gives 26
                // bytes. A size of 0 moves on to the trailer.
                qint64 size =
                    line.left(semi < 0 ? line.size() : semi).trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    fail(c, 400);
                    return false;
                }
                c->remaining = size;
                c->chunk = size == 0 ? Connection::Trailer : Connection::ChunkData;
                break;
            }
            case Connection::ChunkData: {
                qint64 n = std::min(c->remaining, c->available());
                if (n > 0) {
                    keep_body_bytes(c, c->in.constData() + c->in_pos, n);
                    c->in_pos += int(n);
                    c->remaining -= n;
                }
                if (c->remaining > 0)
                    return false;
                c->chunk = Connection::ChunkDataEnd;
                break;
            }
            case Connection::ChunkDataEnd:
                // The line after a chunk's data must be empty; anything else gives 400.
                if (!c->take_line(&line))
                    return false;
                if (!line.isEmpty()) {
                    fail(c, 400);
                    return false;
                }
                c->chunk = Connection::ChunkSize;
                break;
            case Connection::Trailer:
                if (!c->take_line(&line))
                    return false;
                // Trailer lines are skipped, and the first empty line ends the body.
                if (line.isEmpty())
                    return true;
                break;
            }
        }
    }

    void on_body_complete(Connection *c)
    {
        finish_body_hash(c);
        FakeRequest &r = c->request;
        r.body_state = FakeRequest::Complete;
        const bool head_request = r.method == "HEAD";
        // Requests without valid credentials never reach a handler. They are logged with the
        // challenge's status and challenged, and the connection stays open for the next try unless
        // the client asked to close.
        if (!r.auth_ok) {
            FakeReply challenge = make_challenge(r.local_address);
            r.status = challenge.status;
            record(r);
            send_reply(c, challenge, head_request);
            after_reply(c, false);
            return;
        }

        // find_handler returns a copy, so the handler runs here without the shared mutex held.
        FakeHandler handler = find_handler(r);
        // With no route and no fallback, the answer is 404.
        FakeReply reply = handler ? handler(r) : FakeReply::text("Not Found\n", 404);
        // A reply with close set is logged with status 0, and the connection drops without any
        // response.
        r.status = reply.close ? 0 : reply.status;
        record(r);
        if (reply.close) {
            drop_gracefully(c);
            return;
        }
        // Waiting stops process() until the reply goes out, so requests sent behind this one are
        // not read in the meantime.
        c->state = Connection::Waiting;
        // A held reply waits for release_held(), and the shared count lets tests see it arrive.
        if (reply.hold) {
            held.append({c->id, reply, head_request});
            std::lock_guard<std::mutex> lock(s->mutex);
            ++s->held;
            return;
        }
        if (reply.delay_ms > 0) {
            const int id = c->id;
            // The reply is copied into the timer, and the connection is looked up by id when it
            // fires, since it may be gone by then.
            QTimer::singleShot(reply.delay_ms, this, [this, id, reply, head_request] {
                if (Connection *later = find(id))
                    answer(later, reply, head_request);
            });
            return;
        }
        answer(c, reply, head_request);
    }

    // A handler's reply: sent, then the next request or the end of the
    // connection; or the start of a stream, which ends the connection.
    void answer(Connection *c, const FakeReply &reply, bool head_request)
    {
        // Without stream bytes or raw output this is an ordinary reply. close_after or no_length
        // then ends the connection; with no_length, the close is how the client finds the end of
        // the body.
        if (reply.stream_bytes == 0 && reply.raw.isEmpty()) {
            send_reply(c, reply, head_request);
            after_reply(c, reply.close_after || reply.no_length);
            return;
        }
        c->state = Connection::Streaming;
        // Raw bytes go out as they are, with no status line or headers added. Otherwise the head
        // goes out with Connection: close.
        if (reply.raw.isEmpty())
            send_reply(c, reply, head_request, true);
        else
            c->socket->write(reply.raw);
        // A HEAD request streams nothing, so top_up_stream closes right after the head.
        c->stream_left = head_request ? 0 : reply.stream_bytes;
        const int id = c->id;
        // Each write the socket completes tops the queue up again.
        QObject::connect(c->socket, &QTcpSocket::bytesWritten, this, [this, id] {
            if (Connection *later = find(id))
                top_up_stream(later);
        });
        top_up_stream(c);
    }

    // Keeps one block of filler queued until the stream's end, then closes.
    // The queue stays small: the tests that bound a client's memory read the
    // peak size of the process this server runs in, and a MiB queued for each
    // of many connections would count against the client. The kernel's
    // socket buffers keep the stream going between the top-ups.
    void top_up_stream(Connection *c)
    {
        static const QByteArray filler(64 * 1024, 'x');
        // Writes 64 KiB blocks while less than one block is queued; 100 KiB of stream goes as 64
        // KiB, then 36 KiB. With stream_left at -1 the count never reaches 0, so the stream runs
        // until the client closes.
        while (c->stream_left != 0 && c->socket->bytesToWrite() < filler.size()) {
            const qint64 n =
                c->stream_left < 0 ? filler.size() : qMin<qint64>(filler.size(), c->stream_left);
            c->socket->write(filler.constData(), n);
            if (c->stream_left > 0)
                c->stream_left -= n;
        }
        // The connection is closed once the last filler is queued; disconnectFromHost still writes
        // out what is pending before closing.
        if (c->stream_left == 0)
            drop_gracefully(c);
    }

    // After a reply went out: the next request, or the end of the connection.
    void after_reply(Connection *c, bool close_after)
    {
        // Either the reply or the client's Connection header can end the connection.
        if (close_after || c->close_after_reply) {
            drop_gracefully(c);
            return;
        }
        c->state = Connection::Head;
        // A fresh request, so the next head starts from empty state.
        c->request = FakeRequest();
        const int id = c->id;
        // Requests the client already sent behind this one, outside of the
        // caller's loop (this may run from a timer or a release).
        if (c->available() > 0)
            QTimer::singleShot(0, this, [this, id] {
                // Runs only if the connection still exists and is still in Head when the timer
                // fires.
                if (Connection *later = find(id))
                    if (later->state == Connection::Head)
                        process(later);
            });
    }

    FakeHandler find_handler(const FakeRequest &r)
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // A route whose path equals the full target, query included, is tried first.
        for (const Route &route : s->routes)
            if (route.method == r.method && route.path == r.target)
                return route.handler;
        // Next, the target without its query is tried, but only against routes without '?'. Route
        // /a serves /a?x=1, while route /a?x=1 serves neither /a?x=2 nor /a.
        for (const Route &route : s->routes)
            if (route.method == r.method && !route.path.contains('?') && route.path == r.path)
                return route.handler;
        // The fallback may be empty, which makes on_body_complete answer 404.
        return s->fallback;
    }

    void send_reply(Connection *c, const FakeReply &reply, bool head_request,
                    bool force_close = false)
    {
        // force_close lets an error or challenge end the connection, whatever the reply says.
        const bool closing =
            force_close || reply.close_after || reply.no_length || c->close_after_reply;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                         (reply.reason.isEmpty() ? reason_phrase(reply.status) : reply.reason) +
                         "\r\n";
        for (const auto &h : reply.headers) {
            // These three headers are always written here, so any copies in the reply are dropped.
            if (iequals(h.first, "Content-Length") || iequals(h.first, "Connection") ||
                iequals(h.first, "Transfer-Encoding"))
                continue;
            out += h.first + ": " + h.second + "\r\n";
        }
        // 1xx, 204 and 304 carry neither a body nor a Content-Length.
        const bool no_body = reply.status < 200 || reply.status == 204 || reply.status == 304;
        // The length counts body and stream together, so a 10-byte body with stream_bytes 100
        // gives 110. A stream of -1, which has no end, and no_length replies get no length.
        if (!no_body && !reply.no_length && reply.stream_bytes >= 0)
            out += "Content-Length: " + QByteArray::number(reply.body.size() + reply.stream_bytes) +
                   "\r\n";
        if (closing)
            out += "Connection: close\r\n";
        out += "\r\n";
        // HEAD gets the same head, length included, but no body.
        if (!no_body && !head_request)
            out += reply.body;
        c->socket->write(out);
    }

    // Stops serving a connection on which the client may still be sending
    // (a body it was told not to send, a request the server could not read):
    // reads and throws away what comes until the client closes, then (or
    // after a while) closes it. Closing at once with unread data would reset
    // the connection, and the client could lose the reply.
    void start_draining(Connection *c)
    {
        c->state = Connection::Draining;
        // Input already buffered is thrown away along with what comes later.
        c->in.clear();
        c->in_pos = 0;
        const int id = c->id;
        // If the client closes first, on_disconnected drops the connection; otherwise this timer
        // closes it after drain_ms.
        QTimer::singleShot(drain_ms, this, [this, id] {
            if (Connection *later = find(id))
                drop_gracefully(later);
        });
    }

    void drop_gracefully(Connection *c)
    {
        QTcpSocket *socket = c->socket;
        socket->disconnect(this);
        // Removed from the map first, so later lookups by id, such as pending timers, find
        // nothing; c is no longer live after this line. The socket lives on until it is
        // disconnected and then deletes itself. If it is already unconnected, it is scheduled for
        // deletion here.
        connections.erase(c->id);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
    }

    void fail(Connection *c, int status)
    {
        // The body is the reason phrase, so fail(c, 400) sends "Bad Request\n" with status 400 and
        // Connection: close.
        send_reply(c, FakeReply::text(reason_phrase(status) + '\n', status), false, true);
        start_draining(c);
    }

    AuthSetting auth_setting(const QHostAddress &local)
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // An override for the local IPv4 address wins over the server-wide setting.
        auto it = s->auth_for.find(local.toIPv4Address());
        return it != s->auth_for.end() ? it.value() : s->auth;
    }

    QByteArray realm()
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        return s->realm;
    }

    bool camera_digest()
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        return s->camera_digest;
    }

    FakeReply make_challenge(const QHostAddress &local)
    {
        const AuthSetting setting = auth_setting(local);
        FakeReply r = FakeReply::text("Unauthorized\n", 401);
        const QByteArray realm_text = realm();
        // Each challenge issues a fresh random nonce with a count of 0, and nonces are never
        // removed.
        if (setting.mode == FakeAuth::Digest || setting.mode == FakeAuth::Either) {
            QByteArray bytes(16, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
            const QByteArray nonce = bytes.toHex();
            nonces.insert(nonce, 0);
            // camera_digest changes the header's shape: qop comes first and stale=FALSE is added,
            // with no opaque or algorithm. Otherwise realm comes first, followed by opaque and
            // algorithm=MD5.
            const QByteArray challenge =
                camera_digest() ? "Digest qop=\"auth\", realm=\"" + realm_text + "\", nonce=\"" +
                                      nonce + "\", stale=\"FALSE\""
                                : "Digest realm=\"" + realm_text + "\", qop=\"auth\", nonce=\"" +
                                      nonce + "\", opaque=\"" + opaque + "\", algorithm=MD5";
            r.headers.append(qMakePair(QByteArray("WWW-Authenticate"), challenge));
        }
        // Either sends two WWW-Authenticate headers, Digest before Basic.
        if (setting.mode == FakeAuth::Basic || setting.mode == FakeAuth::Either)
            r.headers.append(
                qMakePair(QByteArray("WWW-Authenticate"), "Basic realm=\"" + realm_text + "\""));
        return r;
    }

    bool basic_right(const QByteArray &credentials, const QByteArray &password)
    {
        const QByteArray decoded = QByteArray::fromBase64(credentials.trimmed());
        const int colon = decoded.indexOf(':');
        // Splits at the first colon, so the password may itself contain colons; the user must be
        // exactly admin.
        return colon >= 0 && decoded.left(colon) == user_name && decoded.mid(colon + 1) == password;
    }

    bool digest_right(const FakeRequest &r, const QByteArray &credentials,
                      const QByteArray &password)
    {
        const auto p = parse_auth_params(credentials);
        const QByteArray nonce = p.value("nonce");
        auto issued = nonces.find(nonce);
        // Only nonces issued by this Worker count, so nonces from an earlier listen() are refused.
        if (issued == nonces.end())
            return false;
        if (p.value("username") != user_name || p.value("realm") != realm() ||
            p.value("opaque") != (camera_digest() ? QByteArray() : opaque) ||
            p.value("uri") != r.target)
            return false;
        // algorithm may be left out, but if given it must be MD5.
        if (p.contains("algorithm") && !iequals(p.value("algorithm"), "MD5"))
            return false;
        if (p.value("qop") != "auth" || p.value("cnonce").isEmpty())
            return false;
        bool ok = false;
        const quint32 nc = p.value("nc").toUInt(&ok, 16);
        // nc must be exactly 8 hex digits and higher than the last count accepted for this nonce.
        // After 00000001 is accepted, a replay of 00000001 fails and 00000002 passes.
        if (!ok || p.value("nc").size() != 8 || nc <= issued.value())
            return false; // a replayed or malformed nonce count
        // HA1 = MD5(admin:realm:password) and HA2 = MD5(method:uri); the expected response is the
        // MD5 of HA1, nonce, nc, cnonce, qop and HA2 joined by colons.
        const QByteArray ha1 = md5_hex(user_name + ':' + p.value("realm") + ':' + password);
        const QByteArray ha2 = md5_hex(r.method + ':' + p.value("uri"));
        const QByteArray expected = md5_hex(ha1 + ':' + nonce + ':' + p.value("nc") + ':' +
                                            p.value("cnonce") + ':' + p.value("qop") + ':' + ha2);
        if (!iequals(expected, p.value("response")))
            return false;
        // The count advances only on a correct response, so a wrong response does not use up a
        // count.
        issued.value() = nc;
        return true;
    }

    void check_auth(FakeRequest *r)
    {
        const AuthSetting setting = auth_setting(r->local_address);
        const QByteArray authorization = r->header("Authorization");
        bool right = false;
        // Absent, Right or Wrong is recorded whatever the mode, so tests can see what a client
        // sent even when no credentials are required.
        if (authorization.isEmpty()) {
            r->credentials = FakeRequest::Absent;
        } else {
            const int space = authorization.indexOf(' ');
            // The scheme is the text before the first space, and the rest is its parameters.
            r->auth_scheme = space < 0 ? authorization : authorization.left(space);
            const QByteArray rest = space < 0 ? QByteArray() : authorization.mid(space + 1);
            const bool basic = iequals(r->auth_scheme, "Basic");
            const bool digest = iequals(r->auth_scheme, "Digest");
            // Under None or Either, both Basic and Digest credentials are checked. Otherwise only
            // the mode's own scheme is. An unknown scheme, or one the mode does not accept, is
            // recorded as Wrong.
            const bool accepted = setting.mode == FakeAuth::None ||
                                  setting.mode == FakeAuth::Either ||
                                  (basic && setting.mode == FakeAuth::Basic) ||
                                  (digest && setting.mode == FakeAuth::Digest);
            if (accepted && basic)
                right = basic_right(rest, setting.password);
            else if (accepted && digest)
                right = digest_right(*r, rest, setting.password);
            r->credentials = right ? FakeRequest::Right : FakeRequest::Wrong;
        }
        // Mode None lets the request through even with wrong credentials.
        r->auth_ok = setting.mode == FakeAuth::None || right;
    }
};

// The server's thread: binds, serves until asked to stop, then closes
// everything on its own thread. A standard thread with a Qt event loop of
// its own (Qt adopts it), so that joining it is a hand-over the thread
// sanitizer sees.
void run_server(FakeHttpServer::Shared *s)
{
    QList<QHostAddress> addresses;
    quint16 port;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // Bind parameters are copied once under the lock; listen() set them before starting the
        // thread.
        addresses = s->bind_addresses;
        port = s->bind_port;
    }
    {
        QEventLoop loop; // first: it gives this thread its event dispatcher
        // Worker and loop live in this block's stack frame, so both end with it, on this thread.
        Worker worker(s);
        QString error;
        const bool ok = worker.start(addresses, port, &error);
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->started = true;
            s->start_ok = ok;
            s->error = error;
            // port holds the port actually bound, which differs from bind_port when 0 was asked
            // for.
            s->port = ok ? worker.bound_port() : 0;
            s->worker = ok ? &worker : nullptr;
            s->server_thread = std::this_thread::get_id();
            s->call_done.notify_all();
        }
        if (ok) {
            // Calls from other threads are picked up here: a short poll
            // rather than posted events (see Shared).
            QTimer poll;
            // A stop request is seen within one poll interval.
            poll.setInterval(2);
            QObject::connect(&poll, &QTimer::timeout, &worker, [&loop, &worker] {
                if (worker.run_calls())
                    loop.exit();
            });
            poll.start();
            loop.exec();
            // Sockets and servers are closed here, after the loop, on the thread that owns them.
            worker.shutdown();
        }
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    s->worker = nullptr;
    s->server_thread = std::thread::id();
    s->call_done.notify_all(); // calls that came too late are not run
}

Worker *worker_of(const std::shared_ptr<FakeHttpServer::Shared> &d)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->worker;
}

// Runs the call on the server's thread and waits for it; false when the
// server is not running.
bool call_on(FakeHttpServer::Shared *d, std::function<void()> call)
{
    // From the server's own thread this would wait for a poll that cannot run, which is why
    // release_held calls the Worker directly there.
    std::unique_lock<std::mutex> lock(d->mutex);
    if (!d->worker)
        return false;
    d->calls.push_back(std::move(call));
    // The ticket is this call's place in the queue.
    const quint64 ticket = ++d->calls_posted;
    d->call_done.wait(lock, [&] { return d->calls_done >= ticket || !d->worker; });
    // False when the worker went away before the call ran; such a call is never run.
    return d->calls_done >= ticket;
}

} // namespace

// Shared lives in a shared_ptr; the server's thread gets the raw pointer and is joined before the
// object goes.
FakeHttpServer::FakeHttpServer() : d(std::make_shared<Shared>()) {}

FakeHttpServer::~FakeHttpServer()
{
    stop();
}

bool FakeHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return listen(QList<QHostAddress>{address}, port);
}

bool FakeHttpServer::listen(const QList<QHostAddress> &addresses, quint16 port)
{
    // Refuses while a thread is running or when there is no address to bind.
    if (d->thread.joinable() || addresses.isEmpty())
        return false;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->bind_addresses = addresses;
        d->bind_port = port;
        d->started = false;
        d->stop_requested = false;
        // connection_count starts again from zero, while the request log is kept.
        d->connections = 0;
    }
    std::thread thread(run_server, d.get());
    std::unique_lock<std::mutex> lock(d->mutex);
    // Blocks until run_server has tried to bind. On failure the thread is joined and
    // error_string() holds the reason.
    d->call_done.wait(lock, [&] { return d->started; });
    if (!d->start_ok) {
        lock.unlock();
        thread.join();
        return false;
    }
    d->thread = std::move(thread);
    d->listening = true;
    d->address = addresses.first();
    return true;
}

void FakeHttpServer::stop()
{
    // Does nothing unless a thread is running, so repeated stop() calls are harmless.
    if (!d->thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stop_requested = true;
    }
    // The poll sees the flag within a few milliseconds, closes every connection and ends the
    // thread.
    d->thread.join();
    std::lock_guard<std::mutex> lock(d->mutex);
    d->listening = false;
}

bool FakeHttpServer::is_listening() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->listening;
}

QHostAddress FakeHttpServer::address() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->address;
}

quint16 FakeHttpServer::port() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->port;
}

QString FakeHttpServer::error_string() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->error;
}

void FakeHttpServer::set_auth(FakeAuth mode, const QByteArray &password)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Read once per request, so a change applies from the next request head.
    d->auth = {mode, password};
}

void FakeHttpServer::set_auth_for(const QHostAddress &local, FakeAuth mode,
                                  const QByteArray &password)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Keyed by the IPv4 address as a number; a second call for the same address replaces the
    // first.
    d->auth_for.insert(local.toIPv4Address(), {mode, password});
}

void FakeHttpServer::set_realm(const QByteArray &realm)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->realm = realm;
}

void FakeHttpServer::set_body_before_challenge(bool on)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->body_before_challenge = on;
}

void FakeHttpServer::set_camera_digest(bool on)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->camera_digest = on;
}

void FakeHttpServer::route(const QByteArray &method, const QByteArray &path, FakeHandler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // A route with the same method and path is replaced in place, so each pair has at most one
    // handler.
    for (Route &r : d->routes) {
        if (r.method == method && r.path == path) {
            r.handler = std::move(handler);
            return;
        }
    }
    d->routes.append({method, path, std::move(handler)});
}

void FakeHttpServer::route(const QByteArray &method, const QByteArray &path, const FakeReply &reply)
{
    // Each matching request gets a copy of the same reply.
    route(method, path, [reply](const FakeRequest &) { return reply; });
}

void FakeHttpServer::remove_route(const QByteArray &method, const QByteArray &path)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->routes.erase(
        std::remove_if(d->routes.begin(), d->routes.end(),
                       [&](const Route &r) { return r.method == method && r.path == path; }),
        d->routes.end());
}

void FakeHttpServer::set_fallback(FakeHandler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->fallback = std::move(handler);
}

int FakeHttpServer::release_held()
{
    // Zero when the server is not running.
    Worker *worker = worker_of(d);
    if (!worker)
        return 0;
    bool from_handler;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        from_handler = std::this_thread::get_id() == d->server_thread;
    }
    // Inside a handler on the server's thread the Worker is called directly, since call_on would
    // wait for a poll that this very call is blocking.
    if (from_handler)
        return worker->release_held();
    int sent = 0;
    // sent is written on the server's thread and read here only after call_on has waited for the
    // call.
    call_on(d.get(), [&] { sent = worker->release_held(); });
    return sent;
}

int FakeHttpServer::held_count() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Counts held replies not yet released or dropped.
    return d->held;
}

QVector<FakeRequest> FakeHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->log;
}

int FakeHttpServer::request_count() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->log.size();
}

FakeRequest FakeHttpServer::last_request() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // An empty FakeRequest when nothing is logged.
    return d->log.isEmpty() ? FakeRequest() : d->log.last();
}

void FakeHttpServer::clear_requests()
{
    // Clears only the log; connection_count and held replies stay.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->log.clear();
}

bool FakeHttpServer::wait_for_requests(int n, int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    // Counts every logged request, 401 challenges and aborted bodies included. Returns false if
    // fewer than n are logged within timeout_ms.
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [&] { return d->log.size() >= n; });
}

void FakeHttpServer::set_body_keep_limit(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Applies from the next request head; a body already being read keeps the limit it started
    // with.
    d->keep_limit = bytes;
}

qint64 FakeHttpServer::body_keep_limit() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->keep_limit;
}

int FakeHttpServer::connection_count() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // The total accepted since listen(), not the number open now.
    return d->connections;
}
