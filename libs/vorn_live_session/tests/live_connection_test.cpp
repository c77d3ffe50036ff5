#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "service.hpp"
#include "vorn_live_session/live_connection.hpp"

namespace vorn::live_session {
namespace {

namespace standin = dbclient::standin;
using namespace std::chrono_literals;
using Kind = ConnectionState::Kind;

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/live_session_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(EngineToken, IsReplacedWholeAndKeptFromOtherUsers) {
    TempDir dir;
    const auto file = dir.path() / "data" / "nested" / "token.txt";
    ASSERT_TRUE(persist_token(file, "first-token"));
    ASSERT_TRUE(persist_token(file, "second"));
    EXPECT_EQ(read_file(file), "second");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    EXPECT_EQ(read_token_file(file), "second");

    std::ofstream(dir.path() / "blank") << " \n\t";
    std::ofstream(dir.path() / "binary") << "\xff\xfe";
    std::ofstream(dir.path() / "padded") << "  tok\n";
    EXPECT_EQ(read_token_file(dir.path() / "blank"), std::nullopt);
    EXPECT_EQ(read_token_file(dir.path() / "binary"), std::nullopt);
    EXPECT_EQ(read_token_file(dir.path() / "missing"), std::nullopt);
    EXPECT_EQ(read_token_file(dir.path() / "padded"), "tok");

    // A file where the folder should be: the folder cannot be made.
    std::ofstream(dir.path() / "occupied") << "x";
    auto refused = persist_token(dir.path() / "occupied" / "token.txt", "t");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("mkdir ")) << refused.error();
}

class LiveConnect : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::Service::start();
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
    }

    LiveSettings settings(std::optional<std::string> token = std::nullopt) const {
        return {service->uri(), std::nullopt, std::move(token)};
    }

    std::string identity_answer(const std::string& token) const {
        return "Identity(" + standin::identity_hex(*service->identity_of(token)) + ")";
    }

    // Refreshes until the state leaves `from` or the limit passes.
    ConnectionState settle(LiveConnection& live, Kind from) {
        for (int i = 0; i < 1000; ++i) {
            live.refresh_state();
            auto state = live.state();
            if (state.kind != from) return state;
            std::this_thread::sleep_for(10ms);
        }
        return live.state();
    }

    TempDir data;
    std::unique_ptr<standin::Service> service;
    const LiveConnectLimits short_wait{1500ms, 10ms};
};

TEST_F(LiveConnect, AGoodTokenAnswersItsIdentity) {
    LiveConnection live(data.path());
    const std::string token = service->issue_token();
    EXPECT_EQ(live_connect_answer(live, settings(token)), identity_answer(token));
    EXPECT_EQ(live.state().kind, Kind::Connected);
    EXPECT_TRUE(live.is_connected());
    // A configured token is neither read from nor written to the engine's file.
    EXPECT_FALSE(std::filesystem::exists(data.path() / kEngineTokenFile));
    // Connected already: no second connection.
    EXPECT_EQ(live_connect_answer(live, settings(token)), identity_answer(token));
    EXPECT_EQ(service->connection_count(), 1u);
}

TEST_F(LiveConnect, WithoutATokenTheIssuedOneIsKeptForTheNextStart) {
    std::string first;
    {
        LiveConnection live(data.path());
        first = live_connect_answer(live, settings(std::string("   ")));  // blank is no token
        ASSERT_TRUE(first.starts_with("Identity(")) << first;
        const auto file = data.path() / kEngineTokenFile;
        for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(first, identity_answer(read_file(file)));
        EXPECT_EQ(mode_of(file), 0600u);
    }
    LiveConnection again(data.path());
    EXPECT_EQ(live_connect_answer(again, settings()), first);
}

TEST_F(LiveConnect, RefusalsAnswerTheirLabelledReason) {
    struct Case {
        const char* name;
        LiveSettings settings;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"bad token", settings(std::string("not-a-token")),
         "ERR:JWT REJECTED — the backend refused the credential (expired/invalid token, or "
         "wrong issuer/audience) — backend reported: connect: "},
        {"unknown module",
         {service->uri(), std::string("no-such-module"), service->issue_token()},
         "ERR:MODULE NOT PUBLISHED — the database/module name is not deployed on the backend — "
         "backend reported: connect: "},
        {"no target",
         {std::string("  "), std::nullopt, std::nullopt},
         "ERR:no SpacetimeDB target configured — the trusted VM did not pass a spacetimeUri to "
         "world.configure{} before live.connect()."},
        {"nobody listening",
         {std::string("ws://127.0.0.1:1"), std::nullopt, std::nullopt},
         "ERR:BACKEND UNREACHABLE — no SpacetimeDB server answered at the configured URI — "
         "backend reported: connect: "},
    };
    for (const Case& c : cases) {
        LiveConnection live(data.path());
        const std::string answer = live_connect_answer(live, c.settings, short_wait);
        EXPECT_TRUE(answer.starts_with(c.prefix)) << c.name << ": " << answer;
        EXPECT_EQ(live.state().kind, Kind::Failed) << c.name;
        EXPECT_EQ("ERR:" + live.state().reason, answer) << c.name;
    }
}

