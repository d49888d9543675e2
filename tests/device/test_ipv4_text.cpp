// The address rule that guards every request URL built from a device address.

#include "device/ipv4_text.h"

#include <QtTest>

class test_ipv4_text final : public QObject
{
    Q_OBJECT

  private slots:
    void is_ipv4_text_data();
    void is_ipv4_text();
};

void test_ipv4_text::is_ipv4_text_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("loopback") << QByteArray("127.0.0.1") << true;
    QTest::newRow("zeros") << QByteArray("0.0.0.0") << true;
    QTest::newRow("all 255") << QByteArray("255.255.255.255") << true;
    QTest::newRow("private") << QByteArray("192.168.1.64") << true;

    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("path and fragment") << QByteArray("127.0.0.1/x#") << false;
    QTest::newRow("host and port") << QByteArray("evil:81") << false;
    QTest::newRow("address and port") << QByteArray("127.0.0.1:81") << false;
    QTest::newRow("user part") << QByteArray("admin@127.0.0.1") << false;
    QTest::newRow("host name") << QByteArray("localhost") << false;
    QTest::newRow("three parts") << QByteArray("127.0.1") << false;
    QTest::newRow("five parts") << QByteArray("127.0.0.1.5") << false;
    QTest::newRow("trailing dot") << QByteArray("127.0.0.1.") << false;
    QTest::newRow("leading dot") << QByteArray(".127.0.0.1") << false;
    QTest::newRow("empty part") << QByteArray("127..0.1") << false;
    QTest::newRow("octet 256") << QByteArray("127.0.0.256") << false;
    QTest::newRow("four digits") << QByteArray("127.0.0.0001") << false;
    QTest::newRow("leading zero") << QByteArray("127.0.0.01") << false;
    QTest::newRow("sign") << QByteArray("127.0.0.+1") << false;
    QTest::newRow("leading blank") << QByteArray(" 127.0.0.1") << false;
    QTest::newRow("trailing blank") << QByteArray("127.0.0.1 ") << false;
    QTest::newRow("trailing newline") << QByteArray("127.0.0.1\n") << false;
    QTest::newRow("hex") << QByteArray("0x7f.0.0.1") << false;
    QTest::newRow("single number") << QByteArray("2130706433") << false;
    QTest::newRow("ipv6") << QByteArray("::1") << false;
    QTest::newRow("bracketed") << QByteArray("[127.0.0.1]") << false;
    QTest::newRow("embedded NUL") << QByteArray("127.0.0.1\0/x", 12) << false;
}

void test_ipv4_text::is_ipv4_text()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QCOMPARE(::is_ipv4_text(std::string(text.constData(), std::size_t(text.size()))), accepted);
}

QTEST_GUILESS_MAIN(test_ipv4_text)
#include "test_ipv4_text.moc"
