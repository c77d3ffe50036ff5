#include "quic.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netdb.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace webtransport::detail {

namespace {

// TLS 1.3 only, without the middlebox compatibility mode that QUIC forbids.
constexpr const char* kPriorities =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:"
    "+AES-256-GCM:+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:"
    "+GROUP-SECP384R1";
constexpr std::string_view kAlpn = "h3";
constexpr size_t kMaxPacket = 1500;

std::string gnutls_text(int code) {
    return gnutls_strerror(code);
}

void random_bytes(uint8_t* out, size_t length) {
    gnutls_rnd(GNUTLS_RND_RANDOM, out, length);
}

bool is_address_literal(const std::string& host) {
    in6_addr buffer;
    return inet_pton(AF_INET, host.c_str(), &buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &buffer) == 1;
}

size_t varint_length(uint64_t value) {
    return value < 0x40 ? 1 : value < 0x4000 ? 2 : value < 0x40000000 ? 4 : 8;
}

}  // namespace

uint64_t now_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// ---- credentials ----

vorn::Result<std::shared_ptr<TlsCredentials>> TlsCredentials::allocate() {
    auto out = std::shared_ptr<TlsCredentials>(new TlsCredentials);
    gnutls_certificate_credentials_t cred;
    if (int rv = gnutls_certificate_allocate_credentials(&cred); rv != 0) {
        return vorn::make_error("TLS credentials: " + gnutls_text(rv));
    }
    out->credentials_ = cred;
    return out;
}

vorn::Result<std::shared_ptr<TlsCredentials>> TlsCredentials::client(
    const std::string& extra_ca_pem) {
    auto out = allocate();
    if (!out) return out;
    auto cred = static_cast<gnutls_certificate_credentials_t>((*out)->credentials_);
    // A machine without a system store can still trust the extra anchor alone.
    int system_roots = gnutls_certificate_set_x509_system_trust(cred);
    if (system_roots <= 0 && extra_ca_pem.empty()) {
        return vorn::make_error("no trusted root certificates: the system trust store is " +
                                (system_roots < 0 ? "unreadable (" + gnutls_text(system_roots) + ")"
                                                  : std::string("empty")));
    }
    if (!extra_ca_pem.empty()) {
        gnutls_datum_t datum{
            reinterpret_cast<unsigned char*>(const_cast<char*>(extra_ca_pem.data())),
            static_cast<unsigned>(extra_ca_pem.size())};
        int rv = gnutls_certificate_set_x509_trust_mem(cred, &datum, GNUTLS_X509_FMT_PEM);
        if (rv <= 0) {
            return vorn::make_error("extra trust anchor: " +
                                    (rv < 0 ? gnutls_text(rv) : "no certificate in the PEM"));
        }
    }
    return out;
}

vorn::Result<std::shared_ptr<TlsCredentials>> TlsCredentials::server(const std::string& cert_pem,
                                                                     const std::string& key_pem) {
    auto out = allocate();
    if (!out) return out;
    auto cred = static_cast<gnutls_certificate_credentials_t>((*out)->credentials_);
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(cert_pem.data())),
                        static_cast<unsigned>(cert_pem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())),
                       static_cast<unsigned>(key_pem.size())};
    if (int rv = gnutls_certificate_set_x509_key_mem2(cred, &cert, &key, GNUTLS_X509_FMT_PEM,
                                                      nullptr, 0);
        rv < 0) {
        return vorn::make_error("server certificate: " + gnutls_text(rv));
    }
    return out;
}

TlsCredentials::~TlsCredentials() {
    if (credentials_) {
        gnutls_certificate_free_credentials(
            static_cast<gnutls_certificate_credentials_t>(credentials_));
    }
}

// ---- callbacks ----

struct QuicConnection::ConnRef {
    ngtcp2_crypto_conn_ref ref{};
    QuicConnection* self = nullptr;
};

