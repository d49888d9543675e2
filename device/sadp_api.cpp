/*
 * Loads the SADP library, looks up each name of entry_names into entry_points by the entry enum's
 * index, and calls each entry through a typed pointer from entry_as. The constructor picks the
 * file with library_path, then loads it and resolves the names. start() sets logging, the inquiry
 * interval and the filter rule before it starts discovery, and stop() stops and clears. rescan()
 * and activate() call into the library under the binding's mutex. The codes kept by start() and
 * activate() become text through sadp_error_table, whose last row is the fallback.
 */
#include "device/sadp_api.h"

#include "device/file_log.h"

#include <QMutexLocker>

#include <cstdlib>

namespace
{

// The entry points, in the order they are resolved.
enum entry {
    // Each value indexes both entry_names and entry_points, so a new entry needs its name at the
    // same position.
    e_start,
    e_send_inquiry,
    e_stop,
    e_modify_net_param,
    e_version,
    e_log_to_file,
    e_last_error,
    e_reset_default_password,
    e_set_cms_info,
    e_clearup,
    e_auto_request_interval,
    e_device_config,
    e_activate,
    e_reset_password,
    e_filter_rule,
    entry_count
};

const char *const entry_names[entry_count] = {
    "SADP_Start_V30",
    "SADP_SendInquiry",
    "SADP_Stop",
    "SADP_ModifyDeviceNetParam",
    "SADP_GetSadpVersion",
    "SADP_SetLogToFile",
    "SADP_GetLastError",
    "SADP_ResetDefaultPasswd",
    "SADP_SetCMSInfo",
    "SADP_Clearup",
    "SADP_SetAutoRequestInterval",
    "SADP_GetDeviceConfig",
    "SADP_ActivateDevice",
    "SADP_ResetPasswd",
    "SADP_SetDeviceFilterRule",
};

// The shapes in which the entry points are called.
using start_fn = int (*)(sadp_api::device_callback callback, int reserved, void *user);
using plain_fn = int (*)();
using log_to_file_fn = int (*)(int level, const char *folder, int auto_delete);
using interval_fn = int (*)(int seconds);
using activate_fn = int (*)(const char *serial, const char *password);
using filter_rule_fn = int (*)(int rule, int a, int b);

// The caller picks F to fit the entry it names; the cast itself checks nothing, and a wrong shape
// makes the call undefined.
template <typename F> F entry_as(const platform::entry_point (&entries)[15], entry e)
{
    return reinterpret_cast<F>(entries[e]);
}

// Any non-zero result reads as "OK", only 0 as "Failed".
const char *ok_text(int result)
{
    return result ? "OK" : "Failed";
}

constexpr char library_variable[] = "VANTRELL_SADP_LIBRARY";

// The file to load: an absolute name as it stands; for a relative one the
// absolute path in VANTRELL_SADP_LIBRARY when set, else the program's folder.
std::string library_path(const std::wstring &name)
{
    // Only a leading slash marks a name as absolute. Such a name skips the environment variable
    // but still goes through platform::library_file.
    if (!name.empty() && name[0] == L'/')
        return platform::library_file(name);
    const char *configured = std::getenv(library_variable);
    // An empty value counts as unset. A relative one is logged and dropped, so the program's
    // folder is used.
    if (configured && *configured) {
        if (configured[0] == '/')
            return configured;
        write_log(1, "SADP: %s is not an absolute path, ignored", library_variable);
    }
    return platform::library_file(name);
}

} // namespace

const std::vector<sadp_error> &sadp_error_table()
{
    static const std::vector<sadp_error> table = [] {
        const struct {
            std::int32_t code;
            const char *english;
            const char *russian;
        } rows[] = {
            {0, "No error", "Нет ошибок"},
            {2001, "Resource allocation error", "Ошибка выделения ресурсов"},
            {2002, "SADP is not started", "Библиотека не инициализирована"},
            {2003, "No NIC", "Ошибка обращения к сетевому адаптеру"},
            {2004, "Failed to obtain information of NIC", "Ошибка обращения к сетевому адаптеру"},
            {2005, "Parameter error", "Некорректный параметр"},
            {2006, "Failed to open NIC", "Ошибка обращения к сетевому адаптеру"},
            {2007, "Failed to send data", "Ошибка отправки данных"},
            {2008, "Failed to call system interface", "Ошибка вызова системного интерфейса"},
            {2009, "Device denies to operate or timeout", "Превышено время ожидания ответа"},
            {2010, "Failed to install NPF service", "Ошибка инсталляции сервиса NPF"},
            {2011, "Device responding overtime", "Превышено время ожидания ответа"},
            {2012, "Failed to create socket", "Ошибка создания сокета"},
            {2013, "Failed to bind socket", "Ошибка привязки сокета"},
            {2014, "Failed to add to the multicast group", "Ошибка доавления в multicast группу"},
            {2015, "Sending error", "Ошибка отправки данных"},
            {2016, "Receiving Error", "Ошибка приема данных"},
            {2017, "Multicast XML analysis error", "Ошибка обработки XML ответа"},
            {2018, "Device is locked", "Устройтсво заблокировано"},
            {2019, "Device has not been activated", "Device has not been activated"},
            {2020, "Risk password",
             "Задайте пароль не менее 8 символов из двух или более групп: строчные, заглавные, "
             "цифры и спецсимволы"},
            {2021, "Device has been activated", "Камера уже активирована"},
            {-1, "Unknown error", "Неизвестная ошибка"},
        };
        // Built in the order of rows, so the -1 row stays last, where error_text() takes it as its
        // fallback.
        std::vector<sadp_error> built;
        built.reserve(sizeof rows / sizeof rows[0]);
        for (const auto &row : rows)
            built.push_back(
                {row.code, QString::fromUtf8(row.english), QString::fromUtf8(row.russian)});
        return built;
    }();
    return table;
}

