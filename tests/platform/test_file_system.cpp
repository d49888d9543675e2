// The file steps of a careful save, on real files in a temporary folder.

#include "platform/file_system.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <sys/stat.h>
#include <sys/types.h>

namespace
{

using link_list = QList<QPair<QString, QString>>; // name, target

// Turns a Qt path into the file-system bytes that the platform functions take.
std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Returns a marker text when the file cannot be opened, so a comparison fails visibly instead of
// matching empty content.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot be read>");
}

// Gives the permission and special bits of the path, after following links, or 0 when stat fails.
unsigned mode_of(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// init and cleanup run around every case and every data row. Each one gets a fresh temporary
// folder holding "sub" and a fixed umask of 022, so the expected file modes are known.
class test_file_system final : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void link_chain_end_followsEachLink_data();
    void link_chain_end_followsEachLink();
    void link_chain_end_beyondTheSystemsLinks_loop_data();
    void link_chain_end_beyondTheSystemsLinks_loop();
    void folder_of_namesTheFolder_data();
    void folder_of_namesTheFolder();
    void status_of_tellsWhatStandsThere();
    void read_file_writable_failsAtTheOpen();
    void write_new_file_modeAndExistingName();
    void rename_and_sync_answerTheirErrors();
    void append_to_file_addsAtTheEnd();
    void open_regular_file_refusesWhatIsNoFile_data();
    void open_regular_file_refusesWhatIsNoFile();
    void open_regular_file_readsAFile();

  private:
    QString path(const QString &name) const { return dir_->filePath(name); }

    // Kept behind a pointer so init can make a new folder for each case and cleanup can delete it
    // together with its contents.
    std::unique_ptr<QTemporaryDir> dir_;
    // The process umask from before init, put back in cleanup.
    mode_t umask_ = 0;
};

void test_file_system::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir(dir_->path()).mkdir("sub"));
    // ::umask returns the previous mask, which is saved here.
    umask_ = ::umask(022);
}

void test_file_system::cleanup()
{
    ::umask(umask_);
    dir_.reset();
}

// Columns: regular files to create, links as name and target, the start name and the expected end.
void test_file_system::link_chain_end_followsEachLink_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<link_list>("links"); // a target starting with '@' is absolute
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");

    QTest::newRow("plain file") << QStringList{"f"} << link_list{} << "f"
                                << "f";
    // A name that does not exist comes back as it stands, with no error.
    QTest::newRow("missing name") << QStringList{} << link_list{} << "new"
                                  << "new";
    QTest::newRow("absolute link") << QStringList{"f"} << link_list{{"l", "@f"}} << "l"
                                   << "f";
    // A relative target counts from the link's own folder, not the working directory: "sub/l"
    // pointing at "f" ends at "sub/f".
    QTest::newRow("relative link counts from its folder")
        << QStringList{"sub/f"} << link_list{{"sub/l", "f"}} << "sub/l"
        << "sub/f";
    QTest::newRow("chain of two") << QStringList{"sub/c"}
                                  << link_list{{"a", "sub/b"}, {"sub/b", "c"}} << "a"
                                  << "sub/c";
    // A link whose target is missing ends at that target, which is the name a save would then
    // create.
    QTest::newRow("dangling link names the file to create")
        << QStringList{} << link_list{{"l", "sub/gone"}} << "l"
        << "sub/gone";
    // A link to a folder is followed as well; the end is "sub".
    QTest::newRow("link to a folder") << QStringList{} << link_list{{"l", "sub"}} << "l"
                                      << "sub";
}