struct QuicConnection::Callbacks {
    static QuicConnection* of(void* user_data) { return static_cast<QuicConnection*>(user_data); }

    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
        return static_cast<QuicConnection*>(ref->user_data)->conn_;
    }

    static void rand(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) {
        random_bytes(dest, length);
    }

    static int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length,
                                 void*) {
        random_bytes(cid->data, length);
        cid->datalen = length;
        random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        return 0;
    }

    static int handshake_completed(ngtcp2_conn*, void* user_data) {
        QuicConnection* self = of(user_data);
        auto session = static_cast<gnutls_session_t>(self->tls_);
        gnutls_datum_t alpn{};
        if (gnutls_alpn_get_selected_protocol(session, &alpn) != 0 ||
            std::string_view(reinterpret_cast<char*>(alpn.data), alpn.size) != kAlpn) {
            self->verify_error_ = "the peer did not agree to ALPN \"h3\"";
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        self->handshake_completed_ = true;
        self->on_handshake_done();
        return 0;
    }

    static int recv_stream_data(ngtcp2_conn* conn, uint32_t flags, int64_t stream_id, uint64_t,
                                const uint8_t* data, size_t length, void* user_data, void*) {
        QuicConnection* self = of(user_data);
        self->on_stream_data(stream_id, ByteView(data, length),
                             (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
        // The layers above bound what they keep, so flow control can follow consumption.
        ngtcp2_conn_extend_max_stream_offset(conn, stream_id, length);
        ngtcp2_conn_extend_max_offset(conn, length);
        return self->pending_close_ ? NGTCP2_ERR_CALLBACK_FAILURE : 0;
    }

    static int acked_stream_data_offset(ngtcp2_conn*, int64_t stream_id, uint64_t offset,
                                        uint64_t length, void* user_data, void*) {
        QuicConnection* self = of(user_data);
        auto it = self->send_streams_.find(stream_id);
        if (it == self->send_streams_.end()) return 0;
        SendStream& stream = it->second;
        stream.acked_to = std::max(stream.acked_to, offset + length);
        // Drop the acknowledged prefix only once it is half the buffer, so a large payload
        // costs linear time however many acknowledgements it takes.
        uint64_t acked = std::min<uint64_t>(stream.acked_to - stream.base, stream.buffer.size());
        if (acked > 0 && acked * 2 >= stream.buffer.size()) {
            stream.buffer.erase(stream.buffer.begin(),
                                stream.buffer.begin() + static_cast<std::ptrdiff_t>(acked));
            stream.base += acked;
        }
        if (stream.fin_sent && stream.acked_to == stream.base + stream.buffer.size()) {
            stream.fin_acked = true;
        }
        return 0;
    }

    static int stream_close(ngtcp2_conn* conn, uint32_t, int64_t stream_id, uint64_t,
                            void* user_data, void*) {
        QuicConnection* self = of(user_data);
        // ngtcp2 leaves it to us to hand the peer a new stream for each of its streams closed.
        if (!ngtcp2_conn_is_local_stream(conn, stream_id)) {
            if (stream_id & 0x2) {
                ngtcp2_conn_extend_max_streams_uni(conn, 1);
            } else {
                ngtcp2_conn_extend_max_streams_bidi(conn, 1);
            }
        }
        self->send_streams_.erase(stream_id);
        self->on_stream_closed(stream_id);
        return 0;
    }

    static int stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t app_error,
                            void* user_data, void*) {
        of(user_data)->on_stream_reset(stream_id, app_error);
        return 0;
    }

    static int stream_stop_sending(ngtcp2_conn*, int64_t stream_id, uint64_t app_error,
                                   void* user_data, void*) {
        QuicConnection* self = of(user_data);
        self->send_streams_.erase(stream_id);
        self->on_stream_stop_sending(stream_id, app_error);
        return 0;
    }

    static int recv_datagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t length,
                             void* user_data) {
        QuicConnection* self = of(user_data);
        self->on_datagram(ByteView(data, length));
        return self->pending_close_ ? NGTCP2_ERR_CALLBACK_FAILURE : 0;
    }

    static int extend_max_stream_data(ngtcp2_conn*, int64_t stream_id, uint64_t, void* user_data,
                                      void*) {
        auto& streams = of(user_data)->send_streams_;
        if (auto it = streams.find(stream_id); it != streams.end()) it->second.blocked = false;
        return 0;
    }

    // The loss counter comes from the qlog: ngtcp2 reports no cumulative loss count.
    static void qlog_write(void* user_data, uint32_t, const void* data, size_t length) {
        QuicConnection* self = of(user_data);
        constexpr std::string_view kLost = "packet_lost";
        std::string_view chunk(static_cast<const char*>(data), length);
        std::string joined = self->qlog_carry_ + std::string(chunk.substr(0, kLost.size()));
        // Matches split across two writes are found in the joined border region only.
        for (size_t at = joined.find(kLost); at != std::string::npos;
             at = joined.find(kLost, at + 1)) {
            if (at < self->qlog_carry_.size()) ++self->lost_packets_;
        }
        for (size_t at = chunk.find(kLost); at != std::string_view::npos;
             at = chunk.find(kLost, at + 1)) {
            ++self->lost_packets_;
        }
        size_t keep = std::min(chunk.size(), kLost.size() - 1);
        self->qlog_carry_ = std::string(chunk.substr(chunk.size() - keep));
    }

    static ngtcp2_callbacks table(bool server) {
        ngtcp2_callbacks cb;
        std::memset(&cb, 0, sizeof(cb));
        if (server) {
            cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        } else {
            cb.client_initial = ngtcp2_crypto_client_initial_cb;
            cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
        }
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        cb.rand = &rand;
        cb.get_new_connection_id = &new_connection_id;
        cb.handshake_completed = &handshake_completed;
        cb.recv_stream_data = &recv_stream_data;
        cb.acked_stream_data_offset = &acked_stream_data_offset;
        cb.stream_close = &stream_close;
        cb.stream_reset = &stream_reset;
        cb.stream_stop_sending = &stream_stop_sending;
        cb.recv_datagram = &recv_datagram;
        cb.extend_max_stream_data = &extend_max_stream_data;
        return cb;
    }

    static ngtcp2_settings settings() {
        ngtcp2_settings set;
        ngtcp2_settings_default(&set);
        set.initial_ts = now_ns();
        set.qlog_write = &qlog_write;
        return set;
    }

    static int verify_certificate(gnutls_session_t session) {
        auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
        auto* self = static_cast<QuicConnection*>(ref->user_data);
        unsigned status = 0;
        int rv = gnutls_certificate_verify_peers3(session, self->verify_host_.c_str(), &status);
        if (rv < 0) {
            self->verify_error_ = "certificate verification failed: " + gnutls_text(rv);
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        if (status != 0) {
            gnutls_datum_t text{};
            gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0);
            self->verify_error_ = "certificate verification failed for " + self->verify_host_ +
                                  ": " + std::string(reinterpret_cast<char*>(text.data), text.size);
            gnutls_free(text.data);
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        return 0;
    }
};

// ---- connection ----

QuicConnection::QuicConnection() = default;

QuicConnection::~QuicConnection() {
    if (conn_) ngtcp2_conn_del(conn_);
    if (tls_) gnutls_deinit(static_cast<gnutls_session_t>(tls_));
}

vorn::Result<void> QuicConnection::prepare(bool server, std::shared_ptr<TlsCredentials> credentials,
                                           const std::string& host, const Address& local,
                                           const Address& remote, SendPacket send) {
    server_ = server;
    local_ = local;
    remote_ = remote;
    send_ = std::move(send);
    credentials_ = std::move(credentials);
    gnutls_session_t session;
    unsigned flags = (server_ ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA;
    if (int rv = gnutls_init(&session, flags); rv != 0) {
        return vorn::make_error("TLS session: " + gnutls_text(rv));
    }
    tls_ = session;
    int rv = server_ ? ngtcp2_crypto_gnutls_configure_server_session(session)
                     : ngtcp2_crypto_gnutls_configure_client_session(session);
    if (rv != 0) return vorn::make_error("TLS session: QUIC configuration failed");
    if (int prv = gnutls_priority_set_direct(session, kPriorities, nullptr); prv != 0) {
        return vorn::make_error("TLS priorities: " + gnutls_text(prv));
    }
    auto cred = static_cast<gnutls_certificate_credentials_t>(credentials_->native());
    if (int crv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, cred); crv != 0) {
        return vorn::make_error("TLS credentials: " + gnutls_text(crv));
    }
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpn.data())),
                        static_cast<unsigned>(kAlpn.size())};
    gnutls_alpn_set_protocols(session, &alpn, 1, server_ ? GNUTLS_ALPN_MANDATORY : 0);
    conn_ref_ = std::make_unique<ConnRef>();
    conn_ref_->ref.get_conn = &Callbacks::get_conn;
    conn_ref_->ref.user_data = this;
    gnutls_session_set_ptr(session, &conn_ref_->ref);
    if (!server_) {
        verify_host_ = host;
        gnutls_certificate_set_verify_function(cred, &Callbacks::verify_certificate);
        if (!is_address_literal(host)) {
            gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.data(), host.size());
        }
    }
    return {};
}

