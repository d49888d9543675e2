/*
 * Runs a local TCP relay for tests. For each accepted client it connects to a fixed upstream
 * address, pacing client-to-upstream bytes to a set rate while upstream-to-client bytes flow
 * unthrottled. listen starts an acceptor thread, and each connection pair gets two forwarding
 * threads. stop sets stopping, shuts the listening socket to wake accept, joins the acceptor, then
 * clears the pairs under pairs_mutex. Destroying a pair shuts down and joins its threads.
 */
#include "support/throttled_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace
{

constexpr int small_buffer = 32 * 1024;
constexpr std::size_t chunk = 16 * 1024;

// inet_pton accepts only numeric IPv4 text, so a host name makes this return false.
bool fill_address(sockaddr_in &address, const std::string &ip, std::uint16_t port)
{
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return inet_pton(AF_INET, ip.c_str(), &address.sin_addr) == 1;
}

// send may write only part of the buffer, so the loop resends the rest. MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE.
bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// One client connection and its upstream connection, each direction on a
// thread of its own.
struct ThrottledRelay::pipe_pair {
    int client = -1;
    int upstream = -1;
    std::thread up;
    std::thread down;

    // Shutting both sockets first makes any blocked recv return, so the joins finish. Closing only
    // after the joins keeps the descriptors from being reused while the threads still hold them.
    ~pipe_pair()
    {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(upstream, SHUT_RDWR);
        if (up.joinable())
            up.join();
        if (down.joinable())
            down.join();
        ::close(client);
        ::close(upstream);
    }
};

ThrottledRelay::ThrottledRelay() = default;

ThrottledRelay::~ThrottledRelay()
{
    stop();
}

bool ThrottledRelay::listen(const std::string &ip, std::uint16_t port,
                            const std::string &upstream_ip, std::uint16_t upstream_port,
                            std::int64_t bytes_per_second)
{
    // Refuses a second listen while one is active, and refuses a zero or negative rate, which the
    // pacing divides by.
    if (listen_fd >= 0 || bytes_per_second <= 0)
        return false;
    sockaddr_in address;
    sockaddr_in upstream_address;
    if (!fill_address(address, ip, port) ||
        !fill_address(upstream_address, upstream_ip, upstream_port))
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Accepted sockets inherit it: a small window keeps the client's body
    // from racing ahead of the rate into our buffers.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    listen_fd = fd;
    // These are stored before the acceptor thread starts, and that thread reads them.
    upstream_ip_ = upstream_ip;
    upstream_port_ = upstream_port;
    rate = bytes_per_second;
    stopping = false;
    acceptor = std::thread([this] { accept_loop(); });
    return true;
}

void ThrottledRelay::stop()
{
    if (listen_fd < 0)
        return;
    // The loop checks this flag, while the shutdown makes the pending accept fail so the thread
    // returns.
    stopping = true;
    ::shutdown(listen_fd, SHUT_RDWR); // wakes accept()
    if (acceptor.joinable())
        acceptor.join();
    ::close(listen_fd);
    listen_fd = -1;
    // Clearing runs each pipe_pair destructor, which ends and joins that connection's two threads.
    std::lock_guard<std::mutex> lock(pairs_mutex);
    pairs.clear();
}

void ThrottledRelay::accept_loop()
{
    sockaddr_in upstream_address;
    // The address already parsed successfully in listen, so the result is not checked.
    fill_address(upstream_address, upstream_ip_, upstream_port_);
    while (!stopping) {
        const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (upstream < 0 ||
            ::connect(upstream, reinterpret_cast<const sockaddr *>(&upstream_address),
                      sizeof upstream_address) != 0) {
            if (upstream >= 0)
                ::close(upstream);
            ::close(client);
            // A failed upstream connect drops only this client, and accepting continues.
            continue;
        }
        ++accepted;
        auto pair = std::make_unique<pipe_pair>();
        pair->client = client;
        pair->upstream = upstream;
        // Captured by value so the pacing thread does not read the member later.
        const std::int64_t bytes_per_second = rate;
        // Client to server, paced: after each chunk, sleep until the rate
        // allows the bytes sent so far.
        pair->up = std::thread([client, upstream, bytes_per_second] {
            using clock = std::chrono::steady_clock;
            const auto start = clock::now();
            std::int64_t total = 0;
            char buffer[chunk];
            for (;;) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0 || !write_all(upstream, buffer, static_cast<std::size_t>(n)))
                    break;
                total += n;
                // At 32768 bytes per second, after two 16384-byte chunks (total 32768) the thread
                // sleeps until one second after start.
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(total * 1000000 / bytes_per_second));
            }
            ::shutdown(upstream, SHUT_RDWR);
            ::shutdown(client, SHUT_RDWR);
        });
        // Server to client, at full speed.
        pair->down = std::thread([client, upstream] {
            char buffer[chunk];
            for (;;) {
                const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0 || !write_all(client, buffer, static_cast<std::size_t>(n)))
                    break;
            }
            ::shutdown(client, SHUT_RDWR);
            ::shutdown(upstream, SHUT_RDWR);
        });
        std::lock_guard<std::mutex> lock(pairs_mutex);
        pairs.push_back(std::move(pair));
    }
}
