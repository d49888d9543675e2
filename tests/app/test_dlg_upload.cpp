// The firmware upload dialog and its worker: the form, the bar and the ways
// the dialog ends, and whole uploads against fake devices on loopback, run
// the way the main window runs them (worker started, dialog modal, a stop
// when it was closed before 100 %, then a wait for the worker).

#include "app/dlg_upload.h"
#include "app/thread_upload.h"
#include "device/app_settings.h"
#include "support/fake_camera.h"
#include "support/throttled_relay.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

namespace
{

// Password given to every fake device in these tests and, by default, to every device that
// device_at builds; the wrong-password row passes a different value instead.
const QByteArray password = "upl-Pa55";

// The device FakeCamera serves over the protocol `proto`.
camera device_at(const std::string &ip, int proto, const QByteArray &pass = password)
{
    // For the ISAPI protocol the serial is taken from the same identity document that the fake
    // serves, so the two agree; any other protocol gets a fixed serial.
    camera c;
    c.serial =
        proto == camera::proto_isapi ? isapi_doc::identity().serial.toStdString() : "JR0000000042";
    c.addr.ip = ip;
    c.proto = proto;
    c.flags = camera::flag_identity; // the address and protocol travel with it
    c.password = pass.toStdString();
    return c;
}

// A file of `mib` MiB of random bytes; answers its MD5 in hex.
QByteArray write_firmware(const QString &path, int mib)
{
    // A single 1 MiB buffer is reused for each MiB written; it needs no initial contents because
    // fillRange overwrites all of it before every write.
    QByteArray block(1 << 20, Qt::Uninitialized);
    QFile file(path);
    // An empty digest signals the failure, which is why every caller checks the result with
    // isEmpty.
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (int i = 0; i < mib; ++i) {
        // Fills 1 << 20 / 4 = 262144 32-bit words, the whole block, with fresh random data on each
        // pass; a MiB that is dropped or repeated therefore changes the MD5.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                              block.size() / 4);
        file.write(block);
        // Hashes exactly the bytes just written, so the digest can be compared with the body_md5
        // that the fake computes from what it received.
        md5.addData(block);
    }
    return md5.result().toHex();
}

// What the main window does around the two: connect, start, run the dialog
// modally, stop when it was closed before 100 %, always wait. Answers the dialog's result;
// `worker_ended` tells whether the worker ended within the wait.
int run_like_main_window(ThreadUpload &worker, DlgUpload &dialog, bool &worker_ended)
{
    // The connection is queued because progress is emitted on the worker's thread, and on_progress
    // must run on this thread inside exec's event loop; it is made before start so that no early
    // report is missed.
    QObject::connect(&worker, &ThreadUpload::progress, &dialog, &DlgUpload::on_progress,
                     Qt::QueuedConnection);
    worker.start();
    // 0 means the dialog ended on a progress of 100, and 1 means Отмена, Escape or close ended it,
    // as the dialog_ends table shows.
    const int result = dialog.exec();
    // A result of 0 means the worker has already reported 100, so only a dialog closed early needs
    // the stop.
    if (result != 0)
        worker.stop();
    // The wait is bounded so that a worker that never ends fails the test instead of hanging it;
    // false means the thread was still running after 30 s.
    worker_ended = worker.wait(30000);
    return result;
}

QPushButton *cancel_button(DlgUpload &d)
{
    // Looked up by the form's object name, so it returns null if that name changes.
    return d.findChild<QPushButton *>("pushButton");
}

QProgressBar *bar(DlgUpload &d)
{
    return d.findChild<QProgressBar *>("progressBar");
}

// Keeps only the PUTs to the firmware path of the given service, so any other request the worker
// sends to the fake is not counted as an upload.
QVector<FakeRequest> uploads(const FakeCamera &fake, FakeDevice::Service service)
{
    const QByteArray path =
        service == FakeDevice::Agent ? "/api/v2/system/update" : "/ISAPI/System/updateFirmware";
    QVector<FakeRequest> out;
    for (const FakeRequest &r : fake.served(service))
        if (r.method == "PUT" && r.path == path)
            out.append(r);
    return out;
}

} // namespace

