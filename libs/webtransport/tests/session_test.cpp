#include <gtest/gtest.h>

#include <thread>

#include "loopback_port.hpp"
#include "relay_stand_in.hpp"
#include "test_ca.hpp"
#include "webtransport/client.hpp"

namespace webtransport {
namespace {

using namespace std::chrono_literals;
using testing::RelayFaults;
using testing::RelayStandIn;
using testing::TestCa;
using Payload = std::vector<uint8_t>;

Payload text(std::string_view s) {
    return Payload(s.begin(), s.end());
}

using testing::unused_port;

class SessionTest : public ::testing::Test {
  protected:
    static TestCa& ca() {
        static TestCa instance;
        return instance;
    }
    static const testing::Certificate& cert() {
        static testing::Certificate instance = ca().issue({"localhost"}, {"127.0.0.1"});
        return instance;
    }
    std::unique_ptr<RelayStandIn> start_relay(RelayFaults faults = {}) {
        return std::make_unique<RelayStandIn>(cert().cert_pem, cert().key_pem, faults);
    }
    ClientOptions options() {
        ClientOptions out;
        out.extra_ca_pem = ca().cert_pem();
        out.connect_timeout = 5000ms;
        return out;
    }
    std::unique_ptr<Session> connect(RelayStandIn& relay, const std::string& host = "127.0.0.1") {
        auto session = Session::connect(relay.url(host), options());
        EXPECT_TRUE(session) << session.error();
        return session ? std::move(*session) : nullptr;
    }
    // The next event that is not a datagram echo of ours, within a bounded time.
    static std::optional<Event> next_of(Session& session, EventKind kind) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = session.next_event(100ms);
            if (event && event->kind == kind) return event;
        }
        return std::nullopt;
    }
};

TEST_F(SessionTest, ConnectsByAddressAndByName) {
    auto relay = start_relay();
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto session = connect(*relay, host);
        ASSERT_TRUE(session) << host;
        EXPECT_FALSE(session->closed());
        EXPECT_GT(session->max_datagram_payload(), 1000u);
    }
    EXPECT_EQ(relay->sessions_opened(), 2u);
}

TEST_F(SessionTest, HandshakeFailuresNameTheirCause) {
    auto relay = start_relay();
    TestCa other_ca("Unknown CA");
    auto other = other_ca.issue({"localhost"}, {"127.0.0.1"});
    RelayStandIn untrusted(other.cert_pem, other.key_pem);
    auto misnamed_cert = ca().issue({"relay.invalid"}, {});
    RelayStandIn misnamed(misnamed_cert.cert_pem, misnamed_cert.key_pem);
    RelayStandIn refusing(cert().cert_pem, cert().key_pem, RelayFaults{.refuse_connect = true});
    RelayStandIn plain_h3(cert().cert_pem, cert().key_pem,
                          RelayFaults{.webtransport_settings = false});

    struct Case {
        const char* what;
        std::string url;
        const char* expected;
    } cases[] = {
        {"unknown CA", untrusted.url(), "issuer is unknown"},
        {"wrong host name", misnamed.url("localhost"), "does not match"},
        {"refused CONNECT", refusing.url(), "status 403"},
        {"no WebTransport", plain_h3.url(),
         "does not support: extended CONNECT HTTP datagrams "
         "WebTransport"},
        {"not https", "http://127.0.0.1:1/", "https"},
        {"nothing listening", "https://127.0.0.1:" + std::to_string(unused_port()) + "/",
         "refused"},
    };
    for (auto& c : cases) {
        auto session = Session::connect(c.url, options());
        ASSERT_FALSE(session) << c.what;
        EXPECT_NE(session.error().find(c.expected), std::string::npos)
            << c.what << ": " << session.error();
    }
}

TEST_F(SessionTest, EchoesDatagramsAndDropsOversizedOnes) {
    auto relay = start_relay();
    auto session = connect(*relay);
    ASSERT_TRUE(session);
    Payload ping(100, 0x5a);
    ASSERT_TRUE(session->send_datagram(ping));
    auto echo = next_of(*session, EventKind::Datagram);
    ASSERT_TRUE(echo);
    ASSERT_EQ(echo->payloads.size(), 1u);
    EXPECT_EQ(echo->payloads[0], ping);

    Payload too_big(session->max_datagram_payload() + 1, 1);
    auto refused = session->send_datagram(too_big);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("exceeds"), std::string::npos);
    // The refused datagram blocks nothing behind it.
    ASSERT_TRUE(session->send_datagram(text("after")));
    echo = next_of(*session, EventKind::Datagram);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->payloads[0], text("after"));
    EXPECT_EQ(relay->datagrams_received(), 2u);
}

