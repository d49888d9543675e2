// The UDP socket layer: address texts, time-outs, oversized datagrams and
// broadcast permission. The socket cases run inside a private network
// namespace (they bind a fixed port and broadcast).

#include "platform/udp_socket.h"
#include "support/receive_buffer.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>

namespace
{
// The fixed port that every socket case binds.
constexpr std::uint16_t port = 44444;
constexpr std::uint32_t loopback = 0x7F000001u;
} // namespace

class test_udp_socket final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();

    void ipv4_from_text_data();
    void ipv4_from_text();
    void ipv4_to_text_smallBuffer_refused();
    void ipv4_to_text_twoThreads_keepTheirOwnText();

    void receive_nothing_endsAfterTimeout();
    void receive_oversized_reportsFullLength();
    void send_broadcast_needsPermission();
    void receive_buffer_reportsGrantedSize_data();
    void receive_buffer_reportsGrantedSize();
};

// Fails unless every interface is loopback, so the broadcast and fixed-port cases cannot reach a
// real network.
void test_udp_socket::initTestCase()
{
    const auto ifaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : ifaces)
        QVERIFY2(i.flags() & QNetworkInterface::IsLoopBack,
                 qPrintable("not in a private network namespace: " + i.name()));
}

void test_udp_socket::ipv4_from_text_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint32>("address");

    QTest::newRow("dotted") << QByteArray("127.0.0.2") << quint32(0x7F000002u);
    QTest::newRow("broadcast") << QByteArray("255.255.255.255") << quint32(0xFFFFFFFFu);
    QTest::newRow("subnet broadcast") << QByteArray("192.168.1.255") << quint32(0xC0A801FFu);
    // In the short form the last part fills the remaining three bytes: "127.3" gives 0x7F000003.
    QTest::newRow("short form") << QByteArray("127.3") << quint32(0x7F000003u);
    // Text that does not parse, host names included, gives 0xFFFFFFFF, the same value as the
    // broadcast address.
    QTest::newRow("no address") << QByteArray("no address") << quint32(0xFFFFFFFFu);
    QTest::newRow("empty") << QByteArray("") << quint32(0xFFFFFFFFu);
    QTest::newRow("part too large") << QByteArray("256.1.1.1") << quint32(0xFFFFFFFFu);
    QTest::newRow("host name") << QByteArray("localhost") << quint32(0xFFFFFFFFu);
}

void test_udp_socket::ipv4_from_text()
{
    QFETCH(QByteArray, text);
    QFETCH(quint32, address);
    QCOMPARE(quint32(platform::ipv4_from_text(text.constData())), address);
}

void test_udp_socket::ipv4_to_text_smallBuffer_refused()
{
    char text[20];
    QVERIFY(platform::ipv4_to_text(0xC0A80132u, text, sizeof text));
    QCOMPARE(QByteArray(text), QByteArray("192.168.1.50"));
    char small[8] = "xxxxxxx";
    QVERIFY(!platform::ipv4_to_text(0xC0A80132u, small, sizeof small));
    QCOMPARE(small[0], '\0');
}

// Both discovery threads turn senders into text at the same time.
void test_udp_socket::ipv4_to_text_twoThreads_keepTheirOwnText()
{
    // Counts every mismatch in both threads. Any non-zero count means one thread read text
    // produced for the other.
    std::atomic<int> wrong{0};
    auto convert = [&wrong](std::uint32_t address, const char *expected) {
        for (int i = 0; i < 100000; ++i) {
            char text[20];
            platform::ipv4_to_text(address, text, sizeof text);
            if (std::strcmp(text, expected) != 0)
                ++wrong;
        }
    };
    std::thread a(convert, 0x7F000002u, "127.0.0.2");
    std::thread b(convert, 0xC0A801FFu, "192.168.1.255");
    a.join();
    b.join();
    QCOMPARE(wrong.load(), 0);
}

// With nothing sent, receive returns -1 once the 500 ms time-out passes. The check allows between
// 450 and 1000 ms.
void test_udp_socket::receive_nothing_endsAfterTimeout()
{
    platform::udp_socket s;
    QVERIFY(s.open());
    QCOMPARE(s.set_receive_timeout(500), 0);
    QCOMPARE(s.set_send_timeout(500), 0);
    QVERIFY(s.bind_any(port));
    char buffer[16];
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(s.receive(buffer, sizeof buffer), -1);
    QVERIFY2(timer.elapsed() >= 450 && timer.elapsed() < 1000,
             qPrintable(QString::number(timer.elapsed())));
}

void test_udp_socket::receive_oversized_reportsFullLength()
{
    platform::udp_socket s;
    QVERIFY(s.open());
    s.set_receive_timeout(500);
    QCOMPARE(s.set_reuse_address(true), 0);
    QVERIFY(s.bind_any(port));
    const QByteArray big = QByteArray(1000, 'a') + QByteArray(1000, 'b') + QByteArray(1000, 'c');
    // The socket sends to itself on loopback: a 3000-byte datagram, then a short one.
    QCOMPARE(s.send_to(big.constData(), std::size_t(big.size()), loopback, port), 3000);
    QCOMPARE(s.send_to("tail", 4, loopback, port), 4);

    char buffer[2001];
    std::uint32_t sender = 0;
    std::uint16_t sender_port = 0;
    // Only 2000 bytes are asked for and copied, but receive returns the datagram's full 3000, so a
    // caller can tell it was cut.
    QCOMPARE(s.receive(buffer, 2000, &sender, &sender_port), 3000);
    QCOMPARE(QByteArray(buffer, 2000), big.left(2000));
    QCOMPARE(quint32(sender), quint32(loopback));
    QCOMPARE(sender_port, port);
    // The rest of the oversized datagram is gone; the next one is whole.
    QCOMPARE(s.receive(buffer, 2000), 4);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("tail"));
}

void test_udp_socket::send_broadcast_needsPermission()
{
    platform::udp_socket s;
    QVERIFY(s.open());
    s.set_receive_timeout(500);
    QVERIFY(s.bind_any(port));
    QCOMPARE(s.send_to("x", 1, 0xFFFFFFFFu, port), -1);
    QCOMPARE(s.set_broadcast(true), 0);
    QCOMPARE(s.send_to("x", 1, 0xFFFFFFFFu, port), 1);
    char buffer[4];
    // The broadcast arrives back at the socket's own bound port.
    QCOMPARE(s.receive(buffer, sizeof buffer), 1);
}

void test_udp_socket::receive_buffer_reportsGrantedSize_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("granted");
    // Far below any cap: granted as asked, though the system reports the double.
    QTest::newRow("64 KiB") << 64 * 1024 << 64 * 1024;
    // The expected grant comes from granted_receive_buffer.
    QTest::newRow("64 MiB, past an unprivileged cap")
        << 64 * 1024 * 1024 << granted_receive_buffer(64 * 1024 * 1024);
}

void test_udp_socket::receive_buffer_reportsGrantedSize()
{
    QFETCH(int, asked);
    QFETCH(int, granted);
    // A non-positive expectation is rejected, so a failing helper cannot pass as a match.
    QVERIFY(granted > 0);
    platform::udp_socket s;
    QVERIFY(s.open());
    // set_receive_buffer must return the granted size: 65536 for the first row, not the doubled
    // figure the system reports.
    QCOMPARE(s.set_receive_buffer(asked), granted);
}

QTEST_GUILESS_MAIN(test_udp_socket)
#include "test_udp_socket.moc"
