/*
 * Drives a multiplayer session frame by frame with elapsed seconds passed in by hand, so no
 * network or real clock is involved. The fixture gives the session a recording transport and keeps
 * a raw pointer to it, through which a test sets the link state, queues arrivals and reads what
 * was sent. Outgoing messages travel from the outbox through session_flush to the transport, and
 * incoming ones from the transport's inbox through session_receive. The time given to
 * session_flush also runs the heartbeat and diagnostics clocks, while session_advance_tick keeps a
 * separate one for sync ticks.
 */
#include <gtest/gtest.h>

#include <deque>

#include "vorn_multiplayer/session.hpp"
#include "vorn_multiplayer/wire.hpp"

namespace vorn::multiplayer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A transport that records what it is given and hands out what a test queued.
struct RecordingTransport final : SyncTransport {
    // Tests write this directly to play the part of the network; apart from that, only
    // disconnect() changes it.
    TransportState current = TransportState::Connecting;
    std::vector<Bytes> reliable, unreliable;
    std::deque<InboundPayload> inbox;

    void send_unreliable(std::span<const std::uint8_t> b) override {
        // The span only borrows the caller's bytes, so they are copied to stay readable after the
        // call returns.
        unreliable.emplace_back(b.begin(), b.end());
    }
    void send_reliable(std::span<const std::uint8_t> b) override {
        reliable.emplace_back(b.begin(), b.end());
    }
    std::optional<InboundPayload> try_recv() override {
        // Front and pop on an empty deque are undefined, so an empty inbox has to answer with
        // nullopt first.
        if (inbox.empty()) return std::nullopt;
        auto p = std::move(inbox.front());
        inbox.pop_front();
        return p;
    }
    TransportState state() const override { return current; }
    float rtt_ms() const override { return 0; }
    float packet_loss() const override { return 0; }
    std::optional<std::string> take_last_error() override { return std::nullopt; }
    void disconnect() override { current = TransportState::Disconnected; }
};

// The session owns the transport and the raw pointer only observes it, so the pointer must not be
// used once the session has let the transport go.
struct SessionFixture : ::testing::Test {
    RecordingTransport* transport = nullptr;
    MultiplayerSession session;
    void SetUp() override {
        auto owned = std::make_unique<RecordingTransport>();
        // Taken before the move, since the unique_ptr is null afterwards.
        transport = owned.get();
        session = session_new(std::move(owned), true);
    }
};

TEST_F(SessionFixture, AFreshSessionHasItsInitialValues) {
    EXPECT_FALSE(session.local_peer_assigned());
    EXPECT_EQ(session.tick, 0u);
    EXPECT_EQ(session.tick_rate, 20.0);
    EXPECT_EQ(session.history.max_entries, 256u);
    EXPECT_TRUE(session.play_mode);
    EXPECT_FALSE(session.loopback);
    EXPECT_EQ(session.transport_state, TransportState::Connecting);
}

// While the transport is still connecting, a flush leaves both messages queued and does not
// advance the heartbeat clock, so waiting for a connection does not count towards the first
// heartbeat.
TEST_F(SessionFixture, MessagesWaitForTheConnectionAndGoOutInOrder) {
    sync_outbox_push(session.outbox, JoinRoom{"w/play/s"});
    sync_outbox_push(session.outbox, EntityDespawn{8});
    EXPECT_FALSE(session_flush(session, 0.1));
    EXPECT_TRUE(transport->reliable.empty());
    EXPECT_EQ(session.outbox.messages.size(), 2u);
    EXPECT_EQ(session.heartbeat_elapsed, 0.0);

    transport->current = TransportState::Connected;
    session_flush(session, 0.1);
    ASSERT_EQ(transport->reliable.size(), 2u);
    EXPECT_EQ(transport->reliable[0], wire_encode(JoinRoom{"w/play/s"}));
    EXPECT_EQ(transport->reliable[1], wire_encode(EntityDespawn{8}));
    EXPECT_TRUE(session.outbox.messages.empty());
    EXPECT_EQ(session.messages_sent, 2u);
    // The byte counter covers the encoded payloads alone, without any transport overhead.
    EXPECT_EQ(session.bytes_sent, transport->reliable[0].size() + transport->reliable[1].size());
}

