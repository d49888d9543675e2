// The update checker against a real HTTP update server on loopback.

#include "app/updater_core.h"
#include "support/fake_update_server.h"
#include "support/small_disk.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

namespace
{

using std::chrono::milliseconds;

// Debug output of the checker, from any thread.
QMutex captured_mutex;
QStringList captured_messages;

// Installed as the message handler in init. Only debug messages are recorded, and that is the
// level the checker's progress lines use. Any other level goes straight to stderr, so warnings
// stay visible and never upset the exact comparisons of the recorded list.
void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg) {
        fprintf(stderr, "%s\n", qPrintable(text));
        return;
    }
    QMutexLocker lock(&captured_mutex);
    captured_messages << text;
}

// Returns a copy taken under the lock, so a test can count or filter it while the checker's thread
// goes on logging.
QStringList messages()
{
    QMutexLocker lock(&captured_mutex);
    return captured_messages;
}

// Counts whole-line matches only, so the text given must equal a logged line exactly, not just be
// part of it.
int count_of(const QString &text)
{
    return messages().count(text);
}

// A minute of 100 ms and a look at the clock every 20 ms.
const UpdaterCore::Timing fast{milliseconds(100), milliseconds(20)};

// Builds a deterministic 200 KiB body: 8 fixed header bytes, then one byte per step from i * 7 +
// (i >> 8) until the size reaches exactly 204800. The length 8 is passed explicitly because the
// header holds a zero byte, which would otherwise end the string. Every call gives the same bytes,
// so a digest computed from one call matches the body offered from another.
QByteArray installer_bytes()
{
    QByteArray data("MZ\0\1\r\n\x1a\n", 8);
    for (int i = 0; data.size() < 200 * 1024; ++i)
        data += char(i * 7 + (i >> 8));
    return data;
}