namespace {

ngtcp2_path make_path(Address& local, Address& remote) {
    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local.storage);
    path.local.addrlen = local.length;
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote.storage);
    path.remote.addrlen = remote.length;
    return path;
}

void fill_params(ngtcp2_transport_params& params, const ConnectionSettings& s) {
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = s.stream_window;
    params.initial_max_stream_data_bidi_remote = s.stream_window;
    params.initial_max_stream_data_uni = s.stream_window;
    params.initial_max_data = s.connection_window;
    params.initial_max_streams_bidi = s.max_streams_bidi;
    params.initial_max_streams_uni = s.max_streams_uni;
    params.max_idle_timeout = s.idle_timeout_ms * NGTCP2_MILLISECONDS;
    params.max_datagram_frame_size = s.max_datagram_frame_size;
}

}  // namespace

vorn::Result<void> QuicConnection::start_client(std::shared_ptr<TlsCredentials> credentials,
                                                const std::string& host, const Address& local,
                                                const Address& remote,
                                                const ConnectionSettings& settings,
                                                SendPacket send) {
    if (auto tls = prepare(false, std::move(credentials), host, local, remote, std::move(send));
        !tls) {
        return tls;
    }
    ngtcp2_callbacks cb = Callbacks::table(false);
    ngtcp2_settings set = Callbacks::settings();
    set.handshake_timeout = settings.idle_timeout_ms * NGTCP2_MILLISECONDS;
    ngtcp2_transport_params params;
    fill_params(params, settings);

    ngtcp2_cid dcid, scid;
    dcid.datalen = 18;
    random_bytes(dcid.data, dcid.datalen);
    scid.datalen = 17;
    random_bytes(scid.data, scid.datalen);
    ngtcp2_path path = make_path(local_, remote_);
    int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &set,
                                    &params, nullptr, this);
    if (rv != 0) return vorn::make_error(std::string("QUIC client: ") + ngtcp2_strerror(rv));
    ngtcp2_conn_set_tls_native_handle(conn_, tls_);
    flush();
    return {};
}

