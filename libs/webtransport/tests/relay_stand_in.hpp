#pragma once
// A WebTransport relay stand-in on 127.0.0.1, built on the library's QUIC connection core from
// the server side. It echoes datagrams, keeps (and acknowledges) every reliable payload a
// client sends, opens framed streams back on request and closes sessions with a code and a
// reason; fault controls make it misbehave in the ways a real relay or network might.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace webtransport::testing {

struct RelayFaults {
    unsigned drop_every_nth_packet = 0;  // incoming packets; 0 keeps them all
    std::chrono::milliseconds delay{0};  // added to every outgoing packet
    bool refuse_connect = false;         // answer the CONNECT with 403
    bool huffman_headers = true;         // Huffman-code the reply's literals
    bool echo_datagrams = true;
    uint64_t max_datagram_frame_size = 65535;  // announced to clients
    bool webtransport_settings = true;         // announce WebTransport in SETTINGS
    bool finish_client_streams = true;         // end our half of the streams clients open
    // A room relay: what one client sends goes to every other open session instead of back
    // (each reliable payload as one framed stream, datagrams as they came).
    bool forward_to_peers = false;
};

struct PeerClose {
    bool application = false;
    uint64_t code = 0;
    std::string reason;
};

class RelayStandIn {
  public:
    RelayStandIn(const std::string& cert_pem, const std::string& key_pem, RelayFaults faults = {});
    ~RelayStandIn();

    uint16_t port() const;
    std::string url(const std::string& host = "127.0.0.1",
                    const std::string& path = "/relay") const;

    // What clients sent, in arrival order (reliable: in the order their streams ended).
    std::vector<std::vector<uint8_t>> reliable_payloads() const;
    size_t reliable_count() const;
    size_t datagrams_received() const;
    size_t sessions_opened() const;
    // Connections not yet over (closing and draining ones included).
    size_t connections() const;
    // The close of the most recent connection that ended, as its client sent it.
    std::optional<PeerClose> last_close() const;

    // Opens one stream to every open session, writes `bytes` and, unless `finish` is false,
    // ends it. `bytes` is written as given so tests can send broken framing.
    void open_stream(const std::vector<uint8_t>& bytes, bool finish = true);
    // Like open_stream without the end, then resets the stream with `code` once the client
    // has acknowledged every byte of it.
    void open_stream_then_reset(const std::vector<uint8_t>& bytes, uint64_t code);
    void send_datagram(const std::vector<uint8_t>& payload);
    // Closes every session with the CLOSE_WEBTRANSPORT_SESSION capsule.
    void close_sessions(uint32_t code, const std::string& reason);
    // Closes every connection at the QUIC level with an application error.
    void close_connections(uint64_t code, const std::string& reason);
    // Writes raw bytes on every session's CONNECT stream (to send malformed frames).
    void write_session_stream(const std::vector<uint8_t>& bytes);

    // Polls `condition` until it holds or `timeout` passes.
    bool wait_for(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Frames payloads as the relay does on its streams: [u32 LE length][payload] each.
std::vector<uint8_t> relay_frames(const std::vector<std::vector<uint8_t>>& payloads);

}  // namespace webtransport::testing
