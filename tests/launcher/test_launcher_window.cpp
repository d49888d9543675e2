// The wait window and the installer wrapper inside the test process.

#include "launcher.h"
#include "launcher_window.h"
#include "updater_wrapper.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include <memory>

// The launcher's window and wrapper run inside the test process. init makes each test's own
// temporary folder the working directory, holding an empty updates folder, and the relative paths
// "updates/..." are resolved against it.
class TestLauncherWindow : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void isUpdatePending_markerKind_data();
    void isUpdatePending_markerKind();
    void showWaitWindow_installerNotStartable_formShownThenClosedFromLoop_data();
    void showWaitWindow_installerNotStartable_formShownThenClosedFromLoop();
    void startUpdate_installerExit_reportsCodeAndKeepsMarkerUnlessZero_data();
    void startUpdate_installerExit_reportsCodeAndKeepsMarkerUnlessZero();
    void waitWindow_closeRequestWhileInstallerRuns_ignored();
    void wrapperDestroyed_whileInstallerRuns_installerNotKilled();

  private:
    void writeFile(const QString &path, const QByteArray &data);
    void placeInstaller(const QByteArray &exit);
    QByteArray records() const;

    std::unique_ptr<QTemporaryDir> dir_;
    // Taken at construction, before any init changes the working directory. cleanup goes back to
    // it before the temporary folder is removed.
    QString start_dir_ = QDir::currentPath();
};

void TestLauncherWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestLauncherWindow::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir::setCurrent(dir_->path()));
    QVERIFY(QDir().mkdir("updates"));
}

void TestLauncherWindow::cleanup()
{
    QDir::setCurrent(start_dir_);
    dir_.reset();
}

void TestLauncherWindow::writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), qint64(data.size()));
}

void TestLauncherWindow::placeInstaller(const QByteArray &exit)
{
    QVERIFY(QFile::copy(STANDIN_PATH, "updates/setup.exe"));
    writeFile("updates/setup.exe.exit", exit);
    writeFile("updates/runtoupdate", "setup.exe");
    // Set in this process, so the installer that the wrapper starts inherits it and writes its
    // records into this test's folder.
    qputenv("VANTRELL_STANDIN_LOG", QFile::encodeName(dir_->filePath("record.log")));
}

QByteArray TestLauncherWindow::records() const
{
    QFile f(dir_->filePath("record.log"));
    // Raw bytes, searched for markers such as "/S" and "\tend\n". Empty while nothing has been
    // written.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestLauncherWindow::isUpdatePending_markerKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("pending");
    QTest::newRow("no marker") << "none" << false;
    QTest::newRow("marker file") << "file" << true;
    // An empty marker file still counts as pending; only a folder of that name does not.
    QTest::newRow("empty marker file") << "empty" << true;
    QTest::newRow("folder named runtoupdate") << "folder" << false;
}

void TestLauncherWindow::isUpdatePending_markerKind()
{
    QFETCH(QString, kind);
    QFETCH(bool, pending);
    if (kind == "file")
        writeFile("updates/runtoupdate", "setup.exe");
    else if (kind == "empty")
        writeFile("updates/runtoupdate", "");
    else if (kind == "folder")
        QVERIFY(QDir().mkdir("updates/runtoupdate"));
    // Made after the marker is in place.
    UpdaterWrapper wrapper;
    QCOMPARE(wrapper.isUpdatePending(), pending);
}

void TestLauncherWindow::showWaitWindow_installerNotStartable_formShownThenClosedFromLoop_data()
{
    QTest::addColumn<QByteArray>("marker");
    QTest::newRow("missing installer") << QByteArray("setup.exe");
    QTest::newRow("name refused") << QByteArray("../setup.exe");
    // The installer cannot start with any of these markers: one names no existing file, one names
    // a parent folder, one is empty.
    QTest::newRow("empty marker") << QByteArray();
}