// Each slot creates its own dialog, worker and fake device; only the temporary directory is shared
// between the tests.
class TestDlgUpload final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    // The form and its placement.
    void form_asBuilt();
    void constructor_withParent_centredOverParent_data();
    void constructor_withParent_centredOverParent();

    // How the dialog ends.
    void dialog_ends_data();
    void dialog_ends();
    void on_progress_below100_staysOpen();

    // The worker on its own.
    void constructor_copiesDevice();
    void camera_progress_falseOnceStopped();

    // Whole uploads.
    void upload_reaches100_dialogClosesAndDeviceHasFile_data();
    void upload_reaches100_dialogClosesAndDeviceHasFile();
    void upload_lastByteBeforeReply_dialogClosesWorkerWaits();
    void upload_fails_dialogClosesWithZero_data();
    void upload_fails_dialogClosesWithZero();
    void cancel_duringSlowUpload_abortsPromptly_data();
    void cancel_duringSlowUpload_abortsPromptly();

  private:
    // The working directory for the whole run, and the place where the firmware files are written.
    QTemporaryDir dir_;
};

void TestDlgUpload::initTestCase()
{
    // Qt's test mode points the standard locations at test folders, away from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir_.isValid());
    // Paths given relative to the working directory now resolve inside the temporary directory.
    QVERIFY(QDir::setCurrent(dir_.path()));
    // Initialises libcurl once, before any worker thread can use it; the matching
    // curl_global_cleanup is in cleanupTestCase.
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    app_settings.RebootRediscoveryAfter = 20;
}

void TestDlgUpload::cleanupTestCase()
{
    curl_global_cleanup();
}

void TestDlgUpload::cleanup()
{
    // Clears the hook after every test, so a lambda that captured a finished test's locals is
    // never run by a later exec.
    DlgUpload::set_show_hook({});
}

// ---- form ----

void TestDlgUpload::form_asBuilt()
{
    DlgUpload d;
    QCOMPARE(d.objectName(), QString("DlgUpload"));
    QCOMPARE(d.windowTitle(), QString("Обновление прошивки"));
    QCOMPARE(d.size(), QSize(400, 125));

    auto *label = d.findChild<QLabel *>("label");
    QVERIFY(label);
    QCOMPARE(label->geometry(), QRect(20, 20, 221, 16));
    QCOMPARE(label->text(), QString("Загрузка файла"));

    QProgressBar *b = bar(d);
    QVERIFY(b);
    QCOMPARE(b->geometry(), QRect(20, 40, 361, 23));
    QCOMPARE(b->minimum(), 0);
    QCOMPARE(b->maximum(), 100);
    QCOMPARE(b->value(), 0);
    // The mask keeps only the horizontal bits, so whatever vertical alignment the bar has does not
    // affect the comparison.
    QCOMPARE(b->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    QPushButton *button = cancel_button(d);
    QVERIFY(button);
    QCOMPARE(button->geometry(), QRect(300, 80, 81, 23));
    QCOMPARE(button->text(), QString("Отмена"));

    // No buttons in the title bar.
    const Qt::WindowFlags flags = d.windowFlags();
    QVERIFY(!(flags & Qt::WindowCloseButtonHint));
    QVERIFY(!(flags & Qt::WindowSystemMenuHint));
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
}

void TestDlgUpload::constructor_withParent_centredOverParent_data()
{
    QTest::addColumn<QRect>("parent");
    QTest::addColumn<QPoint>("expected");
    // centre ((l + r) / 2, (t + b) / 2) minus ((400 - 1) / 2, (125 - 1) / 2)
    QTest::newRow("odd size") << QRect(100, 100, 801, 601) << QPoint(500 - 199, 400 - 62);
    QTest::newRow("even size") << QRect(0, 0, 1280, 700) << QPoint(639 - 199, 349 - 62);
}

void TestDlgUpload::constructor_withParent_centredOverParent()
{
    QFETCH(QRect, parent);
    QFETCH(QPoint, expected);
    QWidget owner;
    owner.setGeometry(parent);
    // The dialog is placed in its constructor, before it is shown, so its position can be checked
    // straight away.
    DlgUpload d(&owner);
    QCOMPARE(d.pos(), expected);
    owner.show();
    d.show();
    QCOMPARE(d.pos(), expected); // showing does not centre it again
    d.hide();
}

// ---- how the dialog ends ----

void TestDlgUpload::dialog_ends_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("bar");
    QTest::newRow("progress 100") << "100" << 0 << 100;
    QTest::newRow("progress above 100") << "150" << 0 << 0; // the bar ignores it
    // Whoever closes it before 100 % wants the upload stopped.
    QTest::newRow("Отмена") << "cancel" << 1 << 0;
    QTest::newRow("Escape") << "escape" << 1 << 0;
    QTest::newRow("closed") << "close" << 1 << 0;
}

