// Feeds arbitrary bytes to the loopback server's request reader, access checks, routes and
// JSON-RPC endpoint, to the IDE server's request reader and methods and to the bearer-claims
// decoder, as a peer on the port could. None of it may crash, hang or grow without bound; the
// one registered tool answers at once.

#include "vorn_mcp/access_token.hpp"
#include "vorn_mcp/http_request.hpp"
#include "vorn_mcp/http_routes.hpp"
#include "vorn_mcp/ide_server.hpp"
#include "vorn_mcp/mcp_log.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

vorn::mcp::McpRouteContext& context() {
    static vorn::mcp::McpRouteContext context = [] {
        vorn::mcp::McpRouteContext c;
        c.registry = std::make_shared<vorn::mcp::ToolRegistry>();
        c.registry->register_tool({"echo", "echo", R"({"type":"object"})"},
                                  [](const nlohmann::json& arguments) {
                                      return vorn::mcp::ToolResult{arguments.dump(), false};
                                  });
        c.policy.port = 7600;
        c.policy.token = "token";
        c.vfs.list = [](const std::string&) {
            return std::optional<std::vector<vorn::mcp::McpDirectoryEntry>>{
                {{"a.luau", false}, {"dir", true}}};
        };
        c.vfs.try_read = [](const std::string& path) -> std::optional<std::string> {
            if (path.size() > 40) return std::nullopt;
            return path;
        };
        return c;
    }();
    return context;
}

vorn::mcp::IdeWorldAccess& ide_world() {
    static vorn::mcp::IdeWorldAccess world = [] {
        vorn::mcp::IdeWorldAccess w;
        w.list = context().vfs.list;
        w.try_read = context().vfs.try_read;
        w.diagnose = [](const std::string& path, const std::string&) {
            vorn::analyzer::Diagnostic d;
            d.message = path;
            return std::optional<std::vector<vorn::analyzer::Diagnostic>>{{d}};
        };
        return w;
    }();
    return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)vorn::mcp::decode_bearer_claims(bytes);
    std::size_t end = vorn::mcp::find_head_end(bytes);
    std::string_view head = end == std::string_view::npos ? bytes : bytes.substr(0, end);
    const vorn::mcp::IdeHttpRequest ide = vorn::mcp::parse_ide_request_head(head);
    (void)vorn::mcp::route_ide_request(ide);
    (void)vorn::mcp::ide_request_authorized(ide, "token");
    (void)vorn::mcp::ide_session_id_from_query(ide.query);
    (void)vorn::mcp::handle_ide_rpc(bytes, ide_world(), context().registry.get());
    std::optional<vorn::mcp::McpHttpRequest> request = vorn::mcp::parse_request_head(head);
    if (!request) return 0;
    if (end != std::string_view::npos)
        request->body = vorn::mcp::replace_invalid_utf8(bytes.substr(end));
    (void)vorn::mcp::screen_request_head(*request, context().policy);
    (void)vorn::mcp::serialize_http_response(vorn::mcp::serve_mcp_request(*request, context()));
    // The body alone, as the endpoint sees it behind a request that passed the checks.
    (void)vorn::mcp::handle_mcp_jsonrpc(bytes, std::nullopt, *context().registry, context().vfs);
    (void)vorn::mcp::parse_mcp_log_event(bytes);
    (void)vorn::mcp::redact_tool_arguments(bytes);
    return 0;
}
