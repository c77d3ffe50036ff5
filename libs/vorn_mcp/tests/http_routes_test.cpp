// Who the loopback server answers and how: the access checks on the head (Host, Origin,
// token, body cap, content type), the route table and the bytes of each response form.

#include "vorn_mcp/http_routes.hpp"
#include "vorn_mcp/access_token.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>

namespace vorn::mcp {
namespace {

constexpr char kToken[] = "0123456789abcdef";

std::string status_of(const std::string& head_text) {
    McpAccessPolicy policy{7600, {"http://allowed.example"}, kToken};
    auto request = parse_request_head(head_text);
    if (!request) return "no request";
    auto refusal = screen_request_head(*request, policy);
    return refusal ? refusal->status : "pass";
}

TEST(HttpAccess, HeadChecks) {
    const std::string auth = "Authorization: Bearer 0123456789abcdef\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    struct Case {
        const char* name;
        std::string head;
        const char* status;
    } cases[] = {
        {"loopback address", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n" + auth + json,
         "pass"},
        {"localhost", "POST /mcp HTTP/1.1\r\nHost: LocalHost:7600\r\n" + auth + json, "pass"},
        {"IPv6 loopback", "POST /mcp HTTP/1.1\r\nHost: [::1]:7600\r\n" + auth + json, "pass"},
        {"no host", "POST /mcp HTTP/1.1\r\n" + auth + json, "403 Forbidden"},
        {"other name", "POST /mcp HTTP/1.1\r\nHost: evil.example:7600\r\n" + auth + json,
         "403 Forbidden"},
        {"other port", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7601\r\n" + auth + json,
         "403 Forbidden"},
        {"no port", "POST /mcp HTTP/1.1\r\nHost: localhost\r\n" + auth + json, "403 Forbidden"},
        {"two hosts",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\nHost: evil:1\r\n" + auth + json,
         "403 Forbidden"},
        {"foreign origin",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\nOrigin: http://evil.example\r\n" + auth +
             json,
         "403 Forbidden"},
        {"null origin",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\nOrigin: null\r\n" + auth + json,
         "403 Forbidden"},
        {"allowed origin",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\nOrigin: http://allowed.example\r\n" + auth +
             json,
         "pass"},
        {"foreign origin preflight",
         "OPTIONS /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\nOrigin: http://evil.example\r\n",
         "403 Forbidden"},
        {"preflight needs no token", "OPTIONS /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n", "pass"},
        {"no token", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n" + json, "401 Unauthorized"},
        {"wrong token",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\nAuthorization: Bearer "
         "0123456789abcdeX\r\n" +
             json,
         "401 Unauthorized"},
        {"token prefix",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\nAuthorization: Bearer 0123\r\n" + json,
         "401 Unauthorized"},
        {"basic scheme",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\nAuthorization: Basic 0123456789abcdef\r\n" +
             json,
         "401 Unauthorized"},
        {"vfs needs the token", "GET /engine/vfs/vorn/source HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n",
         "401 Unauthorized"},
        {"logs need the token", "GET /engine/logs HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n",
         "401 Unauthorized"},
        {"status is open", "GET /engine/status HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n", "pass"},
        {"body over the cap",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n" + auth + json +
             "Content-Length: 8388609\r\n",
         "413 Payload Too Large"},
        {"body at the cap",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n" + auth + json +
             "Content-Length: 8388608\r\n",
         "pass"},
        {"length that is no number",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n" + auth + json + "Content-Length: -5\r\n",
         "400 Bad Request"},
        {"chunked body",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n" + auth + json +
             "Transfer-Encoding: chunked\r\n",
         "400 Bad Request"},
        {"foreign host before the framing",
         "POST /mcp HTTP/1.1\r\nHost: evil:1\r\n" + auth + json + "Content-Length: -5\r\n",
         "403 Forbidden"},
        {"no content type", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n" + auth,
         "415 Unsupported Media Type"},
        {"form content type",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n" + auth + "Content-Type: text/plain\r\n",
         "415 Unsupported Media Type"},
        {"json with charset",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n" + auth +
             "Content-Type: Application/JSON; charset=utf-8\r\n",
         "pass"},
        {"GET of the MCP endpoint", "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n" + auth,
         "405 Method Not Allowed"},
        {"call log without the token",
         "POST /engine/mcp_log HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n" + json, "401 Unauthorized"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(status_of(c.head + "\r\n"), c.status) << c.name;
}

TEST(HttpRoutes, ResponsesAndRoutes) {
    McpRouteContext context;
    context.registry = std::make_shared<ToolRegistry>();
    context.policy = {7600, {}, kToken};
    auto serve = [&](const std::string& head, const std::string& body = "") {
        auto request = parse_request_head(head + "\r\n");
        request->body = body;
        return serialize_http_response(serve_mcp_request(*request, context));
    };
    EXPECT_EQ(serve("PUT /mcp HTTP/1.1\r\n"),
              "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: "
              "21\r\nConnection: close\r\n\r\n{\"error\":\"Not found\"}");
    EXPECT_EQ(serve("POST /mcp HTTP/1.1\r\n",
                    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
              "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nContent-Length: "
              "0\r\nConnection: close\r\n\r\n");
    const std::string ping = serve("POST /engine/mcp HTTP/1.1\r\n", R"({"id":1,"method":"ping"})");
    EXPECT_EQ(ping.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(ping.find(R"({"jsonrpc":"2.0","id":1,"result":{}})"), std::string::npos);
    EXPECT_EQ(serve("GET /engine/status?x=1 HTTP/1.1\r\n").rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_NE(serve("POST /engine/mcp_log HTTP/1.1\r\n",
                    R"({"kind":"end","call_id":1,"timestamp_ms":1,"duration_ms":1,)"
                    R"("is_error":false,"result_summary":"ok"})")
                  .find("\r\n\r\n{\"ok\":true}"),
              std::string::npos);
    EXPECT_NE(serve("POST /engine/mcp_log HTTP/1.1\r\n", "{}")
                  .find(R"({"error":"parse: missing field `kind`","ok":false})"),
              std::string::npos);

    const std::string preflight = serve("OPTIONS /anything HTTP/1.1\r\n");
    EXPECT_EQ(preflight.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u);
    EXPECT_EQ(preflight.find("\r\nContent-Type:"), std::string::npos);
    // No page may read the answers, so there is never a wildcard.
    for (const std::string& response : {preflight, ping})
        EXPECT_EQ(response.find("Access-Control-Allow-Origin"), std::string::npos);
    const std::string allowed = serve("OPTIONS /mcp HTTP/1.1\r\nOrigin: http://a.example\r\n");
    EXPECT_NE(allowed.find("Access-Control-Allow-Origin: http://a.example\r\n"), std::string::npos);
    EXPECT_NE(allowed.find("Authorization"), std::string::npos);
}

TEST(AccessToken, RandomPrivateAndPublished) {
    auto first = generate_access_token();
    auto second = generate_access_token();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(first->size(), 64u);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);

    const auto folder =
        std::filesystem::temp_directory_path() / ("vorn_mcp_token_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto path = access_token_path(folder / "data", 7611);
    EXPECT_EQ(path.filename(), "mcp-token-7611");
    // A link left in its place is replaced, not written through.
    std::filesystem::create_directories(folder / "data");
    std::ofstream(folder / "victim") << "keep";
    std::filesystem::create_symlink(folder / "victim", path);
    ASSERT_TRUE(write_access_token_file(path, *first).ok());
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string text;
    std::getline(std::ifstream(path), text);
    EXPECT_EQ(text, *first);
    std::string victim;
    std::getline(std::ifstream(folder / "victim"), victim);
    EXPECT_EQ(victim, "keep");

    EXPECT_TRUE(agent_mcp_environment().empty());
    publish_mcp_access(std::make_shared<McpAccess>(McpAccess{7611, *first, path}));
    auto environment = agent_mcp_environment();
    EXPECT_EQ(environment["VORN_MCP_URL"], "http://127.0.0.1:7611/mcp");
    EXPECT_EQ(environment["VORN_MCP_TOKEN"], *first);
    EXPECT_EQ(environment["VORN_MCP_TOKEN_FILE"], path.string());
    publish_mcp_access(nullptr);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vorn::mcp