void test_file_system::link_chain_end_followsEachLink()
{
    QFETCH(QStringList, files);
    QFETCH(link_list, links);
    QFETCH(QString, start);
    QFETCH(QString, end);
    // Opening for writing is enough to create the file, and QFile closes it at the end of the loop
    // body.
    for (const QString &f : files) {
        QFile file(path(f));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    for (const auto &l : links) {
        // Targets marked '@' become full paths in the temporary folder. Others are stored in the
        // link as written, so they stay relative.
        const QString target = l.second.startsWith('@') ? path(l.second.mid(1)) : l.second;
        QVERIFY(QFile::link(target, path(l.first)));
    }

    int error = 0;
    const std::string got = platform::link_chain_end(native(path(start)), error);
    // The expected end is built with path(), so it is a full path even when the last target was
    // relative.
    QCOMPARE(QFile::decodeName(QByteArray::fromStdString(got)), path(end));
    QCOMPARE(error, 0);
}

// A chain of forty links is followed to its end. Forty-one links, or a loop of two, give ELOOP and
// an empty result.
void test_file_system::link_chain_end_beyondTheSystemsLinks_loop_data()
{
    QTest::addColumn<int>("count"); // links l0 -> l1 -> ... -> l<count>
    QTest::addColumn<bool>("loop"); // the last link points back at l0
    QTest::addColumn<bool>("followed");
    QTest::newRow("forty links") << 40 << false << true;
    QTest::newRow("forty-one links") << 41 << false << false;
    QTest::newRow("two links in a loop") << 2 << true << false;
}

void test_file_system::link_chain_end_beyondTheSystemsLinks_loop()
{
    QFETCH(int, count);
    QFETCH(bool, loop);
    QFETCH(bool, followed);
    for (int i = 0; i < count; ++i) {
        // l<i> points to l<i+1> by a relative name. With loop set, the last link points back to l0
        // instead, so the chain has no end.
        const QString target = loop && i == count - 1 ? "l0" : QStringLiteral("l%1").arg(i + 1);
        QVERIFY(QFile::link(target, path(QStringLiteral("l%1").arg(i))));
    }
    // l<count> is the end of the chain and is created as a file only when there is no loop.
    QFile last(path(QStringLiteral("l%1").arg(count)));
    if (!loop)
        QVERIFY(last.open(QIODevice::WriteOnly));

    int error = 0;
    const std::string got = platform::link_chain_end(native(path("l0")), error);
    if (followed) {
        QCOMPARE(QFile::decodeName(QByteArray::fromStdString(got)), last.fileName());
        QCOMPARE(error, 0);
    } else {
        QCOMPARE(QByteArray::fromStdString(got), QByteArray());
        QCOMPARE(error, ELOOP);
    }
}

// folder_of works on the text alone: a bare name gives ".", a name in the root gives "/", and ".."
// is not resolved.
void test_file_system::folder_of_namesTheFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("bare name") << "vantrell.ini"
                               << ".";
    QTest::newRow("in the root") << "/vantrell.ini"
                                 << "/";
    QTest::newRow("relative") << "conf/sub/vantrell.ini"
                              << "conf/sub";
    QTest::newRow("absolute") << "/etc/vantrell.ini"
                              << "/etc";
    QTest::newRow("dots stay") << "a/../b.ini"
                               << "a/..";
}

void test_file_system::folder_of_namesTheFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QCOMPARE(QString::fromStdString(platform::folder_of(path.toStdString())), folder);
}

