// A stand-in for the vendor's SADP discovery library, for the binding's tests.
// It is loaded at run time like the real one and exports the same fifteen
// entry points, in the calling shapes the binding uses. It knows no network:
// the devices it reports and the answers it gives come from a description
// file whose absolute path the test puts into SADP_STANDIN_SCRIPT. The file is
// read again by each call that needs it, so a test may rewrite it between
// calls. Lines (a line that starts with '#' is a comment):
//
//   version <n>                      SADP_GetSadpVersion (decimal or 0x...)
//   start <result> [<error>]         SADP_Start_V30 (default 1)
//   inquiry <result> [<error>]       SADP_SendInquiry (default 1)
//   activate <serial|*> <result> [<error>]
//                                    SADP_ActivateDevice: the first line whose
//                                    serial matches (or "*") answers (default 1)
//   hold_ms <n>                      how long an activation or inquiry stays
//                                    inside the library (default 0)
//   device <found|changed|gone|<code>> key=value ...
//                                    one report; keys: serial mac ip mask sw dsp
//                                    model oem gateway (texts), dhcp activated
//                                    (bytes: "activated" is the record's byte,
//                                    0 = activated), raw=1 (texts get no NUL
//                                    and the gaps between fields are filled
//                                    with '#')
//
// After a successful start a thread of the library's own reports every device
// line in order through the device callback; every inquiry reports them all
// again. A record is a buffer of exactly the bytes the binding may read, so
// reading past it is caught by AddressSanitizer.
//
// For the tests, besides: sadp_standin_calls(name) counts the calls of an entry
// point (null: of all), sadp_standin_overlaps() counts activations, inquiries
// and clear-ups that entered while another one was inside,
// sadp_standin_last_args(name, ...) gives the arguments of its last call as
// text, sadp_standin_reset() sets all of that back.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

using device_callback = void (*)(const void *record, void *user);

// The record's layout: offset and width of each text, and the single values.
struct text_field {
    const char *key;
    std::size_t offset;
    std::size_t width;
};
const text_field text_fields[] = {
    {"serial", 12, 48}, {"mac", 60, 20},  {"ip", 80, 16},
    {"mask", 96, 32},   {"sw", 128, 48},  {"dsp", 176, 96},
    {"model", 276, 24}, {"oem", 300, 24}, {"gateway", 324, 110},
};
constexpr std::size_t result_offset = 272;
constexpr std::size_t dhcp_offset = 434;
constexpr std::size_t activated_offset = 459;
constexpr std::size_t record_size = 460;

struct answer {
    int result = 1;
    int error = 0;
};

struct activation {
    std::string serial;
    answer reply;
};

struct script {
    unsigned version = 0x20100;
    answer start;
    answer inquiry;
    std::vector<activation> activations;
    int hold_ms = 0;
    std::vector<std::vector<unsigned char>> devices;
};

int parse_int(const std::string &text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 0));
}

std::vector<unsigned char> parse_device(std::istringstream &in)
{
    std::vector<unsigned char> record(record_size, 0);
    std::string word;
    in >> word;
    int code = word == "found" ? 1 : word == "changed" ? 2 : word == "gone" ? 3 : parse_int(word);

    std::map<std::string, std::string> values;
    while (in >> word) {
        const std::size_t eq = word.find('=');
        if (eq != std::string::npos)
            values[word.substr(0, eq)] = word.substr(eq + 1);
    }
    const bool raw = values["raw"] == "1";
    if (raw)
        std::memset(record.data(), '#', record.size());

    for (const text_field &f : text_fields) {
        const std::string &v = values[f.key];
        const std::size_t n = v.size() < f.width ? v.size() : f.width;
        std::memcpy(record.data() + f.offset, v.data(), n);
        if (!raw && n < f.width)
            record[f.offset + n] = 0;
    }
    std::memcpy(record.data() + result_offset, &code, sizeof code);
    record[dhcp_offset] = static_cast<unsigned char>(parse_int(values["dhcp"]));
    record[activated_offset] = static_cast<unsigned char>(parse_int(values["activated"]));
    return record;
}