// Gives the lowercase hex digest as bytes, the form the checker logs after parsing a description
// (see the expected lines in check_newerVersion).
QByteArray md5_of(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Builds a compact JSON description whose three members are all strings, the shape the checker
// accepts.
QByteArray description(const QString &version, const QString &file, const QString &md5)
{
    return QJsonDocument(QJsonObject{{"version", version}, {"filename", file}, {"md5", md5}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

using Versions = QList<int>;
// Lets FakeReply serve as a QTest data column (addColumn and QFETCH need a registered metatype);
// Versions is a QList<int>, which Qt already knows.
Q_DECLARE_METATYPE(FakeReply)

class TestUpdaterCore : public QObject
{
    Q_OBJECT

  private slots:
    // Runs once before all tests.
    void initTestCase();
    // Runs before each test function and each data row, so every row starts with a fresh directory
    // and an empty message list.
    void init();
    void cleanup();

    void parseVersion_text_data();
    void parseVersion_text();
    void compareVersions_installedAgainstOffered_data();
    void compareVersions_installedAgainstOffered();

    void constructor_noIntervalOrNoVersionFile_neverStarts_data();
    void constructor_noIntervalOrNoVersionFile_neverStarts();
    void check_newerVersion_writesInstallerThenMarker();
    void check_offeredVersion_downloadsOnlyWhenNewer_data();
    void check_offeredVersion_downloadsOnlyWhenNewer();
    void check_fileNameNotPlain_neverDownloaded_data();
    void check_fileNameNotPlain_neverDownloaded();
    void check_descriptionNotUsable_noDownload_data();
    void check_descriptionNotUsable_noDownload();
    void check_installerNotVerified_writesNothingAndRetries_data();
    void check_installerNotVerified_writesNothingAndRetries();
    void check_installerAlreadyThere_noDownload();
    void check_markerPending_noRequest();
    void check_writeFails_leavesNoMarker_data();
    void check_writeFails_leavesNoMarker();
    void check_fullDisk_noMarkerWithoutWholeInstaller_data();
    void check_fullDisk_noMarkerWithoutWholeInstaller();
    void stop_whileWaiting_endsPromptlyAndWritesNothing_data();
    void stop_whileWaiting_endsPromptlyAndWritesNothing();
    void schedule_shortMinute_checksKeepTheirTimes();

  private:
    void writeFile(const QString &path, const QByteArray &data);
    QByteArray readFile(const QString &path);
    QStringList updatesEntries() const;

    // Owns the temporary tree; resetting it removes the tree together with everything the checker
    // wrote.
    std::unique_ptr<QTemporaryDir> dir_;
    // Captured when the test object is built, so cleanup can leave the temporary tree before it is
    // deleted.
    QString start_dir_ = QDir::currentPath();
    // The handler that was active before init, put back in cleanup.
    QtMessageHandler previous_handler_ = nullptr;
};

void TestUpdaterCore::initTestCase()
{
    // Makes QStandardPaths return test-only locations, so any standard-path lookups made here do
    // not touch the user's real folders.
    QStandardPaths::setTestModeEnabled(true);
}

void TestUpdaterCore::init()
{
    // The working directory is one level down, so that "../x" stays inside.
    dir_ = std::make_unique<QTemporaryDir>();
    // The checker works with relative paths ("version", "updates/..."), so every test runs with
    // the working directory set inside the temporary tree.
    QVERIFY(dir_->isValid());
    QVERIFY(QDir(dir_->path()).mkdir("work"));
    QVERIFY(QDir::setCurrent(dir_->filePath("work")));
    {
        QMutexLocker lock(&captured_mutex);
        // Cleared before the handler is installed, so the list holds only the current row's lines.
        captured_messages.clear();
    }
    previous_handler_ = qInstallMessageHandler(capture);
}

void TestUpdaterCore::cleanup()
{
    // The handler is put back before the dump below, and the dump shows the checker's lines only
    // when the row failed.
    qInstallMessageHandler(previous_handler_);
    if (QTest::currentTestFailed())
        qInfo().noquote() << "Checker said:\n  " + messages().join("\n  ");
    // The working directory is left before the temporary tree is deleted, so the tree is never
    // removed while it is still the current directory.
    QDir::setCurrent(start_dir_);
    dir_.reset();
}

void TestUpdaterCore::writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), qint64(data.size()));
}

QByteArray TestUpdaterCore::readFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file reads as an empty array, so comparing it with the expected
    // content fails instead of stopping the test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList TestUpdaterCore::updatesEntries() const
{
    // Lists hidden entries too, sorted by name, so a leftover partial or temporary file in
    // "updates" shows up in the exact comparisons.
    return QDir("updates").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

// The rows fix the parsing rules: surrounding whitespace is dropped; an empty or non-numeric part
// becomes 0 (so "2..3" gives {2, 0, 3} and "1.a.3" gives {1, 0, 3}); empty text gives {0}; blanks
// around a part are allowed; and a minus sign is kept.
void TestUpdaterCore::parseVersion_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Versions>("version");
    QTest::newRow("blank before, line end after") << " 1.0.21\n" << Versions{1, 0, 21};
    QTest::newRow("empty part") << "2..3" << Versions{2, 0, 3};
    QTest::newRow("empty text") << "" << Versions{0};
    QTest::newRow("blanks inside") << "1 . 2" << Versions{1, 2};
    QTest::newRow("letters") << "1.a.3" << Versions{1, 0, 3};
    QTest::newRow("trailing full stop") << "1.0." << Versions{1, 0, 0};
    QTest::newRow("windows line end") << "\t2.0\r\n" << Versions{2, 0};
    QTest::newRow("negative") << "-1.5" << Versions{-1, 5};
}

void TestUpdaterCore::parseVersion_text()
{
    QFETCH(QString, text);
    QFETCH(Versions, version);
    QCOMPARE(UpdaterCore::parseVersion(text), version);
}

void TestUpdaterCore::compareVersions_installedAgainstOffered_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<int>("result");
    QTest::newRow("build newer") << "1.0.21"
                                 << "1.0.22" << 1;
    QTest::newRow("minor newer, shorter") << "1.0.21"
                                          << "1.1" << 1;
    QTest::newRow("major newer") << "1.0.21"
                                 << "2.0" << 1;
    QTest::newRow("same") << "1.0.21"
                          << "1.0.21" << 0;
    QTest::newRow("older") << "1.0.21"
                           << "1.0.20" << -1;
    QTest::newRow("offered adds an element") << "1.0.21"
                                             << "1.0.21.5" << 0;
    QTest::newRow("offered shorter") << "1.0.21"
                                     << "1.0" << 0;
    QTest::newRow("numbers, not text") << "1.9"
                                       << "1.10" << 1;
    QTest::newRow("numbers, not text, older") << "1.10"
                                              << "1.9" << -1;
    QTest::newRow("installed adds an element") << "1.2.1"
                                               << "1.2" << 0;
    QTest::newRow("not a description") << "1.0.21"
                                       << "" << -1;
}

