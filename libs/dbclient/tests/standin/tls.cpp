// The stand-in's TLS: certificates made with OpenSSL at run time, and a relay to the plain
// listener, so the service itself has one code path for both. Both sides of the relay are
// the client's Links once the handshake is done.
#include "tls.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>

#include "link.hpp"

namespace dbclient::standin {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Lets unique_ptr release OpenSSL objects through their own free functions, so the early returns
// in make_certificate and make_test_certificates leak neither a key nor a half-built certificate.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Builds one extension from OpenSSL's textual form and appends it to `cert`. False means the text
// could not be turned into an extension or could not be added; the caller then drops the whole
// certificate.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context gives the extension code both certificates: "hash" is computed from the
    // subject's public key, and "keyid" is copied from the issuer's subject key identifier. For a
    // self-signed certificate the two are the same object.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    // Position -1 appends. X509_add_ext stores its own copy, so `ext` has to be freed here whether
    // or not the call succeeded.
    bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (itself when no issuer).
Cert make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                      EVP_PKEY* issuer_key, long serial,
                      const std::vector<std::pair<int, std::string>>& extensions) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, so a peer whose clock runs slightly behind still accepts it, until
    // 24 hours from now: a span of 25 hours in all.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    // The public key must be in place before the extensions are added, because the "hash" key
    // identifier is derived from it.
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    // The subject name must be filled in first: a self-signed certificate copies its own name as
    // the issuer, and a client builds the chain by matching issuer name to subject name.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    for (const auto& [nid, value] : extensions) {
        if (!add_extension(cert.get(), signer, nid, value)) return nullptr;
    }
    // Signing comes last because the signature covers every field and extension set above; a later
    // change would invalidate it. X509_sign returns the signature's length, so zero or less is
    // failure.
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

// Runs `write` against a memory BIO and copies out what it wrote. The result is an empty string if
// the BIO could not be made or `write` did not return 1.
template <class Write>
std::string to_pem(Write write) {
    BIO* bio = BIO_new(BIO_s_mem());
    std::string out;
    if (bio && write(bio) == 1) {
        char* data = nullptr;
        // `data` points into the BIO's own buffer and is not terminated, so the bytes are copied
        // by length before BIO_free releases them.
        long size = BIO_get_mem_data(bio, &data);
        out.assign(data, static_cast<std::size_t>(size));
    }
    BIO_free(bio);
    return out;
}

// One client: its TLS side, and the plain connection to the service behind.
struct Relay : std::enable_shared_from_this<Relay> {
    using TlsStream = boost::beast::ssl_stream<tcp::socket>;
    // Both sockets share one executor. `connecting` is built from `handshaking`, which works
    // because members are initialised in declaration order; keep `handshaking` declared first.
    Relay(tcp::socket socket, ssl::context& context)
        : handshaking(std::make_unique<TlsStream>(std::move(socket), context)),
          connecting(handshaking->get_executor()) {}

    // Until both are ready: the client's side shaking hands, the service's connecting.
    std::unique_ptr<TlsStream> handshaking;
    tcp::socket connecting;
    std::optional<Link> down;
    std::optional<Link> up;
    std::array<char, 16 * 1024> to_service{};
    std::array<char, 16 * 1024> to_client{};
    // Set once the orderly close has begun, while `stopped` means the sockets are closed. Two
    // flags are needed because the teardown runs in between, and stop() must still take effect
    // when it completes.
    bool finishing = false;
    bool stopped = false;

    // Handshake first, then connect to the service, then run both directions at once, so a client
    // that fails the handshake never reaches the service. Each handler holds `self`, which keeps
    // the relay alive until its last pending operation ends; the object must therefore be owned by
    // a shared_ptr before this is called.
    void start(std::uint16_t backend_port) {
        handshaking->async_handshake(
            ssl::stream_base::server, [self = shared_from_this(), backend_port](error_code ec) {
                if (ec) return self->stop();
                // From here `handshaking` is null and the client's socket lives in `down`.
                // client_socket() follows that move, so stop() works in either phase;
                // service_socket() does the same for `connecting` and `up`.
                self->down.emplace(Link::tls(std::move(self->handshaking)));
                tcp::endpoint backend(asio::ip::make_address("127.0.0.1"), backend_port);
                self->connecting.async_connect(backend, [self](error_code ec) {
                    if (ec) return self->stop();
                    self->up.emplace(Link::plain(std::move(self->connecting)));
                    self->client_to_service();
                    self->service_to_client();
                });
            });
    }

    tcp::socket& client_socket() {
        return down ? down->socket() : boost::beast::get_lowest_layer(*handshaking);
    }
    tcp::socket& service_socket() { return up ? up->socket() : connecting; }

    // One direction of the relay: read a chunk, write all of it, then read again. The next read
    // waits for the write, so `to_service` is not overwritten while in use and a slow service
    // holds the client back. A read error, end of stream included, leads to finish(); a write
    // error goes straight to stop().
    void client_to_service() {
        down->async_read_some(asio::buffer(to_service),
                              [self = shared_from_this()](error_code ec, std::size_t n) {
                                  if (ec) return self->finish();
                                  asio::async_write(*self->up, asio::buffer(self->to_service, n),
                                                    [self](error_code ec, std::size_t) {
                                                        if (ec) return self->stop();
                                                        self->client_to_service();
                                                    });
                              });
    }

