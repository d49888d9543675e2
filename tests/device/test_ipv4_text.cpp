// The address rule that guards every request URL built from a device address,
// and the mask and subnet rules of the network settings a user types.

#include "device/ipv4_text.h"
#include "platform/udp_socket.h"

#include <QtTest>

// Data-driven QtTest class. Each *_data slot declares columns and named rows, and QtTest runs the
// slot of the same name once per row, with QFETCH reading that row's values.
class test_ipv4_text final : public QObject
{
    Q_OBJECT

  private slots:
    void is_ipv4_text_data();
    void is_ipv4_text();
    void is_mask_data();
    void is_mask();
    void same_subnet_data();
    void same_subnet();
    void no_address_is_what_a_bad_text_converts_to();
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
    // Each rejected row below is text that would add a path, port, user part or other part besides
    // a plain address if it were placed where a host goes in a URL.
    QTest::newRow("path and fragment") << QByteArray("127.0.0.1/x#") << false;
    QTest::newRow("host and port") << QByteArray("evil:81") << false;
    QTest::newRow("address and port") << QByteArray("127.0.0.1:81") << false;
    QTest::newRow("user part") << QByteArray("admin@127.0.0.1") << false;
    QTest::newRow("host name") << QByteArray("localhost") << false;
    QTest::newRow("three parts") << QByteArray("127.0.1") << false;
    QTest::newRow("five parts") << QByteArray("127.0.0.1.5") << false;
    QTest::newRow("trailing dot") << QByteArray("127.0.0.1.") << false;
    QTest::newRow("leading dot") << QByteArray(".127.0.0.1") << false;
    // An empty part between dots is refused, as are three or five parts: exactly four numbers are
    // required.
    QTest::newRow("empty part") << QByteArray("127..0.1") << false;
    QTest::newRow("octet 256") << QByteArray("127.0.0.256") << false;
    // Each part is one to three decimal digits with no leading zero, no sign and a value of at
    // most 255, so 256, 0001, 01 and +1 are all refused.
    QTest::newRow("four digits") << QByteArray("127.0.0.0001") << false;
    QTest::newRow("leading zero") << QByteArray("127.0.0.01") << false;
    QTest::newRow("sign") << QByteArray("127.0.0.+1") << false;
    QTest::newRow("leading blank") << QByteArray(" 127.0.0.1") << false;
    QTest::newRow("trailing blank") << QByteArray("127.0.0.1 ") << false;
    QTest::newRow("trailing newline") << QByteArray("127.0.0.1\n") << false;
    QTest::newRow("hex") << QByteArray("0x7f.0.0.1") << false;
    // A number without dots is refused even though it fits in 32 bits; only the four-part form
    // passes.
    QTest::newRow("single number") << QByteArray("2130706433") << false;
    QTest::newRow("ipv6") << QByteArray("::1") << false;
    QTest::newRow("bracketed") << QByteArray("[127.0.0.1]") << false;
    // The explicit length of 12 keeps the bytes after the NUL in the array, so the check also sees
    // the "/x" behind it.
    QTest::newRow("embedded NUL") << QByteArray("127.0.0.1\0/x", 12) << false;
}

void test_ipv4_text::is_ipv4_text()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    // The std::string is built from a pointer and a size so that an embedded NUL stays in the text
    // instead of ending it.
    QCOMPARE(::is_ipv4_text(std::string(text.constData(), std::size_t(text.size()))), accepted);
}

namespace
{
// Converts dotted text to a 32-bit number through the platform call; the mask and subnet rows are
// written as text and all pass through here.
std::uint32_t number(const char *text)
{
    return platform::ipv4_from_text(text);
}
} // namespace

void test_ipv4_text::is_mask_data()
{
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("/24") << QByteArray("255.255.255.0") << true;
    QTest::newRow("/1") << QByteArray("128.0.0.0") << true;
    QTest::newRow("/31") << QByteArray("255.255.255.254") << true;
    // Leading zero bits are not written, so only the run from the first one
    // bit on counts.
    QTest::newRow("leading zeros") << QByteArray("0.0.255.0") << true;
    QTest::newRow("lowest bit zero only") << QByteArray("0.0.0.2") << true;

    // The rows accept only a run of ones from the highest set bit down, followed by at least one
    // zero: all ones, no ones and a lowest bit of one are all refused.
    QTest::newRow("all ones") << QByteArray("255.255.255.255") << false;
    QTest::newRow("all zeros") << QByteArray("0.0.0.0") << false;
    QTest::newRow("ends in one") << QByteArray("0.0.0.1") << false;
    QTest::newRow("hole") << QByteArray("255.0.255.0") << false;
    QTest::newRow("zero then one") << QByteArray("255.255.254.1") << false;
}

void test_ipv4_text::is_mask()
{
    QFETCH(QByteArray, mask);
    QFETCH(bool, accepted);
    QCOMPARE(::is_mask(number(mask.constData())), accepted);
}

void test_ipv4_text::same_subnet_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("gateway");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<bool>("same");

    QTest::newRow("same /24") << QByteArray("192.168.1.64") << QByteArray("192.168.1.1")
                              << QByteArray("255.255.255.0") << true;
    QTest::newRow("other /24") << QByteArray("192.168.2.64") << QByteArray("192.168.1.1")
                               << QByteArray("255.255.255.0") << false;
    QTest::newRow("same /16, other /24") << QByteArray("192.168.2.64") << QByteArray("192.168.1.1")
                                         << QByteArray("255.255.0.0") << true;
    QTest::newRow("differs only outside the mask")
        << QByteArray("10.0.0.2") << QByteArray("10.0.0.3") << QByteArray("255.255.255.254")
        << true;
    QTest::newRow("differs in the mask's last bit")
        << QByteArray("10.0.0.1") << QByteArray("10.0.0.3") << QByteArray("255.255.255.254")
        << false;
    QTest::newRow("differs in the first bit")
        << QByteArray("10.0.0.1") << QByteArray("138.0.0.1") << QByteArray("128.0.0.0") << false;
}

void test_ipv4_text::same_subnet()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, gateway);
    QFETCH(QByteArray, mask);
    QFETCH(bool, same);
    QCOMPARE(::same_subnet(number(address.constData()), number(gateway.constData()),
                           number(mask.constData())),
             same);
}

void test_ipv4_text::no_address_is_what_a_bad_text_converts_to()
{
    QCOMPARE(number("camera"), no_address);
    QCOMPARE(number(""), no_address);
    QCOMPARE(number("255.255.255.255"), no_address);
    QVERIFY(number("255.255.255.254") != no_address);
}

QTEST_GUILESS_MAIN(test_ipv4_text)
#include "test_ipv4_text.moc"
