#pragma once
// The two UDP discovery methods of the device list, each run by an
// operating-system thread of its own through a discovery_thread block:
//   - the multicast probe: an XML "Probe" to 239.255.255.250:37020 from a
//     socket on port 37020; every datagram received is handed on as text;
//   - the agent broadcast: a small JSON datagram to port 44444 of
//     app_settings.AgentMirvoDiscoveryAddress (re-read at each send) from a
//     socket on port 44444; every datagram is handed on with its sender.
// Each thread sends at once when it starts, then every `interval` seconds
// (0: on every pass of its loop, that is after each datagram or 500 ms
// receive time-out; negative: never again by itself), and on the next pass
// after trigger(). Datagrams longer than 2000 bytes are dropped. A socket
// also hears its own probe or broadcast where the network loops it back. The
// probe thread hands its own probe on like any other datagram, and the reader
// refuses it; the agent thread drops every datagram that is exactly its
// request (agent_request), whoever sent it, and hands on all others.
//
// start, stop and trigger belong to the owner's thread (the GUI thread).
// The callbacks run on the discovery thread; the text they get is
// NUL-terminated and valid only during the call.

#include "platform/os_thread.h"

#include <atomic>
#include <cstdint>

struct discovery_thread {
    // Multicast probe replies: (reply text, user data).
    using probe_callback = void (*)(const char *reply, void *user);
    // Agent broadcast replies: (reply text, sender's dotted IPv4 address,
    // user data).
    using agent_callback = void (*)(const char *reply, const char *sender, void *user);

    static constexpr std::uint16_t probe_port = 37020;
    static constexpr std::uint16_t agent_port = 44444;
    static constexpr int max_datagram = 2000;
    // The agent broadcast's datagram: this text, without its NUL.
    static constexpr char agent_request[] = "{\"action\":\"discovery\",\"version\":1}";

    platform::os_thread handle;
    std::atomic<std::uint8_t> running{0};
    std::atomic<std::uint8_t> send_now{0};
    probe_callback probe_cb = nullptr;
    agent_callback agent_cb = nullptr;
    void *user = nullptr;
    std::int32_t interval = 0;

    discovery_thread() { init(); }
    ~discovery_thread() { stop(); }
    discovery_thread(const discovery_thread &) = delete;
    discovery_thread &operator=(const discovery_thread &) = delete;

    // Idle state: both flags clear, no callback, no user data. Only on a
    // block without a thread.
    void init();

    // Starts the multicast probe thread (first form) or the agent broadcast
    // thread (second form) on this block. False when the block's thread was
    // started and not stopped yet (even if it has ended early because it got
    // no socket); false, with the block left idle, when the system cannot
    // create the thread.
    bool start(probe_callback callback, void *user, std::int32_t interval);
    bool start(agent_callback callback, void *user, std::int32_t interval);

    // Clears the run flag and waits until the thread is gone: about 500 ms
    // plus the handling of one datagram at most. Nothing on an idle block.
    void stop();

    // The running thread sends its datagram on its next pass. Nothing on an
    // idle block.
    void trigger();

  private:
    bool launch(platform::os_thread::entry_fn loop, void *user, std::int32_t interval);
};

// The thread loops, exposed for the thread's start only.
void issdp(void *block);
void iagent(void *block);
