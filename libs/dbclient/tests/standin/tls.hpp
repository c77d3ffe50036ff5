#pragma once
// TLS in front of the stand-in service: a certificate authority and a server certificate made
// afresh for each run (nothing is kept on disk but what a test writes itself), and a listener
// that ends TLS and passes the bytes on to the plain listener.

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "result/result.hpp"

namespace dbclient::standin {

struct TestCertificates {
    std::string ca_pem;           // the authority a client must trust
    std::string certificate_pem;  // the server's, signed by the authority
    std::string key_pem;          // the server's private key
};

// A new authority and a server certificate for `names` (IP addresses or DNS names).
vorn::Result<TestCertificates> make_test_certificates(const std::vector<std::string>& names);

class TlsFrontEnd {
  public:
    // Listens on 127.0.0.1 port 0 and relays each connection, once its handshake is done,
    // to 127.0.0.1:`backend_port`. Runs on `io`.
    static vorn::Result<std::unique_ptr<TlsFrontEnd>> start(boost::asio::io_context& io,
                                                            std::uint16_t backend_port,
                                                            const TestCertificates& certificates);
    ~TlsFrontEnd();
    std::uint16_t port() const;
    // Stops accepting; call on the io context's thread.
    void stop();

    struct Impl;

  private:
    explicit TlsFrontEnd(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace dbclient::standin
