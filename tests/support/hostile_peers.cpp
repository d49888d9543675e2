/*
 * Builds the table of hostile replies and checks what a client reports after one of them. Rows
 * with size 0 carry a ready reply. The other rows get theirs from reply(), which pads a good
 * document to the row's size and marks its end according to the framing. peak_rss_kib() reads the
 * process's peak resident set from getrusage.
 */
#include "support/hostile_peers.h"

#include <QtTest>

#include <curl/curl.h>

#include <sys/resource.h>

FakeReply HostilePeer::reply(const QByteArray &document) const
{
    // A size of 0 marks a peer with a fixed reply, whose document argument is ignored.
    if (size == 0)
        return fixed;
    QByteArray body = document;
    // Padding only ever lengthens the body: a document longer than size is sent as it is.
    if (body.size() < size)
        body.append(QByteArray(int(size - body.size()), ' '));
    FakeReply r;
    r.body = body;
    switch (framing) {
    case ContentLength:
        break;
    case Closing:
        r.no_length = true;
        break;
    case Chunked: {
        // Sent as it stands: the fake server frames bodies by Content-Length.
        r.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // A 262145-byte body gives 26 chunks of 10000 bytes (size line "2710") and a last one of
        // 2145 bytes ("861"). The zero-size chunk then ends the body.
        constexpr int chunk = 10000;
        for (int at = 0; at < body.size(); at += chunk) {
            const QByteArray piece = body.mid(at, chunk);
            r.raw += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        r.raw += "0\r\n\r\n";
        // Cleared so that only raw goes out, since raw takes the place of the status line, the
        // headers and the body.
        r.body.clear();
        break;
    }
    }
    return r;
}

QVector<HostilePeer> hostile_peers()
{
    FakeReply endless = FakeReply::json("{\"serial\": \"");
    endless.stream_bytes = -1;

    FakeReply large = FakeReply::json("{\"serial\": \"");
    // 300 << 20 filler bytes, announced in Content-Length, follow the start of a JSON document.
    large.stream_bytes = qint64(300) << 20;

    FakeReply garbage;
    garbage.raw = QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    garbage.stream_bytes = -1;

    using P = HostilePeer;
    // These are 262144 and 262145 bytes, the last length a client may read and the first it must
    // refuse.
    const qint64 at = device_reply_bound;
    const qint64 past = device_reply_bound + 1;
    return {
        {"endless body", P::TooLong, endless},
        {"300 MiB with Content-Length", P::TooLong, large},
        {"no HTTP, without end", P::Fails, garbage},
        {"Content-Length, at the bound", P::Read, {}, at, P::ContentLength},
        {"Content-Length, a byte past the bound", P::TooLong, {}, past, P::ContentLength},
        {"chunked, at the bound", P::Read, {}, at, P::Chunked},
        {"chunked, a byte past the bound", P::TooLong, {}, past, P::Chunked},
        {"ended by closing, at the bound", P::Read, {}, at, P::Closing},
        {"ended by closing, a byte past the bound", P::TooLong, {}, past, P::Closing},
    };
}

void add_hostile_peer_rows()
{
    QTest::addColumn<int>("peer");
    const QVector<HostilePeer> peers = hostile_peers();
    // The column holds only the index, so a test fetches its peer again through
    // hostile_peers()[i].
    for (int i = 0; i < peers.size(); ++i)
        QTest::newRow(peers[i].name) << i;
}

QString hostile_failure_mismatch(const HostilePeer &peer, const reply_status &status)
{
    const QString text = QString::fromStdString(status.text);
    if (peer.outcome == HostilePeer::TooLong) {
        // TooLong requires both the exact libcurl code and the client's over-long text. Every
        // other outcome needs only a code strictly between 0 and CURL_LAST.
        if (status.code != CURLE_FILESIZE_EXCEEDED || text != "Слишком длинный ответ устройства")
            return QStringLiteral("code %1, text %2").arg(status.code).arg(text);
    } else if (status.code <= 0 || status.code >= CURL_LAST) {
        return QStringLiteral("code %1 is no libcurl error").arg(status.code);
    }
    return QString();
}

qint64 peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux, ru_maxrss is counted in KiB, the unit the memory bounds use.
    return usage.ru_maxrss;
}
