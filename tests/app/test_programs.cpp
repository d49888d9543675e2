// The two programs as a user starts them: the built binaries, each in a
// folder of its own, on an X display of their own (Xvfb) inside the test's
// private network namespace, where simulated devices answer the agent
// broadcast and the multicast probe. The configurator is closed the way a
// window manager's close button closes a window (WM_DELETE_WINDOW).

#include "support/udp_responder.h"
#include "x_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

const QString title = QStringLiteral("Конфигуратор IP-ЙОРН и камер v1.0.21");

// Everything in a folder, hidden files included, sorted.
QStringList entries(const QString &path)
{
    QStringList names = QDir(path).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    return names;
}

QStringList lines_of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The first line from `from` on that contains `text`, or -1.
int line_with(const QStringList &lines, const QString &text, int from = 0)
{
    for (int i = std::max(0, from); i < lines.size(); ++i) {
        if (lines[i].contains(text))
            return i;
    }
    return -1;
}

void write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), qint64(data.size()));
}

} // namespace

class test_programs : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();

    void vantrell_emptyFolder_createsItsFilesListsDevicesSavesOnClose();
    void vantrell_savedSettings_bothMethods_writtenBackOthersKept();
    void launcher_pendingInstaller_installsThenStartsProgram();

  private:
    QProcessEnvironment user_environment() const;
    // Starts the configurator in `folder`, waits for its window and for the
    // log to name every device in `serials`, then closes the window. Gives
    // the log's lines.
    QStringList run_until_listed_and_close(const QString &folder, const QStringList &serials);

    QProcess xvfb_;
    std::string display_;
    QTemporaryDir home_; // the user's home: nothing of the tests' own
    udp_device agent_device_;
    udp_device probe_device_;
    std::unique_ptr<udp_responder> agent_;
    std::unique_ptr<udp_responder> probe_;
};

void test_programs::initTestCase()
{
    QVERIFY(QFileInfo(VANTRELL_PATH).isExecutable());
    QVERIFY(QFileInfo(LAUNCHER_PATH).isExecutable());
    QVERIFY(home_.isValid());

    // A display of the test's own; Xvfb picks a free number and tells it
    // once it takes connections. Without -noreset it would reset (and refuse
    // connections for a moment) whenever its last client leaves.
    xvfb_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-noreset",
                                         "-screen", "0", "1920x1080x24"});
    QVERIFY2(xvfb_.waitForStarted(), "Xvfb cannot be started (scripts/setup.sh installs xvfb)");
    QTRY_VERIFY_WITH_TIMEOUT(xvfb_.canReadLine(), 20000);
    display_ = ":" + xvfb_.readLine().trimmed().toStdString();
    QVERIFY(x_session::reachable(display_));

    agent_device_.serial = QStringLiteral("JRPROG00001");
    agent_device_.vendor = QStringLiteral("Imirvo");
    agent_device_.model = QStringLiteral("IP-JORN-4");
    agent_device_.ip = QStringLiteral("127.0.0.2");
    agent_device_.mac = QStringLiteral("02-4a-4f-52-4e-01");
    agent_ = std::make_unique<udp_responder>(udp_responder::method::agent,
                                             QHostAddress(agent_device_.ip));
    agent_->reply_with({agent_info_document(agent_device_)});
    QVERIFY2(agent_->start(), qPrintable(agent_->error()));

    probe_device_.ip = QStringLiteral("127.0.0.3");
    probe_ = std::make_unique<udp_responder>(udp_responder::method::probe,
                                             QHostAddress(probe_device_.ip));
    probe_->reply_with({probe_match_document(probe_device_)});
    QVERIFY2(probe_->start(), qPrintable(probe_->error()));
}

void test_programs::cleanupTestCase()
{
    agent_.reset();
    probe_.reset();
    xvfb_.terminate();
    xvfb_.waitForFinished(5000);
}

QProcessEnvironment test_programs::user_environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "VANTRELL_KEY_FILE", "VANTRELL_SADP_LIBRARY",
                             "XDG_RUNTIME_DIR", "http_proxy", "HTTP_PROXY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display_));
    env.insert(QStringLiteral("HOME"), home_.path());
    return env;
}

QStringList test_programs::run_until_listed_and_close(const QString &folder,
                                                      const QStringList &serials)
{
    QProcess program;
    program.setProcessEnvironment(user_environment());
    program.setWorkingDirectory(folder);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(VANTRELL_PATH), QStringList());
    [&] { QVERIFY(program.waitForStarted()); }();
    const long pid = static_cast<long>(program.processId());
    const QString log = folder + QStringLiteral("/vantrell.log");

    bool shown = false;
    [&] {
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(x_session::window_title(display_, pid)),
                                  title, 30000);
        for (const QString &serial : serials)
            QTRY_VERIFY_WITH_TIMEOUT(line_with(lines_of(log), "Найдена камера") >= 0 &&
                                         line_with(lines_of(log), " S/N " + serial) >= 0,
                                     30000);
        shown = true;
    }();
    if (shown)
        [&] { QVERIFY(x_session::request_close(display_, pid)); }();
    [&] {
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }();
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
    return lines_of(log);
}