TEST_F(SessionFixture, HeartbeatEveryTwoSecondsOfConnectedFrames) {
    transport->current = TransportState::Connected;
    for (int frame = 1; frame <= 8; ++frame) {
        session_flush(session, 0.5);
        // Four frames of 0.5 s make the 2 s period. The integer division gives 0 for frames 1 to
        // 3, 1 for frames 4 to 7 and 2 at frame 8, so an early heartbeat fails as surely as a
        // missing one.
        EXPECT_EQ(transport->unreliable.size(), static_cast<std::size_t>(frame / 4)) << frame;
    }
    // An encoded heartbeat is the single byte 27, and the timer sends it as a datagram, not on the
    // reliable channel.
    EXPECT_EQ(transport->unreliable.front(), Bytes{27});
    EXPECT_TRUE(transport->reliable.empty());
}

TEST_F(SessionFixture, LoopbackKeepsEverythingFromTheTransport) {
    transport->current = TransportState::Connected;
    session.loopback = true;
    sync_outbox_push(session.outbox, Heartbeat{});
    // Eight frames are 4 s, enough for two timed heartbeats on a live link. The loopback list must
    // still hold only the message queued by hand, so the timer adds nothing there either.
    for (int frame = 0; frame < 8; ++frame)
        session_flush(session, 0.5);
    EXPECT_TRUE(transport->reliable.empty());
    EXPECT_TRUE(transport->unreliable.empty());
    EXPECT_EQ(session.loopback_reliable, std::vector<Bytes>{Bytes{27}});
}

TEST_F(SessionFixture, DiagnosticsWindowClosesAndResetsTheCounters) {
    transport->current = TransportState::Connected;
    session.bytes_received = 120;
    session.rpcs_received = 3;
    sync_outbox_push(session.outbox, EntityDespawn{1});  // 9 bytes
    // The window is still open at 0.4 s and 0.8 s and closes on the third flush at 1.2 s. Rates
    // are divided by the time that really passed, not by a nominal second: 9 / 1.2 is 7.5 and 120
    // / 1.2 is 100.
    EXPECT_FALSE(session_flush(session, 0.4));
    EXPECT_FALSE(session_flush(session, 0.4));
    auto published = session_flush(session, 0.4);
    ASSERT_TRUE(published);
    EXPECT_NEAR(published->bytes_sent_per_sec, 9 / 1.2, 1e-9);
    EXPECT_NEAR(published->bytes_received_per_sec, 120 / 1.2, 1e-9);
    // The one message counted here came from the outbox and so went out on the reliable channel,
    // despite the field's name.
    EXPECT_EQ(published->datagrams_sent, 1u);
    EXPECT_EQ(published->rpcs_received, 3u);
    EXPECT_EQ(session.bytes_sent + session.bytes_received + session.messages_sent +
                  session.messages_received + session.rpcs_sent + session.rpcs_received +
                  session.ownership_changes,
              0u);
    EXPECT_EQ(session.diag_elapsed, 0.0);
}

