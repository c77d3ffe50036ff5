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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vorn::engine {
namespace {

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string read_all(int fd) {
    std::string out;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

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

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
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
            [](const std::string&) { return mcp::tool_result_text(std::to_string(++calls_)); });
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
    EXPECT_NE(send_request(port_, bytes).find(R"({"id":7,"jsonrpc":"2.0","result":{}})"),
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

}  // namespace
}  // namespace vorn::engine
