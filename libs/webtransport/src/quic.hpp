#pragma once
// One QUIC v1 connection on ngtcp2 with GnuTLS, either side. The owner feeds it received UDP
// datagrams and timer expiries and gives it a function that puts packets on the wire; the
// connection calls back into the owner (the HTTP/3 layer) for stream data, acknowledgements
// and datagrams. Not thread-safe: the owner serialises every call.

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "codec.hpp"

struct ngtcp2_conn;
struct ngtcp2_ccerr;

namespace webtransport::detail {

uint64_t now_ns();

// TLS credentials shared by the connections of one side.
class TlsCredentials {
  public:
    // The system's trusted roots plus, when given, one more PEM trust anchor.
    static vorn::Result<std::shared_ptr<TlsCredentials>> client(const std::string& extra_ca_pem);
    static vorn::Result<std::shared_ptr<TlsCredentials>> server(const std::string& cert_pem,
                                                                const std::string& key_pem);
    ~TlsCredentials();
    void* native() const { return credentials_; }

  private:
    static vorn::Result<std::shared_ptr<TlsCredentials>> allocate();
    void* credentials_ = nullptr;  // gnutls_certificate_credentials_t
};

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

struct ConnectionSettings {
    uint64_t idle_timeout_ms = 10000;
    uint64_t max_datagram_frame_size = 65535;
    uint64_t max_streams_bidi = 100;
    uint64_t max_streams_uni = 16;
    uint64_t stream_window = 1 << 20;
    uint64_t connection_window = 8 << 20;
};

struct CloseInfo {
    bool application = false;  // an application (HTTP/3) code, not a transport one
    uint64_t code = 0;
    std::string reason;
};

class QuicConnection {
  public:
    using SendPacket = std::function<void(ByteView packet, const Address& remote)>;

    QuicConnection();
    virtual ~QuicConnection();

    // Client side: starts the handshake towards `remote` for `host` (name checked against
    // the certificate; sent as SNI unless it is an address literal).
    vorn::Result<void> start_client(std::shared_ptr<TlsCredentials> credentials,
                                    const std::string& host, const Address& local,
                                    const Address& remote, const ConnectionSettings& settings,
                                    SendPacket send);
    // Server side: accepts the connection whose first Initial packet is `packet`.
    vorn::Result<void> start_server(std::shared_ptr<TlsCredentials> credentials, ByteView packet,
                                    const Address& local, const Address& remote,
                                    const ConnectionSettings& settings, SendPacket send);

    // Feeds one received UDP payload. An error means the connection is over (see closed()).
    void receive(ByteView packet, const Address& remote);
    // Runs expired timers and writes what can be written.
    void on_timer();
    // Nanoseconds (steady clock) of the next timer, or UINT64_MAX.
    uint64_t expiry() const;
    // Writes every packet the congestion controller and flow control allow.
    void flush();

    vorn::Result<int64_t> open_bidi_stream() { return open_stream(true); }
    vorn::Result<int64_t> open_uni_stream() { return open_stream(false); }
    // Appends bytes (and optionally the end) to a stream's send buffer; kept until acknowledged.
    void write_stream(int64_t stream_id, ByteView data, bool fin);
    // Resets the sending side and stops the receiving side; stop_reading only the latter.
    void shutdown_stream(int64_t stream_id, uint64_t app_error);
    void stop_reading(int64_t stream_id, uint64_t app_error);
    // Everything written on the stream, its end included, is acknowledged (or the stream is
    // gone). Flow control follows consumption: the layers above bound what they keep.
    bool stream_fully_acknowledged(int64_t stream_id) const;
    // Every byte written so far on the stream is acknowledged (its end need not be).
    bool stream_data_acknowledged(int64_t stream_id) const;
    size_t streams_bidi_left() const;

    // The largest datagram payload the peer and the path accept now, or 0 if datagrams are
    // not possible (not negotiated, handshake not done).
    size_t max_datagram_payload() const;
    // Queues one datagram; callers check the size first (an oversized one would never leave).
    void queue_datagram(Bytes payload);