TEST_F(SessionTest, DatagramLimitFollowsThePeersFrameSize) {
    // A DATAGRAM frame of at most 100 bytes: its type, a 2-byte length, the session prefix
    // and 96 bytes of payload.
    auto relay = start_relay(RelayFaults{.max_datagram_frame_size = 100});
    auto session = connect(*relay);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->max_datagram_payload(), 96u);
    EXPECT_FALSE(session->send_datagram(Payload(97, 1)));
    ASSERT_TRUE(session->send_datagram(Payload(96, 1)));
    auto echo = next_of(*session, EventKind::Datagram);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->payloads[0].size(), 96u);
}

TEST_F(SessionTest, ReliablePayloadsArriveInOrderOneStreamEach) {
    auto relay = start_relay();
    auto session = connect(*relay);
    ASSERT_TRUE(session);
    // 3 MiB is more than one stream's flow-control window.
    Payload large(3 << 20);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7);
    std::vector<Payload> sent = {text("first"), Payload{}, Payload(5000, 7), large, text("last")};
    for (auto& payload : sent)
        ASSERT_TRUE(session->send_reliable(payload));
    ASSERT_TRUE(relay->wait_for([&] { return relay->reliable_payloads().size() == sent.size(); }));
    EXPECT_EQ(relay->reliable_payloads(), sent);
    ASSERT_TRUE(relay->wait_for([&] { return session->reliable_pending() == 0; }));
}

TEST_F(SessionTest, ReliableStreamsOutnumberTheRelayStreamLimit) {
    // The relay leaves its half of our streams open and allows 100 at a time: only streams
    // we close completely give their slots back.
    auto relay = start_relay(RelayFaults{.finish_client_streams = false});
    auto session = connect(*relay);
    ASSERT_TRUE(session);
    constexpr size_t kCount = 130;
    for (size_t i = 0; i < kCount; ++i)
        ASSERT_TRUE(session->send_reliable(Payload(8, 1)));
    EXPECT_TRUE(relay->wait_for([&] { return relay->reliable_count() == kCount; }, 10s))
        << relay->reliable_count();
}

TEST_F(SessionTest, RelayStreamsDeliverTheirFramesAtTheEnd) {
    auto relay = start_relay();
    auto session = connect(*relay);
    ASSERT_TRUE(session);
    relay->open_stream(testing::relay_frames({text("hello"), text("world")}));
    auto event = next_of(*session, EventKind::Stream);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->error, "");
    EXPECT_EQ(event->payloads, (std::vector<Payload>{text("hello"), text("world")}));

    // More than the stream's flow-control window, in one frame.
    Payload large(3 << 20);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 13);
    relay->open_stream(testing::relay_frames({large, text("after")}));
    event = next_of(*session, EventKind::Stream);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->error, "");
    ASSERT_EQ(event->payloads.size(), 2u);
    EXPECT_TRUE(event->payloads[0] == large);
    EXPECT_EQ(event->payloads[1], text("after"));

    // An incomplete trailing frame is dropped without an error.
    Payload partial = {0x05, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0x03, 0, 0, 0, 'a', 'b'};
    relay->open_stream(partial);
    event = next_of(*session, EventKind::Stream);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payloads, std::vector<Payload>{text("hello")});
}

TEST_F(SessionTest, ResetRelayStreamDeliversItsCompleteFrames) {
    auto relay = start_relay();
    auto session = connect(*relay);
    ASSERT_TRUE(session);
    Payload bytes = testing::relay_frames({text("kept")});
    bytes.insert(bytes.end(), {0x09, 0, 0, 0, 'l', 'o'});  // a frame cut short by the reset
    relay->open_stream_then_reset(bytes, 0x1234);
    auto event = next_of(*session, EventKind::Stream);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payloads, std::vector<Payload>{text("kept")});
    EXPECT_NE(event->error.find("reset"), std::string::npos) << event->error;
    EXPECT_FALSE(session->closed());
}