script read_script()
{
    script s;
    const char *path = std::getenv("SADP_STANDIN_SCRIPT");
    if (!path)
        return s;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string word;
        if (!(in >> word))
            continue;
        if (word == "version") {
            in >> word;
            s.version = static_cast<unsigned>(std::strtoul(word.c_str(), nullptr, 0));
        } else if (word == "start" || word == "inquiry") {
            answer &a = word == "start" ? s.start : s.inquiry;
            a = answer();
            in >> a.result >> a.error;
        } else if (word == "activate") {
            activation act;
            in >> act.serial >> act.reply.result >> act.reply.error;
            s.activations.push_back(act);
        } else if (word == "hold_ms") {
            in >> s.hold_ms;
        } else if (word == "device") {
            s.devices.push_back(parse_device(in));
        }
    }
    return s;
}

// ---- Call records for the tests ----

std::mutex record_mutex;
std::map<std::string, int> call_counts;
std::map<std::string, std::string> call_args;
std::atomic<int> inside{0};
std::atomic<int> overlaps{0};
std::atomic<int> last_error{0};

void record_call(const char *name, const std::string &args = std::string())
{
    std::lock_guard<std::mutex> lock(record_mutex);
    ++call_counts[name];
    call_args[name] = args;
}

// Marks a call that must not overlap another one while it is inside.
class exclusive_call
{
  public:
    explicit exclusive_call(int hold_ms)
    {
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        if (hold_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    }
    ~exclusive_call() { --inside; }
};

int reply(const answer &a)
{
    last_error = a.result ? 0 : a.error;
    return a.result;
}

// ---- The reporting thread ----

class reporter
{
  public:
    ~reporter() { stop(); }

    bool start(device_callback callback, void *user,
               std::vector<std::vector<unsigned char>> devices)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (thread_.joinable())
            return false;
        callback_ = callback;
        user_ = user;
        devices_ = std::move(devices);
        pending_ = 1;
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    bool running()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return thread_.joinable();
    }

    void inquire(std::vector<std::vector<unsigned char>> devices)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable())
            return;
        devices_ = std::move(devices);
        ++pending_;
        wake_.notify_all();
    }

    void stop()
    {
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
            t = std::move(thread_);
        }
        if (t.joinable())
            t.join();
    }

  private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || pending_ > 0; });
            if (stopping_)
                return;
            --pending_;
            const auto devices = devices_;
            const device_callback callback = callback_;
            void *const user = user_;
            lock.unlock();
            for (const auto &bytes : devices) {
                // A buffer of exactly the record's size, so a read past the
                // record leaves the allocation.
                std::unique_ptr<unsigned char[]> record(new unsigned char[record_size]);
                std::memcpy(record.get(), bytes.data(), record_size);
                if (callback)
                    callback(record.get(), user);
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    device_callback callback_ = nullptr;
    void *user_ = nullptr;
    std::vector<std::vector<unsigned char>> devices_;
    int pending_ = 0;
    bool stopping_ = false;
};

reporter &the_reporter()
{
    static reporter r;
    return r;
}

} // namespace

// ---- The entry points ----

STANDIN_EXPORT int SADP_Start_V30(device_callback callback, int reserved, void *user)
{
    char args[64];
    std::snprintf(args, sizeof args, "%d %p", reserved, user);
    record_call("SADP_Start_V30", std::string(callback ? "callback " : "null ") + args);
    script s = read_script();
    if (!s.start.result)
        return reply(s.start);
    if (!callback)
        return reply(answer{0, 2005});
    if (!the_reporter().start(callback, user, std::move(s.devices)))
        return reply(answer{0, 2008});
    return reply(s.start);
}

STANDIN_EXPORT int SADP_SendInquiry()
{
    record_call("SADP_SendInquiry");
    script s = read_script();
    exclusive_call guard(s.hold_ms);
    if (!the_reporter().running())
        return reply(answer{0, 2002});
    if (s.inquiry.result)
        the_reporter().inquire(std::move(s.devices));
    return reply(s.inquiry);
}

