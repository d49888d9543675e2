// The SD format dialog and the worker that polls the format's state: the
// form, what each report shows, and whole polls against a fake agent device
// on loopback that answers a scripted series of states, run the way the main
// window runs them (worker started, dialog modal, then always a stop and a
// wait).

#include "app/dlg_format.h"
#include "app/multi_item.h"
#include "app/thread_format.h"
#include "device/sd_format_poll.h"
#include "support/fake_camera.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <curl/curl.h>

namespace
{

const QByteArray password = "fmt-Pa55";

camera device_at(const std::string &ip)
{
    camera c;
    c.serial = "JR0000000042";
    c.addr.ip = ip;
    c.proto = camera::proto_agent;
    c.flags = camera::flag_identity; // the address and protocol travel with it
    c.password = password.toStdString();
    return c;
}

QPushButton *close_button(DlgFormat &d)
{
    return d.findChild<QPushButton *>("btn_close");
}

QProgressBar *bar(DlgFormat &d)
{
    return d.findChild<QProgressBar *>("progress");
}

QLabel *label(DlgFormat &d)
{
    return d.findChild<QLabel *>("label");
}

// Answers GET /mmc/format from a script, one entry per poll, and counts the
// polls. An entry is "F<n>" (FORMATTING at n %), "I<n>" (another state at
// n %), "500" (an error status) or "junk" (a body that is not JSON). Past
// the end of the script it keeps answering FORMATTING, so a worker that polls
// on shows up in the count.
class FormatScript
{
  public:
    explicit FormatScript(FakeCamera &fake, const QStringList &steps) : steps_(steps)
    {
        fake.device().set_handler(FakeDevice::Agent, "GET", "/mmc/format",
                                  [this](const FakeRequest &) { return next(); });
    }

    int polls() const
    {
        QMutexLocker lock(&mutex_);
        return polls_;
    }

  private:
    FakeReply next()
    {
        QMutexLocker lock(&mutex_);
        const QString step = polls_ < steps_.size() ? steps_.at(polls_) : QString("F50");
        ++polls_;
        if (step == "500")
            return FakeReply::json(R"({"status":"error"})", 500);
        if (step == "junk")
            return FakeReply::text("not json");
        const QByteArray state = step.startsWith('F') ? "FORMATTING" : "IDLE";
        return FakeReply::json("{\"progress\": " + step.mid(1).toLatin1() + ", \"state\": \"" +
                               state + "\"}");
    }

    mutable QMutex mutex_;
    QStringList steps_;
    int polls_ = 0;
};

using report = QPair<int, bool>;

} // namespace

Q_DECLARE_METATYPE(QVector<report>)

class TestDlgFormat final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // The form and its placement.
    void form_asBuilt();
    void constructor_withParent_centredOverParent();

    // What the reports show, and how the dialog ends.
    void on_progress_shows_data();
    void on_progress_shows();
    void btn_close_disabledUntilNotRunning_thenEndsWithZero();
    void escape_endsWithZero();

    // Whole polls.
    void poll_series_data();
    void poll_series();
    void close_duringPause_endsPollAtOnce_data();
    void close_duringPause_endsPollAtOnce();

  private:
    QTemporaryDir dir_;
};

void TestDlgFormat::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
}

void TestDlgFormat::cleanupTestCase()
{
    curl_global_cleanup();
}

void TestDlgFormat::init()
{
    sd_format_poll::set_pause(5000);
}

void TestDlgFormat::cleanup()
{
    DlgFormat::set_show_hook({});
    sd_format_poll::set_pause(5000);
}

// ---- form ----

