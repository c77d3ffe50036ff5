#pragma once
// The engine's handle of one relay connection and the client that serves it. The connection
// runs on a thread of the transport runtime; every handle operation is a queue push or a brief
// lock, so the main thread never waits for the network.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace webtransport {
struct ClientOptions;
}

namespace vorn::multiplayer {

enum class ChannelKind : std::uint8_t { Reliable = 0, Unreliable = 1 };
enum class TransportState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

const char* channel_kind_text(ChannelKind kind);  // "Reliable", "Unreliable"

struct InboundPayload {
    ChannelKind channel = ChannelKind::Reliable;
    std::vector<std::uint8_t> bytes;
};

// What the sync systems need of a relay connection.
class SyncTransport {
  public:
    virtual ~SyncTransport() = default;
    virtual void send_unreliable(std::span<const std::uint8_t> bytes) = 0;
    virtual void send_reliable(std::span<const std::uint8_t> bytes) = 0;
    virtual std::optional<InboundPayload> try_recv() = 0;
    virtual TransportState state() const = 0;
    virtual float rtt_ms() const = 0;
    virtual float packet_loss() const = 0;
    virtual std::optional<std::string> take_last_error() = 0;
    virtual void disconnect() = 0;
};

// Dial retry policy: delays double from the base up to the bound, for a fixed number of retries.
struct RetryBackoff {
    std::uint32_t base_delay_ms = 500;
    std::uint32_t max_delay_ms = 10000;
    std::uint32_t max_retries = 6;
    std::uint32_t retries = 0;
    // The next delay, or none once the retries are used up.
    std::optional<std::uint32_t> next_delay();
};

struct LinkSample {
    double time_ms = 0.0;
    std::uint64_t sent_packets = 0;
    std::uint64_t lost_packets = 0;
};

// The share of packets lost between the oldest and the newest sample, in [0, 1].
float packet_loss_between(const std::deque<LinkSample>& samples);

// Checks a relay URL before a transport is made for it: only "https://" with a host.
Result<void> relay_url_validate(std::string_view url);
// The URL as log lines and error texts show it: credentials and query replaced by "***".
std::string redact_relay_url(std::string_view url);

struct TransportOptions {
    // The WebTransport client's settings (extra trust anchor, timeouts). The idle timeout is
    // the library's 10 s.
    std::shared_ptr<const webtransport::ClientOptions> client;
    std::function<void(std::chrono::milliseconds)> sleep;  // the retry wait; default: real sleep
    std::function<double()> now_ms;                        // monotonic; default: steady clock
    std::function<void(std::string_view)> write_line;      // progress lines; default: stderr
    // What the inbox holds before further payloads are dropped (the engine drains it every
    // frame, so only a flood or a stalled engine reaches these).
    std::size_t inbox_max_payloads = 65536;
    std::size_t inbox_max_bytes = std::size_t{64} << 20;
};

// Runs the connections' threads. Destroying it asks every connection still running to
// disconnect and waits for them, so no connection outlives the engine that made it.
class TransportRuntime {
  public:
    TransportRuntime();
    ~TransportRuntime();
    TransportRuntime(const TransportRuntime&) = delete;
    TransportRuntime& operator=(const TransportRuntime&) = delete;

    struct Task {
        std::function<void()> run;
        std::function<void()> stop;  // asks `run` to finish soon
    };
    // Runs `task` on a thread of its own; threads of tasks that have finished are joined here,
    // so an engine that reconnects often keeps no dead threads.
    void spawn(Task task);
    // Tasks spawned and not yet joined.
    std::size_t tasks() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

struct TransportShared;

class RelayTransport final : public SyncTransport {
  public:
    RelayTransport(std::shared_ptr<TransportShared> shared);
    ~RelayTransport() override;
    void send_unreliable(std::span<const std::uint8_t> bytes) override;
    void send_reliable(std::span<const std::uint8_t> bytes) override;
    std::optional<InboundPayload> try_recv() override;
    TransportState state() const override;
    float rtt_ms() const override;
    float packet_loss() const override;
    std::optional<std::string> take_last_error() override;
    void disconnect() override;

  private:
    std::shared_ptr<TransportShared> shared_;
};

// Starts the connection to `url` on `runtime`. Never fails: a bad URL or an unreachable relay
// shows as the state Disconnected and a last error.
std::unique_ptr<RelayTransport> transport_new(std::string url, TransportRuntime& runtime,
                                              TransportOptions options = {});

}  // namespace vorn::multiplayer
