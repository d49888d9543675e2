#include "device/discovery_thread.h"

#include "device/app_settings.h"
#include "device/file_log.h"
#include "platform/tick.h"
#include "platform/udp_socket.h"
#include "platform/uuid.h"

#include <QByteArray>

#include <cstdio>
#include <cstring>
#include <limits>

namespace
{

constexpr std::uint32_t probe_group = 0xEFFFFFFAu; // 239.255.255.250
constexpr int socket_timeout_ms = 500;

constexpr char probe_template[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                  "<Probe><Uuid>{%s}</Uuid><Types>inquiry</Types></Probe>";
constexpr std::size_t agent_request_length = sizeof discovery_thread::agent_request - 1;

// The period of the loop's own sends in milliseconds. The tick difference is
// unsigned 32-bit, so a period it can never reach means "only at start and
// on triggers": that is what a negative interval asks for, and what an
// interval beyond the tick's range gives.
std::uint64_t period_ms(std::int32_t interval)
{
    if (interval < 0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(interval) * 1000u;
}

// A burst of replies waits in the socket's receive buffer while the loop
// hands earlier ones on; the system's default holds about 50 replies of
// max_datagram bytes (256 small ones). 4 MiB hold more than 1000 of the
// largest: Linux charges each such datagram about 4.3 KiB against a buffer
// it makes twice the size asked for.
constexpr int receive_buffer_bytes = 4 * 1024 * 1024;

// Asks for the receive buffer; one line at level 1 when the system grants
// less, since replies of a large burst are then lost at every round.
void size_receive_buffer(platform::udp_socket &s, const char *thread)
{
    const int granted = s.set_receive_buffer(receive_buffer_bytes);
    if (granted < receive_buffer_bytes)
        write_log(1, "%s: receive buffer of %d bytes, %d asked", thread, granted,
                  receive_buffer_bytes);
}

// What sets the two threads' sockets apart: the port, the thread's name in
// the receive-buffer line, the level and label of the time-out line, and the
// line of a failed bind.
struct socket_setup {
    std::uint16_t port;
    const char *thread;
    int options_level;
    const char *options_label;
    const char *bind_error;
};

// Opens `s` for one discovery thread: receive and send time-outs of
// socket_timeout_ms (their results logged), shared and broadcast use, the
// large receive buffer, bound to the port on every interface. False, with "create socket error",
// when no socket could be made; a failed bind is logged and the thread goes
// on without hearing replies.
bool open_discovery_socket(platform::udp_socket &s, const socket_setup &setup)
{
    if (!s.open()) {
        write_log(1, "create socket error");
        return false;
    }
    const int r1 = s.set_receive_timeout(socket_timeout_ms);
    const int r2 = s.set_send_timeout(socket_timeout_ms);
    write_log(setup.options_level, "%s: %d %d", setup.options_label, r1, r2);
    s.set_reuse_address(true);
    s.set_broadcast(true);
    size_receive_buffer(s, setup.thread);
    if (!s.bind_any(setup.port))
        write_log(1, "%s", setup.bind_error);
    return true;
}

// Asks for a send once `period` has passed since `last`, the time of the
// last send or of the last such request.
void send_again_after(discovery_thread &t, std::uint32_t &last, std::uint64_t period)
{
    const std::uint32_t now = platform::tick_ms();
    if (static_cast<std::uint32_t>(now - last) >= period) {
        t.send_now = 1;
        last = now;
    }
}

// Receives one datagram into `buffer` (max_datagram bytes plus the NUL).
// Returns its length, or -1 when none arrived within the time-out, on error,
// and for a datagram that did not fit, which is dropped.
int receive_datagram(platform::udp_socket &s, char *buffer, std::uint32_t *sender)
{
    const int n = s.receive(buffer, discovery_thread::max_datagram, sender);
    if (n < 0 || n > discovery_thread::max_datagram)
        return -1;
    buffer[n] = '\0';
    return n;
}

// The agent request is no device's reply: the socket hears its own where the
// broadcast loops back, and another configurator's on the same network.
bool is_agent_request(const char *datagram, int length)
{
    return static_cast<std::size_t>(length) == agent_request_length &&
           std::memcmp(datagram, discovery_thread::agent_request, agent_request_length) == 0;
}

} // namespace

void discovery_thread::init()
{
    running = 0;
    send_now = 0;
    probe_cb = nullptr;
    agent_cb = nullptr;
    user = nullptr;
    interval = 0;
}

bool discovery_thread::start(probe_callback callback, void *user_data, std::int32_t seconds)
{
    if (handle.joinable())
        return false;
    probe_cb = callback;
    agent_cb = nullptr;
    return launch(issdp, user_data, seconds);
}

bool discovery_thread::start(agent_callback callback, void *user_data, std::int32_t seconds)
{
    if (handle.joinable())
        return false;
    agent_cb = callback;
    probe_cb = nullptr;
    return launch(iagent, user_data, seconds);
}

bool discovery_thread::launch(platform::os_thread::entry_fn loop, void *user_data,
                              std::int32_t seconds)
{
    // Everything the thread reads besides the two flags is in place before it
    // exists, and is not written again while it runs.
    user = user_data;
    interval = seconds;
    running = 1;
    if (!handle.start(loop, this)) {
        running = 0;
        return false;
    }
    return true;
}

void discovery_thread::stop()
{
    if (!handle.joinable())
        return;
    running = 0;
    handle.join();
}

void discovery_thread::trigger()
{
    if (handle.joinable())
        send_now = 1;
}

void issdp(void *block)
{
    auto &t = *static_cast<discovery_thread *>(block);
    write_log(4, "issdp thread start");
    t.send_now = 1;
    std::uint32_t last = platform::tick_ms();
    const std::uint64_t period = period_ms(t.interval);

    platform::uuid id;
    if (!platform::uuid_create(id))
        write_log(1, "UuidCreate error\n");
    char datagram[discovery_thread::max_datagram];
    int length =
        std::snprintf(datagram, sizeof datagram, probe_template, platform::uuid_text(id).c_str());
    if (length < 0)
        length = 0;

    platform::udp_socket s;
    if (!open_discovery_socket(
            s, {discovery_thread::probe_port, "issdp", 3, "ssdp_probe", "bind error"}))
        return;

    char buffer[discovery_thread::max_datagram + 1];
    while (t.running) {
        // Taking the flag before the send keeps a trigger that comes in
        // during the send for the next pass.
        if (t.send_now.exchange(0)) {
            const int r = s.send_to(datagram, static_cast<std::size_t>(length), probe_group,
                                    discovery_thread::probe_port);
            write_log(4, "> [%d] %s", r, datagram);
            last = platform::tick_ms();
        }
        const int n = receive_datagram(s, buffer, nullptr);
        if (n >= 0) {
            write_log(4, "< [%d] %s", n, buffer);
            if (t.probe_cb)
                t.probe_cb(buffer, t.user);
        }
        send_again_after(t, last, period);
    }
    s.close();
    write_log(4, "issdp thread exit");
}

void iagent(void *block)
{
    auto &t = *static_cast<discovery_thread *>(block);
    write_log(4, "iagent thread start");
    t.send_now = 1;
    std::uint32_t last = platform::tick_ms();
    const std::uint64_t period = period_ms(t.interval);

    platform::udp_socket s;
    if (!open_discovery_socket(
            s, {discovery_thread::agent_port, "iagent", 4, "iagent_probe", "iagent bind error"}))
        return;

    char buffer[discovery_thread::max_datagram + 1];
    while (t.running) {
        if (t.send_now.exchange(0)) {
            // The destination is read anew for every send.
            const QByteArray text = app_settings.AgentMirvoDiscoveryAddress.toUtf8();
            s.send_to(discovery_thread::agent_request, agent_request_length,
                      platform::ipv4_from_text(text.constData()), discovery_thread::agent_port);
            last = platform::tick_ms();
        }
        std::uint32_t sender = 0;
        const int n = receive_datagram(s, buffer, &sender);
        if (n >= 0 && !is_agent_request(buffer, n)) {
            char sender_text[20];
            platform::ipv4_to_text(sender, sender_text, sizeof sender_text);
            if (t.agent_cb)
                t.agent_cb(buffer, sender_text, t.user);
        }
        send_again_after(t, last, period);
    }
    s.close();
    write_log(4, "iagent thread exit");
}
