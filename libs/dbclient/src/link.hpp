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

#include "asio_erasure/erasure.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <cstddef>
#include <memory>

namespace boost::beast {
template <class NextLayer>
class ssl_stream;
}

namespace dbclient {

using asio_erasure::BufferList;
using IoDone = asio_erasure::Completion<boost::beast::error_code, std::size_t>;
using Done = asio_erasure::Completion<boost::beast::error_code>;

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
