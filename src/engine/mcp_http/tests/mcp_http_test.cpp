// Starting the MCP HTTP server needs two resources that only the world's construction
// inserts; a world without them is a bring-up fault that ends the process.

#include "vorn_engine/mcp_http.hpp"

#include <gtest/gtest.h>

#include <exception>

namespace vorn::engine {
namespace {

TEST(McpHttp, MissingConstructionResourcesStopTheStart) {
    struct Case {
        void (*remove)(EcsWorld&);
        const char* message;
    };
    const Case cases[] = {
        {[](EcsWorld& world) { world.ecs().remove_resource<VornMcpServer>(); },
         "VornMcpServer should be inserted by EcsWorld::new()"},
        {[](EcsWorld& world) { world.ecs().remove_resource<VfsResource>(); },
         "VfsResource should be inserted by EcsWorld::new()"},
    };
    for (const Case& c : cases) {
        auto world = EcsWorld::create();
        c.remove(*world);
        // The panic unwinds to the main loop, which ends the process with it.
        try {
            start_mcp_http(nullptr, *world, 7600, false, new_live_stream_slot(), nullptr);
            ADD_FAILURE() << "started without " << c.message;
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace vorn::engine

// ---- The running server, spoken to over a real loopback socket ---------------------------------

#include <vorn_mcp/access_token.hpp>

#include "loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <thread>

namespace vorn::engine {
namespace {

using loopback::connect_to;
using loopback::free_port;
using loopback::read_all;
using loopback::Trickler;

// Sends the pieces one after another (a short pause between them), optionally ends the
// sending side, and returns everything received until the server closes.
std::string send_request(std::uint16_t port, const std::vector<std::string>& pieces,
                         bool shutdown_write = false) {
    int fd = connect_to(port);
    if (fd < 0) return "no connection";
    for (const std::string& piece : pieces) {
        ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (pieces.size() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (shutdown_write) ::shutdown(fd, SHUT_WR);
    return read_all(fd);
}


class RunningServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        data_dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                              ("vorn_mcp_http_" + std::to_string(::getpid())));
        ::setenv("VORN_DATA_DIR", data_dir_->c_str(), 1);
        world_ = EcsWorld::create().release();
        world_->resource<VornMcpServer>()->state->registry->register_tool(
            {"count", "Counts its calls", R"({"type":"object"})"},
            [](const nlohmann::json&) { return mcp::tool_result_text(std::to_string(++calls_)); });
        port_ = free_port();
        start_mcp_http(nullptr, *world_, port_, false, new_live_stream_slot(), nullptr);
        std::ifstream file(*mcp_token_file_path(port_));
        std::getline(file, token_);
    }
    static void TearDownTestSuite() {
        // The server outlives the suite (it runs until the process ends), and so does the world.
        std::filesystem::remove_all(*data_dir_);
    }

    static std::string head(const std::string& target, const std::string& extra = "") {
        return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
               "\r\nAuthorization: Bearer " + token_ + "\r\nContent-Type: application/json\r\n" +
               extra;
    }
    static std::string post(const std::string& body, const std::string& extra = "") {
        return head("/mcp", extra) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }

    static inline std::filesystem::path* data_dir_ = nullptr;
    static inline EcsWorld* world_ = nullptr;
    static inline std::uint16_t port_ = 0;
    static inline std::string token_;
    static inline std::atomic<int> calls_{0};
};

const std::string kCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"count"}})";

TEST_F(RunningServer, TokenFileIsPrivateAndTheTokenIsNeeded) {
    ASSERT_EQ(token_.size(), 64u);
    auto status = std::filesystem::status(*mcp_token_file_path(port_));
    EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(mcp::mcp_access()->token, token_);

    const int before = calls_;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const std::string rest =
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(kCall.size()) +
        "\r\n\r\n" + kCall;
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"no token", "POST /mcp HTTP/1.1\r\n" + host + rest, "HTTP/1.1 401 Unauthorized\r\n"},
        {"foreign origin", post(kCall, "Origin: http://evil.example\r\n"),
         "HTTP/1.1 403 Forbidden\r\n"},
        {"other host",
         "POST /mcp HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) +
             "\r\nAuthorization: Bearer " + token_ + "\r\n" + rest,
         "HTTP/1.1 403 Forbidden\r\n"},
        {"GET of the endpoint",
         "GET /mcp HTTP/1.1\r\n" + host + "Authorization: Bearer " + token_ + "\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(send_request(port_, {c.request}).rfind(c.status, 0), 0u) << c.name;
    EXPECT_EQ(calls_, before) << "a refused request ran a tool";

    const std::string answer = send_request(port_, {post(kCall)});
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos);
    EXPECT_EQ(calls_, before + 1);
}

TEST_F(RunningServer, HeadAndBodyReading) {
    // One byte at a time is served like a whole request.
    std::vector<std::string> bytes;
    for (char c : post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"))
        bytes.emplace_back(1, c);
    EXPECT_NE(send_request(port_, bytes).find(R"({"jsonrpc":"2.0","id":7,"result":{}})"),
              std::string::npos);

    // A head that never ends is dropped without a reply.
    EXPECT_EQ(send_request(port_, {"GET /engine/status HTTP/1.1\r\n" + std::string(70'000, 'x')}),
              "");
    // A body cut short is served as it came: here a parse error.
    const std::string partial =
        send_request(port_, {head("/mcp") + "Content-Length: 10\r\n\r\n{\"id\""}, true);
    EXPECT_NE(partial.find("-32700"), std::string::npos) << partial;
    // A declared body over the cap is refused before any of it is sent.
    EXPECT_EQ(send_request(port_, {head("/mcp") + "Content-Length: 900000000\r\n\r\n"})
                  .rfind("HTTP/1.1 413 ", 0),
              0u);
    // A notification gets an empty 202.
    EXPECT_EQ(
        send_request(port_, {post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")})
            .rfind("HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\n"
                   "Content-Length: 0\r\nConnection: close\r\n\r\n",
                   0),
        0u);
    // A request line of one word is closed without a reply.
    EXPECT_EQ(send_request(port_, {"HELLO\r\n\r\n"}), "");
}

TEST_F(RunningServer, BodiesOfUnknownLengthAreRefused) {
    const int before = calls_;
    for (const std::string& framing :
         {"Content-Length: -5\r\n\r\n" + kCall,
          "Content-Length: 18446744073709551616\r\n\r\n" + kCall,
          "Content-Length: 99999999999999999999999\r\n\r\n" + kCall,
          "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + kCall + "\r\n",
          "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(kCall.size()) +
              "\r\n\r\n" + kCall}) {
        const std::string answer = send_request(port_, {head("/mcp") + framing});
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << framing << "\n" << answer;
    }
    EXPECT_EQ(calls_, before) << "a request of unknown length ran a tool";
}


TEST_F(RunningServer, TricklingClientsNeitherStayNorLockTheAgentOut) {
    const int before = calls_;
    {
        // More than the server keeps arriving at once, each sending a byte now and then.
        std::vector<std::unique_ptr<Trickler>> crowd;
        for (int i = 0; i < 100; ++i)
            crowd.push_back(std::make_unique<Trickler>(port_));
        for (int round = 0; round < 3; ++round) {
            for (auto& trickler : crowd)
                trickler->trickle();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const std::string answer = send_request(port_, {post(kCall)});
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_EQ(calls_, before + 1);
    }
    // One that keeps trickling is closed once its request has had its time to arrive, however
    // often it sends. The bound is far past that time and short of any idle limit.
    Trickler slow(port_);
    const auto start = std::chrono::steady_clock::now();
    bool open = true;
    while (open && std::chrono::steady_clock::now() - start < std::chrono::seconds(25)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        open = slow.trickle();
    }
    EXPECT_FALSE(open) << "a request that never ends kept its connection";
}

}  // namespace
}  // namespace vorn::engine

// ---- The IDE server, attached to as a coding agent's command-line tool does ---------------------

#include "vorn_engine/agent_workspace.hpp"

#include <vorn_mcp/ide_server.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <nlohmann/json.hpp>

namespace vorn::engine {
namespace {

// One open event stream: reads the head, then hands out the stream's events one by one.
class EventStream {
  public:
    EventStream(std::uint16_t port, const std::string& token) : fd_(connect_to(port)) {
        const std::string request =
            "GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "x-claude-code-ide-authorization: " +
            token + "\r\n\r\n";
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        head_ = read_until("\r\n\r\n");
    }
    ~EventStream() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& head() const { return head_; }

    // The next chunk's payload, chunk framing checked; empty when the stream ended or stalled.
    std::string next_chunk() {
        const std::string size_line = read_until("\r\n");
        if (size_line.empty()) return {};
        const std::size_t size = std::stoul(size_line, nullptr, 16);
        std::string payload = read_exactly(size + 2);
        if (payload.size() != size + 2 || payload.substr(size) != "\r\n") return {};
        payload.resize(size);
        return payload;
    }
    // The data of the next "message" event.
    std::optional<nlohmann::json> next_message() {
        for (;;) {
            const std::string event = next_chunk();
            if (event.empty()) return std::nullopt;
            const std::string prefix = "event: message\ndata: ";
            if (event.rfind(prefix, 0) != 0) continue;
            return nlohmann::json::parse(event.substr(prefix.size()));
        }
    }

  private:
    std::string read_until(const std::string& end) {
        while (buffer_.find(end) == std::string::npos)
            if (!fill()) return {};
        const std::size_t at = buffer_.find(end) + end.size();
        std::string out = buffer_.substr(0, at);
        buffer_.erase(0, at);
        return out;
    }
    std::string read_exactly(std::size_t n) {
        while (buffer_.size() < n)
            if (!fill()) break;
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, out.size());
        return out;
    }
    bool fill() {
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
    std::string head_;
    std::string buffer_;
};

class IdeServerAttached : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        base_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                          ("vorn_ide_server_" + std::to_string(::getpid())));
        std::filesystem::create_directories(*base_ / "config" / "ide");
        // A lockfile of an earlier run of ours without a process id is cleared at the start;
        // another IDE's stays.
        std::ofstream(*base_ / "config" / "ide" / "1.lock") << R"({"ideName":"Vorn Engine"})";
        std::ofstream(*base_ / "config" / "ide" / "2.lock") << R"({"ideName":"Other"})";
        ::setenv("VORN_DATA_DIR", (*base_ / "data").c_str(), 1);
        ::setenv("CLAUDE_CONFIG_DIR", (*base_ / "config").c_str(), 1);
        world_ = EcsWorld::create().release();
        auto& registry = *world_->resource<VornMcpServer>()->state->registry;
        registry.register_tool(
            {"execute", "runs code", R"({"type":"object"})"}, [](const nlohmann::json& arguments) {
                return mcp::ToolResult{nlohmann::json(arguments.dump()).dump(), false};
            });
        start_mcp_http(nullptr, *world_, free_port(), true, new_live_stream_slot(), nullptr);
        // The lockfile is written only once the listener accepts.
        for (int i = 0; i < 500 && !engine_setting("ide_port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port_ = static_cast<std::uint16_t>(std::stoi(engine_setting("ide_port").value_or("0")));
        lockfile_ = *base_ / "config" / "ide" / (std::to_string(port_) + ".lock");
        std::ifstream file(lockfile_);
        std::getline(file, lock_text_);
        token_ = nlohmann::json::parse(lock_text_, nullptr, false).value("authToken", "");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(*base_); }

    static std::string post(const std::string& session, const std::string& body,
                            const std::string& token = token_) {
        return send_request(
            port_, {"POST /messages?sessionId=" + session +
                    " HTTP/1.1\r\nx-claude-code-ide-authorization: " + token +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body});
    }
    static std::string session_of(EventStream& stream) {
        const std::string endpoint = stream.next_chunk();
        const std::string prefix = "event: endpoint\ndata: /messages?sessionId=";
        EXPECT_EQ(endpoint.rfind(prefix, 0), 0u) << endpoint;
        return endpoint.substr(prefix.size(), 36);
    }

    static inline std::filesystem::path* base_ = nullptr;
    static inline EcsWorld* world_ = nullptr;
    static inline std::uint16_t port_ = 0;
    static inline std::filesystem::path lockfile_;
    static inline std::string lock_text_;
    static inline std::string token_;
};

const std::string kAccepted =
    "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

TEST_F(IdeServerAttached, TheLockfileNamesThePortAndTheToken) {
    ASSERT_NE(port_, 0);
    const nlohmann::json lock = nlohmann::json::parse(lock_text_);
    EXPECT_EQ(lock["pid"], ::getpid());
    EXPECT_EQ(lock["workspaceFolders"], nlohmann::json::array({"/vorn/source"}));
    EXPECT_EQ(token_.size(), 36u);
    EXPECT_FALSE(std::filesystem::exists(*base_ / "config" / "ide" / "1.lock"));
    EXPECT_TRUE(std::filesystem::exists(*base_ / "config" / "ide" / "2.lock"));

    struct Case {
        std::string request;
        std::string reply;
    } cases[] = {
        {"GET /sse HTTP/1.1\r\n\r\n",
         "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"GET /sse HTTP/1.1\r\nx-claude-code-ide-authorization: " + token_ + "x\r\n\r\n",
         "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"POST /messages?sessionId=x HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"OPTIONS /sse HTTP/1.1\r\n\r\n",
         "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"GET /SSE HTTP/1.1\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"GET /sse HTTP/1.1\r\n" + std::string(70'000, 'x'), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(send_request(port_, {c.request}), c.reply) << c.request;

    // At shutdown the lockfile goes; a second removal has nothing to do.
    const std::filesystem::path copy = lockfile_.string() + ".kept";
    std::filesystem::copy_file(lockfile_, copy);
    remove_ide_lockfile();
    EXPECT_FALSE(std::filesystem::exists(lockfile_));
    remove_ide_lockfile();
    std::filesystem::rename(copy, lockfile_);
}

TEST_F(IdeServerAttached, AnswersTravelOnTheirOwnSessionsStream) {
    EventStream first(port_, token_);
    EventStream second(port_, token_);
    EXPECT_EQ(first.head(), std::string(mcp::kIdeStreamHead));
    const std::string one = session_of(first);
    const std::string two = session_of(second);
    ASSERT_NE(one, two);

    EXPECT_EQ(post(one, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"), kAccepted);
    std::optional<nlohmann::json> answer = first.next_message();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], 1);
    EXPECT_EQ((*answer)["result"]["protocolVersion"], "2025-11-25");

    // executeCode reaches the engine's execute tool with the code alone.
    EXPECT_EQ(post(two, R"({"id":2,"method":"tools/call","params":{"name":"executeCode",
        "arguments":{"code":"return 1","extra":true}}})"),
              kAccepted);
    answer = second.next_message();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], 2);
    EXPECT_EQ((*answer)["result"]["content"][0]["text"], R"({"code":"return 1"})");

    // Notifications, non-JSON bodies and answers for unknown sessions: 202 and nothing sent.
    EXPECT_EQ(post(one, R"({"method":"notifications/initialized"})"), kAccepted);
    EXPECT_EQ(post("nobody", "not json"), kAccepted);
    EXPECT_EQ(post("", R"({"id":3,"method":"tools/list"})"), kAccepted);
    EXPECT_EQ(post(one, R"({"id":4,"method":"tools/list"})"), kAccepted);
    answer = first.next_message();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], 4) << "an earlier post reached this stream";
}

TEST_F(IdeServerAttached, FindingsArePushedWhenASourceChanges) {
    EventStream stream(port_, token_);
    session_of(stream);
    auto& vfs = *world_->resource<VfsResource>()->vfs;
    const std::string source = "local x = (\n";
    ASSERT_TRUE(vfs.write("/vorn/source/broken.luau", vfs::Bytes(source.begin(), source.end())));
    for (;;) {
        std::optional<nlohmann::json> note = stream.next_message();
        ASSERT_TRUE(note) << "no findings pushed for the broken source";
        if (note->value("method", "") != "textDocument/publishDiagnostics") continue;
        if ((*note)["params"]["uri"] != "/vorn/source/broken.luau") continue;
        ASSERT_FALSE((*note)["params"]["diagnostics"].empty());
        EXPECT_EQ((*note)["params"]["diagnostics"][0]["source"], "vorn-lsp");
        EXPECT_EQ((*note)["params"]["diagnostics"][0]["severity"], 1);
        break;
    }
}

}  // namespace
}  // namespace vorn::engine
