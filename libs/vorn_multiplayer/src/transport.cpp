/*
 * Runs a WebTransport connection to a relay on its own thread and gives the engine a handle it can
 * poll without waiting for the network. The two sides meet in TransportShared: the handle queues
 * payloads and a disconnect request, while ClientTask dials with backoff, then loops over sending,
 * sampling link statistics and filling a bounded inbox. transport_new builds the shared state and
 * hands the task to TransportRuntime, which owns the thread and stops and joins it when destroyed.
 * The state starts at Connecting, may reach Connected and ends at Disconnected; nothing redials
 * after that, so a new connection needs another transport_new.
 */
#include "vorn_multiplayer/transport.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "vorn_log/log.hpp"
#include "webtransport/client.hpp"

namespace vorn::multiplayer {

struct OutboundEntry {
    std::uint8_t command = 0;  // 0: one datagram, 1: one new reliable stream
    std::vector<std::uint8_t> bytes;
};

// Shared by the handle and the connection's thread; each part has its own lock, held briefly
// and never together with another.
struct TransportShared {
    std::mutex inbox_mutex;
    std::deque<InboundPayload> inbox;
    std::size_t inbox_max_payloads = 0;
    std::size_t inbox_max_bytes = 0;
    // Equals the summed sizes of the payloads in inbox: append adds and try_recv subtracts, both
    // under inbox_mutex. If the two drifted apart, the byte limit would trigger too early or too
    // late.
    std::size_t inbox_bytes = 0;
    std::size_t inbox_dropped = 0;  // since the inbox last had room

    std::mutex error_mutex;
    std::optional<std::string> last_error;

    mutable std::mutex link_mutex;
    // Oldest first. The sampling step trims the front so that the first and last entries span
    // about window_ms.
    std::deque<LinkSample> samples;
    double window_ms = 5000.0;
    float rtt_ms = 0.0f;

    mutable std::mutex state_mutex;
    TransportState state = TransportState::Connecting;

    std::mutex disconnect_mutex;
    bool disconnect_requested = false;

    // The outgoing queue; closed once the handle is gone, after which pushes are discarded.
    std::mutex outgoing_mutex;
    std::deque<OutboundEntry> outgoing;
    bool outgoing_closed = false;

    // Set by the runtime's stop callback; the retry wait polls it without taking a lock.
    std::atomic<bool> runtime_stopping{false};

