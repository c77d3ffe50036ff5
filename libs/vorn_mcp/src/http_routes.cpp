#include "vorn_mcp/http_routes.hpp"

#include "vorn_mcp/mcp_log.hpp"

#include <fmt/format.h>

namespace vorn::mcp {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

HttpResponse json_response(std::string status, std::string body) {
    HttpResponse response;
    response.status = std::move(status);
    response.body = std::move(body);
    return response;
}

HttpResponse error_response(std::string status, std::string_view message) {
    return json_response(std::move(status), "{\"error\":" + json_string_literal(message) + "}");
}

bool host_allowed(const std::optional<std::string>& host, std::uint16_t port) {
    if (!host) return false;
    const std::string value = lower(*host);
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        if (value == name + suffix) return true;
    return false;
}

bool origin_allowed(const std::optional<std::string>& origin, const McpAccessPolicy& policy) {
    if (!origin) return true;  // not a browser page: Host and token decide
    for (const std::string& allowed : policy.allowed_origins)
        if (*origin == allowed) return true;
    return false;
}

bool token_present(const std::optional<std::string>& authorization, const std::string& token) {
    if (!authorization || token.empty()) return false;
    std::string_view value = *authorization;
    constexpr std::string_view kScheme = "bearer ";
    if (value.size() <= kScheme.size() || lower(value.substr(0, kScheme.size())) != kScheme)
        return false;
    value.remove_prefix(kScheme.size());
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    return constant_time_equal(value, token);
}

bool is_json_content_type(const std::optional<std::string>& content_type) {
    if (!content_type) return false;
    std::string_view media = *content_type;
    media = media.substr(0, media.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t'))
        media.remove_suffix(1);
    return lower(media) == "application/json";
}

bool is_mcp_path(std::string_view target) {
    return target == "/mcp" || target == "/engine/mcp";
}

// Only the engine status is open without the token (and the preflight, which browsers send
// without credentials).
bool needs_token(const McpHttpRequest& request) {
    return !(request.method == "GET" && request.target == "/engine/status");
}

void add_cors(HttpResponse& response, const McpHttpRequest& request) {
    if (!request.origin) return;
    response.headers.emplace_back("Access-Control-Allow-Origin", *request.origin);
    response.headers.emplace_back("Vary", "Origin");
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool request_carries_token(const McpHttpRequest& request, const McpAccessPolicy& policy) {
    return token_present(request.authorization, policy.token);
}

std::optional<HttpResponse> screen_request_head(const McpHttpRequest& request,
                                                const McpAccessPolicy& policy) {
    // A page on another site can reach a loopback port, and DNS rebinding can make it look
    // same-origin: Host and Origin are checked before anything else.
    if (request.duplicated_access_header || !host_allowed(request.host, policy.port) ||
        !origin_allowed(request.origin, policy))
        return error_response("403 Forbidden", "Forbidden");
    if (request.framing_error) return error_response("400 Bad Request", *request.framing_error);
    if (request.method == "OPTIONS") return std::nullopt;
    if (needs_token(request) && !token_present(request.authorization, policy.token)) {
        HttpResponse response = error_response("401 Unauthorized", "Unauthorized");
        response.headers.emplace_back("WWW-Authenticate", "Bearer");
        return response;
    }
    if (request.content_length > kMaxBodyBytes)
        return error_response("413 Payload Too Large", "Request body too large");
    if (is_mcp_path(request.target) && request.method == "GET") {
        // No server-initiated stream is offered on the MCP endpoint.
        HttpResponse response = error_response("405 Method Not Allowed", "Method not allowed");
        response.headers.emplace_back("Allow", "POST");
        return response;
    }
    if (request.method == "POST" && !is_json_content_type(request.content_type))
        return error_response("415 Unsupported Media Type",
                              "Content-Type must be application/json");
    return std::nullopt;
}

HttpResponse serve_mcp_request(const McpHttpRequest& request, const McpRouteContext& context) {
    HttpResponse response;
    if (request.method == "OPTIONS") {
        response.status = "204 No Content";
        response.preflight = true;
        response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        response.headers.emplace_back(
            "Access-Control-Allow-Headers",
            "Content-Type, Authorization, Mcp-Protocol-Version, Mcp-Session-Id, X-Vorn-Actor");
    } else if (request.method == "POST" && is_mcp_path(request.target) && context.registry) {
        std::optional<std::string> answer =
            handle_mcp_jsonrpc(request.body, request.actor, *context.registry, context.vfs,
                               request.body_replaced);
        if (answer)
            response = json_response("200 OK", std::move(*answer));
        else
            response = json_response("202 Accepted", "");
    } else if (request.method == "POST" && request.target == "/engine/mcp_log") {
        auto event = parse_mcp_log_event(request.body);
        if (event) {
            record_mcp_log_event(*event);
            response = json_response("200 OK", R"({"ok":true})");
        } else {
            response = json_response(
                "200 OK",
                "{\"error\":" + json_string_literal("parse: " + event.error()) + ",\"ok\":false}");
        }
    } else {
        response = error_response("404 Not Found", "Not found");
    }
    add_cors(response, request);
    return response;
}

HttpResponse service_unavailable_response() {
    HttpResponse response = error_response("503 Service Unavailable", "Too many connections");
    response.headers.emplace_back("Retry-After", "1");
    return response;
}

HttpResponse internal_error_response() {
    return error_response("500 Internal Server Error", "Internal server error");
}

std::string serialize_http_response(const HttpResponse& response) {
    std::string out = "HTTP/1.1 " + response.status + "\r\n";
    if (!response.preflight) out += "Content-Type: " + response.content_type + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", response.body.size());
    out += response.body;
    return out;
}

}  // namespace vorn::mcp