void TestDlgUpload::dialog_ends()
{
    QFETCH(QString, action);
    QFETCH(int, result);
    QFETCH(int, bar);
    DlgUpload d;
    // The hook runs once the dialog has been shown inside exec, so each action lands while exec's
    // loop is running; action is captured by value.
    DlgUpload::set_show_hook([action](DlgUpload &shown) {
        if (action == "cancel")
            QTest::mouseClick(cancel_button(shown), Qt::LeftButton);
        else if (action == "escape")
            QTest::keyClick(&shown, Qt::Key_Escape);
        else if (action == "close")
            shown.close();
        else
            shown.on_progress(action.toInt());
    });
    QCOMPARE(d.exec(), result);
    // Written as ::bar because the fetched int named bar hides the helper function.
    QCOMPARE(::bar(d)->value(), bar);
    QVERIFY(!d.isVisible());
}

void TestDlgUpload::on_progress_below100_staysOpen()
{
    DlgUpload d;
    bool open_at_99 = false;
    int bar_at_99 = -1;
    DlgUpload::set_show_hook([&](DlgUpload &shown) {
        shown.on_progress(40);
        shown.on_progress(99);
        open_at_99 = shown.isVisible();
        bar_at_99 = bar(shown)->value();
        // Neither 40 nor 99 ends the dialog, so the click is what lets exec return.
        QTest::mouseClick(cancel_button(shown), Qt::LeftButton);
    });
    QCOMPARE(d.exec(), 1); // only the button ended it
    QVERIFY(open_at_99);
    QCOMPARE(bar_at_99, 99);
}

// ---- the worker on its own ----

void TestDlgUpload::constructor_copiesDevice()
{
    camera listed = device_at("127.0.0.2", camera::proto_agent);
    // selected is set on the listed device so the test can show that the worker's copy starts with
    // 0.
    listed.selected = 1;
    ThreadUpload worker(&listed, "fw.bin");
    // Changing the listed device after construction shows that the worker keeps its own copy
    // rather than a pointer to the original.
    listed.password = "changed";
    listed.addr.ip = "127.0.0.99";

    QCOMPARE(worker.file, QString("fw.bin"));
    QCOMPARE(int(worker.result), 0);
    QCOMPARE(QByteArray::fromStdString(worker.cam.password), password);
    QCOMPARE(worker.cam.addr.ip, std::string("127.0.0.2"));
    QCOMPARE(worker.cam.proto, camera::proto_agent);
    QCOMPARE(int(worker.cam.selected), 0);
    QVERIFY(worker.parent() == nullptr);
}

void TestDlgUpload::camera_progress_falseOnceStopped()
{
    camera listed = device_at("127.0.0.2", camera::proto_agent);
    ThreadUpload worker(&listed, "fw.bin");
    QSignalSpy spy(&worker, &ThreadUpload::progress);

    // The static callback receives the worker as its argument; true tells the transfer to go on.
    QVERIFY(ThreadUpload::camera_progress(&worker, 0));
    QVERIFY(ThreadUpload::camera_progress(&worker, 42));
    // Stopping here sets the flag the callback reads; no thread has been started.
    worker.stop();
    QVERIFY(!ThreadUpload::camera_progress(&worker, 43));
    QVERIFY(!ThreadUpload::camera_progress(&worker, 44)); // and stays so

    QCOMPARE(spy.count(), 4); // every report is passed on, stopped or not
    QCOMPARE(spy.at(1).at(0).toInt(), 42);
    QCOMPARE(spy.at(3).at(0).toInt(), 44);
}

// ---- whole uploads ----

void TestDlgUpload::upload_reaches100_dialogClosesAndDeviceHasFile_data()
{
    QTest::addColumn<int>("proto");
    QTest::newRow("device agent") << int(camera::proto_agent);
    QTest::newRow("ISAPI") << int(camera::proto_isapi);
}

