/*
 * Measures the receive buffer a UDP socket is granted: first by forcing the size past the system
 * cap, and if that is refused, by asking within the cap and reading back what was set.
 */
#include "support/receive_buffer.h"

#include <sys/socket.h>
#include <unistd.h>

int granted_receive_buffer(int bytes)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    int granted = bytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        int reported = -2;
        socklen_t length = sizeof reported;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &reported, &length) != 0)
            reported = -2;
        // The reported size is doubled, so it is halved here; a failed call leaves -2, which
        // halves to -1.
        granted = reported / 2;
    }
    ::close(fd);
    return granted;
}
