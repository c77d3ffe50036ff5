#pragma once
// A connection's bytes over a plain or a TLS socket, as one stream type. The WebSocket and HTTP
// operations layered on it are then generated once rather than once per transport, and the
// socket and TLS operations below it once per completion signature rather than once per
// operation of every layer above (each layer's operation is a distinct handler type to them).
// That is most of what the connection's code costs to compile; what it costs at run time is
// one small allocation and one indirect call per read or write.
// The stand-in service of the tests is built on it as well, so its socket operations come
// from this library too.

#include <utility>  // Boost 1.74 with g++ 12 in C++20 needs it before Asio

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace boost::beast {
template <class NextLayer>
class ssl_stream;
}

namespace dbclient {

// A move-only completion handler of one signature. Asio's handlers may be move-only, so
// std::function cannot hold them.
template <class... Args>
class Completion {
  public:
    Completion() = default;
    template <class Handler,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<Handler>, Completion>>>
    explicit Completion(Handler&& handler)
        : call_(std::make_unique<Of<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

    // Once only.
    void operator()(Args... args) {
        std::unique_ptr<Base> call = std::move(call_);
        call->invoke(args...);
    }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void invoke(Args... args) = 0;
    };
    template <class Handler>
    struct Of final : Base {
        template <class H>
        explicit Of(H&& h) : handler(std::forward<H>(h)) {}
        void invoke(Args... args) override { std::move(handler)(args...); }
        Handler handler;
    };
    std::unique_ptr<Base> call_;
};

using IoDone = Completion<boost::beast::error_code, std::size_t>;
using Done = Completion<boost::beast::error_code>;

// Up to `max_buffers` pieces of a buffer sequence, as the sockets take them (a write or read
// of some bytes may stop after any piece; Asio's own sockets take 64 at most).
template <class Buffer>
class BufferList {
  public:
    static constexpr std::size_t max_buffers = 64;
    template <class Sequence>
    explicit BufferList(const Sequence& sequence) {
        auto it = boost::asio::buffer_sequence_begin(sequence);
        auto end = boost::asio::buffer_sequence_end(sequence);
        for (; it != end && count_ < max_buffers; ++it)
            items_[count_++] = Buffer(*it);
    }
    const Buffer* begin() const { return items_.data(); }
    const Buffer* end() const { return items_.data() + count_; }

  private:
    std::array<Buffer, max_buffers> items_{};
    std::size_t count_ = 0;
};

class Link {
  public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;

    // A connected socket, or a TLS stream whose handshake is done.
    static Link plain(socket_type socket);
    static Link tls(std::unique_ptr<boost::beast::ssl_stream<socket_type>> stream);

    Link(Link&&) noexcept;
    Link& operator=(Link&&) noexcept;
    ~Link();

    executor_type get_executor();
    // The lowest layer, for connecting, options, shutdown and close.
    socket_type& socket();

    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        read_some(BufferList<boost::asio::mutable_buffer>(buffers),
                  IoDone(std::forward<Handler>(handler)));
    }
    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        write_some(BufferList<boost::asio::const_buffer>(buffers),
                   IoDone(std::forward<Handler>(handler)));
    }

    // The WebSocket layer's end of the connection: over TLS the TLS shutdown, else the TCP
    // shutdown and the wait for the peer's end, as for Beast's own streams.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, Link& link, Handler&& handler) {
        link.teardown(role, Done(std::forward<Handler>(handler)));
    }
    friend void teardown(boost::beast::role_type role, Link& link, boost::beast::error_code& ec);
    friend void beast_close_socket(Link& link);

    struct Channel;

  private:
    explicit Link(std::unique_ptr<Channel> channel);
    void read_some(BufferList<boost::asio::mutable_buffer> buffers, IoDone done);
    void write_some(BufferList<boost::asio::const_buffer> buffers, IoDone done);
    void teardown(boost::beast::role_type role, Done done);

    std::unique_ptr<Channel> channel_;
};

}  // namespace dbclient
