// The launcher as a real process: the stand-in records how the installer and
// the program were started, in the order they ran.
//
// Every launcher run ends with its fixed one-second pause, so all the cases
// are started side by side in initTestCase, each in a folder of its own;
// each test function then waits for its own runs and checks them.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// One line of record.log split on tabs: the started program's path, its working directory, then
// each argument in order. A line holding only a program gives an empty cwd and no arguments.
struct Record {
    QString program;
    QString cwd;
    QStringList arguments;
};

// When the launcher hangs or crashes, outcome() returns before filling these in. exitCode then
// stays -2, which matches no code a test expects, and ms stays 0.
struct Outcome {
    int exitCode = -2;
    qint64 ms = 0;
    QString messages;
};

// What a case's folder holds before the launcher runs, and how it is called.
struct Setup {
    QString installer; // where the stand-in lies as installer; empty: nowhere
    // Written to "<installer>.exit" beside the installer copy, for example
    // "updates/setup.exe.exit". It is used only when installer is set.
    QByteArray exit = "0";
    bool marker = false;
    // Written as raw bytes to updates/runtoupdate, so a line end or a carriage return reaches the
    // launcher unchanged.
    QByteArray markerText;
    bool markerFolder = false; // a folder named runtoupdate instead
    QString programCopy;       // the stand-in copied into the folder under this name
    QStringList arguments;     // "STANDIN" stands for the stand-in's path
};

// Each of these runs still gets an installer and a marker that names it. This shows that, with no
// program given, neither the installer nor anything else starts and the marker stays.
struct NoProgramCase {
    const char *name;
    QStringList arguments;
};

// given follows the STANDIN_PATH argument on the launcher's command line; passed is the list the
// started program must receive.
struct ArgumentsCase {
    const char *name;
    QStringList given;
    QStringList passed;
};

// installer is relative to the case folder and empty for none. runs says whether the installer
// must appear in the record, and markerKept whether updates/runtoupdate must still exist
// afterwards.
struct PendingCase {
    const char *name;
    QByteArray marker;
    QString installer;
    QByteArray exit;
    bool runs;
    bool markerKept;
};

const QList<NoProgramCase> &no_program_cases()
{
    // Static, so initTestCase and the matching _data function walk the same list. The names are
    // also part of the run keys, so they must be unique.
    static const QList<NoProgramCase> cases = {
        {"no arguments", {}},
        // Qt's own option is the application object's, not a program.
        {"only a Qt option", {"-style", "fusion"}},
    };
    return cases;
}

const QList<ArgumentsCase> &arguments_cases()
{
    static const QList<ArgumentsCase> cases = {
        {"none", {}, {}},
        {"a b", {"a", "b"}, {"a", "b"}},
        {"spaces, empty, non-ASCII",
         {"two words", "", "--x=1", "ёлка"},
         {"two words", "", "--x=1", "ёлка"}},
        // The application object takes out its own options first.
        {"Qt's own options dropped", {"-reverse", "a", "-style", "fusion", "b"}, {"a", "b"}},
    };
    return cases;
}

const QList<PendingCase> &pending_cases()
{
    // Only "exit 0" both runs the installer and removes the marker. For each refused name an
    // installer file lies where the name would lead, so a wrongful run would show up as a record.
    // For example, "../x" has a file "x" in the case folder, and "..\\x" has a file of exactly
    // that name inside updates.
    static const QList<PendingCase> cases = {
        {"exit 0", "setup.exe", "updates/setup.exe", "0", true, false},
        {"exit 3", "setup.exe", "updates/setup.exe", "3", true, true},
        {"crash", "setup.exe", "updates/setup.exe", "crash", true, true},
        {"installer missing", "setup.exe", QString(), "0", false, true},
        {"line end in marker", "setup.exe\n", "updates/setup.exe", "0", false, true},
        // Read as text, the carriage return went and another file ran.
        {"carriage return in marker", "setup\r.exe", "updates/setup.exe", "0", false, true},
        {"parent folder", "../x", "x", "0", false, true},
        {"sub folder", "sub/setup.exe", "updates/sub/setup.exe", "0", false, true},
        {"backslash", "..\\x", "updates/..\\x", "0", false, true},
        {"empty marker", QByteArray(), QString(), "0", false, true},
    };
    return cases;
}