void TestDlgFormat::form_asBuilt()
{
    DlgFormat d;
    QCOMPARE(d.objectName(), QString("DlgFormat"));
    QCOMPARE(d.windowTitle(), QString("Форматирование SD-карты"));
    QCOMPARE(d.size(), QSize(400, 96));

    QVERIFY(label(d));
    QCOMPARE(label(d)->geometry(), QRect(20, 60, 231, 21));
    QCOMPARE(label(d)->text(), QString());

    QVERIFY(bar(d));
    QCOMPARE(bar(d)->geometry(), QRect(10, 20, 381, 23));
    QCOMPARE(bar(d)->minimum(), 0);
    QCOMPARE(bar(d)->maximum(), 100);
    QCOMPARE(bar(d)->value(), 0);
    QCOMPARE(bar(d)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    QVERIFY(close_button(d));
    QCOMPARE(close_button(d)->geometry(), QRect(300, 60, 91, 23));
    QCOMPARE(close_button(d)->text(), QString("Закрыть"));
    QVERIFY(!close_button(d)->isEnabled());

    const Qt::WindowFlags flags = d.windowFlags();
    QVERIFY(!(flags & Qt::WindowCloseButtonHint));
    QVERIFY(!(flags & Qt::WindowSystemMenuHint));
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
}

void TestDlgFormat::constructor_withParent_centredOverParent()
{
    QWidget owner;
    owner.setGeometry(100, 100, 801, 601); // centre (500, 400)
    DlgFormat d(&owner);
    const QPoint expected(500 - 199, 400 - 47); // ((400 - 1) / 2, (96 - 1) / 2)
    QCOMPARE(d.pos(), expected);
    owner.show();
    d.show();
    QCOMPARE(d.pos(), expected);
    d.hide();
}

// ---- reports ----

void TestDlgFormat::on_progress_shows_data()
{
    QTest::addColumn<QVector<report>>("reports");
    QTest::addColumn<int>("bar");
    QTest::addColumn<bool>("closable");
    QTest::addColumn<QString>("text");

    QTest::newRow("running") << QVector<report>{{10, true}, {60, true}} << 60 << false << "";
    QTest::newRow("running at 100")
        << QVector<report>{{100, true}} << 100 << false << ""; // only not running ends it
    QTest::newRow("finished") << QVector<report>{{10, true}, {60, true}, {100, false}} << 100
                              << true << "Форматирование завершено";
    QTest::newRow("not started") << QVector<report>{{0, false}, {-101, false}} << 0 << true
                                 << "Ошибка: форматирование не запущено";
    QTest::newRow("finished at once, then not started")
        << QVector<report>{{100, false}, {-101, false}} << 100 << true
        << "Ошибка: форматирование не запущено";
    QTest::newRow("no answer") << QVector<report>{{30, true}, {-100, false}} << 30 << true
                               << "Ошибка: нет ответа от камеры";
    QTest::newRow("ended below 100")
        << QVector<report>{{20, true}, {80, false}} << 80 << true << "";
    QTest::newRow("out of range") << QVector<report>{{40, true}, {150, true}} << 40 << false << "";
}

void TestDlgFormat::on_progress_shows()
{
    QFETCH(QVector<report>, reports);
    QFETCH(int, bar);
    QFETCH(bool, closable);
    QFETCH(QString, text);
    DlgFormat d;
    for (const report &r : reports)
        d.on_progress(r.first, r.second);
    QCOMPARE(::bar(d)->value(), bar);
    QCOMPARE(close_button(d)->isEnabled(), closable);
    QCOMPARE(label(d)->text(), text);
}

void TestDlgFormat::btn_close_disabledUntilNotRunning_thenEndsWithZero()
{
    DlgFormat d;
    bool open_after_disabled_click = false;
    DlgFormat::set_show_hook([&](DlgFormat &shown) {
        shown.on_progress(50, true);
        QTest::mouseClick(close_button(shown), Qt::LeftButton); // disabled: nothing
        open_after_disabled_click = shown.isVisible();
        shown.on_progress(100, false);
        QTest::mouseClick(close_button(shown), Qt::LeftButton);
    });
    QCOMPARE(d.exec(), 0);
    QVERIFY(open_after_disabled_click);
    QVERIFY(!d.isVisible());
}

void TestDlgFormat::escape_endsWithZero()
{
    DlgFormat d;
    DlgFormat::set_show_hook([](DlgFormat &shown) {
        shown.on_progress(50, true); // still formatting
        QTest::keyClick(&shown, Qt::Key_Escape);
    });
    QCOMPARE(d.exec(), 0);
}

// ---- whole polls ----

void TestDlgFormat::poll_series_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QVector<report>>("reports");
    QTest::addColumn<int>("polls");
    QTest::addColumn<QString>("text");

    QTest::newRow("format runs and ends")
        << QStringList{"F10", "F60", "I100"}
        << QVector<report>{{10, true}, {60, true}, {100, false}} << 3 << "Форматирование завершено";
    QTest::newRow("not running at the first poll")
        << QStringList{"I0"} << QVector<report>{{0, false}, {-101, false}} << 1
        << "Ошибка: форматирование не запущено";
    QTest::newRow("first poll fails, second not running: an ended format")
        << QStringList{"500", "I100"} << QVector<report>{{100, false}} << 2
        << "Форматирование завершено";
    QTest::newRow("ten misses in a row")
        << QStringList{"500", "junk", "500", "junk", "500", "junk", "500", "junk", "500", "junk"}
        << QVector<report>{{-100, false}} << 10 << "Ошибка: нет ответа от камеры";
    QTest::newRow("an answer restarts the count")
        << QStringList{"500", "500", "500", "500", "500", "F30", "500", "500",
                       "500", "500", "500", "500", "500", "500", "500", "500"}
        << QVector<report>{{30, true}, {-100, false}} << 16 << "Ошибка: нет ответа от камеры";
    QTest::newRow("ends below 100")
        << QStringList{"F20", "I80"} << QVector<report>{{20, true}, {80, false}} << 2 << "";
    // The mass configuration gives up after its bound on the polls; this
    // worker follows the device for as long as it formats.
    const int long_polls = MultiItem::format_poll_limit + 10;
    QStringList long_format;
    QVector<report> long_reports;
    for (int i = 0; i < long_polls; ++i) {
        long_format << "F50";
        long_reports.append({50, true});
    }
    long_format << "I100";
    long_reports.append({100, false});
    QTest::newRow("formats past the mass configuration's bound")
        << long_format << long_reports << long_polls + 1 << "Форматирование завершено";
}

