#include "support/hostile_peers.h"

#include <sys/resource.h>

QVector<HostilePeer> hostile_peers()
{
    FakeReply endless = FakeReply::json("{\"serial\": \"");
    endless.stream_bytes = -1;

    FakeReply large = FakeReply::json("{\"serial\": \"");
    large.stream_bytes = qint64(300) << 20;

    FakeReply garbage;
    garbage.raw = QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    garbage.stream_bytes = -1;

    return {
        {"endless body", endless, true},
        {"300 MiB with Content-Length", large, true},
        {"no HTTP, without end", garbage, false},
    };
}

qint64 peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
