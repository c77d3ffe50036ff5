// The relay client against a relay on Deno's own WebTransport stack, an independent peer.
// Skipped when the npm test peer is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "deno_child.hpp"
#include "test_ca.hpp"
#include "vorn_multiplayer/transport.hpp"
#include "webtransport/client.hpp"

namespace vorn::multiplayer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using webtransport::testing::Child;

TEST(DenoRelay, CarriesPayloadsBothWaysAndClosesCleanly) {
    if (!fs::exists(webtransport::testing::deno_binary()))
        GTEST_SKIP() << "Deno test peer missing: run scripts/setup.sh";
    // mkdtemp writes the finished name into the array it is given, so the template has to be a
    // writable array and not a pointer to a literal.
    char dir_template[] = "/tmp/vorn-multiplayer-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir_template));
    const fs::path dir = dir_template;
    webtransport::testing::TestCa ca;
    auto cert = ca.issue({"localhost"}, {"127.0.0.1"});
    std::ofstream(dir / "ca.pem") << ca.cert_pem();
    std::ofstream(dir / "relay.pem") << cert.cert_pem;
    std::ofstream(dir / "relay.key") << cert.key_pem;

    auto argv = webtransport::testing::deno_run("relay.ts", (dir / "ca.pem").string());
    argv.push_back((dir / "relay.pem").string());
    argv.push_back((dir / "relay.key").string());
    Child relay(argv);
    // The child prints its port after the 10 characters of "listening ", so "listening 4433" gives
    // "4433" from substr(10) below. Dialling before this line has been seen could reach a port
    // that nobody listens on yet.
    auto listening = relay.line_starting("listening ", 30s);
    ASSERT_TRUE(listening) << relay.seen();

    auto client = std::make_shared<webtransport::ClientOptions>();
    client->extra_ca_pem = ca.cert_pem();
    TransportOptions options;
    options.client = client;
    options.write_line = [](std::string_view) {};
    TransportRuntime runtime;
    auto transport =
        transport_new("https://127.0.0.1:" + listening->substr(10) + "/relay", runtime, options);
    ASSERT_TRUE(relay.line_starting("session")) << relay.seen();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (transport->state() != TransportState::Connected &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(transport->state(), TransportState::Connected);

    transport->send_unreliable(Bytes{'p', 'i', 'n', 'g'});
    transport->send_reliable(Bytes{'o', 'n', 'e'});
    transport->send_reliable(Bytes{'t', 'w', 'o'});
    // The relay prints payloads in hex: 6f 6e 65 is "one" and 74 77 6f is "two".
    EXPECT_TRUE(relay.line_starting("reliable 6f6e65")) << relay.seen();
    EXPECT_TRUE(relay.line_starting("reliable 74776f")) << relay.seen();

    // The echoed datagram and the relay's one stream carrying both payloads as frames.
    std::vector<InboundPayload> inbox;
    // The earlier deadline covered the connection, so the three expected payloads get five seconds
    // of their own.
    deadline = std::chrono::steady_clock::now() + 5s;
    while (inbox.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        while (auto p = transport->try_recv())
            inbox.push_back(std::move(*p));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(inbox.size(), 3u);
    // Datagrams and streams have no order between them, so the echo may land before, between or
    // after the two framed payloads. Sorting by channel keeps the check to what is guaranteed:
    // "one" comes before "two".
    std::vector<Bytes> reliable;
    for (const auto& p : inbox) {
        if (p.channel == ChannelKind::Unreliable)
            EXPECT_EQ(p.bytes, (Bytes{'p', 'i', 'n', 'g'}));
        else
            reliable.push_back(p.bytes);
    }
    EXPECT_EQ(reliable, (std::vector<Bytes>{{'o', 'n', 'e'}, {'t', 'w', 'o'}}));

    // The relay must see an orderly close with code 0 and the client's reason text, which a
    // connection that merely broke off would not give it.
    transport->disconnect();
    EXPECT_TRUE(relay.line_starting("closed 0 client disconnect")) << relay.seen();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::multiplayer