    void set_state(TransportState s) {
        std::lock_guard lock(state_mutex);
        state = s;
    }
    void set_error(std::optional<std::string> text) {
        std::lock_guard lock(error_mutex);
        last_error = std::move(text);
    }
    bool disconnect_seen() {
        std::lock_guard lock(disconnect_mutex);
        return disconnect_requested;
    }
    // False when the inbox is full and the payload was dropped: a peer that floods the room
    // (or an engine that stopped draining) must not grow memory without bound.
    bool append(ChannelKind channel, std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(inbox_mutex);
        // Both limits must hold, and it is the new payload that is refused, not the oldest one.
        // With a limit of 100 bytes and 90 held, a 20-byte payload is dropped while a 10-byte one
        // still fits.
        if (inbox.size() >= inbox_max_payloads || inbox_bytes + bytes.size() > inbox_max_bytes) {
            ++inbox_dropped;
            return false;
        }
        inbox_dropped = 0;
        // Counted before the move below, which leaves bytes empty.
        inbox_bytes += bytes.size();
        inbox.push_back({channel, std::move(bytes)});
        return true;
    }
    // Copies the bytes, so the caller may reuse its buffer at once. Payloads queued while the
    // relay is still being dialed wait here and go out in order once the connection is up.
    void push_outgoing(std::uint8_t command, std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(outgoing_mutex);
        if (outgoing_closed) return;
        outgoing.push_back({command, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    }
    std::deque<OutboundEntry> take_outgoing() {
        std::lock_guard lock(outgoing_mutex);
        // Swaps the whole queue out, so the lock is free again while the entries are being sent.
        return std::exchange(outgoing, {});
    }
};

namespace {

// Tests for one UTF-8 encoded white space character at offset at and sets length to its size in
// bytes, for example 2 for C2 A0. When the answer is false, length keeps its old value.
bool is_white_space(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t i) {
        // Reads past the end as 0, so a sequence cut short by the end of the text matches none of
        // the patterns.
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    unsigned char c = byte(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return length = 1, true;
    if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return length = 2, true;
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return length = 3, true;  // U+1680
    // Covers U+2000 to U+200A, U+2028, U+2029 and U+202F. The lower bound on the third byte
    // rejects the 0 that a cut sequence yields.
    if (c == 0xE2 && byte(1) == 0x80 &&
        (byte(2) <= 0x8A || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF) &&
        byte(2) >= 0x80)
        return length = 3, true;                                                   // U+2000..
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return length = 3, true;  // U+205F
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return length = 3, true;  // U+3000
    return false;
}

// Unicode White_Space removed from both ends.
std::string_view trim(std::string_view text) {
    std::size_t n = 0;
    while (!text.empty() && is_white_space(text, 0, n))
        text.remove_prefix(n);
    // Scan forward to find where trailing white space begins.
    std::size_t end = 0, i = 0;
    while (i < text.size()) {
        if (is_white_space(text, i, n)) {
            i += n;
        } else {
            // Stepping by one byte inside a longer character is harmless: continuation bytes lie
            // in 0x80 to 0xBF, and no pattern starts there. For "ab c  " end stops at 4, just past
            // the c, so the inner space stays.
            ++i;
            end = i;
        }
    }
    return text.substr(0, end);
}

// The body of the connection's thread. One instance dials and serves a single connection, and
// after construction its own members are touched by that thread alone, so they need no lock.
class ClientTask {
  public:
    ClientTask(std::string url, std::shared_ptr<TransportShared> shared, TransportOptions options)
        : url_(std::move(url)),
          shown_url_(redact_relay_url(url_)),
          shared_(std::move(shared)),
          options_(std::move(options)) {}

    // Dials until a session opens, a disconnect is requested or the backoff is used up, then
    // serves the session until it ends. Each way out sets the state to Disconnected.
    void run() {
        line("[sync] WebTransport endpoint created, dialing relay at " + shown_url_ + "...");
        RetryBackoff backoff;
        webtransport::ClientOptions client_options;
        if (options_.client) client_options = *options_.client;
        std::unique_ptr<webtransport::Session> session;
        while (!session) {
            // A request made while connect blocks or the retry wait runs is seen only afterwards,
            // here or at the top of the serve loop.
            if (shared_->disconnect_seen()) {
                line("[sync] Disconnect requested during connect \u2014 aborting dial");
                shared_->set_state(TransportState::Disconnected);
                return;
            }
            auto dialed = webtransport::Session::connect(url_, client_options);
            if (dialed) {
                session = std::move(*dialed);
                break;
            }
            const std::string& error = dialed.error();
            // Read before next_delay raises the counter. With max_retries at 3, the fourth failed
            // dial gets no delay and the final message reports 4 attempts.
            const std::uint32_t attempt = backoff.retries + 1;
            line("[sync] relay connect attempt " + std::to_string(attempt) + " failed: " + error +
                 " (url: " + shown_url_ + ")");
            shared_->set_error("relay connect failed (url: " + shown_url_ + "): " + error);
            auto delay = backoff.next_delay();
            if (!delay) {
                std::string give_up = "relay unreachable after " + std::to_string(attempt) +
                                      " attempts (url: " + shown_url_ + "): " + error;
                line("[sync] FATAL: " + give_up);
                // The reason is stored before the state changes, so a caller that sees
                // Disconnected can already fetch it.
                shared_->set_error(give_up);
                shared_->set_state(TransportState::Disconnected);
                return;
            }
            line("[sync] retrying relay connect in " + std::to_string(*delay) + "ms");
            wait(std::chrono::milliseconds(*delay));
        }

        line("[sync] Connected to relay at " + shown_url_);
        shared_->set_state(TransportState::Connected);
        // Drops the error left by failed dials, unless the handle has taken it already.
        shared_->set_error(std::nullopt);
        serve(*session);
        session->close();
        shared_->set_state(TransportState::Disconnected);
        line("[sync] Transport disconnected from " + shown_url_);
    }

  private:
    // Each pass checks for a disconnect, samples the link, flushes the queue and waits up to 20 ms
    // for one event. Payloads still queued when a disconnect is seen are not sent.
    void serve(webtransport::Session& session) {
        for (;;) {
            if (shared_->disconnect_seen()) {
                line("[sync] Disconnect requested");
                return;
            }
            sample(session);
            for (auto& entry : shared_->take_outgoing())
                send(session, entry);
            // Short waits keep queued sends prompt; the relay's traffic wakes us at once.
            auto event = session.next_event(std::chrono::milliseconds(20));
            if (!event) continue;
            switch (event->kind) {
                case webtransport::EventKind::Datagram:
                    for (auto& payload : event->payloads) {
                        VORN_DEBUG("[sync] Received datagram: {} bytes", payload.size());
                        deliver(ChannelKind::Unreliable, std::move(payload));
                    }
                    break;
                case webtransport::EventKind::Stream:
                    for (auto& payload : event->payloads)
                        deliver(ChannelKind::Reliable, std::move(payload));
                    if (!event->error.empty()) line("[sync] Stream read error: " + event->error);
                    break;
                // Send and stream errors are logged and the loop goes on; only Closed ends the
                // session and reaches last_error.
                case webtransport::EventKind::SendError:
                    line("[sync] Reliable send error: " + event->error);
                    break;
                case webtransport::EventKind::Closed: {
                    std::string text = "[sync] Datagram channel closed: " + event->error;
                    line(text);
                    shared_->set_error(text);
                    return;
                }
            }
        }
    }

    // A payload that fails to go out is logged and dropped, reliable ones included; nothing puts
    // the entry back in the queue.
    void send(webtransport::Session& session, const OutboundEntry& entry) {
        if (entry.command == 0) {
            if (auto sent = session.send_datagram(entry.bytes); !sent)
                line("[sync] Datagram send error: " + sent.error());
        } else if (auto sent = session.send_reliable(entry.bytes); !sent) {
            line("[sync] Failed to open reliable stream: " + sent.error());
        }
    }

    void sample(webtransport::Session& session) {
        auto stats = session.statistics();
        std::lock_guard lock(shared_->link_mutex);
        // Taken while link_mutex is held, so a now_ms hook must not call rtt_ms or packet_loss on
        // the same transport: std::mutex is not recursive.
        const double now = now_ms();
        shared_->rtt_ms = static_cast<float>(stats.smoothed_rtt_ms);
        shared_->samples.push_back({now, stats.sent_packets, stats.lost_packets});
        auto& samples = shared_->samples;
        // Drops the front while the second sample is already old enough to cover the window, and
        // keeps at least two. With a window of 5000, now at 12000 and samples at 6000, 6900, 7100
        // and 12000, the edge is 7000: 6000 goes, and 6900 stays because 7100 lies inside the
        // window.
        while (samples.size() >= 3 && samples[1].time_ms <= now - shared_->window_ms)
            samples.pop_front();
    }

    double now_ms() {
        if (options_.now_ms) return options_.now_ms();
        // Set at the first call and shared by all transports in the process; only differences
        // between these times are used.
        static const auto start = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    }

    // The retry wait runs out before a disconnect is looked at; only the runtime's own end
    // cuts it short.
    void wait(std::chrono::milliseconds delay) {
        // A supplied sleep replaces the loop below, and with it the check of runtime_stopping.
        if (options_.sleep) return options_.sleep(delay);
        auto until = std::chrono::steady_clock::now() + delay;
        while (!shared_->runtime_stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The first payload dropped after the inbox had room is reported; the rest of a flood
    // only counts.
    void deliver(ChannelKind channel, std::vector<std::uint8_t> payload) {
        // Read first, since the payload is moved into append and the report still needs its size.
        const std::size_t size = payload.size();
        if (shared_->append(channel, std::move(payload))) {
            inbox_full_reported_ = false;
            return;
        }
        if (inbox_full_reported_) return;
        inbox_full_reported_ = true;
        line(std::string("[sync] Inbox full: dropping ") + channel_kind_text(channel) +
             " payload of " + std::to_string(size) + " bytes until the engine catches up");
    }

    void line(const std::string& text) {
        if (options_.write_line) return options_.write_line(text);
        std::fprintf(stderr, "%s\n", text.c_str());
    }

    // Declared before shown_url_, whose initializer reads it: members are initialized in
    // declaration order.
    std::string url_;
    // Takes the place of url_ in logs and stored errors, with user part, query and fragment
    // masked.
    std::string shown_url_;
    std::shared_ptr<TransportShared> shared_;
    TransportOptions options_;
    bool inbox_full_reported_ = false;
};

}  // namespace

const char* channel_kind_text(ChannelKind kind) {
    return kind == ChannelKind::Reliable ? "Reliable" : "Unreliable";
}

// Doubles the delay with each retry up to max_delay_ms, and gives none once max_retries delays
// were handed out. A base of 1000 and a cap of 30000 yield 1000, 2000, 4000, 8000, 16000 and then
// 30000, as 32000 is over the cap.
std::optional<std::uint32_t> RetryBackoff::next_delay() {
    if (retries >= max_retries) return std::nullopt;
    // The factor stops growing at 32 retries, because shifting a 64-bit value by 64 or more is
    // undefined.
    const std::uint64_t factor =
        retries >= 32 ? std::numeric_limits<std::uint32_t>::max() : (std::uint64_t{1} << retries);
    const std::uint64_t product = factor * base_delay_ms;
    // The range is tested before narrowing to 32 bits; otherwise a large product could wrap round
    // to a short delay.
    const std::uint32_t delay =
        product > std::numeric_limits<std::uint32_t>::max()
            ? max_delay_ms
            : std::min<std::uint32_t>(static_cast<std::uint32_t>(product), max_delay_ms);
    ++retries;
    return delay;
}

// Compares the cumulative counters of the oldest and newest samples. If sent goes from 1000 to
// 1200 and lost from 10 to 20, the result is 10 / 200 = 0.05.
float packet_loss_between(const std::deque<LinkSample>& samples) {
    if (samples.empty()) return 0.0f;
    const auto& oldest = samples.front();
    const auto& newest = samples.back();
    // Also catches a single sample, where front and back are the same entry, and so keeps the
    // division below from dividing by zero.
    if (newest.sent_packets <= oldest.sent_packets) return 0.0f;
    // The lost count may go down between samples; an unsigned subtraction would then wrap to a
    // huge loss.
    const float lost = newest.lost_packets > oldest.lost_packets
                           ? static_cast<float>(newest.lost_packets - oldest.lost_packets)
                           : 0.0f;
    const float sent = static_cast<float>(newest.sent_packets - oldest.sent_packets);
    return std::min(lost / sent, 1.0f);
}

Result<void> relay_url_validate(std::string_view url) {
    const std::string_view trimmed = trim(url);
    if (trimmed.empty()) return make_error("relay URL is empty");
    // Quoted redacted: the caller may log the text, and the URL may carry a token.
    const std::string shown = redact_relay_url(url);
    constexpr std::string_view kScheme = "https://";
    // substr clamps to the length of the text, so one shorter than the scheme simply compares
    // unequal. The comparison is case-sensitive.
    if (trimmed.substr(0, kScheme.size()) != kScheme)
        return make_error("relay URL must start with 'https://' (got '" + shown + "')");
    std::string_view rest = trimmed.substr(kScheme.size());
    // Stopping at ':' as well means that ":443/x" after the scheme counts as having no host.
    if (rest.substr(0, rest.find_first_of("/:?#")).empty())
        return make_error("relay URL has no host: '" + shown + "'");
    return {};
}

// Masks the user part, the query and the fragment, and keeps scheme, host and path so that logs
// stay useful. For example "user:pw@host/p?a=1#f" becomes "***@host/p?***#***".
std::string redact_relay_url(std::string_view url) {
    std::string out;
    std::size_t authority = url.find("://");
    authority = authority == std::string_view::npos ? 0 : authority + 3;
    out.append(url.substr(0, authority));
    std::string_view rest = url.substr(authority);
    std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view host = rest.substr(0, authority_end);
    // A password may itself hold an '@'; searching from the right keeps all of it out of the
    // result.
    if (auto at = host.rfind('@'); at != std::string_view::npos) {
        out += "***@";
        host.remove_prefix(at + 1);
    }
    out.append(host);
    rest.remove_prefix(authority_end);
    std::size_t query = std::min(rest.find_first_of("?#"), rest.size());
    out.append(rest.substr(0, query));
    rest.remove_prefix(query);
    if (!rest.empty() && rest[0] == '?') {
        out += "?***";
        rest.remove_prefix(std::min(rest.find('#'), rest.size()));
    }
    if (!rest.empty()) out += "#***";
    return out;
}

// Finished tasks stay in the list until the next spawn or the destructor joins them.
struct TransportRuntime::Impl {
    struct Running {
        std::thread thread;
        std::function<void()> stop;
        // Set by the thread as its last step, so spawn can tell a join that returns almost at once
        // from one that would block.
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex mutex;
    std::vector<Running> tasks;
};

TransportRuntime::TransportRuntime() : impl_(std::make_unique<Impl>()) {}

// Signals all tasks before joining the first, so they wind down side by side. The mutex is held
// throughout, so a task that calls spawn or tasks() on this runtime at that point would deadlock
// with its own join.
TransportRuntime::~TransportRuntime() {
    std::lock_guard lock(impl_->mutex);
    for (auto& task : impl_->tasks)
        task.stop();
    for (auto& task : impl_->tasks)
        task.thread.join();
}

void TransportRuntime::spawn(Task task) {
    std::lock_guard lock(impl_->mutex);
    auto& tasks = impl_->tasks;
    // Reaps finished threads. Each must be joined before it is erased, because destroying a
    // joinable std::thread terminates the process.
    for (auto it = tasks.begin(); it != tasks.end();) {
        if (*it->done) {
            it->thread.join();
            it = tasks.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // An exception that escapes run() would terminate the process too, so tasks have to handle
    // their own.
    std::thread thread([run = std::move(task.run), done] {
        run();
        *done = true;
    });
    tasks.push_back({std::move(thread), std::move(task.stop), std::move(done)});
}

// Includes finished tasks that no spawn has reaped yet.
std::size_t TransportRuntime::tasks() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tasks.size();
}

RelayTransport::RelayTransport(std::shared_ptr<TransportShared> shared)
    : shared_(std::move(shared)) {}

RelayTransport::~RelayTransport() {
    std::lock_guard lock(shared_->outgoing_mutex);
    shared_->outgoing_closed = true;
}

void RelayTransport::send_unreliable(std::span<const std::uint8_t> bytes) {
    shared_->push_outgoing(0, bytes);
}

void RelayTransport::send_reliable(std::span<const std::uint8_t> bytes) {
    shared_->push_outgoing(1, bytes);
}

// Takes the oldest payload without waiting. Until the engine calls this, a full inbox keeps
// refusing new payloads.
std::optional<InboundPayload> RelayTransport::try_recv() {
    std::lock_guard lock(shared_->inbox_mutex);
    if (shared_->inbox.empty()) return std::nullopt;
    auto payload = std::move(shared_->inbox.front());
    shared_->inbox.pop_front();
    shared_->inbox_bytes -= payload.bytes.size();
    return payload;
}

TransportState RelayTransport::state() const {
    std::lock_guard lock(shared_->state_mutex);
    return shared_->state;
}

float RelayTransport::rtt_ms() const {
    std::lock_guard lock(shared_->link_mutex);
    return shared_->rtt_ms;
}

float RelayTransport::packet_loss() const {
    std::lock_guard lock(shared_->link_mutex);
    return packet_loss_between(shared_->samples);
}

// Hands each error out once. A newer error replaces one that was not fetched in time.
std::optional<std::string> RelayTransport::take_last_error() {
    std::lock_guard lock(shared_->error_mutex);
    return std::exchange(shared_->last_error, std::nullopt);
}

// Raises a flag and returns at once; the connection's thread acts on it later, so state() may
// still say Connected for a while.
void RelayTransport::disconnect() {
    std::lock_guard lock(shared_->disconnect_mutex);
    shared_->disconnect_requested = true;
}

std::unique_ptr<RelayTransport> transport_new(std::string url, TransportRuntime& runtime,
                                              TransportOptions options) {
    auto shared = std::make_shared<TransportShared>();
    // Copied before options is moved into the task below. Both limits start at 0, which would
    // refuse all payloads.
    shared->inbox_max_payloads = options.inbox_max_payloads;
    shared->inbox_max_bytes = options.inbox_max_bytes;
    auto task = std::make_shared<ClientTask>(std::move(url), shared, std::move(options));
    runtime.spawn({[task] { task->run(); },
                   [shared] {
                       // Both flags are needed: the first cuts a retry wait short, the second ends
                       // the dial and serve loops.
                       shared->runtime_stopping = true;
                       std::lock_guard lock(shared->disconnect_mutex);
                       shared->disconnect_requested = true;
                   }});
    return std::make_unique<RelayTransport>(std::move(shared));
}

}  // namespace vorn::multiplayer