void TestDlgUpload::upload_reaches100_dialogClosesAndDeviceHasFile()
{
    QFETCH(int, proto);
    const auto service = proto == camera::proto_agent ? FakeDevice::Agent : FakeDevice::Isapi;
    FakeCamera fake(QHostAddress("127.0.0.2"), service, password);
    // Only the agent's reply is expected to report an upgrade reply; the check for it is below.
    fake.device().server(service).set_body_keep_limit(0);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const QString file = dir_.filePath("fw8.bin");
    const QByteArray md5 = write_firmware(file, 8);
    QVERIFY(!md5.isEmpty());

    camera listed = device_at(fake.ip(), proto);
    ThreadUpload worker(&listed, file);
    DlgUpload dialog;
    // This connection is made before the one in run_like_main_window, so for each report,
    // including the final 100 that ends exec, this slot runs first and records the value.
    QVector<int> seen;
    QObject::connect(
        &worker, &ThreadUpload::progress, &dialog, [&seen](int v) { seen.append(v); },
        Qt::QueuedConnection);
    bool ended = false;
    QCOMPARE(run_like_main_window(worker, dialog, ended), 0);
    QVERIFY(ended);
    QCOMPARE(bar(dialog)->value(), 100);

    QCOMPARE(int(worker.result), 1);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last(), 100);
    QVERIFY(std::is_sorted(seen.begin(), seen.end())); // the share sent only grows
    const reply_status &reply =
        proto == camera::proto_agent ? worker.cam.agent_status : worker.cam.isapi_status;
    QCOMPARE(reply.code, 200);
    // The agent run records 1 and the ISAPI run records 0.
    QCOMPARE(int(reply.upgrade_reply), proto == camera::proto_agent ? 1 : 0);

    const QVector<FakeRequest> got = uploads(fake, service);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().body_state, FakeRequest::Complete);
    // 8 << 20 = 8388608 bytes, the whole file.
    QCOMPARE(got.first().body_size, qint64(8) << 20);
    QCOMPARE(got.first().body_md5, md5);
    // The receiver pointed at the worker: the copy that the main window hands
    // on to the device list must not keep it.
    QVERIFY(worker.cam.progress_cb == nullptr);
    QVERIFY(worker.cam.progress_arg == nullptr);
}

void TestDlgUpload::upload_lastByteBeforeReply_dialogClosesWorkerWaits()
{
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, password);
    // A held reply is kept back by the fake until release_held, so the worker has sent the whole
    // body but has no answer yet.
    FakeReply held = FakeReply::json(R"({"status":"reboot_pending"})");
    held.hold = true;
    fake.device().set_reply(FakeDevice::Agent, "PUT", "/system/update", held);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    const QString file = dir_.filePath("fw2.bin");
    QVERIFY(!write_firmware(file, 2).isEmpty());

    camera listed = device_at(fake.ip(), camera::proto_agent);
    ThreadUpload worker(&listed, file);
    DlgUpload dialog;
    QObject::connect(&worker, &ThreadUpload::progress, &dialog, &DlgUpload::on_progress,
                     Qt::QueuedConnection);
    worker.start();
    // The reply is held back, so only the transfer's own 100 can end it.
    QCOMPARE(dialog.exec(), 0);
    // The dialog is gone while the worker is still blocked waiting for the reply.
    QVERIFY(worker.isRunning());
    // Polls until the fake reports the request as held.
    QTRY_COMPARE(fake.device().server(FakeDevice::Agent).held_count(), 1);
    // This 200 ms wait is expected to time out.
    QVERIFY(!worker.wait(200)); // still waiting for the device
    // Returns how many held replies were released; here exactly one.
    QCOMPARE(fake.device().server(FakeDevice::Agent).release_held(), 1);
    QVERIFY(worker.wait(10000));
    QCOMPARE(int(worker.result), 1);
    QCOMPARE(worker.cam.agent_status.code, 200);
    QCOMPARE(int(worker.cam.rebooted), 1); // the device announced its reboot
}

void TestDlgUpload::upload_fails_dialogClosesWithZero_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("code");
    QTest::newRow("wrong password") << "password" << 401;
    // In this row the fake is never started, so nothing listens and libcurl reports that it could
    // not connect.
    QTest::newRow("no device") << "absent" << int(CURLE_COULDNT_CONNECT);
    // In this row the worker records 1 as the agent status code.
    QTest::newRow("file unreadable") << "file" << 1;
}

void TestDlgUpload::upload_fails_dialogClosesWithZero()
{
    QFETCH(QString, failure);
    QFETCH(int, code);
    FakeCamera fake(QHostAddress("127.0.0.2"), FakeDevice::Agent, password);
    if (failure != "absent")
        QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    QString file = dir_.filePath("fw1.bin");
    // The file is written in every row; only the file row then switches to a path that does not
    // exist.
    QVERIFY(!write_firmware(file, 1).isEmpty());
    if (failure == "file")
        file = dir_.filePath("missing.bin");

    camera listed =
        device_at("127.0.0.2", camera::proto_agent, failure == "password" ? "wrong" : password);
    ThreadUpload worker(&listed, file);
    DlgUpload dialog;
    bool ended = false;
    // The worker's final 100 closes the dialog whatever went wrong.
    QCOMPARE(run_like_main_window(worker, dialog, ended), 0);
    QVERIFY(ended);
    QCOMPARE(int(worker.result), 0);
    QCOMPARE(worker.cam.agent_status.code, code);
    // In none of the rows does a PUT to the firmware path reach the fake.
    QVERIFY(uploads(fake, FakeDevice::Agent).isEmpty());
}

