#pragma once
// What every fuzz target shares: a private working folder (the readers and
// the file log use the working directory) whose vantrell.log leads to
// /dev/null, so that millions of inputs fill no disk, and an application
// object for the readers that use Qt's event machinery.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz
{

// Called once from LLVMFuzzerInitialize with libFuzzer's arguments.
inline void set_up(int *argc, char ***argv)
{
    // The application object stays until the process ends: destroyed among
    // the static objects at exit it would outlive parts of Qt it uses.
    static QCoreApplication *app = nullptr;
    static std::unique_ptr<QTemporaryDir> dir;
    qputenv("VANTRELL_SADP_LIBRARY", "/nonexistent/libsadp.so");
    app = new QCoreApplication(*argc, *argv);
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid() || !QDir::setCurrent(dir->path()) ||
        !QFile::link(QStringLiteral("/dev/null"), QStringLiteral("vantrell.log"))) {
        std::fprintf(stderr, "fuzz: no working folder\n");
        std::abort();
    }
}

// Writes `data` into a file of the working folder and answers its path.
inline QString write_file(const QString &name, const uint8_t *data, size_t size)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size)) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(name));
        std::abort();
    }
    return QDir::current().absoluteFilePath(name);
}

// The check of a property: a failure is a finding, like a crash.
inline void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz: property broken: %s\n", what);
        std::abort();
    }
}

} // namespace fuzz

#define VANTRELL_FUZZ_SET_UP                                                                       \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)                                   \
    {                                                                                              \
        fuzz::set_up(argc, argv);                                                                  \
        return 0;                                                                                  \
    }