// The constructor builds one case folder in its own temporary directory and starts the launcher
// there without waiting. outcome() and records() collect the result later. Run is neither copied
// nor moved, because it owns a QProcess and a QTemporaryDir.
class Run
{
  public:
    explicit Run(const Setup &setup)
    {
        // A failed QVERIFY only returns from this constructor. It is reported against
        // initTestCase, and the launcher is not started for that case.
        QVERIFY(dir_.isValid());
        QDir d(dir_.path());
        QVERIFY(d.mkdir("updates"));
        if (!setup.installer.isEmpty()) {
            // Creates the installer's parent, for example "updates/sub" for the sub-folder case.
            // For "x" the parent is "." and already exists.
            QVERIFY(d.mkpath(QFileInfo(setup.installer).path()));
            QVERIFY(QFile::copy(STANDIN_PATH, path(setup.installer)));
            write(setup.installer + ".exit", setup.exit);
        }
        if (setup.marker)
            write("updates/runtoupdate", setup.markerText);
        if (setup.markerFolder)
            QVERIFY(d.mkdir("updates/runtoupdate"));
        if (!setup.programCopy.isEmpty())
            QVERIFY(QFile::copy(STANDIN_PATH, path(setup.programCopy)));

        QStringList arguments = setup.arguments;
        // The pattern is anchored, so only an argument that is exactly "STANDIN" is replaced.
        arguments.replaceInStrings(QRegularExpression("^STANDIN$"), STANDIN_PATH);
        process_.setWorkingDirectory(dir_.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each run logs to its own folder, so runs started side by side never mix their records.
        env.insert("VANTRELL_STANDIN_LOG", path("record.log"));
        // Qt's offscreen platform lets the launcher create its window without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process_.setProcessEnvironment(env);
        // The end may be seen by any test's event loop first.
        QObject::connect(&process_, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                         [this] { ms_ = clock_.elapsed(); });
        // Started just before the process, so ms covers the launcher's whole life, including its
        // pause, which a test checks as at least 1000.
        clock_.start();
        process_.start(LAUNCHER_PATH, arguments);
    }

    QString path(const QString &relative) const { return dir_.filePath(relative); }

    // Waits for the launcher's end (once); a launcher that hangs or crashes
    // gives exit code -2.
    const Outcome &outcome()
    {
        // Later calls return the cached result, so cleanupTestCase can call this again for runs a
        // test already checked.
        if (finished_)
            return outcome_;
        finished_ = true;
        if (process_.state() != QProcess::NotRunning)
            process_.waitForFinished(30000);
        // If the launcher is still running after 30 seconds or ended abnormally, it is killed and
        // outcome_ keeps its defaults.
        if (process_.state() != QProcess::NotRunning ||
            process_.exitStatus() != QProcess::NormalExit) {
            process_.kill();
            // Waits after the kill, so the process has ended before the Run or its folder can go
            // away.
            process_.waitForFinished();
            return outcome_;
        }
        outcome_.ms = ms_;
        outcome_.exitCode = process_.exitCode();
        // Only standard error is kept. The tests look in it for "Starting up application:" and for
        // the marker's path.
        outcome_.messages = QString::fromLocal8Bit(process_.readAllStandardError());
        return outcome_;
    }

    // Reads the file afresh on each call, so QTRY_ loops see lines written later. A missing file
    // gives an empty list, which is what a run that started nothing must show.
    QList<Record> records() const
    {
        QList<Record> list;
        QFile f(path("record.log"));
        if (!f.open(QIODevice::ReadOnly))
            return list;
        // Skipping empty lines drops the piece after the final line end.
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

  private:
    // Like the constructor's checks, a failed QVERIFY or QCOMPARE here only returns from write,
    // and the constructor goes on.
    void write(const QString &relative, const QByteArray &data)
    {
        QFile f(path(relative));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), qint64(data.size()));
    }