void TestUpdaterCore::compareVersions_installedAgainstOffered()
{
    QFETCH(QString, installed);
    QFETCH(QString, offered);
    QFETCH(int, result);
    QCOMPARE(UpdaterCore::compareVersions(UpdaterCore::parseVersion(installed),
                                          UpdaterCore::parseVersion(offered)),
             result);
}

void TestUpdaterCore::constructor_noIntervalOrNoVersionFile_neverStarts_data()
{
    QTest::addColumn<int>("interval");
    // For "folder", a directory named version takes the file's place.
    QTest::addColumn<QString>("version"); // "file", "folder" or "none"
    QTest::addColumn<QStringList>("said");
    // The lines expected up to the point where the constructor gives up: a non-positive interval
    // stops after the first line, and a missing or unreadable version file stops after the second.
    const QStringList up_to_interval{"UpdaterCore constructor"};
    const QStringList up_to_file{"UpdaterCore constructor", "Looking for current version file"};
    QTest::newRow("interval 0") << 0 << "file" << up_to_interval;
    QTest::newRow("interval negative") << -5 << "file" << up_to_interval;
    QTest::newRow("no version file") << 5 << "none" << up_to_file;
    QTest::newRow("version is a folder") << 5 << "folder" << up_to_file;
}

void TestUpdaterCore::constructor_noIntervalOrNoVersionFile_neverStarts()
{
    QFETCH(int, interval);
    QFETCH(QString, version);
    QFETCH(QStringList, said);
    FakeUpdateServer server;
    QVERIFY(server.listen());
    // Version 9.0 is newer than anything installed here, so any check that did run would reach the
    // server.
    server.offer("9.0", "setup.exe", installer_bytes());
    if (version == "file")
        writeFile("version", "1.0.21");
    else if (version == "folder")
        QVERIFY(QDir().mkdir("version"));

    UpdaterCore core(server.base_url(), interval);
    // Never started, so no request can ever be made.
    QVERIFY(!core.isRunning());
    QVERIFY(!core.isFinished());
    QCOMPARE(messages(), said);
    // Even on a core that never started, stop and wait must return promptly.
    core.stop();
    QVERIFY(core.wait(1000));
    // No request at all reached the server.
    QCOMPARE(server.total(), 0);
}

void TestUpdaterCore::check_newerVersion_writesInstallerThenMarker()
{
    FakeUpdateServer server;
    QVERIFY(server.listen());
    const QByteArray installer = installer_bytes();
    // The digest is sent in uppercase while the expected log shows it in lowercase, and the extra
    // "note" member holds percent sequences. The expected line equal to the body shows the raw
    // text is logged as data and never used as a format string.
    const QByteArray body = QJsonDocument(QJsonObject{{"version", "1.0.22"},
                                                      {"filename", "setup.exe"},
                                                      {"md5", QString(md5_of(installer).toUpper())},
                                                      {"note", "%s%n%%"}})
                                .toJson(QJsonDocument::Compact);
    server.set_reply("version.json", FakeReply::json(body));
    FakeReply file;
    file.body = installer;
    server.set_reply("setup.exe", file);
    // The version text has surrounding whitespace, which parseVersion drops.
    writeFile("version", " 1.0.21\n");

    // An interval of 1000 minutes means only the first check happens during the test. The core is
    // held in a unique_ptr so it can be destroyed before the exact message comparisons below.
    auto core = std::make_unique<UpdaterCore>(server.base_url(), 1000);
    QTRY_VERIFY(QFileInfo("updates/runtoupdate").isFile());
    QTRY_COMPARE(count_of("Flushing downloaded data to disk"), 1);
    core.reset();

    QCOMPARE(readFile("updates/setup.exe"), installer);
    QCOMPARE(readFile("updates/runtoupdate"), QByteArray("setup.exe"));
    // Exactly these two entries, so no partial or temporary file is left beside them.
    QCOMPARE(updatesEntries(), (QStringList{"runtoupdate", "setup.exe"}));
    // The launcher starts it by its path: executable, by its owner only.
    const QFileInfo info("updates/setup.exe");
    QVERIFY(info.isExecutable());
    // Masking with every group and other bit must leave nothing set: the installer is usable by
    // its owner only.
    QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                   QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());

    const QVector<FakeUpdateServer::Hit> hits = server.hits();
    // Exactly two requests, description first and installer second.
    QCOMPARE(hits.size(), 2);
    QCOMPARE(hits.at(0).name, QByteArray("version.json"));
    QCOMPARE(hits.at(1).name, QByteArray("setup.exe"));

    QStringList said = messages();
    // The constructor and thread-start lines are removed wherever they fall in the list, since
    // their order against the checker's own lines is not fixed.
    for (const char *line : {"UpdaterCore constructor", "Looking for current version file",
                             "File found.", "File parsed", "Thread is started"})
        QVERIFY2(said.removeOne(line), qPrintable(line));
    QVERIFY(!said.isEmpty());
    const QString stamp = said.takeFirst();
    const QRegularExpression stamp_form("^Current timestamp: (.+), next timestamp: (.+)$");
    const QRegularExpressionMatch m = stamp_form.match(stamp);
    QVERIFY2(m.hasMatch(), qPrintable(stamp));
    const QDateTime now = QDateTime::fromString(m.captured(1), Qt::TextDate);
    const QDateTime next = QDateTime::fromString(m.captured(2), Qt::TextDate);
    QVERIFY(now.isValid() && next.isValid());
    // TextDate has whole-second resolution, so the gap must be the interval in seconds (1000 * 60
    // = 60000) within one second.
    QVERIFY(qAbs(now.secsTo(next) - 1000 * 60) <= 1);

    const QString url = server.base_url();
    const QStringList expected{
        "Updates checking fired",
        "Downloading version file",
        "Downloading from URL: " + url + "/version.json",
        "Bytes downloaded: " + QString::number(body.size()),
        QString::fromUtf8(body), // as it came, never a format
        "Parsed file name: setup.exe, MD5: " + QString(md5_of(installer)),
        "Comparing parsed version",
        "Newer version found",
        "Downloading update file",
        "Downloading from URL: " + url + "/setup.exe",
        "Bytes downloaded: " + QString::number(installer.size()),
        "Calculating MD5 for downloaded data",
        "MD5 is correct",
        "Creating 'updates' directory",
        "Flushing downloaded data to disk",
    };
    // After the lines removed above, the rest must match this list in order and in full.
    QCOMPARE(said, expected);
}