    void service_to_client() {
        up->async_read_some(asio::buffer(to_client),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                                if (ec) return self->finish();
                                asio::async_write(*self->down, asio::buffer(self->to_client, n),
                                                  [self](error_code ec, std::size_t) {
                                                      if (ec) return self->stop();
                                                      self->service_to_client();
                                                  });
                            });
    }

    // One side ended: pass the end on, and close the TLS session properly (a client checks
    // for the closing TLS alert), then the connection.
    void finish() {
        // Both directions can end, and the cancel below makes a pending client read fail and come
        // back here, so calls after the first must do nothing.
        if (finishing || stopped) return;
        finishing = true;
        error_code ignored;
        // Closing only the sending half tells the service that no more input is coming. `up` and
        // `down` are both set here because finish() is reached only from the two read loops, which
        // start after both links exist.
        up->socket().shutdown(tcp::socket::shutdown_send, ignored);
        down->socket().cancel(ignored);
        // A TLS link's teardown is the TLS shutdown, which sends the closing alert.
        async_teardown(boost::beast::role_type::server, *down,
                       [self = shared_from_this()](error_code) { self->stop(); });
    }

    // Closes both sockets at whatever stage the relay has reached. Errors are ignored because a
    // socket may be unconnected or already closed by its peer.
    void stop() {
        if (stopped) return;
        stopped = true;
        error_code ignored;
        client_socket().shutdown(tcp::socket::shutdown_both, ignored);
        client_socket().close(ignored);
        service_socket().shutdown(tcp::socket::shutdown_both, ignored);
        service_socket().close(ignored);
    }
};

}  // namespace

// Makes two P-256 keys, signs the authority with its own key and the server's certificate with the
// authority's. The authority's private key is not returned, so no further certificates can be
// issued from it afterwards.
vorn::Result<TestCertificates> make_test_certificates(const std::vector<std::string>& names) {
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) return vorn::make_error("test certificates: no key");
    Cert ca =
        make_certificate(ca_key.get(), "vorn stand-in test authority", nullptr, ca_key.get(), 1,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}});
    if (!ca) return vorn::make_error("test certificates: cannot make the authority");
    std::string alt_names;
    for (const std::string& n : names) {
        error_code ec;
        asio::ip::make_address(n, ec);
        if (!alt_names.empty()) alt_names += ",";
        alt_names += (ec ? "DNS:" : "IP:") + n;
    }
    Cert server = make_certificate(server_key.get(), names.empty() ? "stand-in" : names.front(),
                                   ca.get(), ca_key.get(), 2,
                                   {{NID_basic_constraints, "critical,CA:FALSE"},
                                    {NID_ext_key_usage, "serverAuth"},
                                    {NID_authority_key_identifier, "keyid"},
                                    {NID_subject_alt_name, alt_names}});
    if (!server) return vorn::make_error("test certificates: cannot make the server's");
    TestCertificates out;
    out.ca_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
    out.certificate_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
    out.key_pem = to_pem([&](BIO* b) {
        // A null cipher writes the key unencrypted, so TlsFrontEnd::start can load it without a
        // password callback.
        return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return out;
}

struct TlsFrontEnd::Impl {
    Impl(asio::io_context& io, std::uint16_t backend)
        : acceptor(io), context(ssl::context::tls_server), backend_port(backend) {}
    tcp::acceptor acceptor;
    ssl::context context;
    std::uint16_t backend_port;
    std::uint16_t port = 0;

    // Takes one connection, hands it to a Relay that keeps itself alive, and waits for the next.
    // An error ends the loop, including the one a pending accept reports when stop() closes the
    // acceptor.
    void accept() {
        acceptor.async_accept([this](error_code ec, tcp::socket socket) {
            if (ec) return;
            std::make_shared<Relay>(std::move(socket), context)->start(backend_port);
            accept();
        });
    }
};

TlsFrontEnd::TlsFrontEnd(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
TlsFrontEnd::~TlsFrontEnd() = default;

vorn::Result<std::unique_ptr<TlsFrontEnd>> TlsFrontEnd::start(
    asio::io_context& io, std::uint16_t backend_port, const TestCertificates& certificates) {
    auto impl = std::make_unique<Impl>(io, backend_port);
    error_code ec;
    impl->context.use_certificate_chain(asio::buffer(certificates.certificate_pem), ec);
    // The key is loaded after the certificate, so OpenSSL can compare the two and refuse a key
    // that does not belong to it.
    if (!ec)
        impl->context.use_private_key(asio::buffer(certificates.key_pem), ssl::context::pem, ec);
    if (ec) return vorn::make_error("stand-in TLS: bad certificate: " + ec.message());
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return vorn::make_error("stand-in TLS: cannot listen: " + ec.message());
    // Binding to port 0 lets the system choose a free port, so the real number can be read only
    // after the bind.
    impl->port = impl->acceptor.local_endpoint().port();
    // The accept handler captures the Impl's address. Moving the unique_ptr into TlsFrontEnd below
    // leaves the Impl where it is, so that address stays right.
    impl->accept();
    return std::unique_ptr<TlsFrontEnd>(new TlsFrontEnd(std::move(impl)));
}

std::uint16_t TlsFrontEnd::port() const {
    return impl_->port;
}

// Only the listener is closed; relays already running own themselves and carry on until one of
// their sides ends.
void TlsFrontEnd::stop() {
    error_code ignored;
    impl_->acceptor.close(ignored);
}

}  // namespace dbclient::standin