sadp_api::sadp_api(const std::wstring &path)
{
    // loaded starts at 1 and any failure below clears it; the module handle is kept even when an
    // entry point is missing.
    started = 0;
    loaded = 1;
    last_error = 0;

    const std::string file = library_path(path);
    module = platform::load_library_file(file);
    if (!module) {
        write_log(1, "SADP: error loading %s [%d]", file.c_str(), platform::library_last_error());
        write_log(4, "SADP: %s", platform::library_last_error_text().c_str());
        loaded = 0;
        return;
    }

    // The loop does not stop at the first missing name, so every missing one gets its own log
    // line.
    for (int i = 0; i < entry_count; ++i) {
        entry_points[i] = platform::library_symbol(module, entry_names[i]);
        if (!entry_points[i]) {
            write_log(1, "Cannot load %s", entry_names[i]);
            loaded = 0;
        }
    }

    if (loaded) {
        const int version = entry_as<plain_fn>(entry_points, e_version)();
        write_log(1, "SADP version=0x%X", static_cast<unsigned>(version));
    }
}

sadp_api::~sadp_api()
{
    // stop() runs first, so the library's stop and clear-up calls happen while it is still loaded.
    stop();
    // A library that lacked an entry point was still loaded and goes too.
    if (module)
        platform::free_library(module);
    module = nullptr;
}

int sadp_api::start(device_callback callback, void *user, int interval)
{
    // With no library there is nothing to call. A second start while running returns 1 and leaves
    // the callback and interval of the first.
    if (!loaded)
        return 0;
    if (started)
        return 1;

    const auto last_error_fn = entry_as<plain_fn>(entry_points, e_last_error);

    const int log_result = entry_as<log_to_file_fn>(entry_points, e_log_to_file)(3, ".", 0);

    // The interval call's return value is discarded. The log line shows the log-to-file result and
    // whatever last error the library reports after the interval was set.
    entry_as<interval_fn>(entry_points, e_auto_request_interval)(interval);
    write_log(4, "SADP set interval %d sec [%d] %s", interval, log_result,
              error_text(last_error_fn(), true).toUtf8().constData());

    // The filter rule is set with all three arguments 0 and is only logged. Neither it nor the
    // interval decides the outcome, which rests on the start call alone.
    const int filter_result = entry_as<filter_rule_fn>(entry_points, e_filter_rule)(0, 0, 0);
    write_log(4, "SADP set filter rule [%d] %s", filter_result,
              error_text(last_error_fn(), true).toUtf8().constData());

    const int r = entry_as<start_fn>(entry_points, e_start)(callback, 0, user);
    write_log(4, "SADP start [%d] %s", r, ok_text(r));

    last_error = last_error_fn();
    started = r != 0;
    return r;
}

void sadp_api::stop()
{
    // Stop and clear-up are called whenever the library is loaded, started or not, and started is
    // reset in every case.
    if (loaded) {
        const int stopped = entry_as<plain_fn>(entry_points, e_stop)();
        write_log(3, "SADP stop [%d] %s", stopped, ok_text(stopped));
        const int cleared = entry_as<plain_fn>(entry_points, e_clearup)();
        write_log(3, "SADP clearup [%d] %s", cleared, ok_text(cleared));
    }
    started = 0;
}

bool sadp_api::rescan()
{
    QMutexLocker lock(&mutex);
    if (!started)
        return false;

    // The library's state is cleared before the new inquiry. Only the inquiry's result is
    // returned, and its error code is logged but not kept in last_error.
    entry_as<plain_fn>(entry_points, e_clearup)();
    const bool ok = entry_as<plain_fn>(entry_points, e_send_inquiry)() != 0;
    const int code = entry_as<plain_fn>(entry_points, e_last_error)();
    write_log(4, "SADP rescan........... =%d [%d] %s", ok ? 1 : 0, code,
              error_text(code, true).toUtf8().constData());
    return ok;
}

bool sadp_api::activate(const std::string &serial, const std::string &password, QString &error)
{
    QMutexLocker lock(&mutex);
    write_log(3, "SADP activate SN=%s", serial.c_str());
    if (!loaded) {
        write_log(1, "SADP is not running");
        return false;
    }

    if (entry_as<activate_fn>(entry_points, e_activate)(serial.c_str(), password.c_str()) != 0) {
        write_log(4, "SADP activate=%d OK", 1);
        return true;
    }

    // Example: a refusal with code 2021 sets error to "Ошибка 2021 Камера уже активирована" and
    // still returns true; any other code returns false. Success leaves last_error as it was.
    const int code = entry_as<plain_fn>(entry_points, e_last_error)();
    error = QStringLiteral("Ошибка %1 ").arg(code) + error_text(code, true);
    last_error = code;
    return code == 2021;
}

QString sadp_api::error_text(int code, bool russian)
{
    const std::vector<sadp_error> &table = sadp_error_table();
    // Starts at the last row (-1, "Unknown error"), so a code that matches no row, such as 9999,
    // keeps it; the first matching row wins.
    const sadp_error *found = &table.back();
    for (const sadp_error &row : table) {
        if (row.code == code) {
            found = &row;
            break;
        }
    }
    return russian ? found->russian : found->english;
}

QString sadp_api::last_error_text() const
{
    return error_text(last_error, true);
}
