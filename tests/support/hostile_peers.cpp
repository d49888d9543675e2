#include "support/hostile_peers.h"

#include <QtTest>

#include <curl/curl.h>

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

void add_hostile_peer_rows()
{
    QTest::addColumn<int>("peer");
    const QVector<HostilePeer> peers = hostile_peers();
    for (int i = 0; i < peers.size(); ++i)
        QTest::newRow(peers[i].name) << i;
}

QString hostile_failure_mismatch(const HostilePeer &peer, const reply_status &status)
{
    const QString text = QString::fromStdString(status.text);
    if (peer.too_long) {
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
    return usage.ru_maxrss;
}