    // Members are destroyed in reverse order of declaration, so process_ goes before the directory
    // is removed.
    QTemporaryDir dir_;
    QProcess process_;
    QElapsedTimer clock_;
    qint64 ms_ = 0;
    bool finished_ = false;
    Outcome outcome_;
};

} // namespace

// Runs are keyed by "<group>/<case name>". initTestCase and the _data functions must build the
// same strings, or run() throws.
class TestLauncher : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();

    void noProgram_returnsMinusOneAndRunsNothing_data();
    void noProgram_returnsMinusOneAndRunsNothing();
    void program_startedWithArgumentsAsGiven_data();
    void program_startedWithArgumentsAsGiven();
    void program_bareName_startedFromWorkingDirectory();
    void pendingUpdate_installerOutcome_data();
    void pendingUpdate_installerOutcome();
    void markerFolder_noUpdatePending();

  private:
    void launch(const QString &key, const Setup &setup);
    Run &run(const QString &key);

    // unique_ptr gives each Run a fixed address and avoids copying or moving its QProcess and
    // QTemporaryDir.
    std::map<QString, std::unique_ptr<Run>> runs_;
};

void TestLauncher::launch(const QString &key, const Setup &setup)
{
    // Reusing a key would destroy the earlier Run.
    runs_[key] = std::make_unique<Run>(setup);
}

Run &TestLauncher::run(const QString &key)
{
    // std::map::at throws std::out_of_range for a key that initTestCase never launched.
    return *runs_.at(key);
}

void TestLauncher::initTestCase()
{
    // Keeps Qt's standard locations for this test away from the user's real ones.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(QFileInfo(LAUNCHER_PATH).isExecutable());
    QVERIFY(QFileInfo(STANDIN_PATH).isExecutable());

    for (const NoProgramCase &c : no_program_cases()) {
        Setup s;
        // A pending update is set up, to show that it is left alone when no program is given.
        s.installer = "updates/setup.exe";
        s.marker = true;
        s.markerText = "setup.exe";
        s.arguments = c.arguments;
        launch(QString("no program/") + c.name, s);
    }
    for (const ArgumentsCase &c : arguments_cases()) {
        Setup s;
        // The STANDIN_PATH program is the one the launcher must start, followed by the case's
        // given arguments.
        s.arguments = QStringList{"STANDIN"} + c.given;
        launch(QString("arguments/") + c.name, s);
    }
    {
        Setup s;
        s.programCopy = "vantrell";
        // The program is named by its bare file name, which a copy in the case folder answers to.
        s.arguments = QStringList{"vantrell", "x"};
        launch("bare name", s);
    }
    for (const PendingCase &c : pending_cases()) {
        Setup s;
        s.installer = c.installer;
        s.exit = c.exit;
        s.marker = true;
        s.markerText = c.marker;
        // Fixed arguments, so every pending case can check that the program's last record carries
        // "a" and "b".
        s.arguments = QStringList{"STANDIN", "a", "b"};
        launch(QString("pending/") + c.name, s);
    }
    {
        Setup s;
        s.installer = "updates/setup.exe";
        // updates/runtoupdate is a folder, while an installer lies ready that would run if the
        // folder were taken for a marker.
        s.markerFolder = true;
        s.arguments = QStringList{"STANDIN"};
        launch("marker folder", s);
    }
}

void TestLauncher::cleanupTestCase()
{
    // Waits for any run a failed test left behind.
    for (auto &r : runs_)
        r.second->outcome();
    // Destroying the Runs removes their temporary folders.
    runs_.clear();
}

void TestLauncher::noProgram_returnsMinusOneAndRunsNothing_data()
{
    QTest::addColumn<QString>("key");
    for (const NoProgramCase &c : no_program_cases())
        QTest::newRow(c.name) << QString("no program/") + c.name;
}

void TestLauncher::noProgram_returnsMinusOneAndRunsNothing()
{
    QFETCH(QString, key);
    Run &r = run(key);
    const Outcome &out = r.outcome();
    QCOMPARE(out.exitCode, 255); // -1 as the operating system reports it
    // Neither the installer nor any program wrote a record.
    QVERIFY(r.records().isEmpty());
    // The marker prepared for these cases survives untouched.
    QVERIFY(QFile::exists(r.path("updates/runtoupdate")));
}

