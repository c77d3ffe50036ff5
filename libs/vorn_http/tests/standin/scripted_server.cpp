/*
 * Plays scripted HTTP replies over a loopback socket, with one thread accepting and one more per
 * connection. `start` binds and launches the acceptor; `serve` reads one request, records it,
 * takes the front reply from the queue and writes it in chunks. The queue and the record are
 * shared with the caller's thread under `mutex_`, while `stop_` and `gone_` are atomics read
 * without it. A reply has to be pushed before its request has been read in full, or that request
 * gets a 404.
 */
#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace vorn::http::standin {

namespace {

// `send` may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// makes a write to a client that has left fail here instead of raising SIGPIPE, which would end
// the process.
bool send_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// The length is in hexadecimal: the 10 bytes of ": waiting\n" are announced as "a". An empty piece
// would give size 0, which is the mark that ends a chunked body.
std::string chunk(const std::string& piece) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return size + piece + "\r\n";
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

vorn::Result<std::unique_ptr<ScriptedServer>> ScriptedServer::start() {
    std::unique_ptr<ScriptedServer> server(new ScriptedServer);
    server->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server->listen_fd_ < 0) return vorn::make_error("socket failed");
    // The port stays 0, so the kernel picks a free one, and `getsockname` writes it back into
    // `address`. On failure the destructor closes the socket and skips the join, as no acceptor
    // runs yet.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(server->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server->listen_fd_, 16) != 0 ||
        ::getsockname(server->listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return vorn::make_error("bind failed");
    server->port_ = ntohs(address.sin_port);
    server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
    return server;
}

ScriptedServer::~ScriptedServer() {
    // The order matters: once the acceptor is joined nothing adds to `threads_`, so it can be
    // walked without the lock, and the listening socket closes after its last user has ended.
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : threads_)
        t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string ScriptedServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void ScriptedServer::push(Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

std::vector<Received> ScriptedServer::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

bool ScriptedServer::wait_clients_gone(int count, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    // `gone_` counts from the server's start, not from this call, so a second wait needs the
    // running total.
    while (gone_ < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ScriptedServer::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 20 ms limit lets the loop see `stop_` even when nobody connects.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void ScriptedServer::serve(int fd) {
    // the request: head, then a body of Content-Length bytes
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    Received got;
    std::size_t body_length = 0;
    while (!stop_) {
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::size_t line_end = data.find("\r\n");
                std::string first = data.substr(0, line_end);
                // "GET /x HTTP/1.1" gives "GET", then "/x HTTP/1.1" from index 4, then "/x".
                got.method = first.substr(0, first.find(' '));
                got.target = first.substr(got.method.size() + 1);
                got.target = got.target.substr(0, got.target.find(' '));
                std::size_t at = line_end + 2;
                while (at < head_end) {
                    std::size_t end = data.find("\r\n", at);
                    std::string line = data.substr(at, end - at);
                    auto colon = line.find(':');
                    std::string value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ')
                        value.erase(value.begin());
                    got.headers[lower(line.substr(0, colon))] = value;
                    at = end + 2;
                }
                if (auto length = got.headers.find("content-length"); length != got.headers.end())
                    body_length = std::stoul(length->second);
            }
        }
        // The 4 is the blank line's two CRLFs: a head ending at 50 with Content-Length 5 needs 59
        // bytes. Without that header the body counts as empty.
        if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    if (stop_) return;
    got.body = data.substr(head_end + 4, body_length);
    Reply reply;
    reply.status = 404;
    reply.content_type = "text/plain";
    reply.pieces = {"no reply scripted"};
    {
        // One lock covers both steps, so with several connections the order of the record is also
        // the order in which replies were handed out.
        std::lock_guard lock(mutex_);
        received_.push_back(got);
        if (!replies_.empty()) {
            reply = std::move(replies_.front());
            replies_.pop_front();
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                       " Scripted\r\nContent-Type: " + reply.content_type +
                       "\r\nTransfer-Encoding: chunked\r\n\r\n";
    if (!send_all(fd, head)) return;
    for (std::size_t i = 0; i < reply.pieces.size() && !stop_; i++) {
        if (i > 0 && reply.gap.count() > 0) std::this_thread::sleep_for(reply.gap);
        if (!send_all(fd, chunk(reply.pieces[i]))) return;
    }
    if (reply.end == Reply::End::Close) {
        send_all(fd, "0\r\n\r\n");
        return;
    }
    // until the client leaves: its end of the connection reads as closed, or a write fails
    while (!stop_) {
        if (reply.end == Reply::End::Trickle && !send_all(fd, chunk(": waiting\n"))) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
    }
    // Leaving because of `stop_` is not counted, and neither is a client lost while the pieces
    // were still being written.
    if (!stop_) gone_++;
}

}  // namespace vorn::http::standin
