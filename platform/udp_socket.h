#pragma once
// A UDP socket over IPv4 and the address conversions the discovery threads
// need. Addresses are 32-bit values in host byte order (0x7F000001 is
// 127.0.0.1).
//
// One socket belongs to one thread at a time; the conversions are re-entrant
// and may be called from any thread.

#include <cstddef>
#include <cstdint>

namespace platform
{

// Dotted IPv4 text to an address, as inet_addr reads it (the short forms
// "a", "a.b", "a.b.c" and octal or hexadecimal parts included). A text that is
// no address gives 0xFFFFFFFF, the limited broadcast 255.255.255.255.
std::uint32_t ipv4_from_text(const char *text);

// Writes the dotted text of `address` (at most 15 characters and the NUL)
// into `buffer`; false, with an empty text, when `size` is too small.
bool ipv4_to_text(std::uint32_t address, char *buffer, std::size_t size);

class udp_socket final
{
  public:
    udp_socket() = default;
    ~udp_socket();
    udp_socket(const udp_socket &) = delete;
    udp_socket &operator=(const udp_socket &) = delete;

    // Creates the socket; false when the system refuses.
    bool open();
    bool is_open() const { return fd_ >= 0; }
    void close();

    // Time-outs of every later receive and send in milliseconds. Each returns
    // 0 on success and -1 on failure, the way the socket options report it.
    int set_receive_timeout(int milliseconds);
    int set_send_timeout(int milliseconds);

    // Address reuse (several sockets on one port) and permission to send to
    // broadcast addresses; 0 on success, -1 on failure.
    int set_reuse_address(bool on);
    int set_broadcast(bool on);

    // Asks for a receive buffer of `bytes` and returns the size the system
    // grants, in the same terms (Linux reports twice the granted size, the
    // second half being room for its own bookkeeping; that is taken out), or
    // -1 when the option is refused. The system caps the size without
    // privileges (net.core.rmem_max on Linux).
    int set_receive_buffer(int bytes);

    // Binds to `port` on all local addresses.
    bool bind_any(std::uint16_t port);

    // Sends one datagram; the number of bytes sent, or -1.
    int send_to(const void *data, std::size_t length, std::uint32_t address, std::uint16_t port);

    // Waits (at most the receive time-out) for one datagram and copies at most
    // `capacity` bytes of it into `buffer`. Returns the datagram's full length,
    // which is larger than `capacity` when the datagram did not fit (its tail
    // is then lost), or -1 on time-out or error. `sender` and `sender_port`,
    // when given, receive the source of the datagram.
    int receive(void *buffer, std::size_t capacity, std::uint32_t *sender = nullptr,
                std::uint16_t *sender_port = nullptr);

  private:
    int fd_ = -1;
};

} // namespace platform