void TestLauncherWindow::showWaitWindow_installerNotStartable_formShownThenClosedFromLoop()
{
    QFETCH(QByteArray, marker);
    writeFile("updates/runtoupdate", marker);
    UpdaterWrapper wrapper;
    QSignalSpy done(&wrapper, &UpdaterWrapper::updateIsDone);
    std::unique_ptr<LauncherWindow> window(showWaitWindow(wrapper));

    // The failed start is answered from the event loop, never while the
    // window is still being built and shown.
    QCOMPARE(done.count(), 0);
    QVERIFY(window->isVisible());

    const Qt::WindowFlags flags = window->windowFlags();
    // Only the window-type bits are compared, so the hint flags checked below do not disturb this
    // check.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(window->size(), QSize(600, 120));
    QCOMPARE(window->minimumSize(), QSize(600, 120));
    QCOMPARE(window->maximumSize(), QSize(600, 120));
    QVERIFY(window->windowTitle().isEmpty());

    auto *label = window->findChild<QLabel *>("label");
    QVERIFY(label);
    QCOMPARE(label->text(), QString("Пожалуйста подождите - программа обновляется..."));
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QCOMPARE(label->geometry(), QRect(50, 30, 501, 16));
    QCOMPARE(label->parentWidget(), window->centralWidget());

    auto *bar = window->findChild<QProgressBar *>("progressBar");
    QVERIFY(bar);
    QCOMPARE(bar->geometry(), QRect(50, 60, 501, 20));
    QCOMPARE(bar->minimum(), 0);
    // A range of 0 to 0 makes the bar show activity without a percentage.
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isTextVisible());

    QVERIFY(window->menuBar()->actions().isEmpty());
    QVERIFY(window->statusBar()->isHidden());
    auto *tools = window->findChild<QToolBar *>("mainToolBar");
    QVERIFY(tools);
    QVERIFY(tools->isHidden());

    QTRY_COMPARE(done.count(), 1);
    // A failed start is reported as -1.
    QCOMPARE(done.at(0).at(0).toInt(), -1);
    QTRY_VERIFY(!window->isVisible());
    // The marker survives a failed start, so the update is still pending next time.
    QVERIFY(QFile::exists("updates/runtoupdate"));
}

void TestLauncherWindow::startUpdate_installerExit_reportsCodeAndKeepsMarkerUnlessZero_data()
{
    QTest::addColumn<QByteArray>("exit");
    QTest::addColumn<int>("reported");
    QTest::addColumn<bool>("markerKept");
    QTest::newRow("exit 0") << QByteArray("0") << 0 << false;
    QTest::newRow("exit 3") << QByteArray("3") << 3 << true;
    // A crashed installer is reported as -1, the same code as a failed start.
    QTest::newRow("crash") << QByteArray("crash") << -1 << true;
}

void TestLauncherWindow::startUpdate_installerExit_reportsCodeAndKeepsMarkerUnlessZero()
{
    QFETCH(QByteArray, exit);
    QFETCH(int, reported);
    QFETCH(bool, markerKept);
    QVERIFY(QFile::copy(STANDIN_PATH, "updates/setup.exe"));
    writeFile("updates/setup.exe.exit", exit);
    writeFile("updates/runtoupdate", "setup.exe");

    UpdaterWrapper wrapper;
    QSignalSpy done(&wrapper, &UpdaterWrapper::updateIsDone);
    // Starts the installer without any window, so the wrapper's reporting is checked on its own.
    wrapper.startUpdate();
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toInt(), reported);
    QCOMPARE(QFile::exists("updates/runtoupdate"), markerKept);
    QVERIFY(QFile::exists("updates/setup.exe"));
}

void TestLauncherWindow::waitWindow_closeRequestWhileInstallerRuns_ignored()
{
    // The installer runs until told to end.
    placeInstaller("wait");
    UpdaterWrapper wrapper;
    QSignalSpy done(&wrapper, &UpdaterWrapper::updateIsDone);
    std::unique_ptr<LauncherWindow> window(showWaitWindow(wrapper));
    // The installer has started once its "/S" record appears.
    QTRY_VERIFY(records().contains("/S"));

    // A window manager's close request (Alt+F4, the task bar) is ignored:
    // closing would start the program on a half-installed tree.
    QCloseEvent request;
    QCoreApplication::sendEvent(window.get(), &request);
    QVERIFY(!request.isAccepted());
    // close() reports the refusal as false.
    QVERIFY(!window->close());
    // Lets anything the close request queued run before the window's state is checked.
    QCoreApplication::processEvents();
    QVERIFY(window->isVisible());
    QCOMPARE(done.count(), 0);

    // Creating this file lets the waiting installer end, with exit 0 here.
    writeFile("updates/setup.exe.go", "");
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toInt(), 0);
    QTRY_VERIFY(!window->isVisible());
    // The installer's final record shows that it finished rather than being cut off.
    QVERIFY(records().contains("\tend\n"));
    QVERIFY(!QFile::exists("updates/runtoupdate"));
}

void TestLauncherWindow::wrapperDestroyed_whileInstallerRuns_installerNotKilled()
{
    // An installer that keeps running for some time after it starts.
    placeInstaller("linger 300");
    {
        UpdaterWrapper wrapper;
        wrapper.startUpdate();
        QTRY_VERIFY(records().contains("/S"));
        // The launcher ending (its static wrapper going) waits for the
        // installer instead of killing it.
    }
    // Checked right after the wrapper's destruction: the installer's end line is already there, so
    // destroying the wrapper waited for it. On failure, the records are printed.
    QVERIFY2(records().contains("\tend\n"), records().constData());
}

QTEST_MAIN(TestLauncherWindow)
#include "test_launcher_window.moc"
