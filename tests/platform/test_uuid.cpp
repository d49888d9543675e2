// Random UUIDs and their text, and the millisecond tick count.

#include "platform/tick.h"
#include "platform/uuid.h"

#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QtTest>

// Checks three platform helpers: how a uuid prints as text, that uuid_create gives random version
// 4 values, and that tick_ms counts milliseconds.
class test_uuid final : public QObject
{
    Q_OBJECT

  private slots:
    void uuid_text_groupsFieldsInOrder();
    void uuid_create_isRandomVersion4();
    void tick_ms_followsTime();
};

void test_uuid::uuid_text_groupsFieldsInOrder()
{
    platform::uuid id;
    // The expected text shows each field as upper-case hex padded to its width, with data4's first
    // two bytes as the fourth group and its last six as the fifth.
    id.data1 = 0x0123ABCDu;
    id.data2 = 0x4567;
    id.data3 = 0x89EF;
    const std::uint8_t tail[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    std::copy(tail, tail + 8, id.data4);
    QCOMPARE(QString::fromStdString(platform::uuid_text(id)),
             QString("0123ABCD-4567-89EF-FEDC-BA9876543210"));

    platform::uuid zero;
    QCOMPARE(QString::fromStdString(platform::uuid_text(zero)),
             QString("00000000-0000-0000-0000-000000000000"));
}

void test_uuid::uuid_create_isRandomVersion4()
{
    // Version nibble 4 starts the third group, the fourth group starts with 8, 9, A or B, and hex
    // must be upper case.
    const QRegularExpression form(
        "^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        platform::uuid id;
        QVERIFY(platform::uuid_create(id));
        const QString text = QString::fromStdString(platform::uuid_text(id));
        QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
        seen.insert(text);
    }
    // A repeat among the 1000 texts would leave the set smaller.
    QCOMPARE(seen.size(), 1000);
}

void test_uuid::tick_ms_followsTime()
{
    const std::uint32_t before = platform::tick_ms();
    QThread::msleep(60);
    // Unsigned subtraction still gives the elapsed count if the 32-bit counter wraps between the
    // two reads.
    const std::uint32_t elapsed = platform::tick_ms() - before;
    // The lower bound allows 5 ms of tick granularity under the 60 ms sleep.
    QVERIFY2(elapsed >= 55 && elapsed < 1000, qPrintable(QString::number(elapsed)));
}

QTEST_GUILESS_MAIN(test_uuid)
#include "test_uuid.moc"
