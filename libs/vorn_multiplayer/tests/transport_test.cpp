#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "loopback_port.hpp"
#include "relay_stand_in.hpp"
#include "test_ca.hpp"
#include "vorn_multiplayer/session.hpp"
#include "vorn_multiplayer/transport.hpp"
#include "vorn_multiplayer/wire.hpp"
#include "webtransport/client.hpp"

namespace vorn::multiplayer {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using webtransport::testing::RelayStandIn;

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Polls every 5 ms until the condition holds or the time runs out. The condition runs on the
// calling thread and may be called many times, so callers can drain an inbox inside it as long as
// they keep what they take.
template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last try after the deadline, so a condition that became true during the final sleep is
    // not reported as a failure.
    return condition();
}

using webtransport::testing::unused_port;

TEST(RelayUrl, Validation) {
    struct Case {
        std::string url;
        const char* error;  // nullptr: valid
    };
    const std::vector<Case> cases = {
        {"https://relay.example:4433/room", nullptr},
        {"  https://relay.example  \t", nullptr},
        {"\xc2\xa0https://relay.example\xe3\x80\x80", nullptr},
        {"https://h", nullptr},
        {"", "relay URL is empty"},
        {"   ", "relay URL is empty"},
        {"\xe2\x80\x83\n", "relay URL is empty"},
        {"HTTPS://relay.example",
         "relay URL must start with 'https://' (got 'HTTPS://relay.example')"},
        {" http://relay.example",
         "relay URL must start with 'https://' (got ' http://relay.example')"},
        {"wss://relay.example", "relay URL must start with 'https://' (got 'wss://relay.example')"},
        {"https://:4433", "relay URL has no host: 'https://:4433'"},
        {"https://", "relay URL has no host: 'https://'"},
        {"https:///path", "relay URL has no host: 'https:///path'"},
        {"https://?q", "relay URL has no host: 'https://?***'"},
        // Error texts may be logged, so a token in the URL never appears in them.
        {"http://u:pw@relay.example/r?token=s3cret",
         "relay URL must start with 'https://' (got 'http://***@relay.example/r?***')"},
    };
    for (const auto& c : cases) {
        auto result = relay_url_validate(c.url);
        if (!c.error) {
            // The message operands are evaluated only when the check fails, so error() is not
            // called on a result that holds no error.
            EXPECT_TRUE(result) << c.url << ": " << result.error();
        } else {
            ASSERT_FALSE(result) << c.url;
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST(RelayUrl, RedactionHidesCredentialsAndQuery) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://relay.example:4433/room", "https://relay.example:4433/room"},
        {"https://user:pw@relay.example/r", "https://***@relay.example/r"},
        {"https://relay.example/r?token=abc", "https://relay.example/r?***"},
        {"https://relay.example/r?token=abc#frag", "https://relay.example/r?***#***"},
        {"https://a@b@relay.example?x", "https://***@relay.example?***"},
        {"relay.example/r?k=v", "relay.example/r?***"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(redact_relay_url(url), shown) << url;
}

TEST(RetryBackoff, DoublesUpToTheBoundThenGivesUp) {
    RetryBackoff backoff;
    std::vector<std::uint32_t> delays;
    while (auto d = backoff.next_delay())
        delays.push_back(*d);
    EXPECT_EQ(delays, (std::vector<std::uint32_t>{500, 1000, 2000, 4000, 8000, 10000}));
    // Once used up, the backoff stays used up; a further call does not start a new cycle.
    EXPECT_FALSE(backoff.next_delay());

    // A product past 32 bits is the bound, not a wrapped small delay.
    RetryBackoff wide{0x80000000u, 0xFFFFFFFFu, 40, 1};
    // 0x80000000 * 2 is 2^32, one more than the bound and 0 if kept in 32 bits.
    EXPECT_EQ(wide.next_delay(), 0xFFFFFFFFu);
    RetryBackoff late{500, 10000, 40, 33};
    // Attempt 33 is below the limit of 40, so a delay is still due, but shifting a 32-bit value
    // that far would be undefined.
    EXPECT_EQ(late.next_delay(), 10000u);
}

TEST(PacketLoss, ComparesTheOldestAndNewestSamples) {
    struct Case {
        std::deque<LinkSample> samples;
        float loss;
    };
    // The loss is the growth of the last number divided by the growth of the middle one, first
    // sample against last: (12 - 2) / (200 - 100) = 0.1, with the sample between them ignored.
    // Fewer than two samples, or no growth in the divisor, gives 0 instead of a division by zero.
    // A ratio of 5 / 2 is held to 1, and a count that falls from 5 to 3 gives 0 instead of a
    // negative or wrapped loss.
    const std::vector<Case> cases = {
        {{}, 0.0f},
        {{{0, 100, 2}}, 0.0f},
        {{{0, 100, 2}, {1, 150, 4}, {2, 200, 12}}, 0.1f},
        {{{0, 100, 2}, {1, 100, 9}}, 0.0f},
        {{{0, 10, 0}, {1, 12, 5}}, 1.0f},
        {{{0, 10, 5}, {1, 20, 3}}, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(packet_loss_between(c.samples), c.loss);
}

// The lines a transport writes, kept for a test to read.
struct Lines {
    // The transport's task writes lines while the test thread reads them, so each access to the
    // vector takes this lock.
    std::mutex mutex;
    std::vector<std::string> lines;
    // The returned function holds a pointer to this object, so the object has to outlive every
    // transport that writes to it.
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
    }
    // Returns a copy, so callers can search it without holding the lock and without seeing the
    // vector grow under them.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
    bool has(std::string_view part) {
        for (const auto& line : snapshot())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
};

class TransportTest : public ::testing::Test {
  protected:
    // A function-local static is built on first use and then shared by the tests of this fixture,
    // so the certificates are made once per run.
    static webtransport::testing::TestCa& ca() {
        static webtransport::testing::TestCa instance;
        return instance;
    }
    // Issued by the authority that options() makes the client trust, and valid for the numeric
    // address that the tests dial.
    static const webtransport::testing::Certificate& cert() {
        static auto instance = ca().issue({"localhost"}, {"127.0.0.1"});
        return instance;
    }
    // Each call gives fresh client options, so a test can change its copy without affecting
    // another. Log lines go to this fixture's own list.
    TransportOptions options() {
        auto client = std::make_shared<webtransport::ClientOptions>();
        client->extra_ca_pem = ca().cert_pem();
        client->connect_timeout = 3000ms;
        TransportOptions out;
        out.client = client;
        out.write_line = lines.sink();
        return out;
    }
    Lines lines;
    // Declared after lines on purpose: members are destroyed in reverse order, so the runtime ends
    // its tasks while the list they write to still exists.
    TransportRuntime runtime;
};

TEST_F(TransportTest, AClosedPortIsDialledSevenTimesWithBackoff) {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    auto opts = options();
    // Replaces the real wait, so the schedule of 25.5 seconds is recorded without being spent. It
    // runs on the dialling task's thread, hence the lock.
    opts.sleep = [&](std::chrono::milliseconds d) {
        std::lock_guard lock(mutex);
        waits.push_back(d);
    };
    const std::string url =
        "https://127.0.0.1:" + std::to_string(unused_port()) + "/relay?token=s3cret";
    auto transport = transport_new(url, runtime, opts);
    ASSERT_TRUE(
        eventually([&] { return transport->state() == TransportState::Disconnected; }, 20000ms));
    {
        std::lock_guard lock(mutex);
        // Seven dials have six waits between them; no wait follows the last failure.
        EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 4000ms,
                                                                 8000ms, 10000ms}));
    }
    for (int attempt = 1; attempt <= 7; ++attempt)
        EXPECT_TRUE(
            lines.has("[sync] relay connect attempt " + std::to_string(attempt) + " failed: "))
            << attempt;
    EXPECT_TRUE(lines.has("[sync] retrying relay connect in 10000ms"));
    EXPECT_TRUE(lines.has("[sync] FATAL: relay unreachable after 7 attempts (url: "));
    EXPECT_TRUE(lines.has("refused"));
    // The URL carries a token in its query, and the failure lines quote the URL, so each of them
    // is searched for it.
    for (const auto& line : lines.snapshot())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    auto error = transport->take_last_error();
    ASSERT_TRUE(error);
    // rfind with position 0 matches only at the start of the text, so this is a prefix check. The
    // rest of the message holds a port that changes from run to run.
    EXPECT_EQ(error->rfind("relay unreachable after 7 attempts (url: https://127.0.0.1:", 0), 0u)
        << *error;
    EXPECT_NE(error->find("/relay?***): "), std::string::npos) << *error;
    // Taking the error also clears it, so a second call finds nothing.
    EXPECT_FALSE(transport->take_last_error());
}

TEST_F(TransportTest, DisconnectDuringARetryWaitEndsTheDialLoop) {
    // The first dial can fail and reach the sleep before transport_new has returned here. The
    // sleep therefore spins until the pointer is stored, and the atomic makes that handover
    // between threads well defined.
    std::atomic<RelayTransport*> handle{nullptr};
    std::atomic<int> waits{0};
    auto opts = options();
    opts.sleep = [&](std::chrono::milliseconds) {
        ++waits;
        while (!handle)
            std::this_thread::yield();
        // Disconnecting from inside the wait fixes the moment exactly: the loop has to notice the
        // request when the wait returns, before it dials again.
        handle.load()->disconnect();
    };
    auto transport =
        transport_new("https://127.0.0.1:" + std::to_string(unused_port()) + "/", runtime, opts);
    handle = transport.get();
    ASSERT_TRUE(eventually([&] { return transport->state() == TransportState::Disconnected; }));
    // A second wait would mean that another dial was made after the request.
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(lines.has("[sync] Disconnect requested during connect \u2014 aborting dial"));
    EXPECT_FALSE(lines.has("attempt 2"));
    auto error = transport->take_last_error();
    ASSERT_TRUE(error);
    // The dial that had already failed is still reported, but worded as a failed connect and not
    // as a relay given up on after seven attempts.
    EXPECT_EQ(error->rfind("relay connect failed (url: https://127.0.0.1:", 0), 0u) << *error;
}

TEST_F(TransportTest, CarriesPayloadsBothWaysAndClosesCleanly) {
    RelayStandIn relay(cert().cert_pem, cert().key_pem);
    auto transport = transport_new(relay.url(), runtime, options());
    ASSERT_TRUE(eventually([&] { return transport->state() == TransportState::Connected; }))
        << (lines.snapshot().empty() ? "" : lines.snapshot().back());
    EXPECT_TRUE(lines.has("[sync] Connected to relay at https://127.0.0.1:"));
    EXPECT_FALSE(transport->take_last_error());

    // Reliable: each payload alone on its own stream, in order.
    transport->send_reliable(text("one"));
    transport->send_reliable(text("two"));
    ASSERT_TRUE(eventually([&] { return relay.reliable_count() == 2; }));
    // Separate streams have no order of their own in the protocol, so this also pins down that the
    // relay sees them in the order of the calls.
    EXPECT_EQ(relay.reliable_payloads(), (std::vector<Bytes>{text("one"), text("two")}));

    // Unreliable: the stand-in echoes the datagram back into our inbox.
    transport->send_unreliable(text("ping"));
    std::vector<InboundPayload> inbox;
    // The inbox grows across calls, so n is the total collected so far and not the number of new
    // payloads.
    auto drain_until = [&](std::size_t n) {
        return eventually([&] {
            while (auto p = transport->try_recv())
                inbox.push_back(std::move(*p));
            return inbox.size() >= n;
        });
    };
    ASSERT_TRUE(drain_until(1));
    EXPECT_EQ(inbox[0].channel, ChannelKind::Unreliable);
    EXPECT_EQ(inbox[0].bytes, text("ping"));

    // A relay stream of framed payloads; the incomplete last frame is dropped.
    relay.open_stream({5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 3, 0, 0, 0, 'a', 'b'});
    // A length of 0 is a complete frame and arrives as an empty payload.
    relay.open_stream({0, 0, 0, 0});
    // Three bytes are too short even for the length field, so this stream delivers nothing.
    relay.open_stream({1, 2, 3});
    relay.open_stream(webtransport::testing::relay_frames({text("x"), text("yz")}));
    // One datagram plus "hello", the empty payload, "x" and "yz" make five.
    ASSERT_TRUE(drain_until(5));
    std::vector<Bytes> reliable;
    // Starts at 1 because entry 0 is the echoed datagram checked above.
    for (std::size_t i = 1; i < inbox.size(); ++i) {
        EXPECT_EQ(inbox[i].channel, ChannelKind::Reliable);
        reliable.push_back(inbox[i].bytes);
    }
    EXPECT_EQ(reliable, (std::vector<Bytes>{text("hello"), Bytes{}, text("x"), text("yz")}));
    EXPECT_GE(transport->rtt_ms(), 0.0f);

    transport->disconnect();
    // The task publishes the state before it logs the end: wait for the line as well.
    ASSERT_TRUE(eventually([&] {
        return transport->state() == TransportState::Disconnected &&
               lines.has("[sync] Transport disconnected from https://127.0.0.1:");
    }));
    EXPECT_TRUE(lines.has("[sync] Disconnect requested"));
    EXPECT_TRUE(lines.has("[sync] Transport disconnected from https://127.0.0.1:"));
    ASSERT_TRUE(eventually([&] { return relay.last_close().has_value(); }));
    EXPECT_EQ(relay.last_close()->code, 0u);
    EXPECT_EQ(relay.last_close()->reason, "client disconnect");
    EXPECT_FALSE(transport->take_last_error());
    // Sends after the end are dropped without a word.
    transport->send_reliable(text("late"));
    EXPECT_FALSE(transport->try_recv());
}

TEST_F(TransportTest, SingleFailuresAreReportedAndLeaveTheConnectionUp) {
    webtransport::testing::RelayFaults faults;
    // With a datagram limit of 200 bytes, the 2000-byte payload below is certain to be refused.
    faults.max_datagram_frame_size = 200;
    RelayStandIn relay(cert().cert_pem, cert().key_pem, faults);
    auto transport = transport_new(relay.url(), runtime, options());
    ASSERT_TRUE(eventually([&] { return transport->state() == TransportState::Connected; }));

    // Too large for the path: lost, never moved to a stream.
    transport->send_unreliable(Bytes(2000, 0x5a));
    ASSERT_TRUE(eventually([&] { return lines.has("[sync] Datagram send error: "); }));

    // A stream reset after one complete frame still delivers that frame.
    Bytes bytes = webtransport::testing::relay_frames({text("kept")});
    // This frame promises 9 bytes but only 2 follow before the reset.
    bytes.insert(bytes.end(), {9, 0, 0, 0, 'c', 'u'});
    relay.open_stream_then_reset(bytes, 7);
    std::optional<InboundPayload> payload;
    // The assignment inside the condition keeps the payload that ended the wait; calling try_recv
    // again afterwards would lose it.
    ASSERT_TRUE(eventually([&] { return (payload = transport->try_recv()).has_value(); }));
    EXPECT_EQ(payload->channel, ChannelKind::Reliable);
    EXPECT_EQ(payload->bytes, text("kept"));
    ASSERT_TRUE(eventually([&] { return lines.has("[sync] Stream read error: "); }));
    EXPECT_FALSE(transport->try_recv());
    EXPECT_EQ(relay.reliable_count(), 0u);
    EXPECT_EQ(transport->state(), TransportState::Connected);
    transport->disconnect();
}

TEST_F(TransportTest, TheRuntimeJoinsFinishedTasksAndEndsLiveOnes) {
    for (int i = 0; i < 3; ++i)
        runtime.spawn({[] {}, [] {}});
    EXPECT_TRUE(eventually([&] {
        // Finished tasks are collected when a new one is spawned, so each try adds one and then
        // counts. The count reaches 1 when the earlier ones have been joined and only the newest
        // is left.
        runtime.spawn({[] {}, [] {}});
        return runtime.tasks() == 1;
    }));

    RelayStandIn relay(cert().cert_pem, cert().key_pem);
    {
        // Declared before the transport and in its own block, so that the runtime's end, and not
        // the handle's, is what closes the connection.
        TransportRuntime own;
        auto transport = transport_new(relay.url(), own, options());
        ASSERT_TRUE(eventually([&] { return transport->state() == TransportState::Connected; }));
        // The handle goes first: that alone leaves the connection up.
        transport.reset();
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(relay.last_close().has_value());
    }
    ASSERT_TRUE(eventually([&] { return relay.last_close().has_value(); }));
    EXPECT_EQ(relay.last_close()->reason, "client disconnect");
}

TEST_F(TransportTest, ASessionSyncsThroughTheRelay) {
    RelayStandIn relay(cert().cert_pem, cert().key_pem);
    auto session = session_new(transport_new(relay.url(), runtime, options()), false);
    // Both messages are queued before the connection is up, so they have to survive the dialling
    // and leave with the first flush that finds it connected.
    sync_outbox_push(session.outbox, Hello{"world-guid", "latest", std::nullopt});
    sync_outbox_push(session.outbox, ModeSwitch{"edit"});
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(eventually([&] {
        session_flush(session, 0.5);
        return session.connected();
    }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[sync] Flushing 2 reliable message(s)"), std::string::npos);
    EXPECT_NE(err.find("[sync] Sending reliable message: 2"), std::string::npos);
    EXPECT_NE(err.find(" bytes (type: 15)"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return relay.reliable_count() == 2; }));
    EXPECT_EQ(relay.reliable_payloads()[0], wire_encode(Hello{"world-guid", "latest", {}}));
    EXPECT_EQ(relay.reliable_payloads()[1], wire_encode(ModeSwitch{"edit"}));

    // One frame that decodes and one that does not, on the same stream, show that a bad message
    // does not take its neighbour with it.
    relay.open_stream(
        webtransport::testing::relay_frames({wire_encode(PeerEvent{true, 7, "me"}), {0x0c}}));
    std::vector<WireMessage> received;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(eventually([&] {
        for (auto& m : session_receive(session))
            received.push_back(std::move(m));
        // Both frames count as received, although only one ends up in the list.
        return session.messages_received == 2;
    }));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "Failed to decode sync message (Reliable): unknown tag: 0x0c"),
              std::string::npos);
    ASSERT_EQ(received.size(), 1u);
    // std::get throws if the message is of another type, which fails the test here instead of
    // passing a wrong value on.
    session_note_peer_joined(session, std::get<PeerEvent>(received[0]));
    EXPECT_EQ(session.local_peer_id, 7u);
    session.transport->disconnect();
}

}  // namespace
}  // namespace vorn::multiplayer

