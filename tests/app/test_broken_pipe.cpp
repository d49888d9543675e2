// Both programs started the way a shell starts them, with standard output and
// standard error a pipe whose reader has gone: a message written there must
// fail quietly, not end the program.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace
{

// A started program and its exit; one still running at the end is killed.
class Child
{
  public:
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts `program` with `arguments` in `dir`, standard output and error
    // the write end of a pipe whose read end is already closed, SIGPIPE at
    // its default (this process may ignore it, as QProcess makes it do).
    bool start(const QByteArray &program, const QList<QByteArray> &arguments, const QByteArray &dir)
    {
        int ends[2];
        if (pipe(ends) != 0)
            return false;
        close(ends[0]);
        std::vector<QByteArray> texts{program};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (QByteArray &t : texts)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        QByteArrayList environment{"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                                   "HOME=" + dir};
        // A sanitizer build's programs need the suppressions the tests run with.
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(name))
                environment << QByteArray(name) + '=' + qgetenv(name);
        std::vector<char *> envp;
        for (QByteArray &e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        // posix_spawn, not fork: this process has threads.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int failed =
            posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (failed)
            pid_ = 0;
        return pid_ > 0;
    }

    // "running", "exit N" or "signal N", without waiting.
    QString fate()
    {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            fate_ = WIFSIGNALED(status) ? QStringLiteral("signal %1").arg(WTERMSIG(status))
                                        : QStringLiteral("exit %1").arg(WEXITSTATUS(status));
        }
        return fate_;
    }

  private:
    pid_t pid_ = 0;
    QString fate_ = QStringLiteral("running");
};

QByteArray read_file(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestBrokenPipe final : public QObject
{
    Q_OBJECT

  private slots:
    void configurator_messageToGoneReader_goesOn();
    void launcher_messageToGoneReader_startsProgram();
};

// An unknown style makes QApplication complain on standard error at once;
// the window built after it starts the background reader, which logs.
void TestBrokenPipe::configurator_messageToGoneReader_goesOn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Child vantrell;
    QVERIFY(
        vantrell.start(VANTRELL_PATH, {"-style", "no-such-style"}, QFile::encodeName(dir.path())));
    QString seen;
    QTRY_VERIFY_WITH_TIMEOUT(
        (seen = vantrell.fate()) != "running" ||
            read_file(dir.filePath("vantrell.log")).contains("ThreadJob2 start"),
        30000);
    QCOMPARE(seen, QStringLiteral("running"));
}

// The launcher names the program it starts on standard error before it
// starts it.
void TestBrokenPipe::launcher_messageToGoneReader_startsProgram()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("updates"));
    Child launcher;
    QVERIFY(launcher.start(LAUNCHER_PATH, {"/bin/sh", "-c", "echo started > started.txt"},
                           QFile::encodeName(dir.path())));
    QString seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen = launcher.fate()) != "running", 30000);
    QCOMPARE(seen, QStringLiteral("exit 0"));
    QTRY_COMPARE(read_file(dir.filePath("started.txt")), QByteArray("started\n"));
}

QTEST_GUILESS_MAIN(TestBrokenPipe)
#include "test_broken_pipe.moc"