void TestDlgFormat::poll_series()
{
    QFETCH(QStringList, answers);
    QFETCH(QVector<report>, reports);
    QFETCH(int, polls);
    QFETCH(QString, text);
    // The long series polls without a pause to speak of.
    sd_format_poll::set_pause(answers.size() > 100 ? 1 : 20);
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, password);
    FormatScript script(fake, answers);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));

    camera listed = device_at(fake.ip());
    ThreadFormat worker(&listed);
    DlgFormat dialog;
    QObject::connect(&worker, &ThreadFormat::progress, &dialog, &DlgFormat::on_progress,
                     Qt::QueuedConnection);
    QVector<report> seen;
    QObject::connect(
        &worker, &ThreadFormat::progress, &dialog,
        [&seen](int val, bool running) {
            seen.append({val, running});
        },
        Qt::QueuedConnection);
    // Once the worker has ended by itself, every report has been delivered
    // before this: then the user closes the dialog.
    bool closable_at_end = false;
    QObject::connect(
        &worker, &QThread::finished, &dialog,
        [&] {
            closable_at_end = close_button(dialog)->isEnabled();
            QTest::mouseClick(close_button(dialog), Qt::LeftButton);
        },
        Qt::QueuedConnection);
    QTimer::singleShot(20000, &dialog, &QDialog::reject); // a worker that never ends
    worker.start();
    QCOMPARE(dialog.exec(), 0);
    QVERIFY(worker.isFinished()); // it ended on its own, before any stop
    worker.stop();
    QVERIFY(worker.wait(5000));

    QCOMPARE(seen, reports);
    QCOMPARE(script.polls(), polls); // no poll after the end
    QVERIFY(closable_at_end);
    QCOMPARE(label(dialog)->text(), text);
}

void TestDlgFormat::close_duringPause_endsPollAtOnce_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("pause");
    QTest::addColumn<int>("polls"); // the polls made, each one reported
    // Escape as soon as the dialog shows, during the 5 s pause before the
    // first poll: no poll and no report.
    QTest::newRow("before the first poll") << QStringList{"I100"} << 5000 << 0;
    // Escape once a report has come, so that the worker is surely inside the
    // pause before the next poll when the stop comes.
    QTest::newRow("after a report") << QStringList{"F10"} << 3000 << 1;
}

// Escape while the device formats: the caller's stop ends the pause at once.
void TestDlgFormat::close_duringPause_endsPollAtOnce()
{
    QFETCH(QStringList, answers);
    QFETCH(int, pause);
    QFETCH(int, polls);
    sd_format_poll::set_pause(pause);
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, password);
    FormatScript script(fake, answers);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));

    camera listed = device_at(fake.ip());
    ThreadFormat worker(&listed);
    DlgFormat dialog;
    QObject::connect(&worker, &ThreadFormat::progress, &dialog, &DlgFormat::on_progress,
                     Qt::QueuedConnection);
    QSignalSpy spy(&worker, &ThreadFormat::progress);
    const auto escape = [](DlgFormat &shown) { QTest::keyClick(&shown, Qt::Key_Escape); };
    if (polls == 0)
        DlgFormat::set_show_hook(escape);
    else
        QObject::connect(
            &worker, &ThreadFormat::progress, &dialog, [&] { escape(dialog); },
            Qt::QueuedConnection);
    QTimer::singleShot(20000, &dialog, &QDialog::reject); // no report at all
    worker.start();
    QCOMPARE(dialog.exec(), 0);
    QElapsedTimer stopping;
    stopping.start();
    worker.stop();
    QVERIFY(worker.wait(5000));
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), polls);
    QCOMPARE(script.polls(), polls);
}

QTEST_MAIN(TestDlgFormat)
#include "test_dlg_format.moc"
