// Loopback TCP for the board's servers (see tcp.h).
#include "app/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vb::tcp {

int listen_loopback(unsigned &port, std::string &error) {
    if (port > 65535) {
        error = "port " + std::to_string(port) + " is not a TCP port (0 to 65535)";
        return -1;
    }
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        error = std::string("cannot open a socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || ::listen(s, 1) < 0) {
        int e = errno;
        ::close(s);
        error = e == EADDRINUSE ? "port " + std::to_string(port) + " on 127.0.0.1 is in use"
                                : "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(e);
        return -1;
    }
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    port = ntohs(a.sin_port);
    return s;
}

int accept_client(int listen_fd) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return -1;
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return c;
}

}  // namespace vb::tcp
