// The SADP binding against a stand-in vendor library loaded at run time:
// loading and its failures, start, inquiry, stop, activation results, the
// device records of the library's thread and serialised activation.

#include "device/camera.h"
#include "device/sadp_api.h"
#include "platform/dynamic_library.h"
#include "support/helpers.h"
#include "support/sadp_standin_control.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVector>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

const std::string standin_file = SADP_STANDIN;
const std::string standin_no_reset_file = SADP_STANDIN_NO_RESET_PASSWD;

// Widens one char to one wchar_t, which is exact only for ASCII paths. sadp_api takes its library
// name as a wide string.
std::wstring wide(const std::string &ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// One report of the library's device callback.
struct report {
    camera c;
    std::int32_t code = 0;
    // The record's raw activation byte, kept apart from c.activated. In the found case a byte of 1
    // reads as activated 0, so from_sadp inverts it.
    std::uint8_t activation_byte = 0;
    // Thread that ran the callback. Later checks use it to show that every report came from one
    // library thread other than the test's.
    std::thread::id thread;
};

// Shared between the library's callback thread and the test thread. Every access to reports goes
// under mutex, and at returns a copy, so no reference outlives the lock while the callback
// appends.
struct collector {
    std::mutex mutex;
    QVector<report> reports;

    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    }
    report at(int i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.at(i);
    }
};

// Passed to start with user pointing at a collector. The whole record is read before the lock is
// taken, so the lock covers only the append.
void on_device(const void *record, void *user)
{
    report r;
    r.code = sadp_record::result_code(record);
    r.activation_byte = sadp_record::activation_byte(record);
    r.thread = std::this_thread::get_id();
    r.c.from_sadp(record);
    auto *into = static_cast<collector *>(user);
    std::lock_guard<std::mutex> lock(into->mutex);
    into->reports.push_back(r);
}

} // namespace