vorn::Result<void> QuicConnection::start_server(std::shared_ptr<TlsCredentials> credentials,
                                                ByteView packet, const Address& local,
                                                const Address& remote,
                                                const ConnectionSettings& settings,
                                                SendPacket send) {
    ngtcp2_pkt_hd hd;
    if (int rv = ngtcp2_accept(&hd, packet.data(), packet.size()); rv != 0) {
        return vorn::make_error("not a client Initial packet");
    }
    if (auto tls = prepare(true, std::move(credentials), "", local, remote, std::move(send));
        !tls) {
        return tls;
    }
    ngtcp2_callbacks cb = Callbacks::table(true);
    ngtcp2_settings set = Callbacks::settings();
    set.token = hd.token;
    set.tokenlen = hd.tokenlen;
    ngtcp2_transport_params params;
    fill_params(params, settings);
    params.original_dcid = hd.dcid;
    params.original_dcid_present = 1;
    params.stateless_reset_token_present = 1;
    random_bytes(params.stateless_reset_token, NGTCP2_STATELESS_RESET_TOKENLEN);

    ngtcp2_cid scid;
    scid.datalen = 16;
    random_bytes(scid.data, scid.datalen);
    ngtcp2_path path = make_path(local_, remote_);
    int rv = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path, hd.version, &cb, &set, &params,
                                    nullptr, this);
    if (rv != 0) return vorn::make_error(std::string("QUIC server: ") + ngtcp2_strerror(rv));
    ngtcp2_conn_set_tls_native_handle(conn_, tls_);
    receive(packet, remote);
    return {};
}