    // Sends CONNECTION_CLOSE with an application error and enters the closing state.
    void close(uint64_t app_error, std::string_view reason);
    // Ends the connection at once without telling the peer (the path is gone).
    void abort(const std::string& reason);
    bool handshake_completed() const { return handshake_completed_; }
    bool closed() const { return closed_; }
    const std::string& close_error() const { return close_error_; }
    // The close the peer sent, when it sent one.
    std::optional<CloseInfo> peer_close() const;

    double smoothed_rtt_ms() const;
    uint64_t sent_packets() const { return sent_packets_; }
    uint64_t lost_packets() const { return lost_packets_; }

  protected:
    // ---- hooks for the layer above (called during receive/on_timer/flush) ----
    virtual void on_handshake_done() {}
    virtual void on_stream_data(int64_t stream_id, ByteView data, bool fin) = 0;
    virtual void on_stream_reset(int64_t /*stream_id*/, uint64_t /*app_error*/) {}
    virtual void on_stream_stop_sending(int64_t /*stream_id*/, uint64_t /*app_error*/) {}
    virtual void on_stream_closed(int64_t /*stream_id*/) {}
    virtual void on_datagram(ByteView payload) = 0;
    virtual void on_closed() {}
    // The layer above found the peer's input malformed: close with this HTTP/3 code.
    void fail(uint64_t app_error, const std::string& reason);

  private:
    struct SendStream {
        Bytes buffer;  // bytes from `base` on; everything before is acknowledged
        uint64_t base = 0;
        uint64_t sent = 0;  // offset up to which data went into packets
        uint64_t acked_to = 0;
        bool fin = false;
        bool fin_sent = false;
        bool fin_acked = false;
        bool blocked = false;
    };
    struct Callbacks;
    friend struct Callbacks;

    // Records the side and the path and sets up the TLS session.
    vorn::Result<void> prepare(bool server, std::shared_ptr<TlsCredentials> credentials,
                               const std::string& host, const Address& local, const Address& remote,
                               SendPacket send);
    void terminate(const std::string& reason);
    // After our CONNECTION_CLOSE: linger three probe timeouts, then the connection is over.
    void enter_closing();
    void apply_pending_close();
    void send_packet(ByteView packet);
    vorn::Result<int64_t> open_stream(bool bidirectional);
    // Writes and sends the CONNECTION_CLOSE packet; false when none could be written.
    bool send_close(const ngtcp2_ccerr& ccerr);

    ngtcp2_conn* conn_ = nullptr;
    void* tls_ = nullptr;  // gnutls_session_t
    struct ConnRef;
    std::unique_ptr<ConnRef> conn_ref_;
    std::shared_ptr<TlsCredentials> credentials_;
    SendPacket send_;
    Address local_, remote_;
    bool server_ = false;
    bool handshake_completed_ = false;
    bool closed_ = false;
    bool closing_sent_ = false;
    bool inside_ngtcp2_ = false;  // within a call that may run our callbacks
    std::optional<CloseInfo> pending_close_;
    uint64_t closing_deadline_ns_ = 0;
    std::string close_error_;
    std::string verify_error_;
    std::string verify_host_;
    std::map<int64_t, SendStream> send_streams_;
    std::vector<Bytes> datagrams_;
    uint64_t sent_packets_ = 0;
    uint64_t lost_packets_ = 0;
    std::string qlog_carry_;
};

// Resolves `host` (IPv4 first) and returns a UDP socket connected to it with an ephemeral
// local port, plus the two addresses.
struct UdpSocket {
    int fd = -1;
    Address local, remote;
};
vorn::Result<UdpSocket> open_client_socket(const std::string& host, uint16_t port);

// The wait of a network loop: until `socket_fd` is readable, the eventfd `wake_fd` is
// signalled or the steady-clock `deadline_ns` (UINT64_MAX: none) passes. Drains the eventfd;
// true when the socket has packets.
bool wait_for_packets(int socket_fd, int wake_fd, uint64_t deadline_ns);
void signal_wake(int wake_fd);

}  // namespace webtransport::detail