void TestLauncher::program_startedWithArgumentsAsGiven_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("passed");
    for (const ArgumentsCase &c : arguments_cases())
        QTest::newRow(c.name) << QString("arguments/") + c.name << c.passed;
}

void TestLauncher::program_startedWithArgumentsAsGiven()
{
    QFETCH(QString, key);
    QFETCH(QStringList, passed);
    Run &r = run(key);
    const Outcome &out = r.outcome();
    QCOMPARE(out.exitCode, 0);
    // The launcher's fixed pause. On failure, the measured milliseconds are printed.
    QVERIFY2(out.ms >= 1000, qPrintable(QString::number(out.ms)));
    QVERIFY(out.messages.contains(QString("Starting up application: ") + STANDIN_PATH));
    // Polled, because the started program writes its line on its own schedule, possibly after the
    // launcher has ended.
    QTRY_COMPARE(r.records().size(), 1);
    const Record rec = r.records().at(0);
    QCOMPARE(rec.program, QString(STANDIN_PATH));
    QCOMPARE(rec.cwd, r.path(""));
    QCOMPARE(rec.arguments, passed);
}

void TestLauncher::program_bareName_startedFromWorkingDirectory()
{
    // "vantrell" as a shortcut in the installation folder names it: the file
    // in the working directory, not one looked for on PATH.
    Run &r = run("bare name");
    const Outcome &out = r.outcome();
    QCOMPARE(out.exitCode, 0);
    QTRY_COMPARE(r.records().size(), 1);
    const Record rec = r.records().at(0);
    // The copy inside the case folder, not a file of that name found elsewhere.
    QCOMPARE(rec.program, r.path("vantrell"));
    QCOMPARE(rec.arguments, QStringList{"x"});
}

void TestLauncher::pendingUpdate_installerOutcome_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("installer");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<bool>("markerKept");
    for (const PendingCase &c : pending_cases())
        QTest::newRow(c.name) << QString("pending/") + c.name << c.installer << c.runs
                              << c.markerKept;
}

void TestLauncher::pendingUpdate_installerOutcome()
{
    QFETCH(QString, key);
    QFETCH(QString, installer);
    QFETCH(bool, runs);
    QFETCH(bool, markerKept);
    Run &r = run(key);
    const Outcome &out = r.outcome();
    QCOMPARE(out.exitCode, 0);
    // Two records when the installer ran (the installer first, then the program), otherwise only
    // the program's.
    QTRY_COMPARE(r.records().size(), runs ? 2 : 1);
    const QList<Record> list = r.records();
    if (runs) {
        QCOMPARE(list.at(0).program, r.path(installer));
        // The installer gets only "/S", not the launcher's own arguments.
        QCOMPARE(list.at(0).arguments, QStringList{"/S"});
        QCOMPARE(list.at(0).cwd, r.path(""));
    }
    // The program comes last, after the wait window has closed.
    QCOMPARE(list.last().program, QString(STANDIN_PATH));
    QCOMPARE(list.last().arguments, (QStringList{"a", "b"}));
    // For example, "exit 0" removes the marker, while "exit 3", "crash" and every refused name
    // keep it.
    QCOMPARE(QFile::exists(r.path("updates/runtoupdate")), markerKept);
    if (!installer.isEmpty())
        QVERIFY(QFile::exists(r.path(installer)));
    // Every pending case names the marker's path in its messages, including those whose name is
    // refused.
    QVERIFY(out.messages.contains(r.path("updates/runtoupdate")));
}

void TestLauncher::markerFolder_noUpdatePending()
{
    Run &r = run("marker folder");
    const Outcome &out = r.outcome();
    QCOMPARE(out.exitCode, 0);
    QTRY_COMPARE(r.records().size(), 1);
    QCOMPARE(r.records().at(0).program, QString(STANDIN_PATH));
    // No wait window: the marker was never read.
    QVERIFY(!out.messages.contains("runtoupdate"));
    // The folder is left as it was.
    QVERIFY(QFileInfo(r.path("updates/runtoupdate")).isDir());
}

QTEST_MAIN(TestLauncher)
#include "test_launcher.moc"