void QuicConnection::terminate(const std::string& reason) {
    if (closed_) return;
    closed_ = true;
    if (close_error_.empty()) close_error_ = reason;
    on_closed();
}

void QuicConnection::enter_closing() {
    closing_sent_ = true;
    closing_deadline_ns_ = now_ns() + 3 * ngtcp2_conn_get_pto(conn_);
}

void QuicConnection::abort(const std::string& reason) {
    terminate(reason);
}

void QuicConnection::fail(uint64_t app_error, const std::string& reason) {
    if (closing_sent_ || closed_ || pending_close_) return;
    close_error_ = reason;
    close(app_error, reason.substr(0, 256));
}

void QuicConnection::apply_pending_close() {
    if (!pending_close_) return;
    CloseInfo pending = std::move(*pending_close_);
    pending_close_.reset();
    close(pending.code, pending.reason);
}

void QuicConnection::receive(ByteView packet, const Address& remote) {
    if (closed_ || !conn_) return;
    if (closing_sent_) return;  // closing period: nothing more is read
    Address from = remote;
    ngtcp2_path path = make_path(local_, from);
    ngtcp2_pkt_info info{};
    inside_ngtcp2_ = true;
    int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, packet.data(), packet.size(), now_ns());
    inside_ngtcp2_ = false;
    if (pending_close_) {
        // The layer above closed from inside a callback; the close packet is written now.
        apply_pending_close();
        return;
    }
    if (rv == 0) {
        flush();
        return;
    }
    if (rv == NGTCP2_ERR_DRAINING) {
        auto peer = peer_close();
        std::string text = "connection closed by the peer";
        if (peer) {
            text += peer->application ? " (application error " : " (transport error ";
            text += std::to_string(peer->code);
            if (!peer->reason.empty()) text += ": " + peer->reason;
            text += ")";
        }
        terminate(text);
        return;
    }
    if (closing_sent_) {
        terminate(close_error_);
        return;
    }
    std::string text;
    if (!verify_error_.empty()) {
        text = verify_error_;
    } else if (rv == NGTCP2_ERR_CRYPTO) {
        uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
        text = std::string("TLS handshake failed: ") +
               gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
    } else {
        text = std::string("QUIC error: ") + ngtcp2_strerror(rv);
    }
    if (rv == NGTCP2_ERR_DROP_CONN || rv == NGTCP2_ERR_IDLE_CLOSE) {
        terminate(text);
        return;
    }
    close_error_ = text;
    ngtcp2_ccerr ccerr;
    ngtcp2_ccerr_default(&ccerr);
    if (rv == NGTCP2_ERR_CRYPTO) {
        ngtcp2_ccerr_set_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
    } else {
        ngtcp2_ccerr_set_liberr(&ccerr, rv, nullptr, 0);
    }
    send_close(ccerr);
    enter_closing();
    terminate(text);
}

