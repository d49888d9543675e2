#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace platform
{

std::uint32_t ipv4_from_text(const char *text)
{
    if (!text)
        return INADDR_NONE;
    // inet_addr answers INADDR_NONE, the same bytes as 255.255.255.255, for
    // a text that is no address.
    return ntohl(inet_addr(text));
}

bool ipv4_to_text(std::uint32_t address, char *buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return false;
    in_addr a{};
    a.s_addr = htonl(address);
    // inet_ntop writes into the caller's buffer, unlike inet_ntoa, whose
    // static buffer two threads would share.
    if (!inet_ntop(AF_INET, &a, buffer, static_cast<socklen_t>(size))) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

udp_socket::~udp_socket()
{
    close();
}

bool udp_socket::open()
{
    close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd_ >= 0;
}

void udp_socket::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

namespace
{

int set_timeout(int fd, int option, int milliseconds)
{
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : -1;
}

int set_flag(int fd, int option, bool on)
{
    int value = on ? 1 : 0;
    return ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0 ? 0 : -1;
}

} // namespace

int udp_socket::set_receive_timeout(int milliseconds)
{
    return set_timeout(fd_, SO_RCVTIMEO, milliseconds);
}

int udp_socket::set_send_timeout(int milliseconds)
{
    return set_timeout(fd_, SO_SNDTIMEO, milliseconds);
}

int udp_socket::set_reuse_address(bool on)
{
    return set_flag(fd_, SO_REUSEADDR, on);
}

int udp_socket::set_broadcast(bool on)
{
    return set_flag(fd_, SO_BROADCAST, on);
}

int udp_socket::set_receive_buffer(int bytes)
{
    // A privileged process may go past net.core.rmem_max (stock Debian keeps
    // it at about 208 KiB); anyone else gets at most that.
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0 &&
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        return -1;
    int reported = 0;
    socklen_t length = sizeof reported;
    if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &reported, &length) != 0)
        return -1;
    // Linux doubles what it grants and reports the double (socket(7)).
    return reported / 2;
}

bool udp_socket::bind_any(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    return ::bind(fd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
}

int udp_socket::send_to(const void *data, std::size_t length, std::uint32_t address,
                        std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    ssize_t n;
    do {
        n = ::sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&a),
                     sizeof a);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int udp_socket::receive(void *buffer, std::size_t capacity, std::uint32_t *sender,
                        std::uint16_t *sender_port)
{
    sockaddr_in a{};
    socklen_t a_len = sizeof a;
    // MSG_TRUNC makes the call answer the datagram's real length, so that a
    // datagram that did not fit can be told from one that did.
    ssize_t n;
    do {
        a_len = sizeof a;
        n = ::recvfrom(fd_, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr *>(&a), &a_len);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    if (sender)
        *sender = a_len >= sizeof a ? ntohl(a.sin_addr.s_addr) : 0;
    if (sender_port)
        *sender_port = a_len >= sizeof a ? ntohs(a.sin_port) : 0;
    return static_cast<int>(n);
}

} // namespace platform
