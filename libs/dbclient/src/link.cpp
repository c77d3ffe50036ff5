#include "link.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace dbclient {

struct Link::Channel {
    virtual ~Channel() = default;
    virtual socket_type& socket() = 0;
    virtual void read_some(BufferList<boost::asio::mutable_buffer> buffers, IoDone done) = 0;
    virtual void write_some(BufferList<boost::asio::const_buffer> buffers, IoDone done) = 0;
    virtual void teardown(boost::beast::role_type role, Done done) = 0;
    virtual void teardown(boost::beast::role_type role, boost::beast::error_code& ec) = 0;
};

namespace {

class LinkPlainChannel final : public Link::Channel {
  public:
    explicit LinkPlainChannel(Link::socket_type socket) : socket_(std::move(socket)) {}
    Link::socket_type& socket() override { return socket_; }
    void read_some(BufferList<boost::asio::mutable_buffer> buffers, IoDone done) override {
        socket_.async_read_some(buffers, std::move(done));
    }
    void write_some(BufferList<boost::asio::const_buffer> buffers, IoDone done) override {
        socket_.async_write_some(buffers, std::move(done));
    }
    void teardown(boost::beast::role_type role, Done done) override {
        boost::beast::websocket::async_teardown(role, socket_, std::move(done));
    }
    void teardown(boost::beast::role_type role, boost::beast::error_code& ec) override {
        boost::beast::websocket::teardown(role, socket_, ec);
    }

  private:
    Link::socket_type socket_;
};

class LinkTlsChannel final : public Link::Channel {
  public:
    using Stream = boost::beast::ssl_stream<Link::socket_type>;
    explicit LinkTlsChannel(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
    Link::socket_type& socket() override { return stream_->next_layer(); }
    void read_some(BufferList<boost::asio::mutable_buffer> buffers, IoDone done) override {
        stream_->async_read_some(buffers, std::move(done));
    }
    void write_some(BufferList<boost::asio::const_buffer> buffers, IoDone done) override {
        stream_->async_write_some(buffers, std::move(done));
    }
    void teardown(boost::beast::role_type role, Done done) override {
        boost::beast::async_teardown(role, *stream_, std::move(done));
    }
    void teardown(boost::beast::role_type role, boost::beast::error_code& ec) override {
        boost::beast::teardown(role, *stream_, ec);
    }

  private:
    std::unique_ptr<Stream> stream_;
};

}  // namespace

Link::Link(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
Link::Link(Link&&) noexcept = default;
Link& Link::operator=(Link&&) noexcept = default;
Link::~Link() = default;

Link Link::plain(socket_type socket) {
    return Link(std::make_unique<LinkPlainChannel>(std::move(socket)));
}

Link Link::tls(std::unique_ptr<boost::beast::ssl_stream<socket_type>> stream) {
    return Link(std::make_unique<LinkTlsChannel>(std::move(stream)));
}

Link::executor_type Link::get_executor() {
    return channel_->socket().get_executor();
}

Link::socket_type& Link::socket() {
    return channel_->socket();
}

void Link::read_some(BufferList<boost::asio::mutable_buffer> buffers, IoDone done) {
    channel_->read_some(buffers, std::move(done));
}

void Link::write_some(BufferList<boost::asio::const_buffer> buffers, IoDone done) {
    channel_->write_some(buffers, std::move(done));
}

void Link::teardown(boost::beast::role_type role, Done done) {
    channel_->teardown(role, std::move(done));
}

void teardown(boost::beast::role_type role, Link& link, boost::beast::error_code& ec) {
    link.channel_->teardown(role, ec);
}

void beast_close_socket(Link& link) {
    boost::beast::error_code ignored;
    link.socket().close(ignored);
}

}  // namespace dbclient