TEST(ReconnectBackoff, DelaysDoubleUpToTheCapThenTheCycleEnds) {
    ReconnectBackoff backoff;
    std::vector<std::uint32_t> delays;
    while (auto delay = reconnect_backoff_next(backoff))
        delays.push_back(*delay);
    // The sixth delay would be 500 * 32 = 16000 and is cut to 10000. The seventh call returns
    // nothing, which ends the loop above with the attempt count at 6.
    EXPECT_EQ(delays, (std::vector<std::uint32_t>{500, 1000, 2000, 4000, 8000, 10000}));
    EXPECT_EQ(backoff.attempt, 6u);

    // A product past 32 bits, or an attempt of 32 or more, is the cap.
    ReconnectBackoff wide{0x8000'0000u, 7000, 40, 1};
    // 0x80000000 doubled once is 2^32, which would wrap to 0 in 32 bits and make the retry
    // immediate.
    EXPECT_EQ(reconnect_backoff_next(wide), 7000u);
    // Shifting a 32-bit value by 33 is undefined in C++, so an attempt this high needs the cap
    // without the shift.
    wide.attempt = 33;
    EXPECT_EQ(reconnect_backoff_next(wide), 7000u);
}

TEST_F(SessionFixture, SyncTickTakesAtMostOneTickPerFrame) {
    // At 20 ticks per second one tick is due every 0.05 s, so 0.03 s alone is not enough.
    EXPECT_FALSE(session_advance_tick(session, 0.03));
    EXPECT_TRUE(session_advance_tick(session, 0.03));  // 0.06 >= 0.05, 0.01 carries over
    EXPECT_EQ(session.tick, 1u);
    EXPECT_NEAR(session.tick_elapsed, 0.01, 1e-12);
    EXPECT_TRUE(session_advance_tick(session, 1.0));  // a long frame still takes one tick
    EXPECT_EQ(session.tick, 2u);
}

TEST_F(SessionFixture, TheFirstJoinedPeerIsOurOwnId) {
    // Ownership recorded before our own id is known must not survive the first join, so an entry
    // is planted here to show that it is cleared.
    session.owners[5] = OwnershipRecord{3};
    session_note_peer_joined(session, PeerEvent{true, 7, "me"});
    EXPECT_EQ(session.local_peer_id, 7u);
    EXPECT_EQ(session.owners_peer_id, 7u);
    EXPECT_TRUE(session.owners.empty());
    // Planted with a latency of 40 to tell a replaced entry from one where only the name was
    // updated.
    session.peers[9] = PeerRecord{"before", 40};
    session_note_peer_joined(session, PeerEvent{true, 9, "other"});
    EXPECT_EQ(session.local_peer_id, 7u);
    EXPECT_EQ(session.peers.size(), 2u);
    EXPECT_EQ(session.peers[9].name, "other");
    EXPECT_EQ(session.peers[9].latency, 0u) << "a join notice replaces the whole entry";
}

TEST_F(SessionFixture, ReceiveCountsAndDropsWhatDoesNotDecode) {
    transport->inbox.push_back({ChannelKind::Reliable, wire_encode(JoinRoom{"r"})});
    transport->inbox.push_back({ChannelKind::Unreliable, Bytes{0x0c}});
    transport->inbox.push_back({ChannelKind::Unreliable, Bytes{27}});
    ::testing::internal::CaptureStderr();
    auto messages = session_receive(session);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], WireMessage(JoinRoom{"r"}));
    EXPECT_EQ(messages[1], WireMessage(Heartbeat{}));
    // The undecodable 0x0c still counts as received, in messages and in bytes; it is only left out
    // of the returned list. The encoded JoinRoom accounts for 4 of the 6 bytes.
    EXPECT_EQ(session.messages_received, 3u);
    EXPECT_EQ(session.bytes_received, 4u + 1 + 1);
    EXPECT_NE(err.find("Failed to decode sync message (Unreliable): unknown tag: 0x0c\n"),
              std::string::npos);
}

TEST_F(SessionFixture, ReceivedHistoryKeepsTheLastFive) {
    for (std::uint64_t tick = 1; tick <= 6; ++tick)
        session_record_received(session, 4, 2, static_cast<double>(tick), tick);
    // Six ticks go in under one key and the oldest is dropped, leaving 2 to 6. Indexing would
    // create an empty entry for a wrong key, which the size check catches.
    const auto& kept = session.received_history[{4, 2}];
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept.front().tick, 2u);
    EXPECT_EQ(kept.back().value, WireValue(6.0));
}

}  // namespace
}  // namespace vorn::multiplayer