void TestUpdaterCore::check_offeredVersion_downloadsOnlyWhenNewer_data()
{
    QTest::addColumn<QByteArray>("installed");
    QTest::addColumn<QByteArray>("offered");
    QTest::addColumn<bool>("download");
    QTest::newRow("1.0.22") << QByteArray("1.0.21") << QByteArray("1.0.22") << true;
    QTest::newRow("1.1") << QByteArray("1.0.21") << QByteArray("1.1") << true;
    QTest::newRow("same") << QByteArray("1.0.21") << QByteArray("1.0.21") << false;
    // Offering "1.0" against "1.0.21" compares only two equal elements, gives 0, and so downloads
    // nothing.
    QTest::newRow("1.0") << QByteArray("1.0.21") << QByteArray("1.0") << false;
    // The installed file ends with a Windows line end, and 10 beats 9 as a number.
    QTest::newRow("1.9 to 1.10") << QByteArray("1.9\r\n") << QByteArray("1.10") << true;
}

void TestUpdaterCore::check_offeredVersion_downloadsOnlyWhenNewer()
{
    QFETCH(QByteArray, installed);
    QFETCH(QByteArray, offered);
    QFETCH(bool, download);
    FakeUpdateServer server;
    QVERIFY(server.listen());
    server.offer(offered, "setup.exe", installer_bytes());
    writeFile("version", installed);

    UpdaterCore core(server.base_url(), 1000);
    const QString outcome = download ? "Newer version found" : "Newer version was not found";
    QTRY_COMPARE(count_of(outcome), 1);
    if (download)
        QTRY_VERIFY(QFileInfo("updates/runtoupdate").isFile());
    core.stop();
    QVERIFY(core.wait(5000));
    QCOMPARE(server.count("setup.exe"), download ? 1 : 0);
    // The updates folder is created only when an installer is downloaded.
    QCOMPARE(QFileInfo::exists("updates"), download);
}

// Each name is rejected: it has a path separator, a drive prefix or a control character, is a dot
// name or empty, or is the marker's own name in any case.
void TestUpdaterCore::check_fileNameNotPlain_neverDownloaded_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent folder") << "../setup.exe";
    QTest::newRow("drive") << "C:setup.exe";
    QTest::newRow("drive and folder") << "C:\\setup.exe";
    QTest::newRow("sub folder") << "a/b";
    QTest::newRow("backslash") << "a\\b";
    QTest::newRow("absolute") << "/tmp/setup.exe";
    QTest::newRow("double full stop") << "..";
    QTest::newRow("full stop") << ".";
    QTest::newRow("empty") << "";
    QTest::newRow("the marker") << "runtoupdate";
    QTest::newRow("the marker, other case") << "RunToUpdate";
    // A launcher reading the marker as text loses the carriage return.
    QTest::newRow("carriage return") << "setup\r.exe";
    QTest::newRow("line end") << "setup.exe\n";
    QTest::newRow("tab") << "set\tup.exe";
}