void QuicConnection::on_timer() {
    if (closed_ || !conn_) return;
    if (closing_sent_) {
        terminate(close_error_);
        return;
    }
    inside_ngtcp2_ = true;
    int rv = ngtcp2_conn_handle_expiry(conn_, now_ns());
    inside_ngtcp2_ = false;
    if (pending_close_) {
        apply_pending_close();
        return;
    }
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        terminate("connection idle for longer than the idle timeout");
        return;
    }
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        terminate("QUIC handshake timed out");
        return;
    }
    if (rv != 0) {
        terminate(std::string("QUIC timer: ") + ngtcp2_strerror(rv));
        return;
    }
    flush();
}

uint64_t QuicConnection::expiry() const {
    if (!conn_ || closed_) return UINT64_MAX;
    if (closing_sent_) return closing_deadline_ns_;
    return ngtcp2_conn_get_expiry(conn_);
}

void QuicConnection::send_packet(ByteView packet) {
    ++sent_packets_;
    send_(packet, remote_);
}

void QuicConnection::flush() {
    if (!conn_ || closed_ || closing_sent_) return;
    uint8_t buffer[kMaxPacket];
    uint64_t ts = now_ns();
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    for (auto& [id, stream] : send_streams_)
        stream.blocked = false;
    for (int packets = 0; packets < 4096; ++packets) {
        // Datagrams first (they are small and latency-sensitive), then streams in id order.
        if (!datagrams_.empty()) {
            const Bytes& payload = datagrams_.front();
            ngtcp2_vec vec{const_cast<uint8_t*>(payload.data()), payload.size()};
            int accepted = 0;
            ngtcp2_ssize n =
                ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, buffer, sizeof(buffer), &accepted,
                                            NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &vec, 1, ts);
            if (accepted) datagrams_.erase(datagrams_.begin());
            if (n == NGTCP2_ERR_WRITE_MORE) continue;
            if (n == NGTCP2_ERR_INVALID_ARGUMENT) {
                // Larger than the peer takes; callers check first, so this is a late shrink.
                datagrams_.erase(datagrams_.begin());
                continue;
            }
            if (n < 0) {
                terminate(std::string("QUIC write: ") + ngtcp2_strerror(static_cast<int>(n)));
                return;
            }
            if (n == 0) break;
            send_packet(ByteView(buffer, static_cast<size_t>(n)));
            continue;
        }
        SendStream* chosen = nullptr;
        int64_t chosen_id = -1;
        for (auto& [id, stream] : send_streams_) {
            bool has_data = stream.sent < stream.base + stream.buffer.size();
            bool has_fin = stream.fin && !stream.fin_sent;
            if (!stream.blocked && (has_data || has_fin)) {
                chosen = &stream;
                chosen_id = id;
                break;
            }
        }
        ngtcp2_vec vec{};
        size_t vec_count = 0;
        uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        if (chosen) {
            size_t offset = static_cast<size_t>(chosen->sent - chosen->base);
            vec.base = chosen->buffer.data() + offset;
            vec.len = chosen->buffer.size() - offset;
            vec_count = vec.len ? 1 : 0;
            if (chosen->fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
        ngtcp2_ssize written = -1;
        ngtcp2_ssize n =
            ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buffer, sizeof(buffer), &written, flags,
                                      chosen_id, vec_count ? &vec : nullptr, vec_count, ts);
        // Callbacks run inside the write may have closed and removed the stream.
        if (chosen) {
            auto it = send_streams_.find(chosen_id);
            chosen = it == send_streams_.end() ? nullptr : &it->second;
        }
        if (chosen && written >= 0) {
            chosen->sent += static_cast<uint64_t>(written);
            if (chosen->fin && chosen->sent == chosen->base + chosen->buffer.size()) {
                chosen->fin_sent = true;
            }
        }
        if (n == NGTCP2_ERR_WRITE_MORE) continue;
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
            n == NGTCP2_ERR_STREAM_NOT_FOUND) {
            if (chosen) chosen->blocked = true;
            if (n != NGTCP2_ERR_STREAM_DATA_BLOCKED && chosen) send_streams_.erase(chosen_id);
            continue;
        }
        if (n < 0) {
            terminate(std::string("QUIC write: ") + ngtcp2_strerror(static_cast<int>(n)));
            return;
        }
        if (n == 0) break;  // congestion or pacing: the rest waits for the next timer
        send_packet(ByteView(buffer, static_cast<size_t>(n)));
    }
    ngtcp2_conn_update_pkt_tx_time(conn_, ts);
}

