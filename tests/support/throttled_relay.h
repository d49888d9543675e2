#pragma once
// A TCP relay on loopback that passes what a client sends on to an upstream
// server no faster than a given rate, and the answers back at full speed. It
// stands between a client under test and a fake device to make an upload
// slow, so that a test can act while the transfer is still running:
//
//   FakeDevice dev(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
//   QVERIFY(dev.start(18080));                  // the device on a side port
//   ThrottledRelay relay;
//   QVERIFY(relay.listen("127.0.0.2", 8080, "127.0.0.2", 18080, 2 << 20));
//   ... the client uploads to 127.0.0.2:8080 at 2 MiB/s ...
//
// Each accepted connection gets a connection of its own to the upstream
// server; when either side closes, the relay closes the other side too, so a
// client that gives up mid-body shows at the server as a body cut short. The
// relay's receive buffers are kept small, so the client cannot park much of
// its body in the kernel ahead of the rate.
//
// Thread rules: listen() and stop() belong to the thread that owns the object;
// the relay works on threads of its own. The destructor stops it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ThrottledRelay final
{
  public:
    ThrottledRelay();
    ~ThrottledRelay();
    ThrottledRelay(const ThrottledRelay &) = delete;
    ThrottledRelay &operator=(const ThrottledRelay &) = delete;

    // Listens on ip:port (dotted IPv4) and relays to upstream_ip:upstream_port
    // at bytes_per_second from client to server. False when it cannot bind.
    bool listen(const std::string &ip, std::uint16_t port, const std::string &upstream_ip,
                std::uint16_t upstream_port, std::int64_t bytes_per_second);
    // Closes every connection and joins the threads.
    void stop();

    // Connections accepted so far.
    int connection_count() const { return accepted.load(); }

  private:
    struct pipe_pair;
    void accept_loop();

    int listen_fd = -1;
    std::string upstream_ip_;
    std::uint16_t upstream_port_ = 0;
    std::int64_t rate = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::thread acceptor;
    std::mutex pairs_mutex;
    std::vector<std::unique_ptr<pipe_pair>> pairs; // guarded by pairs_mutex
};