void TestUpdaterCore::check_fileNameNotPlain_neverDownloaded()
{
    QFETCH(QString, name);
    FakeUpdateServer server;
    QVERIFY(server.listen());
    const QByteArray installer = installer_bytes();
    // Version 2.0 is newer, so only the file name keeps the installer from being fetched.
    server.offer("2.0", name.toUtf8(), installer);
    writeFile("version", "1.0.21");

    UpdaterCore core(server.base_url(), 1000);
    QTRY_COMPARE(count_of("Newer version was not found"), 1);
    core.stop();
    QVERIFY(core.wait(5000));
    // Only the description was requested; the rejected name never became a request.
    QCOMPARE(server.total(), 1);
    QCOMPARE(server.hits().at(0).name, QByteArray("version.json"));
    QVERIFY(!QFileInfo::exists("updates"));
    // "../setup.exe" falls inside the temporary tree because init works one level down, so an
    // escaping write would be seen here.
    QVERIFY(!QFileInfo::exists("../setup.exe"));
}

void TestUpdaterCore::check_descriptionNotUsable_noDownload_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("outcome");
    // A valid description that the 404 row serves under an error status.
    const QByteArray good = description("2.0", "setup.exe", QString(md5_of(installer_bytes())));

    QTest::newRow("error page") << FakeReply::text(
                                       "<html><body>500 Internal Server Error</body></html>", 500)
                                << "Newer version was not found";
    QTest::newRow("not found, description as body")
        << FakeReply::json(good, 404) << "Newer version found";
    QTest::newRow("not JSON") << FakeReply::text("version=2.0") << "Newer version was not found";
    QTest::newRow("JSON array") << FakeReply::json("[\"2.0\", \"setup.exe\"]")
                                << "Newer version was not found";
    // A numeric version member makes the whole description unusable, even though the other members
    // are fine.
    QTest::newRow("members not strings")
        << FakeReply::json("{\"version\": 2, \"filename\": \"setup.exe\", \"md5\": \"" +
                           md5_of(installer_bytes()) + "\"}")
        << "Newer version was not found";
    // An empty body and a closed connection count as a failed download, not as a description that
    // was read and turned down.
    QTest::newRow("empty body") << FakeReply::json("") << "Failed to download";
    FakeReply closed;
    closed.close = true;
    QTest::newRow("connection closed") << closed << "Failed to download";
    QJsonObject padded{{"version", "2.0"},
                       {"filename", "setup.exe"},
                       {"md5", QString(md5_of(installer_bytes()))},
                       {"padding", QString(UpdaterCore::max_description_size, QChar('x'))}};
    QTest::newRow("over the size bound")
        << FakeReply::json(QJsonDocument(padded).toJson()) << "Failed to download";
}

void TestUpdaterCore::check_descriptionNotUsable_noDownload()
{
    QFETCH(FakeReply, reply);
    QFETCH(QString, outcome);
    FakeUpdateServer server;
    QVERIFY(server.listen());
    // The installer is offered as usual, and only the description reply is replaced by the row's
    // reply.
    server.offer("2.0", "setup.exe", installer_bytes());
    server.set_reply("version.json", reply);
    writeFile("version", "1.0.21");

    UpdaterCore core(server.base_url(), 1000);
    QTRY_COMPARE(count_of(outcome), 1);
    // Only the body counts, not the status: a description served with 404 is
    // still a description.
    const bool download = outcome == "Newer version found";
    if (download)
        QTRY_VERIFY(QFileInfo("updates/runtoupdate").isFile());
    core.stop();
    QVERIFY(core.wait(5000));
    // The installer is requested only when the description was accepted.
    QCOMPARE(server.count("setup.exe"), download ? 1 : 0);
    QCOMPARE(QFileInfo::exists("updates"), download);
}

void TestUpdaterCore::check_installerNotVerified_writesNothingAndRetries_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QByteArray>("md5");
    const QByteArray installer = installer_bytes();
    FakeReply other;
    other.body = installer;
    // Changing one byte keeps the length but breaks the digest.
    other.body[100] = 'X';
    QTest::newRow("wrong digest") << other << md5_of(installer);
    QTest::newRow("error page") << FakeReply::text("<html><body>404 Not Found</body></html>", 404)
                                << md5_of(installer);
    // Even with its digest matching the description, an empty body is not taken.
    QTest::newRow("empty body with its digest") << FakeReply::empty(200) << md5_of("");
}