vorn::Result<int64_t> QuicConnection::open_stream(bool bidirectional) {
    int64_t id = -1;
    if (!conn_ || closed_) return vorn::make_error("connection closed");
    int rv = bidirectional ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr)
                           : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
    if (rv != 0) return vorn::make_error(std::string("cannot open stream: ") + ngtcp2_strerror(rv));
    send_streams_[id];
    return id;
}

void QuicConnection::write_stream(int64_t stream_id, ByteView data, bool fin) {
    SendStream& stream = send_streams_[stream_id];
    if (stream.fin) return;
    stream.buffer.insert(stream.buffer.end(), data.begin(), data.end());
    stream.fin = fin;
}

void QuicConnection::shutdown_stream(int64_t stream_id, uint64_t app_error) {
    if (!conn_ || closed_) return;
    send_streams_.erase(stream_id);
    ngtcp2_conn_shutdown_stream(conn_, 0, stream_id, app_error);
}

void QuicConnection::stop_reading(int64_t stream_id, uint64_t app_error) {
    if (!conn_ || closed_) return;
    ngtcp2_conn_shutdown_stream_read(conn_, 0, stream_id, app_error);
}

bool QuicConnection::stream_fully_acknowledged(int64_t stream_id) const {
    auto it = send_streams_.find(stream_id);
    return it == send_streams_.end() || it->second.fin_acked;
}

bool QuicConnection::stream_data_acknowledged(int64_t stream_id) const {
    auto it = send_streams_.find(stream_id);
    return it == send_streams_.end() ||
           it->second.acked_to == it->second.base + it->second.buffer.size();
}

size_t QuicConnection::streams_bidi_left() const {
    return conn_ ? static_cast<size_t>(ngtcp2_conn_get_streams_bidi_left(conn_)) : 0;
}

size_t QuicConnection::max_datagram_payload() const {
    if (!conn_ || closed_ || closing_sent_ || !handshake_completed_) return 0;
    const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
    if (!remote || remote->max_datagram_frame_size == 0) return 0;
    auto fits = [](uint64_t limit) -> size_t {
        // A DATAGRAM frame is its type byte, a length and the payload.
        for (uint64_t size = limit; size > 0; --size) {
            if (1 + varint_length(size) + size <= limit) return static_cast<size_t>(size);
            if (limit - size > 16) break;
        }
        return limit > 3 ? static_cast<size_t>(limit - 3) : 0;
    };
    size_t by_frame = fits(remote->max_datagram_frame_size);
    size_t udp = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
    const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(conn_);
    // Short header: flags, destination id, up to 4 bytes of packet number; then the AEAD tag.
    size_t overhead = 1 + (dcid ? dcid->datalen : 20) + 4 + 16;
    size_t by_path = udp > overhead ? fits(udp - overhead) : 0;
    return std::min(by_frame, by_path);
}

void QuicConnection::queue_datagram(Bytes payload) {
    datagrams_.push_back(std::move(payload));
}

