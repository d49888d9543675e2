#pragma once
// Replies of peers that are no well-behaved device, for the tables of the
// device clients' tests: each must end within its request's time-out, and
// cost the client no more than a bounded amount of memory. Most of them must
// fail; a reply exactly as long as a device reply may be is read, and one a
// byte longer is refused for its length, however its end is marked.

#include "device/camera.h"
#include "support/fake_http_server.h"

#include <QString>

#include <QVector>

// The longest reply body a client keeps: 256 KiB, written out here rather
// than taken from the client, so that a changed bound fails these tables.
constexpr qint64 device_reply_bound = 256 * 1024;

struct HostilePeer {
    enum Outcome {
        Read,    // read as the device's document
        TooLong, // refused for its length: CURLE_FILESIZE_EXCEEDED and the
                 // Russian text of an over-long reply
        Fails,   // fails some other way, with whatever libcurl reports
    };
    // How the end of a body of `size` bytes is marked.
    enum Framing { ContentLength, Chunked, Closing };

    const char *name;
    Outcome outcome;
    FakeReply fixed; // the reply itself, when `size` is 0
    qint64 size = 0; // else the good document, filled up with blanks to this size
    Framing framing = ContentLength;

    bool read() const { return outcome == Read; }
    // The reply to a request whose good answer is `document` (a JSON or XML
    // text, which may be followed by blanks).
    FakeReply reply(const QByteArray &document) const;
};

// An endless body, a large body announced in its Content-Length, bytes that
// are not HTTP (without end either), and for each way of ending a body one
// exactly at the bound and one a byte past it.
QVector<HostilePeer> hostile_peers();

// In a test's _data function: a column "peer" (an index into hostile_peers())
// and a row per peer, named after it.
void add_hostile_peer_rows();

// Empty when `status` records the failure expected after the reply of a
// peer that is not read, else what is wrong with it.
QString hostile_failure_mismatch(const HostilePeer &peer, const reply_status &status);

// The process's peak resident memory so far, in KiB.
qint64 peak_rss_kib();

// Memory a client may take for one hostile reply: far below what any of the
// peers above would cost it if it kept their bodies. ThreadSanitizer adds
// shadow memory several times the size of every block the process touches
// (the fake device's send buffers in this process included), so its builds
// allow a multiple; a kept 300 MiB or endless body still goes far past it.
#if defined(__SANITIZE_THREAD__)
constexpr qint64 hostile_memory_bound_kib = 4 * 48 * 1024;
#else
constexpr qint64 hostile_memory_bound_kib = 48 * 1024;
#endif