void TestUpdaterCore::check_installerNotVerified_writesNothingAndRetries()
{
    QFETCH(FakeReply, reply);
    QFETCH(QByteArray, md5);
    FakeUpdateServer server;
    QVERIFY(server.listen());
    const QByteArray installer = installer_bytes();
    server.set_reply("version.json", FakeReply::json(description("2.0", "setup.exe", md5)));
    server.set_reply("setup.exe", reply);
    writeFile("version", "1.0.21");

    // Checks every 100 ms: each one downloads again, and nothing is written.
    UpdaterCore core(server.base_url(), 1, fast);
    QTRY_VERIFY(count_of("MD5 is not correct") >= 2);
    QVERIFY(!QFileInfo::exists("updates"));
    // Each failed check downloads the installer again; nothing about the bad file is remembered.
    QVERIFY(server.count("setup.exe") >= 2);

    // Once the server serves the right file, the next check takes it.
    server.offer("2.0", "setup.exe", installer);
    QTRY_VERIFY(QFileInfo("updates/runtoupdate").isFile());
    QTRY_COMPARE(readFile("updates/setup.exe"), installer);
}

void TestUpdaterCore::check_installerAlreadyThere_noDownload()
{
    FakeUpdateServer server;
    QVERIFY(server.listen());
    server.offer("2.0", "setup.exe", installer_bytes());
    writeFile("version", "1.0.21");
    QVERIFY(QDir().mkdir("updates"));
    // A file already at the installer's path counts as an update already present.
    writeFile("updates/setup.exe", "older download");

    UpdaterCore core(server.base_url(), 1000);
    // The checker reports that no newer version was found rather than downloading again.
    QTRY_COMPARE(count_of("Newer version was not found"), 1);
    core.stop();
    QVERIFY(core.wait(5000));
    QCOMPARE(server.count("setup.exe"), 0);
    // The existing file is left as it was, and no marker is written for it.
    QCOMPARE(readFile("updates/setup.exe"), QByteArray("older download"));
    QVERIFY(!QFileInfo::exists("updates/runtoupdate"));
}

void TestUpdaterCore::check_markerPending_noRequest()
{
    FakeUpdateServer server;
    QVERIFY(server.listen());
    server.offer("2.0", "setup.exe", installer_bytes());
    writeFile("version", "1.0.21");
    QVERIFY(QDir().mkdir("updates"));
    // A marker left from before means an update is still waiting to run.
    writeFile("updates/runtoupdate", "old.exe");

    UpdaterCore core(server.base_url(), 1, fast);
    // Checks keep firing, but none of them goes on to fetch the description.
    QTRY_VERIFY(count_of("Updates checking fired") >= 3);
    core.stop();
    QVERIFY(core.wait(5000));
    QCOMPARE(server.total(), 0);
    QVERIFY(!messages().contains("Downloading version file"));
    QCOMPARE(readFile("updates/runtoupdate"), QByteArray("old.exe"));
}

void TestUpdaterCore::check_writeFails_leavesNoMarker_data()
{
    // The path where a directory is made in advance to block a write.
    QTest::addColumn<QString>("obstacle");
    // The only entries expected in "updates" afterwards.
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<bool>("no_length"); // the installer sent without Content-Length
    // A folder where the installer goes: the installer cannot be written.
    QTest::newRow("installer path is a folder")
        << "updates/setup.exe" << QStringList{"setup.exe"} << false;
    // A folder where the marker goes: the installer is taken back.
    QTest::newRow("marker path is a folder")
        << "updates/runtoupdate" << QStringList{"runtoupdate"} << false;
    QTest::newRow("marker path is a folder, no length")
        << "updates/runtoupdate" << QStringList{"runtoupdate"} << true;
}

