#pragma once
// Binding of the vendor's SADP discovery library, loaded at run time: finds
// the vendor's cameras, asks for new inquiries, activates a device (gives it
// its first password) and turns SADP error codes into Russian texts.
//
// Where the library is found: a relative name such as "sadp.dll" is looked for
// in the program's own folder only, mapped to this platform's naming
// ("libsadp.so", see platform/dynamic_library.h); when the environment
// variable VANTRELL_SADP_LIBRARY holds an absolute path, that file is used
// instead. An absolute name is loaded as it stands.
//
// Threads: construction, start(), stop(), rescan() and destruction belong to
// one thread (the GUI thread); activate() may be called from any thread and
// is serialised with rescan() under the binding's mutex, so that at most one
// activation or inquiry is inside the library at a time. The device callback
// runs on the library's own thread; it must not call back into the binding.
// After stop() (and so after destruction) no callback runs any more.

#include <QMutex>
#include <QString>

#include "platform/dynamic_library.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One row of sadp_error_table(): a SADP error code with its texts.
struct sadp_error {
    std::int32_t code;
    QString english;
    QString russian;
};

// The 23 known codes in their fixed order, the last row (-1) standing for any
// code that is not listed. Built on first use (also when several threads use
// it first at once) and released at exit.
const std::vector<sadp_error> &sadp_error_table();

// Layout of the device record that the library hands to the device callback:
// byte offsets from the start of the record. Texts are 8-bit and read no
// further than the next known offset, so an unterminated text stays inside the
// record. The binding reads nothing at or beyond record_size.
namespace sadp_record
{
constexpr std::size_t serial = 12;            // text up to 60
constexpr std::size_t mac = 60;               // text up to 80
constexpr std::size_t ipv4_address = 80;      // text up to 96
constexpr std::size_t ipv4_mask = 96;         // text, bounded by 128
constexpr std::size_t software_version = 128; // text up to 176
constexpr std::size_t dsp_version = 176;      // text, bounded by 272
constexpr std::size_t result = 272;           // 32-bit signed, one of the result_* values
constexpr std::size_t description = 276;      // text up to 300 (the model)
constexpr std::size_t oem_information = 300;  // text up to 324
constexpr std::size_t ipv4_gateway = 324;     // text, bounded by 434
constexpr std::size_t dhcp = 434;             // 8-bit, DHCP on when not 0
constexpr std::size_t not_activated = 459;    // 8-bit, 0 when the device is activated
constexpr std::size_t record_size = 460;      // the least the binding reads

constexpr std::int32_t result_found = 1;
constexpr std::int32_t result_changed = 2;
constexpr std::int32_t result_gone = 3;

// The record's result code (found, changed, gone or another value to ignore).
std::int32_t result_code(const void *record);

// The record's activation byte as the library sent it (0: activated).
std::uint8_t activation_byte(const void *record);
} // namespace sadp_record

class sadp_api final
{
  public:
    // The device callback: (device record, user data), on the library's thread.
    using device_callback = void (*)(const void *record, void *user);

    // Loads the library and resolves its fifteen entry points at once; every
    // failure is written to the file log. The binding then stays available or
    // unavailable for its whole life.
    explicit sadp_api(const std::wstring &path);

    // Stops discovery, then unloads the library.
    ~sadp_api();

    sadp_api(const sadp_api &) = delete;
    sadp_api &operator=(const sadp_api &) = delete;

    // Starts discovery with the device callback, its user data and the
    // inquiry interval in seconds. Non-zero while discovery runs: 0 when the
    // library is unavailable or its start fails (the library's code is kept
    // for last_error_text()), 1 without any call when it already runs.
    int start(device_callback callback, void *user, int interval);

    // Stops discovery and clears the library's state; runs on destruction.
    void stop();

    // Asks running discovery for a new inquiry; false, without calling the
    // library, when discovery was not started.
    bool rescan();

    // Activates the device with that serial number (the whole serial) and
    // password. True on success and when the device was already activated
    // (code 2021, which still fills `error`). On a refusal `error` becomes
    // "Ошибка <code> " and the Russian text of the code; when the library is
    // unavailable `error` is left as it is. The password is never logged.
    bool activate(const std::string &serial, const std::string &password, QString &error);

    // The text of a SADP error code, Russian or English; a code that is not
    // in the table gives the text of -1.
    static QString error_text(int code, bool russian);

    // The Russian text of the last code kept by start() and activate().
    QString last_error_text() const;

    // Loaded with all fifteen entry points (stays so for the binding's life).
    bool is_loaded() const { return loaded != 0; }

    // Discovery runs.
    bool is_started() const { return started != 0; }

  private:
    platform::module_handle module = nullptr; // the loaded library, or null
    // In the order they are resolved; null when missing.
    platform::entry_point entry_points[15] = {};
    std::uint8_t loaded = 0;
    std::uint8_t started = 0;
    std::atomic<std::int32_t> last_error{0}; // kept by start() and activate(), read anywhere
    QMutex mutex;                            // serialises activate() and rescan()
};