void QuicConnection::close(uint64_t app_error, std::string_view reason) {
    if (!conn_ || closed_ || closing_sent_) return;
    if (inside_ngtcp2_) {
        // ngtcp2 must not be re-entered from its own callbacks: close once it returns.
        if (!pending_close_) pending_close_ = CloseInfo{true, app_error, std::string(reason)};
        return;
    }
    ngtcp2_ccerr ccerr;
    ngtcp2_ccerr_default(&ccerr);
    ngtcp2_ccerr_set_application_error(
        &ccerr, app_error, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
    bool sent = send_close(ccerr);
    enter_closing();
    if (close_error_.empty()) close_error_ = "connection closed locally";
    if (!sent) terminate(close_error_);
}

bool QuicConnection::send_close(const ngtcp2_ccerr& ccerr) {
    uint8_t buffer[kMaxPacket];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buffer,
                                                        sizeof(buffer), &ccerr, now_ns());
    if (n <= 0) return false;
    send_packet(ByteView(buffer, static_cast<size_t>(n)));
    return true;
}

std::optional<CloseInfo> QuicConnection::peer_close() const {
    if (!conn_) return std::nullopt;
    const ngtcp2_ccerr* ccerr = ngtcp2_conn_get_ccerr(conn_);
    if (!ccerr || (ccerr->type == NGTCP2_CCERR_TYPE_TRANSPORT && ccerr->error_code == 0 &&
                   ccerr->reasonlen == 0 && !closing_sent_ && !closed_)) {
        return std::nullopt;
    }
    CloseInfo info;
    info.application = ccerr->type == NGTCP2_CCERR_TYPE_APPLICATION;
    info.code = ccerr->error_code;
    if (ccerr->reason) {
        info.reason.assign(reinterpret_cast<const char*>(ccerr->reason), ccerr->reasonlen);
    }
    return info;
}

double QuicConnection::smoothed_rtt_ms() const {
    if (!conn_) return 0.0;
    ngtcp2_conn_info info;
    ngtcp2_conn_get_conn_info(conn_, &info);
    return static_cast<double>(info.smoothed_rtt) / static_cast<double>(NGTCP2_MILLISECONDS);
}

// ---- sockets ----

bool wait_for_packets(int socket_fd, int wake_fd, uint64_t deadline_ns) {
    int timeout_ms = -1;
    if (deadline_ns != UINT64_MAX) {
        uint64_t now = now_ns();
        timeout_ms = deadline_ns <= now ? 0
                                        : static_cast<int>(std::min<uint64_t>(
                                              (deadline_ns - now + 999'999) / 1'000'000, 60'000));
    }
    pollfd fds[2] = {{socket_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return false;
    if (fds[1].revents & POLLIN) {
        uint64_t count;
        (void)!read(wake_fd, &count, sizeof(count));
    }
    // A pending socket error (an ICMP reply) also wakes us: reading it clears it, while leaving
    // it would make every later poll return at once.
    return (fds[0].revents & (POLLIN | POLLERR)) != 0;
}

void signal_wake(int wake_fd) {
    uint64_t one = 1;
    if (wake_fd >= 0) (void)!write(wake_fd, &one, sizeof(one));
}

vorn::Result<UdpSocket> open_client_socket(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rv = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rv != 0) {
        return vorn::make_error("cannot resolve " + host + ": " + gai_strerror(rv));
    }
    std::string last_error = "no address for " + host;
    // IPv4 first: loopback relays commonly listen on 127.0.0.1 only.
    for (int family : {AF_INET, AF_INET6}) {
        for (addrinfo* ai = found; ai; ai = ai->ai_next) {
            if (ai->ai_family != family) continue;
            int fd = socket(ai->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                last_error = std::string("socket: ") + std::strerror(errno);
                continue;
            }
            if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
                last_error = std::string("connect: ") + std::strerror(errno);
                ::close(fd);
                continue;
            }
            UdpSocket out;
            out.fd = fd;
            std::memcpy(&out.remote.storage, ai->ai_addr, ai->ai_addrlen);
            out.remote.length = ai->ai_addrlen;
            out.local.length = sizeof(out.local.storage);
            getsockname(fd, reinterpret_cast<sockaddr*>(&out.local.storage), &out.local.length);
            freeaddrinfo(found);
            return out;
        }
    }
    freeaddrinfo(found);
    return vorn::make_error(last_error);
}

}  // namespace webtransport::detail