void TestUpdaterCore::check_writeFails_leavesNoMarker()
{
    QFETCH(QString, obstacle);
    QFETCH(QStringList, left);
    QFETCH(bool, no_length);
    FakeUpdateServer server;
    QVERIFY(server.listen());
    const QByteArray installer = installer_bytes();
    server.offer("2.0", "setup.exe", installer);
    if (no_length) {
        FakeReply file;
        file.body = installer;
        file.no_length = true;
        server.set_reply("setup.exe", file);
    }
    writeFile("version", "1.0.21");
    // mkpath also creates "updates", so only the blocking directory stands in the way.
    QVERIFY(QDir().mkpath(obstacle));

    // Checks every 100 ms: the same installer is downloaded only once while
    // it cannot be taken, and that is said once.
    UpdaterCore core(server.base_url(), 1, fast);
    // The blocked write is reported exactly once.
    QTRY_VERIFY(messages().filter(QRegularExpression("^Could not write ")).size() == 1);
    const int fired = count_of("Updates checking fired");
    // At least three more checks must pass after that failure.
    QTRY_VERIFY(count_of("Updates checking fired") >= fired + 3);
    // The skip message names the installer by its length, or says the length was not given when
    // the reply carries none.
    const QString again = QString("Not downloading setup.exe again: the same installer (%1) could "
                                  "not be taken before")
                              .arg(no_length ? QString("length not given")
                                             : QString("%1 bytes").arg(installer.size()));
    QTRY_COMPARE(count_of(again), 1);
    // A single digest calculation shows the installer was downloaded and verified only once,
    // whatever the number of checks.
    QCOMPARE(count_of("Calculating MD5 for downloaded data"), 1);
    QCOMPARE(messages().filter(QRegularExpression("^Could not write ")).size(), 1);
    // Nothing is left behind except the blocking directory: in the marker case the installer
    // written first has been removed again.
    QCOMPARE(updatesEntries(), left);
    QVERIFY(QFileInfo(obstacle).isDir());

    // Another length under the same description is another file: fetched.
    FakeReply other;
    // Four extra bytes change the length while the description stays the same.
    other.body = installer + "more";
    other.no_length = no_length;
    server.set_reply("setup.exe", other);
    if (!no_length)
        QTRY_COMPARE(count_of("MD5 is not correct"), 1);
    core.stop();
    QVERIFY(core.wait(5000));
    QCOMPARE(count_of(again), 1);
}

void TestUpdaterCore::check_fullDisk_noMarkerWithoutWholeInstaller_data()
{
    // Free pages left on the small disk when the checker starts.
    QTest::addColumn<int>("free_pages");
    // The path the failed write names, exactly as it is logged.
    QTest::addColumn<QString>("unwritten");
    QTest::newRow("no room for the installer") << 0 << "./updates/setup.exe";
    // Room for the installer, none for the marker: an empty marker counted
    // as a pending update, and the launcher refused it, for good.
    QTest::newRow("no room for the marker")
        << int(installer_bytes().size() / SmallDisk::page) << "./updates/runtoupdate";
}

void TestUpdaterCore::check_fullDisk_noMarkerWithoutWholeInstaller()
{
    QFETCH(int, free_pages);
    QFETCH(QString, unwritten);
    SmallDisk disk;
    // The row is skipped where the small test disk is not present.
    if (!disk.available())
        QSKIP("needs the small disk of tests/mntns-run");
    // Each row works in its own folder on the small disk, with spaces in the tag turned into
    // underscores; cleanup later returns to start_dir_.
    const QString work = disk.root() + "/" + QString(QTest::currentDataTag()).replace(' ', '_');
    QVERIFY(QDir().mkpath(work + "/updates"));
    QVERIFY(QDir::setCurrent(work));
    writeFile("version", "1.0.21");
    FakeUpdateServer server;
    QVERIFY(server.listen());
    server.offer("2.0", "setup.exe", installer_bytes());

    // The disk is filled before the core exists, so the first check already meets the shortage.
    QVERIFY(disk.fill_leaving(free_pages));
    UpdaterCore core(server.base_url(), 1, fast);
    QTRY_COMPARE(count_of("Could not write " + unwritten), 1);
    const int fired = count_of("Updates checking fired");
    QTRY_VERIFY(count_of("Updates checking fired") >= fired + 3);
    core.stop();
    QVERIFY(core.wait(5000));
    // The space is freed before the folder is listed, so the listing does not depend on the full
    // disk.
    disk.release();
    // Neither a partial installer nor an empty marker is left after the failure.
    QCOMPARE(updatesEntries(), QStringList());
    // Later checks do not download again after the failed write.
    QCOMPARE(count_of("Calculating MD5 for downloaded data"), 1);
}

void TestUpdaterCore::stop_whileWaiting_endsPromptlyAndWritesNothing_data()
{
    // An empty name means nothing is held, and the stop comes between checks.
    QTest::addColumn<QByteArray>("held"); // the name whose reply the server holds back
    QTest::newRow("description held") << QByteArray("version.json");
    QTest::newRow("installer held") << QByteArray("setup.exe");
    QTest::newRow("between checks") << QByteArray();
}

