#pragma once
// Replies of peers that are no well-behaved device, for the tables of the
// device clients' tests: each must end within its request's time-out, fail,
// and cost the client no more than a bounded amount of memory.

#include "device/camera.h"
#include "support/fake_http_server.h"

#include <QString>

#include <QVector>

struct HostilePeer {
    const char *name;
    FakeReply reply;
    // The client refuses it for its length (code CURLE_FILESIZE_EXCEEDED and
    // the Russian text of an over-long reply); otherwise it fails some other
    // way, with whatever libcurl reports.
    bool too_long;
};

// An endless body, a large body announced in its Content-Length, and bytes
// that are not HTTP (without end either).
QVector<HostilePeer> hostile_peers();

// In a test's _data function: a column "peer" (an index into hostile_peers())
// and a row per peer, named after it.
void add_hostile_peer_rows();

// Empty when `status` records the failure expected after the peer's reply,
// else what is wrong with it.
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
