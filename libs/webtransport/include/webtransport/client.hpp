#pragma once
// A WebTransport-over-HTTP/3 client session: one QUIC connection to an https URL, one
// WebTransport session on it, and the relay's conventions for carrying payloads:
//
//   client to relay   reliable: one new bidirectional stream per payload, ended by FIN; the
//                     next stream opens only once the relay acknowledged all of the previous
//                     unreliable: one datagram per payload, never split
//   relay to client   reliable: bidirectional streams opened by the relay, each carrying
//                     [u32 little-endian length][payload] frames up to its FIN
//                     unreliable: one datagram per payload
//
// The session runs its network loop on a thread of its own; every call below may come from
// any thread and none waits for the network except `connect` and `next_event`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace webtransport {

struct ClientOptions {
    // One more trust anchor (PEM) next to the system's roots, for private relays and tests.
    std::string extra_ca_pem;
    // How long `connect` waits for the QUIC handshake, the settings and the CONNECT reply.
    std::chrono::milliseconds connect_timeout{10000};
    // Bounds on what the relay may make us hold: the largest payload one stream frame may
    // announce, the most bytes buffered for one relay stream before its end, and for all of
    // them together. A stream that breaks one is stopped and reported; the session goes on.
    size_t max_stream_frame = 16u << 20;
    size_t max_stream_bytes = 32u << 20;
    size_t max_buffered_stream_bytes = 64u << 20;
};

// Path statistics, refreshed by the network loop at most every 200 ms.
struct LinkStatistics {
    double smoothed_rtt_ms = 0.0;
    uint64_t sent_packets = 0;  // cumulative, counted as packets leave
    uint64_t lost_packets = 0;  // cumulative, as declared lost by loss detection
};

enum class EventKind : uint8_t {
    Datagram,   // `payloads` holds the one datagram payload
    Stream,     // a relay stream ended: its complete frames in `payloads`; `error` set when
                // it failed (reset, limits) after delivering those
    SendError,  // a reliable payload could not be sent (`error`); it is dropped
    Closed,     // the session is over (`error` says why); no event follows
};

struct Event {
    EventKind kind = EventKind::Datagram;
    std::vector<std::vector<uint8_t>> payloads;
    std::string error;
};

class Session {
  public:
    // Dials the URL ("https://host[:port][/path]"): QUIC handshake with the certificate
    // checked for the host, HTTP/3 settings, then the WebTransport CONNECT. Fails with a
    // text naming the step (resolution, certificate, refusal by the relay, timeout).
    static vorn::Result<std::unique_ptr<Session>> connect(std::string_view url,
                                                          const ClientOptions& options = {});
    ~Session();  // closes as `close` does and stops the network loop
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends one datagram, or fails at once when the session is closed or the payload is
    // larger than `max_datagram_payload()` (it is then dropped, never split or held back).
    vorn::Result<void> send_datagram(std::span<const uint8_t> payload);
    // Queues one reliable payload for its own stream. Fails only when the session is closed.
    vorn::Result<void> send_reliable(std::span<const uint8_t> payload);
    // Reliable payloads queued or on a stream the relay has not fully acknowledged yet.
    size_t reliable_pending() const;
    // The largest datagram payload the relay and the path take now.
    size_t max_datagram_payload() const;

    // The oldest event, waiting at most `timeout` for one.
    std::optional<Event> next_event(std::chrono::milliseconds timeout);
    LinkStatistics statistics() const;
    bool closed() const;

    // Closes the connection with application error 0 and the reason "client disconnect".
    void close();

    struct Impl;

  private:
    explicit Session(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace webtransport