STANDIN_EXPORT int SADP_Stop()
{
    record_call("SADP_Stop");
    the_reporter().stop();
    return reply(answer());
}

STANDIN_EXPORT int SADP_ModifyDeviceNetParam(const char *, const char *, void *)
{
    record_call("SADP_ModifyDeviceNetParam");
    return reply(answer{0, 2005});
}

STANDIN_EXPORT unsigned SADP_GetSadpVersion()
{
    record_call("SADP_GetSadpVersion");
    return read_script().version;
}

STANDIN_EXPORT int SADP_SetLogToFile(int level, const char *folder, int auto_delete)
{
    record_call("SADP_SetLogToFile", std::to_string(level) + " " + (folder ? folder : "(null)") +
                                         " " + std::to_string(auto_delete));
    return reply(answer());
}

STANDIN_EXPORT int SADP_GetLastError()
{
    record_call("SADP_GetLastError");
    return last_error;
}

STANDIN_EXPORT int SADP_ResetDefaultPasswd(const char *, const char *)
{
    record_call("SADP_ResetDefaultPasswd");
    return reply(answer{0, 2005});
}

STANDIN_EXPORT int SADP_SetCMSInfo(const char *, void *)
{
    record_call("SADP_SetCMSInfo");
    return reply(answer{0, 2005});
}

STANDIN_EXPORT int SADP_Clearup()
{
    record_call("SADP_Clearup");
    exclusive_call guard(0);
    return reply(answer());
}

STANDIN_EXPORT int SADP_SetAutoRequestInterval(int seconds)
{
    record_call("SADP_SetAutoRequestInterval", std::to_string(seconds));
    return reply(answer());
}

STANDIN_EXPORT int SADP_GetDeviceConfig(const char *, unsigned, void *, unsigned)
{
    record_call("SADP_GetDeviceConfig");
    return reply(answer{0, 2005});
}

STANDIN_EXPORT int SADP_ActivateDevice(const char *serial, const char *password)
{
    const std::string sn = serial ? serial : "";
    record_call("SADP_ActivateDevice", sn + "\n" + (password ? password : ""));
    const script s = read_script();
    exclusive_call guard(s.hold_ms);
    for (const activation &a : s.activations) {
        if (a.serial == "*" || a.serial == sn)
            return reply(a.reply);
    }
    return reply(answer());
}

#ifndef SADP_STANDIN_WITHOUT_RESET_PASSWD
STANDIN_EXPORT int SADP_ResetPasswd(const char *, void *)
{
    record_call("SADP_ResetPasswd");
    return reply(answer{0, 2005});
}
#endif

STANDIN_EXPORT int SADP_SetDeviceFilterRule(int rule, int a, int b)
{
    record_call("SADP_SetDeviceFilterRule",
                std::to_string(rule) + " " + std::to_string(a) + " " + std::to_string(b));
    return reply(answer());
}

// ---- For the tests ----

STANDIN_EXPORT int sadp_standin_calls(const char *name)
{
    std::lock_guard<std::mutex> lock(record_mutex);
    if (name) {
        const auto it = call_counts.find(name);
        return it == call_counts.end() ? 0 : it->second;
    }
    int total = 0;
    for (const auto &entry : call_counts)
        total += entry.second;
    return total;
}

STANDIN_EXPORT int sadp_standin_overlaps()
{
    return overlaps;
}

// Copies the argument text of the last call of `name` into buffer (always
// NUL-terminated); answers its full length.
STANDIN_EXPORT int sadp_standin_last_args(const char *name, char *buffer, int size)
{
    std::lock_guard<std::mutex> lock(record_mutex);
    const std::string text = call_args[name ? name : ""];
    if (buffer && size > 0) {
        const std::size_t n =
            text.size() < static_cast<std::size_t>(size - 1) ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return static_cast<int>(text.size());
}

STANDIN_EXPORT void sadp_standin_reset()
{
    std::lock_guard<std::mutex> lock(record_mutex);
    call_counts.clear();
    call_args.clear();
    overlaps = 0;
    last_error = 0;
}
