// Loading, saving and the stored-password form of the settings object.

#include "device/app_settings.h"
#include "support/small_disk.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

// The reference pass phrase, and the value the Windows provider (and
// `openssl enc -aes-128-cbc -K <sha256[0:16]> -iv 0`) gives for "secret".
const char reference_phrase[] = "ABCDEFGHIJKLMNOPQ";
// Serves both as the expected output of crypt and as the password= value in hand-written files,
// which must load as "secret" under reference_phrase.
const char reference_secret[] = "SvThpT6Y2eulKnDygGtrQs==";

// Truncates, so a file left by an earlier row is replaced whole; a failed open fails the calling
// test through QVERIFY.
void write_file(const QString &path, const QByteArray &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A missing file reads as empty, so a log that was never written simply contains no message.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The system's text for an errno, which the rows expect inside the save's "not saved" log line.
QByteArray system_text(int error)
{
    return QByteArray(::strerror(error));
}

// The UTF-8 byte-order mark; the checks below expect QSettings to report FormatError for any file
// that starts with it.
const QByteArray byte_order_mark = "\xef\xbb\xbf";

// Every field, as the program reads it.
QMap<QString, QVariant> fields_of(const struct app_settings &s)
{
    return {{"loglimit", s.loglimit},
            {"password", s.password},
            {"fullscreen", s.fullscreen},
            {"x", s.x},
            {"y", s.y},
            {"w", s.w},
            {"h", s.h},
            {"multi", s.multi},
            {"detectTimeout", s.detectTimeout},
            {"RebootRediscoveryAfter", s.RebootRediscoveryAfter},
            {"curl", s.curl},
            {"UseMonitoring", s.UseMonitoring},
            {"SADP", s.SADP},
            {"SSDP", s.SSDP},
            {"AgentMirvo", s.AgentMirvo},
            {"AgentMirvoDiscoveryAddress", s.AgentMirvoDiscoveryAddress},
            {"Interval", s.Interval},
            {"addrfrom", s.addrfrom},
            {"addrto", s.addrto},
            {"timeout", s.timeout},
            {"url", s.url},
            {"search_interval", s.search_interval}};
}

// The named fields as "name=value" lines, so that a difference shows which.
QStringList listed(const QMap<QString, QVariant> &fields, const QStringList &names)
{
    // A name the map lacks shows as "(none)", so a missing field looks different from an empty
    // one.
    QStringList lines;
    for (const QString &name : names)
        lines << name + '=' + fields.value(name, QStringLiteral("(none)")).toString();
    return lines;
}

// While it lives, the calling thread works without CAP_DAC_OVERRIDE, as a
// user does: the tests run as root (or as root of a user namespace), whom
// no file mode stops. Only the thread's effective set changes, so the old
// set comes back at the end; without the capability nothing changes.
class WithoutOverride final
{
  public:
    WithoutOverride()
    {
        // Reads the thread's current sets into saved_; if this fails, ok_ stays false and nothing
        // is changed.
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
        // Clears only the effective bit; the permitted set still holds it, so the destructor can
        // raise it again.
        less[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
        ok_ = ::syscall(SYS_capset, &header_, less) == 0;
    }
    ~WithoutOverride()
    {
        if (ok_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutOverride(const WithoutOverride &) = delete;
    WithoutOverride &operator=(const WithoutOverride &) = delete;
    bool ok() const { return ok_; }

  private:
    // Version 3 uses two data words; pid 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = false;
};

} // namespace

class TestAppSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    // Raised in init(), so each test function and each data row gets a file name of its own.
    int round_ = 0;
    // A new file name per test: QSettings caches what it read per file name.
    QString ini() const { return dir_.filePath(QStringLiteral("vantrell%1.ini").arg(round_)); }
    QString key() const { return dir_.filePath("vantrell.key"); }
    QString log() const { return dir_.filePath("vantrell.log"); }

    // Every key of an INI file as QSettings reads it. Read from a copy under
    // a new name (off the small disk), so that no cache of QSettings answers
    // instead of the file.
    // `status` gets the complaint of QSettings' read.
    QMap<QString, QVariant> values_of(const QString &path, QSettings::Status *status = nullptr)
    {
        // Counts across all calls, so no copy name is used twice in one run.
        static int copies = 0;
        const QString copy = dir_.filePath(QStringLiteral("read-%1.ini").arg(++copies));
        QMap<QString, QVariant> values;
        // A missing or unreadable source gives an empty map.
        if (!QFile::copy(path, copy))
            return values;
        {
            const QSettings s(copy, QSettings::IniFormat);
            for (const QString &key : s.allKeys())
                values.insert(key, s.value(key));
            if (status)
                *status = s.status();
        }
        QFile::remove(copy);
        return values;
    }

  private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // Relative names now resolve in the temporary folder, which is where log() expects the
        // program's log.
        QVERIFY(QDir::setCurrent(dir_.path()));
        qunsetenv("VANTRELL_KEY_FILE");
    }

    // Each round starts with no log, no environment override and a key file holding
    // reference_phrase, so a stored reference_secret loads as "secret".
    void init()
    {
        ++round_;
        qunsetenv("VANTRELL_KEY_FILE");
        QFile::remove(log());
        QFile::remove(key());
        write_file(key(), QByteArray(reference_phrase) + "\n");
    }

    // Without a file every field takes its default, and loading alone creates no file.
    void load_missing_file_gives_defaults()
    {
        struct app_settings s(ini());
        QCOMPARE(s.loglimit, 100);
        QCOMPARE(s.password, QString());
        QCOMPARE(s.fullscreen, 0);
        QCOMPARE(s.x, -1);
        QCOMPARE(s.y, -1);
        QCOMPARE(s.w, -1);
        QCOMPARE(s.h, -1);
        QCOMPARE(s.multi, 1);
        QCOMPARE(s.detectTimeout, 1000);
        QCOMPARE(s.RebootRediscoveryAfter, 20);
        QCOMPARE(s.curl, 0);
        QCOMPARE(s.UseMonitoring, 0);
        QCOMPARE(s.SADP, 0);
        QCOMPARE(s.SSDP, 0);
        QCOMPARE(s.AgentMirvo, 1);
        QCOMPARE(s.AgentMirvoDiscoveryAddress, QString("255.255.255.255"));
        QCOMPARE(s.Interval, 30);
        QCOMPARE(s.addrfrom, QString());
        QCOMPARE(s.addrto, QString());
        QCOMPARE(s.timeout, 4000);
        QVERIFY(s.url.startsWith("http://"));
        QVERIFY(s.url.endsWith("/tools/"));
        QCOMPARE(s.search_interval, 5);
        QVERIFY(!QFile::exists(ini()));
    }

    void load_rules_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        // Integer fields that do not parse keep their default (multi=abc stays 1, fullscreen=true
        // stays 0). Flags take any non-zero value as 1 (curl=2, SSDP=-3). A timeout of 0 is
        // replaced by 4000, while -5 is kept.
        QTest::newRow("multi 0 turns it off")
            << QByteArray("[main]\nmulti=0\n") << "multi" << QVariant(0);
        QTest::newRow("multi abc keeps default")
            << QByteArray("[main]\nmulti=abc\n") << "multi" << QVariant(1);
        QTest::newRow("fullscreen true is no integer")
            << QByteArray("[main]\nfullscreen=true\n") << "fullscreen" << QVariant(0);
        QTest::newRow("curl 2 is a flag")
            << QByteArray("[main]\ncurl=2\n") << "curl" << QVariant(1);
        QTest::newRow("negative flag is on")
            << QByteArray("[discovery]\nSSDP=-3\n") << "SSDP" << QVariant(1);
        QTest::newRow("AgentMirvo 0")
            << QByteArray("[discovery]\nAgentMirvo=0\n") << "AgentMirvo" << QVariant(0);
        QTest::newRow("timeout 0 becomes 4000")
            << QByteArray("[search]\ntimeout=0\n") << "timeout" << QVariant(4000);
        QTest::newRow("timeout -5 stays")
            << QByteArray("[search]\ntimeout=-5\n") << "timeout" << QVariant(-5);
        QTest::newRow("loglimit abc keeps default")
            << QByteArray("[main]\nloglimit=abc\n") << "loglimit" << QVariant(100);
        QTest::newRow("loglimit 7")
            << QByteArray("[main]\nloglimit=7\n") << "loglimit" << QVariant(7);
        QTest::newRow("interval negative")
            << QByteArray("[discovery]\nInterval=-1\n") << "Interval" << QVariant(-1);
        QTest::newRow("geometry") << QByteArray("[main]\nx=12\n") << "x" << QVariant(12);
        // The key interval under [search] fills the field search_interval, not Interval.
        QTest::newRow("search interval")
            << QByteArray("[search]\ninterval=0\n") << "search_interval" << QVariant(0);
        QTest::newRow("agent address text")
            << QByteArray("[discovery]\nAgentMirvoDiscoveryAddress=127.0.0.9\n")
            << "AgentMirvoDiscoveryAddress" << QVariant(QString("127.0.0.9"));
        QTest::newRow("range text") << QByteArray("[search]\naddrfrom=10.0.0.1\naddrto=10.0.0.9\n")
                                    << "addrto" << QVariant(QString("10.0.0.9"));
        QTest::newRow("updater url") << QByteArray("[updater]\nurl=https://example.invalid/u/\n")
                                     << "url" << QVariant(QString("https://example.invalid/u/"));
    }

    void load_rules()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        // Each row loads a file that holds only its own text; fields_of maps the checked name to
        // the member.
        write_file(ini(), text);
        struct app_settings s(ini());
        const QMap<QString, QVariant> fields = fields_of(s);
        QVERIFY(fields.contains(field));
        QCOMPARE(fields.value(field), expected);
    }

    // A first save writes only the six window and password keys under [main], and no default of
    // any other field.
    void save_first_run_writes_only_its_keys()
    {
        struct app_settings s(ini());
        s.save();
        QSettings f(ini(), QSettings::IniFormat);
        QCOMPARE(f.childGroups(), QStringList{"main"});
        QStringList keys = f.allKeys();
        keys.sort();
        QCOMPARE(keys, (QStringList{"main/fullscreen", "main/h", "main/password", "main/w",
                                    "main/x", "main/y"}));
    }

    void save_keeps_other_keys()
    {
        // Keys the save does not own stay as written, even "Interval=abc", which the load could
        // not take.
        write_file(ini(), "[main]\ncurl=1\nx=5\n[discovery]\nInterval=abc\n");
        struct app_settings s(ini());
        QCOMPARE(s.x, 5);
        s.x = 40;
        s.y = 50;
        s.w = 1000;
        s.h = 600;
        s.fullscreen = 1;
        s.save();
        QSettings f(ini(), QSettings::IniFormat);
        QCOMPARE(f.value("main/curl").toString(), QString("1"));
        QCOMPARE(f.value("discovery/Interval").toString(), QString("abc"));
        QCOMPARE(f.value("main/x").toInt(), 40);
        QCOMPARE(f.value("main/h").toInt(), 600);
        QCOMPARE(f.value("main/fullscreen").toInt(), 1);
    }

    // Files the load reads although QSettings finds fault with their form,
    // or that name keys in another spelling than the save writes: the save
    // must not keep the previous file for that, and the next start must read
    // what the first did. "read" are fields the first start must read from
    // the file; "dropped" are the keys QSettings lists under names no lookup
    // reaches; the save leaves them out, and every other key keeps its value.
    void save_keeps_every_key_the_load_read_data()
    {
        // text is the file; dropped lists the QSettings key names the save may leave out; read
        // lists the fields the load must take from the file.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QVariantMap>("read");
        const QVariantMap usual{{"x", 5}, {"curl", 1}, {"Interval", 7}};
        const QByteArray keys = "curl=1\nx=5\n[discovery]\nInterval=7\n";
        const QByteArray crlf_keys = "curl=1\r\nx=5\r\n[discovery]\r\nInterval=7\r\n";
        // The literal is split after the hex escapes because b and e are hex digits and would
        // otherwise be swallowed into the last escape.
        const QByteArray address = "AgentMirvoDiscoveryAddress=\xc3\x9c"
                                   "ber-Kamera";
        QTest::newRow("plain") << "[main]\n" + keys << QStringList() << usual;
        QTest::newRow("byte-order mark")
            << byte_order_mark + "[main]\n" + keys << QStringList() << usual;
        QTest::newRow("byte-order mark, non-ASCII value")
            << byte_order_mark + "[main]\n" + keys + address + "\n"
            << QStringList() << usual;
        QTest::newRow("byte-order mark, non-ASCII value, CRLF")
            << byte_order_mark + "[main]\r\n" + crlf_keys + address + "\r\n"
            << QStringList() << usual;
        QTest::newRow("byte-order mark, Cyrillic value")
            << byte_order_mark + "[main]\n" + keys +
                   QStringLiteral("AgentMirvoDiscoveryAddress=Камера-1\n").toUtf8()
            << QStringList() << usual;
        // Read as Latin-1, before the save and after it.
        QTest::newRow("UTF-8 value without byte-order mark") << "[main]\n" + keys + address + "\n"
                                                             << QStringList() << usual;
        QTest::newRow("# comment") << "[main]\n# kept by hand\n" + keys << QStringList() << usual;
        QTest::newRow("; comment") << "[main]\n; kept by hand\n" + keys << QStringList() << usual;
        QTest::newRow("line without =") << "[main]\nloose words\n" + keys << QStringList() << usual;
        QTest::newRow("empty [] line") << "[]\n[main]\n" + keys << QStringList() << usual;
        QTest::newRow("CRLF line ends") << "[main]\r\n" + crlf_keys << QStringList() << usual;
        // A blank section name gives QSettings the key "/SSDP", which no lookup reaches; it is
        // listed in dropped, and the save leaves it out.
        QTest::newRow("section [ ]") << "[main]\n" + keys + "[ ]\nSSDP=1\n"
                                     << QStringList{"/SSDP"} << usual;
        QTest::newRow("section [/discovery]") << "[main]\n" + keys + "[/discovery]\nSSDP=1\n"
                                              << QStringList{"/discovery/SSDP"} << usual;
        QTest::newRow("key Interval/") << "[main]\n" + keys + "Interval/=9\n"
                                       << QStringList{"discovery/Interval/"} << usual;
        QTest::newRow("top-level key /k") << "/k=0\n[main]\n" + keys << QStringList{"/k"} << usual;

        // Keys written by hand as their names read ("discovery/SSDP"), into a
        // file the program saved with a stored password. QSettings reads a
        // group path in [General] or above the first section as the key of
        // that group, but parses such lines, and a section hidden behind a
        // sub-section of its own ([main\columns]), only once every key is
        // listed, as the save lists them.
        const QVariantMap by_hand{
            {"loglimit", 7}, {"SSDP", 1}, {"Interval", 9}, {"password", "secret"}};
        // The six keys a first save writes, with reference_secret as the stored password.
        const QByteArray saved = QByteArray("[main]\nfullscreen=0\nh=-1\npassword=\"") +
                                 reference_secret + "\"\nw=-1\nx=-1\ny=-1\n";
        QTest::newRow("group paths above the first section")
            << "main/loglimit=7\ndiscovery/SSDP=1\ndiscovery/Interval=9\n" + saved << QStringList()
            << by_hand;
        QTest::newRow("group paths in [General]")
            << "[General]\nmain\\loglimit=7\ndiscovery\\SSDP=1\ndiscovery\\Interval=9\n" + saved
            << QStringList() << by_hand;
        QTest::newRow("[main] twice, then [main\\columns]")
            << saved + "\n[discovery]\nSSDP=1\nInterval=9\n\n[main]\nloglimit=7\n\n"
                       "[main\\columns]\nwidth=120\n"
            << QStringList() << by_hand;
        // One key in two spellings: the one in its own section wins wherever
        // either stands; of two group paths, the later line.
        QTest::newRow("a key in its section and as a group path")
            << "main/loglimit=8\n" + saved + "loglimit=7\n[discovery]\nSSDP=1\n" +
                   "[General]\ndiscovery\\Interval=9\nmain\\loglimit=6\n"
            << QStringList() << by_hand;
        // Of discovery/SSDP=0 above the sections and discovery\SSDP=1 in [General], the later line
        // wins with 1; likewise Interval 9 wins over 5.
        QTest::newRow("a key as two group paths")
            << "discovery/SSDP=0\ndiscovery/Interval=5\n" + saved +
                   "loglimit=7\n[General]\ndiscovery\\Interval=9\ndiscovery\\SSDP=1\n"
            << QStringList() << by_hand;
    }

    void save_keeps_every_key_the_load_read()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, dropped);
        QFETCH(QVariantMap, read);
        write_file(ini(), text);
        // What QSettings itself reads from the file before the program touches it.
        QMap<QString, QVariant> kept = values_of(ini());
        for (const QString &key : qAsConst(dropped))
            QVERIFY2(kept.remove(key) == 1, qPrintable(key));
        struct app_settings s(ini());
        // The load took every field in read from the file.
        QCOMPARE(listed(fields_of(s), read.keys()), listed(read, read.keys()));
        s.x = 40;
        s.password = "another";
        // Taken before the save, to compare with what the next start loads.
        const QMap<QString, QVariant> fields = fields_of(s);
        s.save();
        const QByteArray log_text = read_file(log());
        QVERIFY2(!log_text.contains("not saved"), log_text.constData());
        // With dropped keys the log must name them, joined with ", " in the order the row gives.
        if (!dropped.isEmpty())
            QVERIFY2(log_text.contains("without the keys no lookup reaches: " +
                                       dropped.join(", ").toUtf8()),
                     log_text.constData());
        // QSettings' text, read back, has no line it cannot take; it only
        // complains of a byte-order mark.
        const bool marked = text.startsWith(byte_order_mark);
        QCOMPARE(read_file(ini()).startsWith(byte_order_mark), marked);
        QSettings::Status status = QSettings::AccessError;
        QMap<QString, QVariant> saved = values_of(ini(), &status);
        // The read must replace the AccessError start value: FormatError exactly when the file
        // starts with the mark, NoError otherwise.
        QCOMPARE(status, marked ? QSettings::FormatError : QSettings::NoError);
        QCOMPARE(saved.value("main/x").toString(), QString("40"));
        // The six written keys are taken out of both maps; every other key must come back
        // unchanged.
        for (const char *key :
             {"main/fullscreen", "main/x", "main/y", "main/w", "main/h", "main/password"}) {
            QVERIFY2(saved.contains(key), key);
            kept.remove(key);
            saved.remove(key);
        }
        QCOMPARE(saved, kept);
        // The next start reads what this run had, with the fields it changed.
        struct app_settings loaded(ini());
        QCOMPARE(listed(fields_of(loaded), fields.keys()), listed(fields, fields.keys()));
    }

    // A full disk at exit: QSettings alone linked an empty or a cut temporary
    // file over the settings (every setting and the stored password lost).
    // The rows reach each step of the save: the copy, QSettings' own lock
    // file, its text (empty, or cut at a page) that only the read-back finds,
    // and enough room.
    void save_full_disk_keeps_previous_file_data()
    {
        // free_pages is what fill_leaving leaves free, notes an extra [notes] section, refused the
        // text the log must contain (empty when the save must succeed), and mark a prefix of the
        // file.
        QTest::addColumn<int>("free_pages");
        QTest::addColumn<QByteArray>("notes");
        QTest::addColumn<QByteArray>("refused");
        QTest::addColumn<QByteArray>("mark");
        const QByteArray no_room = system_text(ENOSPC);
        const QByteArray not_written = "the new text could not be written";
        const QByteArray not_whole = "the new text did not read back whole";
        // A second page of text, and a line QSettings finds fault with.
        const QByteArray page = "text=" + QByteArray(int(SmallDisk::page), 'n') + "\nend=1\n";
        const QByteArray comment = "# kept by hand\nend=1\n";
        const QByteArray utf8 = "place=\xc3\x9c"
                                "ber-Kamera\nend=1\n";
        QTest::newRow("no free page") << 0 << QByteArray() << no_room << QByteArray();
        QTest::newRow("one page: no lock file") << 1 << QByteArray() << not_written << QByteArray();
        QTest::newRow("two pages: empty text") << 2 << QByteArray() << not_whole << QByteArray();
        QTest::newRow("three pages: saved") << 3 << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("four pages: saved") << 4 << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("long file, one page: half a copy") << 1 << page << no_room << QByteArray();
        QTest::newRow("long file, two pages: no lock file")
            << 2 << page << not_written << QByteArray();
        QTest::newRow("long file, three pages: empty text")
            << 3 << page << not_whole << QByteArray();
        QTest::newRow("long file, four pages: cut text") << 4 << page << not_whole << QByteArray();
        QTest::newRow("long file, five pages: saved") << 5 << page << QByteArray() << QByteArray();
        // QSettings' status still holds its complaint: the read-back alone
        // finds the write that failed.
        QTest::newRow("# comment, one page: no lock file")
            << 1 << comment << not_whole << QByteArray();
        QTest::newRow("# comment, two pages: empty text")
            << 2 << comment << not_whole << QByteArray();
        QTest::newRow("# comment, three pages: saved")
            << 3 << comment << QByteArray() << QByteArray();
        // A byte-order mark: QSettings' status holds its complaint, and the
        // text gets the mark back in a copy of its own. A text never written,
        // lost (the mark alone) or cut must not pass.
        const QByteArray &mark = byte_order_mark;
        QTest::newRow("mark, no free page") << 0 << utf8 << no_room << mark;
        QTest::newRow("mark, one page: no lock file") << 1 << utf8 << not_whole << mark;
        QTest::newRow("mark, two pages: the mark alone") << 2 << utf8 << not_whole << mark;
        QTest::newRow("mark, three pages: saved") << 3 << utf8 << QByteArray() << mark;
        QTest::newRow("mark, long file, four pages: cut text") << 4 << page << not_whole << mark;
        QTest::newRow("mark, long file, five pages: saved") << 5 << page << QByteArray() << mark;
    }

    void save_full_disk_keeps_previous_file()
    {
        QFETCH(int, free_pages);
        QFETCH(QByteArray, notes);
        QFETCH(QByteArray, refused);
        QFETCH(QByteArray, mark);
        SmallDisk disk;
        // Skips unless the small disk is set up; each round gets a folder of its own on it.
        if (!disk.available())
            QSKIP("needs the small disk of tests/mntns-run");
        const QString folder = disk.root() + QStringLiteral("/round%1").arg(round_);
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + "/vantrell.ini";
        // The password is stored in reference form, so the load gives "secret".
        QByteArray before = mark + "[main]\ncurl=1\nx=5\npassword=" + reference_secret +
                            "\n\n[discovery]\nInterval=7\n";
        if (!notes.isEmpty())
            before += "\n[notes]\n" + notes;
        write_file(file, before);
        QMap<QString, QVariant> kept = values_of(file);
        // The key file stays off the small disk.
        qputenv("VANTRELL_KEY_FILE", QFile::encodeName(key()));
        struct app_settings s(file);
        QCOMPARE(s.password, QString("secret"));
        s.x = 40;
        s.w = 1000;
        s.password = "another";
        // Hidden names are included, so any temporary or lock file left beside the settings file
        // shows up.
        const auto entries = [&] {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        for (const char *written :
             {"main/fullscreen", "main/x", "main/y", "main/w", "main/h", "main/password"})
            kept.remove(written);
        // A full save means: x and w changed, every key the save does not write kept, the mark
        // still first, the new password loadable, and no other file in the folder.
        const auto check_saved = [&] {
            QMap<QString, QVariant> saved = values_of(file);
            QCOMPARE(saved.value("main/x").toString(), QString("40"));
            QCOMPARE(saved.value("main/w").toString(), QString("1000"));
            for (const char *written :
                 {"main/fullscreen", "main/x", "main/y", "main/w", "main/h", "main/password"})
                QVERIFY2(saved.remove(written) == 1, written);
            QCOMPARE(saved, kept);
            QVERIFY(read_file(file).startsWith(mark));
            struct app_settings loaded(file);
            QCOMPARE(loaded.password, QString("another"));
            QCOMPARE(entries(), QStringList{"vantrell.ini"});
        };

        // The disk is filled only after the load, so only the save meets the full disk.
        QVERIFY(disk.fill_leaving(free_pages));
        s.save();
        const QByteArray log_text = read_file(log());
        if (refused.isEmpty()) {
            QVERIFY2(!log_text.contains("not saved"), log_text.constData());
            check_saved();
            return;
        }
        // A refused save leaves the old file byte for byte with no other entry beside it, and logs
        // the file's name with the expected reason.
        QCOMPARE(read_file(file), before);
        QCOMPARE(entries(), QStringList{"vantrell.ini"});
        QVERIFY2(log_text.contains("[error] Settings file " + QFile::encodeName(file) +
                                   " not saved: ") &&
                     log_text.contains(refused),
                 log_text.constData());

        // With room again the same save goes through, other keys kept.
        disk.release();
        // The same object saves again once the disk has room.
        s.save();
        check_saved();
    }

    // Every link of a chain stays a link; the file it ends at is saved, or
    // created when the last link dangles. A relative target is relative to
    // the folder of its link. "@" stands for the test's folder.
    void save_through_symbolic_links_data()
    {
        // Each link is "name>target" inside the folder; real is where the chain ends, real_exists
        // says whether it has content at start, and refused is the expected log reason.
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("real");
        QTest::addColumn<bool>("real_exists");
        QTest::addColumn<QByteArray>("refused");
        // chain(n) gives n links, the last target renamed to real.ini: chain(3) is
        // vantrell.ini>l1.ini, l1.ini>l2.ini, l2.ini>real.ini.
        const auto chain = [](int n) {
            QStringList links{"vantrell.ini>l1.ini"};
            for (int i = 1; i < n; ++i)
                links << QStringLiteral("l%1.ini>l%2.ini").arg(i).arg(i + 1);
            links.last().replace(QStringLiteral("l%1.ini").arg(n), QStringLiteral("real.ini"));
            return links;
        };
        const QByteArray loop = system_text(ELOOP);
        QTest::newRow("one link") << QStringList{"vantrell.ini>@/real.ini"} << "real.ini" << true
                                  << QByteArray();
        QTest::newRow("chain of two") << QStringList{"vantrell.ini>l2.ini", "l2.ini>real.ini"}
                                      << "real.ini" << true << QByteArray();
        QTest::newRow("relative to each link's folder")
            << QStringList{"vantrell.ini>a/l2.ini", "a/l2.ini>../b/real.ini"} << "b/real.ini"
            << true << QByteArray();
        QTest::newRow("dangling link creates the file")
            << QStringList{"vantrell.ini>a/l2.ini", "a/l2.ini>../b/new.ini"} << "b/new.ini" << false
            << QByteArray();
        QTest::newRow("chain of 40, as the system follows")
            << chain(40) << "real.ini" << true << QByteArray();
        QTest::newRow("chain of 41, beyond the system") << chain(41) << "real.ini" << true << loop;
        QTest::newRow("loop") << QStringList{"vantrell.ini>l2.ini", "l2.ini>vantrell.ini"}
                              << QString() << false << loop;
        QTest::newRow("dangling into a missing folder")
            << QStringList{"vantrell.ini>missing/new.ini"} << "missing/new.ini" << false
            << system_text(ENOENT);
    }

    void save_through_symbolic_links()
    {
        QFETCH(QStringList, links);
        QFETCH(QString, real);
        QFETCH(bool, real_exists);
        QFETCH(QByteArray, refused);
        const QString folder = dir_.filePath(QStringLiteral("links%1").arg(round_));
        QVERIFY(QDir().mkpath(folder + "/a"));
        QVERIFY(QDir().mkpath(folder + "/b"));
        const QByteArray original = "[main]\ncurl=1\nx=5\n";
        if (real_exists)
            write_file(folder + "/" + real, original);
        for (const QString &link : qAsConst(links)) {
            const QStringList parts = link.split('>');
            QString target = parts.at(1);
            target.replace('@', folder);
            // symlink stores the target as given, so a relative target resolves from the link's
            // own folder.
            QVERIFY2(::symlink(QFile::encodeName(target).constData(),
                               QFile::encodeName(folder + "/" + parts.at(0)).constData()) == 0,
                     qPrintable(link));
        }
        qputenv("VANTRELL_KEY_FILE", QFile::encodeName(key()));
        const QString file = folder + "/vantrell.ini";
        struct app_settings s(file);
        // The load reads curl=1 only through a chain it can follow to an existing file; the loop
        // and the 41-link chain give defaults.
        const bool readable = real_exists && refused.isEmpty();
        QCOMPARE(s.curl, readable ? 1 : 0);
        s.x = 33;
        s.save();

        for (const QString &link : qAsConst(links)) {
            const QString name = link.section('>', 0, 0);
            // The save must write through the links and leave every one of them a link.
            QVERIFY2(QFileInfo(folder + "/" + name).isSymLink(), qPrintable(name));
        }
        QDirIterator all(folder,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
        while (all.hasNext()) {
            const QString name = all.next();
            // No file with ".new-" in its name may be left anywhere under the folder.
            QVERIFY2(!name.contains(".new-"), qPrintable(name));
        }
        const QByteArray log_text = read_file(log());
        if (!refused.isEmpty()) {
            QVERIFY2(log_text.contains("not saved: ") && log_text.contains(refused),
                     log_text.constData());
            if (real_exists)
                QCOMPARE(read_file(folder + "/" + real), original);
            return;
        }
        QVERIFY2(!log_text.contains("not saved"), log_text.constData());
        const QMap<QString, QVariant> saved = values_of(folder + "/" + real);
        QCOMPARE(saved.value("main/x").toString(), QString("33"));
        // A file created at the end of a dangling chain holds only the keys the save writes, so
        // curl is absent.
        QCOMPARE(saved.value("main/curl").toString(), QString(real_exists ? "1" : ""));
    }

    // A new file gets what the umask leaves of rw for all; an existing file
    // keeps its own mode exactly. The save runs without the override
    // capability, as a user's would: a file its user cannot write is refused.
    void save_keeps_file_mode_data()
    {
        // Rows with null text have no file before the save, and their mode goes unused.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QByteArray>("refused");
        const QByteArray text = "[main]\ncurl=1\nx=5\n";
        // A new file gets 0666 less the umask: 0666 & ~022 = 0644 and 0666 & ~077 = 0600.
        QTest::newRow("new file, umask 022") << QByteArray() << 0 << 022 << 0644 << QByteArray();
        QTest::newRow("new file, umask 077") << QByteArray() << 0 << 077 << 0600 << QByteArray();
        QTest::newRow("0600 kept") << text << 0600 << 022 << 0600 << QByteArray();
        QTest::newRow("0666 kept under umask 022") << text << 0666 << 022 << 0666 << QByteArray();
        QTest::newRow("0666 with a mark kept under umask 022")
            << byte_order_mark + text << 0666 << 022 << 0666 << QByteArray();
        QTest::newRow("read-only refused")
            << text << 0444 << 022 << 0444
            << "the file cannot be opened to read and write: " + system_text(EACCES);
    }

    void save_keeps_file_mode()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, mode);
        QFETCH(int, mask);
        QFETCH(int, expected);
        QFETCH(QByteArray, refused);
        const QByteArray native = QFile::encodeName(ini());
        const auto mode_of = [&native] {
            struct stat st {
            };
            // Permission bits only, or -1 when there is no file.
            return ::stat(native.constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        if (!text.isNull()) {
            write_file(ini(), text);
            QVERIFY(::chmod(native.constData(), mode_t(mode)) == 0);
        }
        struct app_settings s(ini());
        s.x = 9;
        {
            // When the block ends, the guard restores the umask and WithoutOverride restores the
            // capability, even after a failed check.
            const mode_t before = ::umask(mode_t(mask));
            const auto restore = qScopeGuard([before] { ::umask(before); });
            WithoutOverride user;
            QVERIFY(user.ok());
            s.save();
        }
        QCOMPARE(mode_of(), expected);
        const QByteArray log_text = read_file(log());
        QDirIterator all(dir_.path(), QDir::AllEntries | QDir::Hidden | QDir::System);
        while (all.hasNext()) {
            const QString name = all.next();
            QVERIFY2(!name.contains(".new-"), qPrintable(name));
        }
        // A refused save leaves the read-only file's text as it was and logs the reason together
        // with the file's name.
        if (!refused.isEmpty()) {
            QVERIFY2(log_text.contains("Settings file " + native + " not saved: " + refused),
                     log_text.constData());
            QCOMPARE(read_file(ini()), text);
            return;
        }
        QVERIFY2(!log_text.contains("not saved"), log_text.constData());
        QCOMPARE(values_of(ini()).value("main/x").toString(), QString("9"));
    }

    void password_reference_vector()
    {
        struct app_settings s(ini());
        // crypt seals with true and opens with false; both directions are checked against the same
        // value.
        QCOMPARE(s.crypt("secret", true).toBase64(), QByteArray(reference_secret));
        QCOMPARE(s.crypt(QByteArray::fromBase64(reference_secret), false), QByteArray("secret"));

        write_file(ini(), QByteArray("[main]\npassword=") + reference_secret + "\n");
        struct app_settings loaded(ini());
        QCOMPARE(loaded.password, QString("secret"));
    }

    void password_round_trip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        // Passwords up to 95 bytes come back whole. From 96 bytes on, crypt seals nothing, as
        // encrypt_too_long_for_buffer_is_logged shows, so the load gives an empty password. The
        // Cyrillic one is sealed, yet loads empty.
        QTest::newRow("short") << "admin12345"
                               << "admin12345";
        QTest::newRow("15 bytes, one block") << QString(15, 'a') << QString(15, 'a');
        QTest::newRow("16 bytes, two blocks") << QString(16, 'b') << QString(16, 'b');
        QTest::newRow("95 bytes survive") << QString(95, 'c') << QString(95, 'c');
        QTest::newRow("96 bytes come back empty") << QString(96, 'd') << QString();
        QTest::newRow("200 bytes come back empty") << QString(200, 'e') << QString();
        QTest::newRow("cyrillic stored, loads empty") << QString::fromUtf8("пароль1") << QString();
    }

    void password_round_trip()
    {
        QFETCH(QString, password);
        QFETCH(QString, expected);
        {
            // The block destroys the first object before the second loads, as two program starts
            // would.
            struct app_settings s(ini());
            s.password = password;
            s.save();
        }
        struct app_settings loaded(ini());
        QCOMPARE(loaded.password, expected);
    }

    void cyrillic_password_is_stored_without_complaint()
    {
        struct app_settings s(ini());
        s.password = QString::fromUtf8("пароль");
        s.save();
        QSettings f(ini(), QSettings::IniFormat);
        // The stored value is base64, so reading it as Latin-1 leaves it unchanged; it opens to
        // the UTF-8 bytes of the password.
        const QByteArray stored = f.value("main/password").toString().toLatin1();
        QVERIFY(!stored.isEmpty());
        QCOMPARE(s.crypt(QByteArray::fromBase64(stored), false),
                 QString::fromUtf8("пароль").toUtf8());
    }

    void password_cut_at_zero_byte()
    {
        struct app_settings s(ini());
        // The explicit length keeps the zero byte inside the input; the loaded password ends at
        // it.
        const QByteArray sealed = s.crypt(QByteArray("ab\0cd", 5), true);
        QVERIFY(!sealed.isEmpty());
        write_file(ini(), "[main]\npassword=" + sealed.toBase64() + "\n");
        struct app_settings loaded(ini());
        QCOMPARE(loaded.password, QString("ab"));
    }

    void damaged_password_is_empty_and_logged()
    {
        // One character differs from reference_secret, so opening fails, the load logs the error
        // and the password is empty.
        write_file(ini(), "[main]\npassword=SvCpdY1N0esnXhQldVutZa==\n");
        struct app_settings s(ini());
        QCOMPARE(s.password, QString());
        const QByteArray text = read_file(log());
        QVERIFY2(text.contains("[error] CryptDecrypt failed: 80090005"), text.constData());
    }

    void password_under_other_pass_phrase_is_empty()
    {
        // A different 17-character phrase; the reference value does not open under it, and the
        // load still goes through.
        write_file(key(), "QPONMLKJIHGFEDCBA\n");
        write_file(ini(), QByteArray("[main]\npassword=") + reference_secret + "\n");
        struct app_settings s(ini());
        QCOMPARE(s.password, QString());
    }

    void oversized_input_is_refused()
    {
        struct app_settings s(ini());
        // Input that is too long is turned away before any Crypt call, so the log names neither.
        QCOMPARE(s.crypt(QByteArray(101, 'x'), true), QByteArray());
        QCOMPARE(s.crypt(QByteArray(112, 'x'), false), QByteArray());
        const QByteArray text = read_file(log());
        QVERIFY2(!text.contains("CryptEncrypt") && !text.contains("CryptDecrypt"),
                 text.constData());
    }

    void encrypt_too_long_for_buffer_is_logged()
    {
        struct app_settings s(ini());
        // 96 bytes get as far as the sealing itself, which fails and logs.
        QCOMPARE(s.crypt(QByteArray(96, 'x'), true), QByteArray());
        QVERIFY(read_file(log()).contains("[error] CryptEncrypt failed: ea"));
    }

    void key_file_is_created_once_with_owner_only_rights()
    {
        // Saving a password creates the missing key file, readable and writable only by its owner.
        QFile::remove(key());
        struct app_settings s(ini());
        s.password = "admin";
        s.save();
        QVERIFY(QFile::exists(key()));
        QCOMPARE(QFile::permissions(key()) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
        // The phrase is 17 bytes long, like reference_phrase; a second save must keep it, or the
        // stored password would no longer open.
        const QByteArray phrase = read_file(key()).left(17);
        QCOMPARE(phrase.size(), 17);
        s.save();
        QCOMPARE(read_file(key()).left(17), phrase);
        struct app_settings loaded(ini());
        QCOMPARE(loaded.password, QString("admin"));
    }

    void missing_key_file_gives_empty_password()
    {
        write_file(ini(), QByteArray("[main]\npassword=") + reference_secret + "\n");
        QFile::remove(key());
        struct app_settings s(ini());
        QCOMPARE(s.password, QString());
        // The load does not create a key file; only a save does.
        QVERIFY(!QFile::exists(key()));
    }

    void key_file_from_environment()
    {
        const QString other = dir_.filePath("other.key");
        write_file(other, reference_phrase);
        QFile::remove(key());
        // The environment names the key file; it is unset as soon as the object is made, so the
        // phrase must be read at construction.
        qputenv("VANTRELL_KEY_FILE", QFile::encodeName(other));
        write_file(ini(), QByteArray("[main]\npassword=") + reference_secret + "\n");
        struct app_settings s(ini());
        qunsetenv("VANTRELL_KEY_FILE");
        QCOMPARE(s.password, QString("secret"));
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "test_app_settings.moc"