// kind is preset to regular to show that status_of overwrites it. A missing name returns 0 and
// reports missing rather than an error.
void test_file_system::status_of_tellsWhatStandsThere()
{
    platform::path_status status;
    status.kind = platform::path_status::regular;
    QCOMPARE(platform::status_of(native(path("missing")), status), 0);
    QCOMPARE(status.kind, platform::path_status::missing);

    QFile file(path("f"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(::chmod(QFile::encodeName(file.fileName()).constData(), 0640) == 0);
    // Through a link the status describes the target: kind regular and mode 0640.
    QVERIFY(QFile::link(file.fileName(), path("l")));
    QCOMPARE(platform::status_of(native(path("l")), status), 0);
    QCOMPARE(status.kind, platform::path_status::regular);
    QCOMPARE(status.mode, 0640u);

    QCOMPARE(platform::status_of(native(path("sub")), status), 0);
    QCOMPARE(status.kind, platform::path_status::directory);

    QVERIFY(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600) == 0);
    QCOMPARE(platform::status_of(native(path("fifo")), status), 0);
    QCOMPARE(status.kind, platform::path_status::other);

    // A path that passes through a regular file returns ENOTDIR instead of reporting missing.
    QCOMPARE(platform::status_of(native(path("f/below")), status), ENOTDIR);
}

// A folder opens for reading but not for writing, so the step that failed
// shows in `opened`.
void test_file_system::read_file_writable_failsAtTheOpen()
{
    // data starts non-empty. The final comparison shows that read_file appends and that the two
    // failed calls left "kept " in place.
    std::string data = "kept ";
    bool opened = true;
    // With writable true the open itself fails on the folder and opened stays false. With false
    // the open succeeds and the read fails, so opened becomes true.
    QCOMPARE(platform::read_file(native(path("sub")), data, true, &opened), EISDIR);
    QVERIFY(!opened);
    QCOMPARE(platform::read_file(native(path("sub")), data, false, &opened), EISDIR);
    QVERIFY(opened);

    QFile file(path("f"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 40003 bytes in all.
    QByteArray large(40000, 'x'); // more than one read
    large.append("end");
    file.write(large);
    file.close();
    QCOMPARE(platform::read_file(native(file.fileName()), data, true, &opened), 0);
    QVERIFY(opened);
    QCOMPARE(QByteArray::fromStdString(data), "kept " + large);
}

// A default new_file gives mode 0666 less the umask.
void test_file_system::write_new_file_modeAndExistingName()
{
    platform::new_file how;
    QCOMPARE(platform::write_new_file(native(path("plain")), "text\n", how), 0);
    QCOMPARE(read_all(path("plain")), QByteArray("text\n"));
    QCOMPARE(mode_of(path("plain")), 0644u); // 0666 less the umask 022

    // exact_mode ignores the umask, giving exactly 0666.
    how.exact_mode = true;
    QCOMPARE(platform::write_new_file(native(path("exact")), "", how), 0);
    QCOMPARE(mode_of(path("exact")), 0666u);

    // 0600 less umask 022 is still 0600. This call also skips the push to disk.
    how.mode = 0600;
    how.exact_mode = false;
    how.to_disk = false;
    QCOMPARE(platform::write_new_file(native(path("key")), "phrase\n", how), 0);
    QCOMPARE(mode_of(path("key")), 0600u);

    // An existing name is never written over.
    QCOMPARE(platform::write_new_file(native(path("plain")), "other", how), EEXIST);
    QCOMPARE(read_all(path("plain")), QByteArray("text\n"));
    // A missing parent folder gives ENOENT; no folders are created.
    QCOMPARE(platform::write_new_file(native(path("none/f")), "x", how), ENOENT);
}

void test_file_system::rename_and_sync_answerTheirErrors()
{
    platform::new_file how;
    QCOMPARE(platform::write_new_file(native(path("old")), "old", how), 0);
    QCOMPARE(platform::write_new_file(native(path("new")), "new", how), 0);
    QCOMPARE(platform::sync_file(native(path("new"))), 0);
    // rename_file replaces an existing target: "old" now holds "new", and "new" is gone.
    QCOMPARE(platform::rename_file(native(path("new")), native(path("old"))), 0);
    QCOMPARE(read_all(path("old")), QByteArray("new"));
    QVERIFY(!QFile::exists(path("new")));
    QCOMPARE(platform::sync_folder(native(dir_->path())), 0);

    QCOMPARE(platform::rename_file(native(path("new")), native(path("old"))), ENOENT);
    QCOMPARE(platform::sync_file(native(path("new"))), ENOENT);
    // sync_folder on a regular file gives ENOTDIR.
    QCOMPARE(platform::sync_folder(native(path("old"))), ENOTDIR);

    platform::remove_file(native(path("old")));
    QVERIFY(!QFile::exists(path("old")));
    platform::remove_file(native(path("old"))); // nothing there: nothing happens
    QVERIFY(!QFile::exists(path("old")));
    // "sub" was never removed; this check only confirms it is still there.
    QVERIFY(QFile::exists(path("sub")));
}

void test_file_system::append_to_file_addsAtTheEnd()
{
    // The first append creates the file.
    const QString name = path("log");
    QCOMPARE(platform::append_to_file(native(name), "one\n", 4), 0);
    QCOMPARE(mode_of(name), 0644u); // created: 0666 less the umask 022
    // Another writer moved the file's end: the next bytes still go after it.
    QFile other(name);
    QVERIFY(other.open(QIODevice::ReadWrite));
    QVERIFY(other.seek(other.size()));
    other.write("other\n");
    other.close();
    // Every one of the 100000 bytes must land after "other\n".
    QByteArray large(100000, 'y'); // more than one write may take
    QCOMPARE(platform::append_to_file(native(name), large.constData(), large.size()), 0);
    // A zero length succeeds and adds nothing.
    QCOMPARE(platform::append_to_file(native(name), "", 0), 0);
    QCOMPARE(read_all(name), "one\nother\n" + large);

    QCOMPARE(platform::append_to_file(native(path("sub")), "x", 1), EISDIR);
    QCOMPARE(platform::append_to_file(native(path("none/log")), "x", 1), ENOENT);
}

// The error expected for each kind: EISDIR for a folder, ESPIPE for a FIFO, ENODEV for a device
// and ENOENT for a missing name.
void test_file_system::open_regular_file_refusesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error");
    QTest::newRow("folder") << "sub" << EISDIR;
    QTest::newRow("FIFO without a writer") << "fifo" << ESPIPE;
    QTest::newRow("device") << "/dev/null" << ENODEV;
    QTest::newRow("missing") << "none" << ENOENT;
}

// None of them is opened as a file, and a FIFO nobody writes to does not
// hold the caller up.
void test_file_system::open_regular_file_refusesWhatIsNoFile()
{
    QFETCH(QString, name);
    QFETCH(int, error);
    // init gives each row a fresh folder, so the FIFO is made again for every row.
    QVERIFY(::mkfifo(native(path("fifo")).c_str(), 0600) == 0);
    const QString full = name.startsWith('/') ? name : path(name);
    long long size = -1;
    int got = 0;
    // Timed so the case fails if the open waits on the FIFO that has no writer; it must return
    // within two seconds.
    QElapsedTimer timer;
    timer.start();
    std::FILE *file = platform::open_regular_file(native(full), size, got);
    // The stream is closed before the check, so a wrong success does not leave it open.
    if (file)
        std::fclose(file);
    QVERIFY2(!file, "opened");
    QCOMPARE(got, error);
    // size stays -1 on failure.
    QCOMPARE(size, -1LL);
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
}

void test_file_system::open_regular_file_readsAFile()
{
    QFile f(path("firmware"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 70000 bytes, which open_regular_file must report as the size.
    f.write(QByteArray(70000, 'z'));
    f.close();
    long long size = -1;
    int error = 0;
    std::FILE *file = platform::open_regular_file(native(f.fileName()), size, error);
    QVERIFY(file);
    QCOMPARE(size, 70000LL);
    char buffer[8];
    // Reading eight bytes confirms that the returned stream reads from the start of the file.
    QCOMPARE(std::fread(buffer, 1, sizeof buffer, file), sizeof buffer);
    QCOMPARE(buffer[7], 'z');
    std::fclose(file);
}

QTEST_GUILESS_MAIN(test_file_system)
#include "test_file_system.moc"
