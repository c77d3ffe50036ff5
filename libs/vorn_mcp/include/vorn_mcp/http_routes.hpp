#pragma once
// What the engine's loopback HTTP server answers, apart from the sockets: the access checks
// made on a request's head before its body is read, the route table, and the bytes of a
// response. The server is reachable by any local process and by any web page the user opens,
// so a request is served only when its Host names this loopback port, its Origin (if any) is
// allowed, and it carries this run's bearer token.

#include "vorn_mcp/http_request.hpp"
#include "vorn_mcp/jsonrpc_endpoint.hpp"
#include "vorn_mcp/tool_registry.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::mcp {

struct HttpResponse {
    std::string status = "200 OK";  // code, space, reason phrase
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the fixed ones
    bool preflight = false;  // no content type: the CORS preflight answer
};

struct McpAccessPolicy {
    std::uint16_t port = 0;
    std::vector<std::string> allowed_origins;  // exact origins; none by default
    std::string token;                         // this run's bearer token
};

struct McpRouteContext {
    SharedToolRegistry registry;
    McpResourceSource vfs;
    McpAccessPolicy policy;
};

// The refusal of a request whose head alone decides it (foreign Host or Origin, no token,
// declared body over the cap, wrong content type, a method the route does not serve); nothing
// when the body may be read and the request routed.
std::optional<HttpResponse> screen_request_head(const McpHttpRequest& request,
                                                const McpAccessPolicy& policy);

// Whether the request carries this run's bearer token: its sender is the run's own agent.
bool request_carries_token(const McpHttpRequest& request, const McpAccessPolicy& policy);

// Routes a complete, screened request. The MCP routes wait for the tools they call.
HttpResponse serve_mcp_request(const McpHttpRequest& request, const McpRouteContext& context);

// The answer to a request that could not be served at all (too many connections).
HttpResponse service_unavailable_response();
// The answer to a request whose handling failed inside the server.
HttpResponse internal_error_response();

// The response bytes: head and body, "Connection: close" always.
std::string serialize_http_response(const HttpResponse& response);

// Comparison whose time does not depend on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace vorn::mcp