void test_programs::vantrell_emptyFolder_createsItsFilesListsDevicesSavesOnClose()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    const QStringList log = run_until_listed_and_close(folder.path(), {agent_device_.serial});
    if (QTest::currentTestFailed())
        return;

    // Only the settings, the log and the key file the save made.
    QCOMPARE(entries(folder.path()), QStringList({"vantrell.ini", "vantrell.key", "vantrell.log"}));
    QCOMPARE(QFileInfo(folder.filePath("vantrell.key")).permissions() & 0x0077, 0);

    // Started, listed the agent device, ended, in that order.
    QVERIFY(!log.isEmpty());
    QVERIFY2(log.first().endsWith("[info] Run..."), qPrintable(log.first()));
    const int version = line_with(log, "Version: v1.0.21");
    const int search = line_with(log, "Запущен поиск по протоколу AgentMirvo с интервалом 30 сек.");
    const int device = line_with(log, "Найдена камера IP-JORN-4 S/N JRPROG00001 IP 127.0.0.2");
    QVERIFY(version > 0);
    QVERIFY(search > version);
    QVERIFY2(device > search, qPrintable(log.join('\n')));
    QVERIFY2(log.last().endsWith("[info] ...Finish"), qPrintable(log.last()));

    // The first save writes the window's state only: 1280 by 700, centred
    // on the 1920 by 1080 display, shown normally.
    QSettings ini(folder.filePath("vantrell.ini"), QSettings::IniFormat);
    QCOMPARE(ini.childGroups(), QStringList({"main"}));
    ini.beginGroup("main");
    QCOMPARE(ini.childKeys(), QStringList({"fullscreen", "h", "password", "w", "x", "y"}));
    QCOMPARE(ini.value("fullscreen").toString(), QString("0"));
    QCOMPARE(ini.value("x").toString(), QString("320"));
    QCOMPARE(ini.value("y").toString(), QString("190"));
    QCOMPARE(ini.value("w").toString(), QString("1280"));
    QCOMPARE(ini.value("h").toString(), QString("700"));
}

void test_programs::vantrell_savedSettings_bothMethods_writtenBackOthersKept()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The stored password "secret" under this pass phrase; both discovery
    // methods on; a geometry that fits the display and is above the form's
    // least size (about 1018 wide); keys the save does not write.
    write_file(folder.filePath("vantrell.key"), "ABCDEFGHIJKLMNOPQ");
    QFile::setPermissions(folder.filePath("vantrell.key"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    write_file(folder.filePath("vantrell.ini"),
               "[main]\npassword=SvBfpO7J7whyYpZqdNteYw==\nfullscreen=0\nx=100\ny=120\nw=1100\n"
               "h=650\ncurl=1\n[discovery]\nSSDP=1\nInterval=45\n");

    const QStringList log = run_until_listed_and_close(
        folder.path(), {agent_device_.serial, probe_device_.serial.right(9)});
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(entries(folder.path()), QStringList({"vantrell.ini", "vantrell.key", "vantrell.log"}));
    QVERIFY(line_with(log, "Запущен поиск по протоколу AgentMirvo с интервалом 45 сек.") > 0);
    QVERIFY2(line_with(log, "IP 127.0.0.3") > 0, qPrintable(log.join('\n')));

    QSettings ini(folder.filePath("vantrell.ini"), QSettings::IniFormat);
    QCOMPARE(ini.value("main/password").toString(), QString("SvBfpO7J7whyYpZqdNteYw=="));
    QCOMPARE(ini.value("main/x").toString(), QString("100"));
    QCOMPARE(ini.value("main/y").toString(), QString("120"));
    QCOMPARE(ini.value("main/w").toString(), QString("1100"));
    QCOMPARE(ini.value("main/h").toString(), QString("650"));
    QCOMPARE(ini.value("main/fullscreen").toString(), QString("0"));
    QCOMPARE(ini.value("main/curl").toString(), QString("1"));
    QCOMPARE(ini.value("discovery/SSDP").toString(), QString("1"));
    QCOMPARE(ini.value("discovery/Interval").toString(), QString("45"));
    QCOMPARE(QFile(folder.filePath("vantrell.key")).size(), qint64(17));
}

void test_programs::launcher_pendingInstaller_installsThenStartsProgram()
{
    QTemporaryDir folder;
    QTemporaryDir outside; // the stand-in's record and the program it starts
    QVERIFY(folder.isValid() && outside.isValid());
    QVERIFY(QDir(folder.path()).mkdir("updates"));
    const QString installer = folder.filePath("updates/setup-1.0.22");
    QVERIFY(QFile::copy(STANDIN_PATH, installer));
    QVERIFY(QFile::setPermissions(installer, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner));
    write_file(folder.filePath("updates/runtoupdate"), "setup-1.0.22");
    const QString program_path = outside.filePath("configurator");
    QVERIFY(QFile::copy(STANDIN_PATH, program_path));
    const QString record = outside.filePath("record.txt");

    QProcess launcher;
    QProcessEnvironment env = user_environment();
    env.insert(QStringLiteral("VANTRELL_STANDIN_LOG"), record);
    launcher.setProcessEnvironment(env);
    launcher.setWorkingDirectory(folder.path());
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.start(QStringLiteral(LAUNCHER_PATH), {program_path, "--after-update"});
    QVERIFY(launcher.waitForStarted());
    QVERIFY(launcher.waitForFinished(30000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    // The installer ran silently in the folder, then the program started
    // with its arguments; the marker went, nothing else came.
    QTRY_COMPARE_WITH_TIMEOUT(lines_of(record).size(), 2, 10000);
    const QStringList lines = lines_of(record);
    QCOMPARE(lines[0], installer + '\t' + folder.path() + "\t/S");
    QCOMPARE(lines[1], program_path + '\t' + folder.path() + "\t--after-update");
    QCOMPARE(entries(folder.path()), QStringList({"updates"}));
    QCOMPARE(entries(folder.filePath("updates")), QStringList({"setup-1.0.22"}));
}

QTEST_GUILESS_MAIN(test_programs)
#include "test_programs.moc"