class TestSadpApi : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    sadp_standin_control standin_;

    QString script_path() const { return dir_.filePath("standin.txt"); }

    // Truncates the file, so each script replaces the last; init writes an empty one before every
    // test.
    void write_script(const QByteArray &text)
    {
        QFile f(script_path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // Folder of the running executable. The default library name is resolved only there, as the
    // working-directory case shows.
    static std::string program_folder()
    {
        return QCoreApplication::applicationDirPath().toStdString();
    }

  private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // The working directory becomes the temporary folder, so vantrell.log and any relative
        // lookups land there.
        QVERIFY(QDir::setCurrent(dir_.path()));
        qputenv("SADP_STANDIN_SCRIPT", script_path().toLocal8Bit());
        // Cleared so the default name resolves from the program folder; the configured-path test
        // sets it and unsets it again.
        qunsetenv("VANTRELL_SADP_LIBRARY");
        // Opened once for the whole run. On failure the platform's last loader error is shown.
        QVERIFY2(standin_.open(standin_file), platform::library_last_error_text().c_str());
    }

    void cleanupTestCase() { standin_.close(); }

    void init()
    {
        // Removed before each test, so log_texts and read_log see only that test's entries.
        QFile::remove(dir_.filePath("vantrell.log"));
        write_script("");
        standin_.reset();
    }

    void construct_complete_library_loads_and_logs_version()
    {
        write_script("version 0x1020304\n");
        {
            sadp_api api(wide(standin_file));
            QVERIFY(api.is_loaded());
            QVERIFY(!api.is_started());
            QCOMPARE(log_texts("error"), QStringList{"SADP version=0x1020304"});
            QCOMPARE(standin_.calls("SADP_GetSadpVersion"), 1);
            // calls(nullptr) counts every entry point, so the version query is the only call made
            // while constructing.
            QCOMPARE(standin_.calls(nullptr), 1);
        }
        // Destruction stops and clears up even when discovery never ran.
        QCOMPARE(standin_.calls("SADP_Stop"), 1);
        QCOMPARE(standin_.calls("SADP_Clearup"), 1);
        QVERIFY(log_texts("info").contains("SADP stop [1] OK"));
        QVERIFY(log_texts("info").contains("SADP clearup [1] OK"));
    }

    void construct_without_library_is_unavailable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("code");
        const QString folder = QString::fromStdString(program_folder());
        // Each row gives the name passed, the file the log names and the errno logged in brackets.
        // The default name sadp.dll is reported as libsadp.so in the program folder, while
        // absolute names are reported as given.
        QTest::newRow("default name, program folder")
            << "sadp.dll" << folder + "/libsadp.so" << ENOENT;
        QTest::newRow("absolute, missing")
            << dir_.filePath("none/libsadp.so") << dir_.filePath("none/libsadp.so") << ENOENT;
        QTest::newRow("absolute, not a library")
            << dir_.filePath("text.so") << dir_.filePath("text.so") << ENOEXEC;
        QTest::newRow("absolute, a folder") << dir_.path() << dir_.path() << EISDIR;
    }

    void construct_without_library_is_unavailable()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QFETCH(int, code);
        {
            // Recreated for every row, so the not-a-library row finds a plain text file under that
            // name.
            QFile text(dir_.filePath("text.so"));
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("not a shared library\n");
        }

        sadp_api api(name.toStdWString());
        QVERIFY(!api.is_loaded());
        QCOMPARE(log_texts("error"),
                 QStringList{QStringLiteral("SADP: error loading %1 [%2]").arg(file).arg(code)});

        collector got;
        // Without a library, start returns 0 and reaches nothing.
        QCOMPARE(api.start(&on_device, &got, 30), 0);
        QVERIFY(!api.is_started());
        QVERIFY(!api.rescan());

        // A sentinel: a refused activation must leave the out-parameter exactly as it was.
        QString error = "untouched";
        QVERIFY(!api.activate("DS-2CD0000000000000000", "Secret123", error));
        QCOMPARE(error, QString("untouched"));
        QVERIFY(log_texts("error").contains("SADP is not running"));
        // Still the no-error text, because no library call ran that could set an error code.
        QCOMPARE(api.last_error_text(), QString("Нет ошибок"));
        // The password must never reach the log, even on the refused path.
        QVERIFY(!read_log().contains("Secret123"));
    }

    // A library put into the working directory, under either name, is never
    // loaded for the default name: only the program's folder counts.
    void construct_default_name_ignores_working_directory()
    {
        QVERIFY(QFile::copy(q(standin_file), dir_.filePath("libsadp.so")));
        QVERIFY(QFile::copy(q(standin_file), dir_.filePath("sadp.dll")));
        sadp_api api(L"sadp.dll");
        QVERIFY(!api.is_loaded());
        // Only the program folder was tried, although both copies sit in the working directory.
        QVERIFY(read_log().contains(QByteArray::fromStdString("SADP: error loading " +
                                                              program_folder() + "/libsadp.so [")));
        QFile::remove(dir_.filePath("libsadp.so"));
        QFile::remove(dir_.filePath("sadp.dll"));
    }

    void construct_default_name_takes_configured_absolute_path()
    {
        qputenv("VANTRELL_SADP_LIBRARY", QByteArray::fromStdString(standin_file));
        {
            sadp_api api(L"sadp.dll");
            QVERIFY(api.is_loaded());
        }
        // A relative setting would be looked up from the working directory.
        QVERIFY(QFile::copy(q(standin_file), dir_.filePath("libsadp.so")));
        // A relative setting is rejected with its own error line instead of being searched for.
        qputenv("VANTRELL_SADP_LIBRARY", "libsadp.so");
        {
            sadp_api api(L"sadp.dll");
            QVERIFY(!api.is_loaded());
        }
        // Restored so later tests resolve the default name from the program folder again.
        qunsetenv("VANTRELL_SADP_LIBRARY");
        QFile::remove(dir_.filePath("libsadp.so"));
        QVERIFY(log_texts("error").contains(
            "SADP: VANTRELL_SADP_LIBRARY is not an absolute path, ignored"));
    }

    void construct_library_without_reset_passwd_is_unavailable()
    {
        sadp_api api(wide(standin_no_reset_file));
        QVERIFY(!api.is_loaded());
        // A missing entry point is the only error logged, with no loader errno line.
        QCOMPARE(log_texts("error"), QStringList{"Cannot load SADP_ResetPasswd"});

        collector got;
        QCOMPARE(api.start(&on_device, &got, 30), 0);
        QString error;
        QVERIFY(!api.activate("DS-2CD0000000000000000", "Secret123", error));
        // The error stays empty because activate refuses before calling the library.
        QVERIFY(error.isEmpty());
        QVERIFY(log_texts("error").contains("SADP is not running"));
    }

    void activate_result_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("last_error");
        // A script line names a serial, where * matches any, then the library's result and, on
        // failure, its code.
        QTest::newRow("success") << QByteArray("activate * 1\n") << true << QString()
                                 << "Нет ошибок";
        // The result and the text are independent: code 2021 still counts as success but fills the
        // error text.
        QTest::newRow("already activated")
            << QByteArray("activate * 0 2021\n") << true << "Ошибка 2021 Камера уже активирована"
            << "Камера уже активирована";
        const QString hint = "Задайте пароль не менее 8 символов из двух или более групп: "
                             "строчные, заглавные, цифры и спецсимволы";
        QTest::newRow("risk password")
            << QByteArray("activate * 0 2020\n") << false << "Ошибка 2020 " + hint << hint;
        QTest::newRow("unknown code")
            << QByteArray("activate * 0 1234\n") << false << "Ошибка 1234 Неизвестная ошибка"
            << "Неизвестная ошибка";
        QTest::newRow("device locked")
            << QByteArray("activate * 0 2018\n") << false << "Ошибка 2018 Устройтсво заблокировано"
            << "Устройтсво заблокировано";
    }

    // Activation needs only the loaded library, not running discovery.
    void activate_result()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(QString, last_error);
        write_script(script);
        sadp_api api(wide(standin_file));
        QVERIFY(api.is_loaded());

        const std::string serial = "DS-2CD2043G0-I20200101AAWR123456789";
        // A non-ASCII password checks that its bytes reach the library unchanged. args joins
        // serial and password with a newline.
        const std::string password = "Пароль-12345";
        QString text;
        QCOMPARE(api.activate(serial, password, text), ok);
        QCOMPARE(text, error);
        QCOMPARE(api.last_error_text(), last_error);

        QCOMPARE(standin_.calls("SADP_ActivateDevice"), 1);
        QCOMPARE(standin_.args("SADP_ActivateDevice"),
                 QByteArray::fromStdString(serial + "\n" + password));
        QVERIFY(
            log_texts("info").contains("SADP activate SN=" + QByteArray::fromStdString(serial)));
        // The debug OK line appears exactly when no error text comes back. The already-activated
        // row returns true yet logs no OK line.
        QCOMPARE(log_texts("debug").contains("SADP activate=1 OK"), error.isEmpty());
        QVERIFY(!read_log().contains(QByteArray::fromStdString(password)));
    }

    void rescan_before_start_calls_nothing()
    {
        sadp_api api(wide(standin_file));
        QVERIFY(api.is_loaded());
        // Reset after construction, so the version query made while loading does not count.
        standin_.reset();
        QVERIFY(!api.rescan());
        QCOMPARE(standin_.calls(nullptr), 0);
    }

    void start_passes_settings_and_second_start_changes_nothing()
    {
        sadp_api api(wide(standin_file));
        collector got;
        QCOMPARE(api.start(&on_device, &got, 17), 1);
        QVERIFY(api.is_started());
        QCOMPARE(standin_.args("SADP_SetLogToFile"), QByteArray("3 . 0"));
        QCOMPARE(standin_.args("SADP_SetAutoRequestInterval"), QByteArray("17"));
        QCOMPARE(standin_.args("SADP_SetDeviceFilterRule"), QByteArray("0 0 0"));
        // The collector's address passes through to the library unchanged as the callback's user
        // pointer, printed as %p.
        QCOMPARE(standin_.args("SADP_Start_V30"),
                 "callback 0 " +
                     QByteArray(QString::asprintf("%p", static_cast<void *>(&got)).toLatin1()));
        const QStringList debug = log_texts("debug");
        QVERIFY(debug.contains("SADP set interval 17 sec [1] Нет ошибок"));
        QVERIFY(debug.contains("SADP set filter rule [1] Нет ошибок"));
        QVERIFY(debug.contains("SADP start [1] OK"));

        standin_.reset();
        // A second start still returns 1 but makes no library call at all.
        QCOMPARE(api.start(&on_device, &got, 17), 1);
        QCOMPARE(standin_.calls(nullptr), 0);
    }

    void start_failing_keeps_library_code()
    {
        // Makes SADP_Start_V30 return 0 with library error 2008.
        write_script("start 0 2008\n");
        sadp_api api(wide(standin_file));
        collector got;
        QCOMPARE(api.start(&on_device, &got, 30), 0);
        QVERIFY(!api.is_started());
        // The library's code is kept after the failure, so last_error_text gives its text.
        QCOMPARE(api.last_error_text(), QString("Ошибка вызова системного интерфейса"));
        QVERIFY(log_texts("debug").contains("SADP start [0] Failed"));
        standin_.reset();
        // A failed start leaves the binding not started, so rescan reaches nothing.
        QVERIFY(!api.rescan());
        QCOMPARE(standin_.calls(nullptr), 0);
    }

    void discovery_reports_found_changed_gone_on_library_thread()
    {
        write_script(
            "device found serial=DS-2CD2043G0-I20200101AAWR123456789 mac=a0-b1-c2-d3-e4-f5"
            " ip=127.0.0.2 mask=255.0.0.0 sw=V5.5.0build190101 dsp=V7.3build180808"
            " model=DS-2CD2043G0-I oem= gateway=127.0.0.1 dhcp=1 activated=1\n"
            "device changed serial=XY-1 mac=01:02:03:04:05:06 ip=127.0.0.3 mask=255.255.0.0"
            " sw=V1 dsp=D2 model=M3 oem=OEMX gateway=127.0.0.4 dhcp=0 activated=0\n"
            "device gone serial=DS-2CD2043G0-I20200101AAWR123456789 activated=0\n"
            "device 4 serial=IGNORED\n");
        sadp_api api(wide(standin_file));
        collector got;
        QCOMPARE(api.start(&on_device, &got, 30), 1);
        // Four reports, including the unknown code 4, which is still passed on to the callback.
        QTRY_COMPARE(got.count(), 4);

        const report found = got.at(0);
        QCOMPARE(found.code, 1);
        QCOMPARE(q(found.c.serial), QString("DS-2CD2043G0-I20200101AAWR123456789"));
        QCOMPARE(q(found.c.mac), QString("a0:b1:c2:d3:e4:f5"));
        QCOMPARE(q(found.c.addr.ip), QString("127.0.0.2"));
        QCOMPARE(q(found.c.addr.mask), QString("255.0.0.0"));
        QCOMPARE(q(found.c.addr.gateway), QString("127.0.0.1"));
        QCOMPARE(found.c.addr.dhcp, std::uint8_t(1));
        QCOMPARE(q(found.c.firmware_version), QString("V5.5.0build190101"));
        QCOMPARE(q(found.c.hardware_version), QString("V7.3build180808"));
        QCOMPARE(q(found.c.model), QString("DS-2CD2043G0-I"));
        QCOMPARE(q(found.c.vendor), QString("HikVision"));
        QCOMPARE(found.activation_byte, std::uint8_t(1));
        // Byte 1 reads as activated 0; in the changed report activated=0 reads as 1.
        QCOMPARE(found.c.activated, std::uint8_t(0));
        QCOMPARE(found.c.src, 1);
        QCOMPARE(found.c.proto, 0);
        QCOMPARE(found.c.flags, camera::flag_identity);
        // The short key is the serial's last 9 characters: ...AWR123456789 gives 123456789.
        QCOMPARE(q(found.c.short_key()), QString("123456789"));
        // SADP fills addr only; net stays empty.
        QVERIFY(found.c.net.empty());

        const report changed = got.at(1);
        QCOMPARE(changed.code, 2);
        QCOMPARE(q(changed.c.serial), QString("XY-1"));
        QCOMPARE(q(changed.c.mac), QString("01:02:03:04:05:06"));
        QCOMPARE(q(changed.c.addr.ip), QString("127.0.0.3"));
        QCOMPARE(q(changed.c.addr.mask), QString("255.255.0.0"));
        QCOMPARE(q(changed.c.addr.gateway), QString("127.0.0.4"));
        QCOMPARE(changed.c.addr.dhcp, std::uint8_t(0));
        QCOMPARE(q(changed.c.firmware_version), QString("V1"));
        QCOMPARE(q(changed.c.hardware_version), QString("D2"));
        QCOMPARE(q(changed.c.model), QString("M3"));
        // With an empty oem the vendor was set to HikVision above; with OEMX it stays empty.
        QVERIFY(changed.c.vendor.empty());
        QCOMPARE(changed.c.activated, std::uint8_t(1));

        QCOMPARE(got.at(2).code, 3);
        // The gone report keeps its serial, so it maps to the same short key as the found one.
        QCOMPARE(q(got.at(2).c.short_key()), QString("123456789"));
        QCOMPARE(got.at(3).code, 4);

        // All on one thread of the library's, not the caller's.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(got.at(i).thread != std::this_thread::get_id());
            QVERIFY(got.at(i).thread == found.thread);
        }

        // An inquiry reports the devices again.
        QVERIFY(api.rescan());
        // Eight reports in all: the inquiry replays the script's four lines.
        QTRY_COMPARE(got.count(), 8);
        QCOMPARE(got.at(4).code, 1);
        // The rescan made one SADP_Clearup call and one SADP_SendInquiry.
        QCOMPARE(standin_.calls("SADP_Clearup"), 1);
        QCOMPARE(standin_.calls("SADP_SendInquiry"), 1);
        // The log shows the inquiry's return value, then the library code and its text.
        QVERIFY(log_texts("debug").contains("SADP rescan........... =1 [0] Нет ошибок"));

        // Makes the next inquiry return 0 with code 2007, so rescan reports failure.
        write_script("inquiry 0 2007\n");
        QVERIFY(!api.rescan());
        QVERIFY(
            log_texts("debug").contains("SADP rescan........... =0 [2007] Ошибка отправки данных"));

        api.stop();
        QVERIFY(!api.is_started());
        QVERIFY(log_texts("info").contains("SADP stop [1] OK"));
        QVERIFY(log_texts("info").contains("SADP clearup [1] OK"));
        // The library's thread has ended: nothing more arrives.
        QCOMPARE(got.count(), 8);
        standin_.reset();
        // Stopped means not started, so rescan again calls nothing.
        QVERIFY(!api.rescan());
        QCOMPARE(standin_.calls(nullptr), 0);
    }

    // Every text fills its field with no NUL, and every gap of the record is
    // filled too: each text must end at the next known offset. An unbounded
    // read would run into the next field (the comparisons) or past the end of
    // the record's buffer (AddressSanitizer).
    void discovery_unterminated_texts_stay_in_their_fields()
    {
        // Each value is exactly its field's width, for example 48 bytes for the serial, padded
        // with a letter of its own. Bytes read past a field would show up as another field's
        // letters.
        const QByteArray serial = QByteArray("SN").leftJustified(48, 's');
        const QByteArray mac = QByteArray("MAC").leftJustified(20, 'm');
        const QByteArray ip = QByteArray("IP").leftJustified(16, 'i');
        const QByteArray mask = QByteArray("MASK").leftJustified(32, 'k');
        const QByteArray sw = QByteArray("SW").leftJustified(48, 'w');
        const QByteArray dsp = QByteArray("DSP").leftJustified(96, 'd');
        const QByteArray model = QByteArray("MODEL").leftJustified(24, 'o');
        const QByteArray oem = QByteArray("OEM").leftJustified(24, 'e');
        const QByteArray gateway = QByteArray("GW").leftJustified(110, 'g');
        write_script("device found raw=1 serial=" + serial + " mac=" + mac + " ip=" + ip +
                     " mask=" + mask + " sw=" + sw + " dsp=" + dsp + " model=" + model +
                     " oem=" + oem + " gateway=" + gateway + " dhcp=1 activated=1\n");
        sadp_api api(wide(standin_file));
        collector got;
        QCOMPARE(api.start(&on_device, &got, 30), 1);
        QTRY_COMPARE(got.count(), 1);
        const camera c = got.at(0).c;
        QCOMPARE(QByteArray::fromStdString(c.serial), serial);
        QCOMPARE(QByteArray::fromStdString(c.mac), mac);
        QCOMPARE(QByteArray::fromStdString(c.addr.ip), ip);
        QCOMPARE(QByteArray::fromStdString(c.addr.mask), mask);
        QCOMPARE(QByteArray::fromStdString(c.firmware_version), sw);
        QCOMPARE(QByteArray::fromStdString(c.hardware_version), dsp);
        QCOMPARE(QByteArray::fromStdString(c.model), model);
        QCOMPARE(QByteArray::fromStdString(c.addr.gateway), gateway);
        // A non-empty oem leaves the vendor empty, as in the changed report.
        QVERIFY(c.vendor.empty());
        QCOMPARE(c.activated, std::uint8_t(0));
    }

    // Activations from several threads, and inquiries from this one, reach
    // the library one at a time; each caller gets the answer to its own
    // activation although the library keeps one last error for all.
    void activate_from_several_threads_never_overlaps()
    {
        write_script("hold_ms 2\nactivate ODD-SERIAL 0 2020\nactivate * 1\n");
        sadp_api api(wide(standin_file));
        collector got;
        QCOMPARE(api.start(&on_device, &got, 30), 1);

        // 6 threads times 8 rounds gives the 48 activations counted below.
        constexpr int threads = 6;
        constexpr int rounds = 8;
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                // A spin barrier: every worker waits until all 6 are ready, so their activations
                // contend from the start.
                ++ready;
                while (ready < threads)
                    std::this_thread::yield();
                const bool odd = t % 2 != 0;
                for (int i = 0; i < rounds; ++i) {
                    QString error;
                    const bool ok = api.activate(odd ? "ODD-SERIAL" : "EVEN-SERIAL", "pw", error);
                    // A worker counts a mismatch if its result or text belongs to the other kind
                    // of serial. For example, thread 1 must get false with Ошибка 2020 and the
                    // 2020 hint, and thread 0 must get true with an empty text.
                    if (ok == odd ||
                        error != (odd ? QString("Ошибка 2020 ") + sadp_api::error_text(2020, true)
                                      : QString()))
                        ++wrong;
                }
            });
        }
        int inquiries = 0;
        // Inquiries start only once the workers are running, so they interleave with the
        // activations.
        while (ready < threads)
            std::this_thread::yield();
        for (; inquiries < 5; ++inquiries)
            QVERIFY(api.rescan());
        for (std::thread &w : workers)
            w.join();

        QCOMPARE(wrong.load(), 0);
        QCOMPARE(standin_.calls("SADP_ActivateDevice"), threads * rounds);
        QCOMPARE(standin_.calls("SADP_SendInquiry"), inquiries);
        // Zero overlaps means the binding passed the library one call at a time, inquiries
        // included.
        QCOMPARE(standin_.overlaps(), 0);
    }

    // The stand-in does notice overlapping calls: the same load without the
    // binding's lock.
    void standin_detects_overlapping_activations()
    {
        write_script("hold_ms 20\nactivate * 1\n");
        std::atomic<int> ready{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t) {
            workers.emplace_back([&] {
                ++ready;
                while (ready < 4)
                    std::this_thread::yield();
                standin_.activate("SERIAL", "pw");
            });
        }
        for (std::thread &w : workers)
            w.join();
        QVERIFY(standin_.overlaps() > 0);
    }

    void error_text_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("russian");
        QTest::addColumn<QString>("english");
        // For each code, the text with the flag true, then with it false.
        QTest::newRow("no error") << 0 << "Нет ошибок"
                                  << "No error";
        QTest::newRow("2002") << 2002 << "Библиотека не инициализирована"
                              << "SADP is not started";
        // This code has the same English text under both flags.
        QTest::newRow("2019 English in both") << 2019 << "Device has not been activated"
                                              << "Device has not been activated";
        QTest::newRow("2021") << 2021 << "Камера уже активирована"
                              << "Device has been activated";
        // -1 and any code missing from the table give the same unknown-error text.
        QTest::newRow("-1") << -1 << "Неизвестная ошибка"
                            << "Unknown error";
        QTest::newRow("not in the table") << 9999 << "Неизвестная ошибка"
                                          << "Unknown error";
    }

    void error_text()
    {
        QFETCH(int, code);
        QFETCH(QString, russian);
        QFETCH(QString, english);
        QCOMPARE(sadp_api::error_text(code, true), russian);
        QCOMPARE(sadp_api::error_text(code, false), english);
    }

    void error_table_has_fixed_rows()
    {
        const std::vector<sadp_error> &table = sadp_error_table();
        // 23 rows: 0 first, then 2001 to 2021 in order (21 rows), then -1 last.
        QCOMPARE(table.size(), std::size_t(23));
        QCOMPARE(table.front().code, 0);
        for (std::size_t i = 1; i + 1 < table.size(); ++i)
            QCOMPARE(table[i].code, std::int32_t(2000 + i));
        QCOMPARE(table.back().code, -1);
    }
};

// Runs without a GUI, since only a core application is needed for the event loop and
// applicationDirPath.
QTEST_GUILESS_MAIN(TestSadpApi)
#include "test_sadp_api.moc"
