// The launcher as a real process: the stand-in records how the installer and
// the program were started, in the order they ran.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

struct Record {
    QString program;
    QString cwd;
    QStringList arguments;
};

struct Outcome {
    int exitCode = -2;
    qint64 ms = 0;
    QString messages;
};

} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noProgram_returnsMinusOneAndRunsNothing();
    void program_startedWithArgumentsAsGiven_data();
    void program_startedWithArgumentsAsGiven();
    void pendingUpdate_installerOutcome_data();
    void pendingUpdate_installerOutcome();
    void markerFolder_noUpdatePending();

  private:
    Outcome runLauncher(const QStringList &arguments);
    QList<Record> records() const;
    void writeFile(const QString &path, const QByteArray &data);
    void placeInstaller(const QString &path, const QByteArray &exit);

    std::unique_ptr<QTemporaryDir> dir_;
    QString start_dir_ = QDir::currentPath();
};

void TestLauncher::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(QFileInfo(LAUNCHER_PATH).isExecutable());
    QVERIFY(QFileInfo(STANDIN_PATH).isExecutable());
}

void TestLauncher::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir::setCurrent(dir_->path()));
    QVERIFY(QDir().mkdir("updates"));
}

void TestLauncher::cleanup()
{
    QDir::setCurrent(start_dir_);
    dir_.reset();
}

Outcome TestLauncher::runLauncher(const QStringList &arguments)
{
    QProcess p;
    p.setWorkingDirectory(dir_->path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTRELL_STANDIN_LOG", dir_->filePath("record.log"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(LAUNCHER_PATH, arguments);
    Outcome out;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return out;
    }
    out.ms = clock.elapsed();
    out.exitCode = p.exitCode();
    out.messages = QString::fromLocal8Bit(p.readAllStandardError());
    return out;
}

QList<Record> TestLauncher::records() const
{
    QList<Record> list;
    QFile f(dir_->filePath("record.log"));
    if (!f.open(QIODevice::ReadOnly))
        return list;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList parts = QString::fromLocal8Bit(line).split('\t');
        Record r;
        r.program = parts.takeFirst();
        r.cwd = parts.isEmpty() ? QString() : parts.takeFirst();
        r.arguments = parts;
        list << r;
    }
    return list;
}

void TestLauncher::writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), qint64(data.size()));
}

void TestLauncher::placeInstaller(const QString &path, const QByteArray &exit)
{
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(QFile::copy(STANDIN_PATH, path));
    writeFile(path + ".exit", exit);
}

void TestLauncher::noProgram_returnsMinusOneAndRunsNothing()
{
    placeInstaller("updates/setup.exe", "0");
    writeFile("updates/runtoupdate", "setup.exe");
    const Outcome out = runLauncher({});
    QCOMPARE(out.exitCode, 255); // -1 as the operating system reports it
    QVERIFY(records().isEmpty());
    QVERIFY(QFile::exists("updates/runtoupdate"));
}

void TestLauncher::program_startedWithArgumentsAsGiven_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("a b") << QStringList{"a", "b"};
    QTest::newRow("spaces, empty, Qt's own option")
        << QStringList{"two words", "", "-reverse", "--x=1", "ёлка"};
}

void TestLauncher::program_startedWithArgumentsAsGiven()
{
    QFETCH(QStringList, arguments);
    const Outcome out = runLauncher(QStringList{STANDIN_PATH} + arguments);
    QCOMPARE(out.exitCode, 0);
    QVERIFY2(out.ms >= 1000, qPrintable(QString::number(out.ms)));
    QVERIFY(out.messages.contains(QString("Starting up application: ") + STANDIN_PATH));
    QTRY_COMPARE(records().size(), 1);
    const Record r = records().at(0);
    QCOMPARE(r.program, QString(STANDIN_PATH));
    QCOMPARE(r.cwd, dir_->path());
    QCOMPARE(r.arguments, arguments);
}

void TestLauncher::pendingUpdate_installerOutcome_data()
{
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<QString>("installer"); // where the stand-in lies; empty: nowhere
    QTest::addColumn<QByteArray>("exit");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<bool>("markerKept");

    QTest::newRow("exit 0") << QByteArray("setup.exe") << "updates/setup.exe" << QByteArray("0")
                            << true << false;
    QTest::newRow("exit 3") << QByteArray("setup.exe") << "updates/setup.exe" << QByteArray("3")
                            << true << true;
    QTest::newRow("crash") << QByteArray("setup.exe") << "updates/setup.exe" << QByteArray("crash")
                           << true << true;
    QTest::newRow("installer missing")
        << QByteArray("setup.exe") << QString() << QByteArray("0") << false << true;
    QTest::newRow("line end in marker")
        << QByteArray("setup.exe\n") << "updates/setup.exe" << QByteArray("0") << false << true;
    QTest::newRow("parent folder") << QByteArray("../x") << "x" << QByteArray("0") << false << true;
    QTest::newRow("sub folder") << QByteArray("sub/setup.exe") << "updates/sub/setup.exe"
                                << QByteArray("0") << false << true;
    QTest::newRow("backslash") << QByteArray("..\\x") << "updates/..\\x" << QByteArray("0") << false
                               << true;
    QTest::newRow("empty marker") << QByteArray() << QString() << QByteArray("0") << false << true;
}

void TestLauncher::pendingUpdate_installerOutcome()
{
    QFETCH(QByteArray, marker);
    QFETCH(QString, installer);
    QFETCH(QByteArray, exit);
    QFETCH(bool, runs);
    QFETCH(bool, markerKept);
    if (!installer.isEmpty())
        placeInstaller(installer, exit);
    writeFile("updates/runtoupdate", marker);

    const Outcome out = runLauncher({STANDIN_PATH, "a", "b"});
    QCOMPARE(out.exitCode, 0);
    QTRY_COMPARE(records().size(), runs ? 2 : 1);
    const QList<Record> list = records();
    if (runs) {
        QCOMPARE(list.at(0).program, dir_->filePath(installer));
        QCOMPARE(list.at(0).arguments, QStringList{"/S"});
        QCOMPARE(list.at(0).cwd, dir_->path());
    }
    // The program comes last, after the wait window has closed.
    QCOMPARE(list.last().program, QString(STANDIN_PATH));
    QCOMPARE(list.last().arguments, (QStringList{"a", "b"}));
    QCOMPARE(QFile::exists("updates/runtoupdate"), markerKept);
    if (!installer.isEmpty())
        QVERIFY(QFile::exists(installer));
    QVERIFY(out.messages.contains(dir_->filePath("updates/runtoupdate")));
}

void TestLauncher::markerFolder_noUpdatePending()
{
    placeInstaller("updates/setup.exe", "0");
    QVERIFY(QDir().mkdir("updates/runtoupdate"));
    const Outcome out = runLauncher({STANDIN_PATH});
    QCOMPARE(out.exitCode, 0);
    QTRY_COMPARE(records().size(), 1);
    QCOMPARE(records().at(0).program, QString(STANDIN_PATH));
    // No wait window: the marker was never read.
    QVERIFY(!out.messages.contains("runtoupdate"));
    QVERIFY(QFileInfo("updates/runtoupdate").isDir());
}

QTEST_MAIN(TestLauncher)
#include "test_launcher.moc"