void TestUpdaterCore::stop_whileWaiting_endsPromptlyAndWritesNothing()
{
    QFETCH(QByteArray, held);
    FakeUpdateServer server;
    QVERIFY(server.listen());
    const QByteArray installer = installer_bytes();
    server.offer("2.0", "setup.exe", installer);
    if (!held.isEmpty()) {
        FakeReply hold;
        if (held == "setup.exe")
            hold.body = installer;
        else
            hold = FakeReply::json(description("2.0", "setup.exe", QString(md5_of(installer))));
        // The reply to this name is held back, so the checker is still waiting for it when stop is
        // called.
        hold.hold = true;
        server.set_reply(held, hold);
    }
    writeFile("version", "1.0.21");

    // The real one-second look at the clock: the stop must not wait for it.
    UpdaterCore core(server.base_url(), 1000);
    if (held.isEmpty())
        QTRY_VERIFY(QFileInfo("updates/runtoupdate").isFile());
    else
        QTRY_COMPARE(server.http().held_count(), 1);

    QElapsedTimer clock;
    clock.start();
    core.stop();
    QVERIFY(core.wait(5000));
    // Under 500 ms is well below the one-second look at the clock and below any held reply.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    if (!held.isEmpty()) {
        QVERIFY(!QFileInfo::exists("updates"));
        // A stop that cuts a download short is not logged as a failed download.
        QVERIFY(!messages().contains("Failed to download"));
    }
}

void TestUpdaterCore::schedule_shortMinute_checksKeepTheirTimes()
{
    // Interval 4 minutes of 100 ms: checks due at 0, 400, 800, 1200, ... ms.
    // The second description takes a second to come, so the checks due at
    // 800 and 1200 are overdue when it ends and follow one look (20 ms) after
    // another; then the schedule runs on its own times again.
    FakeUpdateServer server;
    QVERIFY(server.listen());
    // Version 1.0 is older than the installed 1.0.21, so no check ever asks for the installer, and
    // each request in hits is a description request.
    server.set_reply("version.json", FakeReply::json(description("1.0", "setup.exe", "")));
    FakeReply slow = FakeReply::json(description("1.0", "setup.exe", ""));
    slow.delay_ms = 1000;
    // Only the second description request is delayed, by 1000 ms.
    server.set_reply_for("version.json", 2, slow);
    writeFile("version", "1.0.21");

    const QDateTime before = QDateTime::currentDateTime();
    UpdaterCore core(server.base_url(), 4, fast);
    const QDateTime after = QDateTime::currentDateTime();
    // Six requests reach past the overdue pair and into the regular schedule; the wait is up to 10
    // s.
    QTRY_VERIFY_WITH_TIMEOUT(server.count("version.json") >= 6, 10000);
    core.stop();
    QVERIFY(core.wait(5000));

    const QVector<FakeUpdateServer::Hit> hits = server.hits();
    QVector<qint64> at; // arrival after construction began, in ms
    for (const FakeUpdateServer::Hit &hit : hits)
        at << before.msecsTo(hit.arrived);
    // The allowance for lateness is the time the constructor took plus 300 ms.
    const qint64 slack = before.msecsTo(after) + 300;
    // Joins the arrival times into one string, shown when any check below fails.
    const QString times = [&] {
        QStringList t;
        for (qint64 ms : at)
            t << QString::number(ms);
        return t.join(' ');
    }();
    for (int k = 0; k < at.size(); ++k)
        QVERIFY2(at[k] >= k * 400 - 2, qPrintable(times)); // never early
    QVERIFY2(at[0] <= slack, qPrintable(times));
    QVERIFY2(at[1] <= 400 + slack, qPrintable(times));
    // The third check starts only after the delayed second reply ends, so the checker makes one
    // request at a time.
    QVERIFY2(at[2] >= at[1] + 1000, qPrintable(times));
    // For example, if the second check arrives at 400 ms and its reply ends near 1400 ms, the
    // checks due at 800 and 1200 both run near 1400 ms, about 20 ms apart.
    QVERIFY2(at[3] - at[2] < 300, qPrintable(times)); // caught up, not 400 later
    QVERIFY2(at[4] <= 1600 + slack, qPrintable(times));
    QVERIFY2(at[5] <= 2000 + slack, qPrintable(times));
}

// Runs the tests under a QCoreApplication without a GUI; the moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUpdaterCore)
#include "test_updater_core.moc"