void TestDlgUpload::cancel_duringSlowUpload_abortsPromptly_data()
{
    QTest::addColumn<int>("proto");
    QTest::addColumn<bool>("escape");
    QTest::newRow("device agent, Отмена") << int(camera::proto_agent) << false;
    QTest::newRow("ISAPI, Отмена") << int(camera::proto_isapi) << false;
    QTest::newRow("device agent, Escape") << int(camera::proto_agent) << true;
}

// The device sits behind a relay that passes the body at 4 MiB/s, so 32 MiB
// take several seconds; "Отмена" or Escape is pressed once the bar shows the
// upload under way.
void TestDlgUpload::cancel_duringSlowUpload_abortsPromptly()
{
    QFETCH(int, proto);
    QFETCH(bool, escape);
    const bool agent = proto == camera::proto_agent;
    const auto service = agent ? FakeDevice::Agent : FakeDevice::Isapi;
    // Uses the same port on both sides of the relay, so the worker reaches the relay exactly where
    // it would reach the device.
    const quint16 port = agent ? FakeDevice::agent_port : FakeDevice::isapi_port;
    FakeCamera fake(QHostAddress("127.0.0.3"), service, password);
    fake.device().server(service).set_body_keep_limit(0);
    QVERIFY2(fake.start(), qPrintable(fake.error_string()));
    ThrottledRelay relay;
    // 4 << 20 = 4194304 bytes per second, so 32 MiB would take about 8 s, more than the 7000 ms
    // bound below.
    QVERIFY(relay.listen("127.0.0.2", port, "127.0.0.3", port, 4 << 20));
    const int mib = 32;
    const QString file = dir_.filePath("fw32.bin");
    QVERIFY(!write_firmware(file, mib).isEmpty());

    camera listed = device_at("127.0.0.2", proto);
    ThreadUpload worker(&listed, file);
    DlgUpload dialog;
    // Stays invalid until the first press, and that doubles as the record that the press has
    // happened.
    QElapsedTimer since_cancel;
    int bar_at_cancel = -1;
    DlgUpload::set_show_hook([&](DlgUpload &shown) {
        // Connected inside the hook, when the dialog is running, and to the bar's own signal, so
        // it fires only once on_progress has set the value.
        QObject::connect(bar(shown), &QProgressBar::valueChanged, &shown, [&](int value) {
            // The first value from 1 to 99 triggers a single press; the isValid guard stops later
            // values from pressing again.
            if (value >= 1 && value < 100 && !since_cancel.isValid()) {
                bar_at_cancel = value;
                since_cancel.start();
                if (escape)
                    QTest::keyClick(&shown, Qt::Key_Escape);
                else
                    QTest::mouseClick(cancel_button(shown), Qt::LeftButton);
            }
        });
    });
    QElapsedTimer whole;
    whole.start();
    bool ended = false;
    // 1 because the press closed the dialog before 100.
    QCOMPARE(run_like_main_window(worker, dialog, ended), 1);
    // Measures from the press until the worker has ended, since run_like_main_window has already
    // waited.
    const qint64 stop_took = since_cancel.elapsed();
    QVERIFY(ended);
    QVERIFY2(bar_at_cancel >= 1 && bar_at_cancel < 100, qPrintable(QString::number(bar_at_cancel)));
    // libcurl asks the receiver at least once a second while a transfer runs.
    QVERIFY2(stop_took < 3000, qPrintable(QString::number(stop_took)));
    // A whole 32 MiB upload at 4 MiB/s would break this bound, so passing it shows the transfer
    // was cut short.
    QVERIFY2(whole.elapsed() < 7000, qPrintable(QString::number(whole.elapsed())));

    QCOMPARE(int(worker.result), 0);
    const reply_status &reply = agent ? worker.cam.agent_status : worker.cam.isapi_status;
    // libcurl's code for a transfer aborted by its callback; camera_progress returns false once
    // the worker is stopped.
    QCOMPARE(reply.code, int(CURLE_ABORTED_BY_CALLBACK));

    // The device saw the body end short of the file.
    QTRY_COMPARE(uploads(fake, service).size(), 1);
    const FakeRequest cut = uploads(fake, service).first();
    QCOMPARE(cut.body_state, FakeRequest::Aborted);
    QVERIFY(cut.body_size < qint64(mib) << 20);
}

QTEST_MAIN(TestDlgUpload)
#include "test_dlg_upload.moc"
