#pragma once
// A raw client of the engine's loopback servers, as any local process can be one: plain sockets
// on 127.0.0.1, so the tests see exactly the bytes the server sends and when it closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::engine::loopback {

// A connected socket whose reads give up after `read_timeout_s`; -1 when nothing listens.
inline int connect_to(std::uint16_t port, long read_timeout_s = 5) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{read_timeout_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything received until the peer closes (or a read times out); closes the socket.
inline std::string read_all(int fd) {
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
        out.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// A port nothing listens on at the moment of asking.
inline std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A client that sends a request head a byte at a time and never finishes it; tells whether the
// server has closed the connection.
class Trickler {
  public:
    explicit Trickler(std::uint16_t port) : fd_(connect_to(port)) {}
    ~Trickler() {
        if (fd_ >= 0) ::close(fd_);
    }
    Trickler(const Trickler&) = delete;
    Trickler& operator=(const Trickler&) = delete;

    // Sends the next byte; false once the server has closed the connection.
    bool trickle() {
        if (fd_ < 0) return false;
        static constexpr char kHead[] = "POST /mcp HTTP/1.1\r\nX-Padding: aaaaaaaaaaaaaaaaaaaa";
        const char c = kHead[sent_++ % (sizeof kHead - 1)];
        ::send(fd_, &c, 1, MSG_NOSIGNAL);
        char reply[256];
        const ssize_t n = ::recv(fd_, reply, sizeof reply, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(fd_);
            fd_ = -1;
        }
        return fd_ >= 0;
    }

  private:
    int fd_;
    std::size_t sent_ = 0;
};

}  // namespace vorn::engine::loopback
