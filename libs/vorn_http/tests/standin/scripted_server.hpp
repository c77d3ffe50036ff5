#pragma once
// An HTTP/1.1 service on 127.0.0.1 that answers each request with the next scripted reply:
// a status and a body written piece by piece (chunked), then closed, left silent or kept
// trickling until the client goes. It records what it received and notices clients leaving.

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "result/result.hpp"

namespace vorn::http::standin {

struct Reply {
    unsigned status = 200;
    std::string content_type = "text/event-stream";
    std::vector<std::string> pieces;   // one chunk each, written in order
    std::chrono::milliseconds gap{0};  // before each piece after the first
    // After the pieces: end the body and close; stay silent with the connection open; or
    // keep sending comment lines until the client leaves.
    enum class End { Close, Silent, Trickle } end = End::Close;
};

struct Received {
    std::string method, target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

class ScriptedServer {
  public:
    static vorn::Result<std::unique_ptr<ScriptedServer>> start();
    ~ScriptedServer();
    std::string url() const;
    void push(Reply reply);
    std::vector<Received> received();
    // Replies left silent or trickling whose client has gone.
    int clients_gone() const { return gone_; }
    bool wait_clients_gone(int count, std::chrono::milliseconds limit) const;

  private:
    ScriptedServer() = default;
    void accept_loop();
    void serve(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> gone_{0};
    std::mutex mutex_;
    std::deque<Reply> replies_;
    std::vector<Received> received_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace vorn::http::standin