TEST_F(LiveConnect, AServiceThatNeverHandsShakesTimesOutAndStaysConnecting) {
    service->hang_after_upgrade(true);
    LiveConnection live(data.path());
    const std::string answer =
        live_connect_answer(live, settings(service->issue_token()), {200ms, 10ms});
    EXPECT_EQ(answer, "ERR:no SpacetimeDB handshake response from " + service->uri() +
                          " (module vorn-vfs) after 200ms and the backend reported no error — "
                          "the connection is hanging (the host is likely unreachable / silently "
                          "dropping the WebSocket, or a proxy/firewall is blackholing it). The "
                          "engine is NOT connected.");
    EXPECT_EQ(live.state().kind, Kind::Connecting);
    // Asking again waits for the same client instead of opening another.
    (void)live_connect_answer(live, settings(service->issue_token()), {50ms, 10ms});
    EXPECT_EQ(service->connection_count(), 1u);
}

TEST_F(LiveConnect, TwoWaitersShareOneClient) {
    LiveConnection live(data.path());
    const std::string token = service->issue_token();
    auto a =
        std::async(std::launch::async, [&] { return live_connect_answer(live, settings(token)); });
    auto b =
        std::async(std::launch::async, [&] { return live_connect_answer(live, settings(token)); });
    EXPECT_EQ(a.get(), identity_answer(token));
    EXPECT_EQ(b.get(), identity_answer(token));
    EXPECT_EQ(service->connection_count(), 1u);
}

TEST_F(LiveConnect, ALostConnectionFailsWithItsReasonAndANewConnectStartsOver) {
    LiveConnection live(data.path());
    const std::string token = service->issue_token();
    ASSERT_EQ(live_connect_answer(live, settings(token)), identity_answer(token));
    auto first = live.client();
    service->close_connections(false);
    auto state = settle(live, Kind::Connected);
    ASSERT_EQ(state.kind, Kind::Failed);
    // Whichever record the refresh saw first: the disconnect, or the pump's end right after.
    const std::string lost = "live connection lost — target " + service->uri() +
                             " (module vorn-vfs); backend reported: Some(";
    const std::string died = "SDK pump died: SDK pump panicked: ";
    EXPECT_TRUE(state.reason.starts_with(lost) || state.reason.starts_with(died)) << state.reason;
    EXPECT_NE(state.reason.find("lost"), std::string::npos) << state.reason;
    EXPECT_EQ(live.client(), nullptr);

    EXPECT_EQ(live_connect_answer(live, settings(token)), identity_answer(token));
    EXPECT_NE(live.client(), first);
}

TEST_F(LiveConnect, ANormalCloseEndsThePumpCleanly) {
    LiveConnection live(data.path());
    ASSERT_TRUE(
        live_connect_answer(live, settings(service->issue_token())).starts_with("Identity("));
    auto client = live.client();
    service->close_connections(true);
    ASSERT_TRUE(client->wait_for_pump_exit(10s));
    EXPECT_EQ(client->pump_exit(), "SDK pump exited cleanly");
    EXPECT_TRUE(client->disconnect_reason());
    live.refresh_state();
    EXPECT_EQ(live.state().reason, "SDK pump died: SDK pump exited cleanly");
}

// A subscription's callbacks live as long as the connection and run on its thread; when one
// of them holds the client's last reference, the connection's end tears the client down on
// that thread, and the teardown must not wait there for the watcher, which waits for that
// very thread.
TEST_F(LiveConnect, AClientLastHeldByItsConnectionsCallbacksGoesWithTheConnection) {
    std::shared_ptr<dbclient::Connection> connection;
    {
        LiveConnection live(data.path());
        ASSERT_TRUE(
            live_connect_answer(live, settings(service->issue_token())).starts_with("Identity("));
        auto client = live.client();
        ASSERT_TRUE(client);
        connection = client->shared_connection();
        client->subscription_builder()
            .on_applied([client] {})
            .on_error([client](const std::string&) {})
            .subscribe({"SELECT * FROM manifest_entry"});
    }
    service->close_connections(false);
    EXPECT_TRUE(connection->wait_for_exit(10s));
}

}  // namespace
}  // namespace vorn::live_session
