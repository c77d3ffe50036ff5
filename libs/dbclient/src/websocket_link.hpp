#pragma once
// The WebSocket over a Link, compiled without permessage-deflate (the client never offers it,
// the stand-in service never accepts it). The reads, writes and closes that the client and the
// stand-in service of the tests both make, with the Link's completion types, are generated
// once, in transport.cpp; every other object that includes this declares them only (it still
// instantiates them to learn their return type, but generates no code for them). A call
// shares them only when it passes exactly these types: an IoDone or a Done, a flat_buffer to
// read into, a const_buffer to write.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "link.hpp"

namespace dbclient {
using WebSocket = boost::beast::websocket::stream<Link, false>;
}

extern template auto dbclient::WebSocket::async_read<boost::beast::flat_buffer, dbclient::IoDone>(
    boost::beast::flat_buffer& buffer, dbclient::IoDone&& handler);
extern template auto dbclient::WebSocket::async_write<boost::asio::const_buffer, dbclient::IoDone>(
    const boost::asio::const_buffer& buffers, dbclient::IoDone&& handler);
extern template auto dbclient::WebSocket::async_close<dbclient::Done>(
    const boost::beast::websocket::close_reason& reason, dbclient::Done&& handler);