TEST_F(SessionTest, RelayStreamLimitsEndOnlyTheOffendingStream) {
    auto frame_header = [](uint32_t length) {
        return Payload{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    };
    auto concat = [](Payload a, const Payload& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<Payload> unfinished_streams;  // opened and never finished, in order
        const char* expected;
    } cases[] = {{"frame announcing 2 GiB",
                  {concat(testing::relay_frames({text("ok")}), frame_header(0x7fffffff))},
                  "exceeds the limit"},
                 {"one stream over its limit",
                  {testing::relay_frames({Payload(1000, 1), Payload(1000, 1), Payload(1000, 1)})},
                  "stream holds more than 2048 bytes"},
                 {"all streams over the total",
                  std::vector<Payload>(5, concat(frame_header(1000), Payload(990, 2))),
                  "relay streams hold more than 4096 bytes"}};
    for (auto& c : cases) {
        auto relay = start_relay();
        ClientOptions limits = options();
        limits.max_stream_frame = 1024;
        limits.max_stream_bytes = 2048;
        limits.max_buffered_stream_bytes = 4096;
        auto opened = Session::connect(relay->url(), limits);
        ASSERT_TRUE(opened) << opened.error();
        auto& session = *opened;
        for (auto& bytes : c.unfinished_streams)
            relay->open_stream(bytes, false);
        auto event = next_of(*session, EventKind::Stream);
        ASSERT_TRUE(event) << c.what;
        EXPECT_NE(event->error.find(c.expected), std::string::npos)
            << c.what << ": " << event->error;
        EXPECT_FALSE(session->closed()) << c.what;
        ASSERT_TRUE(session->send_datagram(text("still here")));
        EXPECT_TRUE(next_of(*session, EventKind::Datagram)) << c.what;
    }
}

TEST_F(SessionTest, ClientCloseReachesTheRelayWithCodeAndReason) {
    auto relay = start_relay();
    auto session = connect(*relay);
    ASSERT_TRUE(session);
    session->close();
    EXPECT_TRUE(session->closed());
    EXPECT_FALSE(session->send_datagram(text("late")));
    ASSERT_TRUE(relay->wait_for([&] { return relay->last_close().has_value(); }));
    auto close = *relay->last_close();
    EXPECT_TRUE(close.application);
    EXPECT_EQ(close.code, 0u);
    EXPECT_EQ(close.reason, "client disconnect");
}

TEST_F(SessionTest, RelayCloseAndMalformedInputEndTheSession) {
    struct Case {
        const char* what;
        std::function<void(RelayStandIn&)> act;
        const char* expected;
    } cases[] = {
        {"close capsule", [](RelayStandIn& r) { r.close_sessions(42, "room closed"); },
         "code 42: room closed"},
        {"connection close", [](RelayStandIn& r) { r.close_connections(0x100, "shutting down"); },
         "application error 256: shutting down"},
        {"frame announcing 1 MiB of headers",
         [](RelayStandIn& r) {
             r.write_session_stream({0x01, 0x80, 0x10, 0x00, 0x00});
         },
         "malformed frame"},
        {"reserved HTTP/2 frame",
         [](RelayStandIn& r) {
             r.write_session_stream({0x02, 0x00});
         },
         "unexpected frame"},
        {"malformed capsule",
         [](RelayStandIn& r) {
             r.write_session_stream({0x00, 0x04, 0x68, 0x43, 0x01, 0x00});  // 1-byte close
         },
         "shorter than 4 bytes"},
    };
    for (auto& c : cases) {
        auto relay = start_relay();
        auto session = connect(*relay);
        ASSERT_TRUE(session) << c.what;
        c.act(*relay);
        auto event = next_of(*session, EventKind::Closed);
        ASSERT_TRUE(event) << c.what;
        EXPECT_NE(event->error.find(c.expected), std::string::npos)
            << c.what << ": " << event->error;
        EXPECT_TRUE(session->closed());
        // Both ends finish: the side that closed leaves its closing period, the other drains.
        EXPECT_TRUE(relay->wait_for([&] { return relay->connections() == 0; })) << c.what;
    }
}

TEST_F(SessionTest, SurvivesLossAndDelay) {
    auto relay = start_relay(RelayFaults{.drop_every_nth_packet = 5, .delay = 20ms});
    auto session = connect(*relay);
    ASSERT_TRUE(session);
    std::vector<Payload> sent;
    for (int i = 0; i < 20; ++i)
        sent.push_back(Payload(300, static_cast<uint8_t>(i)));
    for (auto& payload : sent)
        ASSERT_TRUE(session->send_reliable(payload));
    ASSERT_TRUE(
        relay->wait_for([&] { return relay->reliable_payloads().size() == sent.size(); }, 10s));
    EXPECT_EQ(relay->reliable_payloads(), sent);
    ASSERT_TRUE(relay->wait_for([&] { return session->statistics().lost_packets > 0; }, 3s));
    auto stats = session->statistics();
    EXPECT_GT(stats.sent_packets, 20u);
    EXPECT_GT(stats.smoothed_rtt_ms, 15.0);
}

}  // namespace
}  // namespace webtransport
