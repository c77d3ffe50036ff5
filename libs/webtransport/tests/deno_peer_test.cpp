// Deno's own WebTransport stack as an independent peer: our client against a Deno relay, and
// Deno's client against our relay stand-in. Skipped when the npm test peer is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "deno_child.hpp"
#include "relay_stand_in.hpp"
#include "test_ca.hpp"
#include "webtransport/client.hpp"

namespace webtransport {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Payload = std::vector<uint8_t>;
using testing::Child;
using testing::deno_binary;
using testing::kDenoDir;

class DenoPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(deno_binary())) {
            GTEST_SKIP() << "Deno test peer missing: run scripts/setup.sh (npm ci in " << kDenoDir
                         << ")";
        }
        char dir_template[] = "/tmp/vorn-webtransport-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir_template));
        dir_ = dir_template;
        cert_ = ca_.issue({"localhost"}, {"127.0.0.1"});
        write(dir_ / "ca.pem", ca_.cert_pem());
        write(dir_ / "relay.pem", cert_.cert_pem);
        write(dir_ / "relay.key", cert_.key_pem);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    std::vector<std::string> deno_run(const std::string& script) const {
        return testing::deno_run(script, (dir_ / "ca.pem").string());
    }
    static Payload text(std::string_view s) { return Payload(s.begin(), s.end()); }

    testing::TestCa ca_;
    testing::Certificate cert_;
    fs::path dir_;
};

TEST_F(DenoPeerTest, OurClientAgainstDenoRelay) {
    auto argv = deno_run("relay.ts");
    argv.push_back((dir_ / "relay.pem").string());
    argv.push_back((dir_ / "relay.key").string());
    Child relay(argv);
    auto listening = relay.line_starting("listening ", 30s);
    ASSERT_TRUE(listening) << relay.seen();
    std::string port = listening->substr(10);

    ClientOptions options;
    options.extra_ca_pem = ca_.cert_pem();
    auto session = Session::connect("https://127.0.0.1:" + port + "/relay", options);
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(relay.line_starting("session")) << relay.seen();

    ASSERT_TRUE((*session)->send_datagram(text("ping")));
    std::optional<Event> event;
    for (int i = 0; i < 100 && !(event && event->kind == EventKind::Datagram); ++i) {
        event = (*session)->next_event(100ms);
    }
    ASSERT_TRUE(event && event->kind == EventKind::Datagram);
    EXPECT_EQ(event->payloads[0], text("ping"));

    ASSERT_TRUE((*session)->send_reliable(text("one")));
    ASSERT_TRUE((*session)->send_reliable(text("two")));
    EXPECT_TRUE(relay.line_starting("reliable 6f6e65")) << relay.seen();
    EXPECT_TRUE(relay.line_starting("reliable 74776f")) << relay.seen();
    event.reset();
    for (int i = 0; i < 100 && !(event && event->kind == EventKind::Stream); ++i) {
        event = (*session)->next_event(100ms);
    }
    ASSERT_TRUE(event && event->kind == EventKind::Stream);
    EXPECT_EQ(event->error, "");
    EXPECT_EQ(event->payloads, (std::vector<Payload>{text("one"), text("two")}));

    // More streams than Deno allows at once: each must close completely to free its slot,
    // although the relay never finishes its half.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE((*session)->send_reliable(text("more")));
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(relay.line_starting("reliable 6d6f7265")) << "payload " << i;
    }

    (*session)->close();
    EXPECT_TRUE(relay.line_starting("closed 0 client disconnect")) << relay.seen();
}

TEST_F(DenoPeerTest, DenoClientAgainstOurRelayStandIn) {
    testing::RelayStandIn relay(cert_.cert_pem, cert_.key_pem);
    auto argv = deno_run("client.ts");
    argv.push_back(relay.url());
    Child client(argv);
    ASSERT_TRUE(client.line_starting("ready", 30s)) << client.seen();
    EXPECT_TRUE(client.line_starting("echo ping")) << client.seen();
    ASSERT_TRUE(client.line_starting("sent")) << client.seen();
    ASSERT_TRUE(relay.wait_for([&] { return relay.reliable_payloads().size() == 1; }));
    EXPECT_EQ(relay.reliable_payloads()[0], text("from deno"));
    relay.open_stream(testing::relay_frames({text("back")}));
    EXPECT_TRUE(client.line_starting("stream 040000006261636b")) << client.seen();
    EXPECT_TRUE(client.line_starting("closed")) << client.seen();
}

}  // namespace
}  // namespace webtransport