namespace vorn::multiplayer {
namespace {

TEST_F(TransportTest, AFullInboxDropsWhatComesUntilItIsDrained) {
    RelayStandIn relay(cert().cert_pem, cert().key_pem);
    auto opts = options();
    // Six one-byte payloads reach the limit of three long before the limit of 8 bytes, so the
    // first part tests the count alone.
    opts.inbox_max_payloads = 3;
    opts.inbox_max_bytes = 8;
    auto transport = transport_new(relay.url(), runtime, opts);
    ASSERT_TRUE(eventually([&] { return transport->state() == TransportState::Connected; }));

    // Six payloads while nothing drains: three fit, the flood is reported once.
    relay.open_stream(webtransport::testing::relay_frames(
        {text("a"), text("b"), text("c"), text("d"), text("e"), text("f")}));
    ASSERT_TRUE(eventually([&] { return lines.has("[sync] Inbox full: dropping Reliable"); }));
    std::vector<Bytes> got;
    while (auto p = transport->try_recv())
        got.push_back(p->bytes);
    EXPECT_EQ(got, (std::vector<Bytes>{text("a"), text("b"), text("c")}));
    std::size_t reports = 0;
    // The comparison adds 1 for a matching line and 0 otherwise. Several drops in a row must give
    // one line, so a flood cannot fill the log as well.
    for (const auto& line : lines.snapshot())
        reports += line.find("Inbox full") != std::string::npos;
    EXPECT_EQ(reports, 1u);

    // Bytes count too: a payload that would pass the byte bound waits for room.
    relay.open_stream(webtransport::testing::relay_frames({text("123456"), text("789")}));
    // "123456" and "789" are 9 bytes together, one over the bound, so whether the second gets in
    // depends on how soon the first is drained. The test therefore asks for at least four payloads
    // and checks only the fourth, which also shows that draining made room again.
    ASSERT_TRUE(eventually([&] {
        while (auto p = transport->try_recv())
            got.push_back(p->bytes);
        return got.size() >= 4;
    }));
    EXPECT_EQ(got[3], text("123456"));
}

}  // namespace
}  // namespace vorn::multiplayer
