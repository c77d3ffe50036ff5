#include "vorn_mcp/ide_server.hpp"

#include "vorn_mcp/http_request.hpp"
#include "vorn_mcp/http_routes.hpp"

#include <vorn_log/log.hpp>

#include <vorn_jsonrpc/dispatcher.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace vorn::mcp {
namespace {

using jsonrpc::dump;
using jsonrpc::Json;
using jsonrpc::Reply;
using jsonrpc::Request;

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_utf8(std::string_view bytes) {
    return replace_invalid_utf8(bytes) == bytes;
}

std::string publish_notification(std::string_view path, Json diagnostics) {
    return dump(Json{{"jsonrpc", "2.0"},
                     {"method", "textDocument/publishDiagnostics"},
                     {"params", {{"diagnostics", std::move(diagnostics)}, {"uri", path}}}});
}

// FNV-1a: it only tells whether a file's text changed since its findings were sent.
std::uint64_t text_hash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

Json tool_result(std::string text, bool is_error) {
    return Json{{"content", Json::array({Json{{"text", std::move(text)}, {"type", "text"}}})},
                {"isError", is_error}};
}

Json property(const char* type, const char* description) {
    return Json{{"description", description}, {"type", type}};
}

Json tool_list() {
    Json diagnostics = {
        {"name", "getDiagnostics"},
        {"description",
         "Luau diagnostics (errors/warnings) from the live Vorn engine LSP for the world's "
         "source, or a single file when `uri` is given."},
        {"inputSchema",
         {{"type", "object"},
          {"properties",
           {{"uri",
             property("string", "Optional VFS path (/vorn/source/...) to scope to one file.")}}}}}};
    Json execute = {
        {"name", "executeCode"},
        {"description",
         "Run Luau in the live Vorn engine and return the result. Use this to drive the engine "
         "(spawn entities, query state, etc.)."},
        {"inputSchema",
         {{"type", "object"},
          {"properties", {{"code", property("string", "Luau source to execute in the engine.")}}},
          {"required", Json::array({"code"})}}}};
    return Json{{"tools", Json::array({std::move(diagnostics), std::move(execute)})}};
}

Json initialize_result(const Json& params) {
    std::string version = kIdeProtocolVersion;
    if (params.is_object()) {
        auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) version = it->get<std::string>();
    }
    return Json{
        {"protocolVersion", version},
        {"capabilities", {{"tools", Json::object()}}},
        {"serverInfo", {{"name", "vorn-engine"}, {"version", "0.1.0"}}},
        {"instructions",
         "This is a live Vorn engine, connected as your IDE. The engine's files are a VIRTUAL "
         "filesystem under /vorn/source \u2014 they are NOT on the host disk, so the @ file "
         "picker and built-in Read/Glob/Grep/LS/Bash tools cannot see them. Use the vorn-engine "
         "MCP tools for all file and engine work: read_file/write_file/edit_file (VFS files), "
         "bash (VFS shell), execute (run Luau), capture (screenshot), guides (engine docs)."}};
}

// The findings of a readable UTF-8 source; none when it cannot be read or analysed.
std::optional<std::vector<analyzer::Diagnostic>> findings(const IdeWorldAccess& world,
                                                          const std::string& path,
                                                          const std::string& text) {
    if (!world.diagnose) return std::nullopt;
    return world.diagnose(path, text);
}

std::optional<std::string> readable_text(const IdeWorldAccess& world, const std::string& path) {
    if (!world.try_read) return std::nullopt;
    std::optional<std::string> bytes = world.try_read(path);
    if (!bytes || !is_utf8(*bytes)) return std::nullopt;
    return bytes;
}

Json lsp_array(const std::vector<analyzer::Diagnostic>& diagnostics) {
    Json out = Json::array();
    for (const analyzer::Diagnostic& d : diagnostics) {
        const std::uint32_t end_line = d.end_line.value_or(d.line);
        const std::uint32_t end_character =
            d.end_col ? *d.end_col
                      : (d.col == std::numeric_limits<std::uint32_t>::max() ? d.col : d.col + 1);
        out.push_back({{"range",
                        {{"start", {{"line", d.line}, {"character", d.col}}},
                         {"end", {{"line", end_line}, {"character", end_character}}}}},
                       {"severity", static_cast<int>(d.severity) + 1},
                       {"source", "vorn-lsp"},
                       {"code", d.code ? Json(*d.code) : Json(nullptr)},
                       {"message", d.message}});
    }
    return out;
}

Json get_diagnostics(const Json& arguments, const IdeWorldAccess& world) {
    std::vector<std::string> paths;
    bool single = false;
    if (arguments.is_object()) {
        auto uri = arguments.find("uri");
        if (uri != arguments.end() && uri->is_string()) {
            std::string_view path = uri->get_ref<const std::string&>();
            if (path.rfind("file://", 0) == 0) path.remove_prefix(7);
            if (path.rfind("/vorn/", 0) == 0) {
                paths.emplace_back(path);
                single = true;
            }
        }
    }
    if (!single) paths = collect_source_files(world);
    Json files = Json::array();
    for (const std::string& path : paths) {
        std::optional<std::string> text = readable_text(world, path);
        if (!text) continue;
        std::optional<std::vector<analyzer::Diagnostic>> found = findings(world, path, *text);
        if (!found || found->empty()) continue;
        files.push_back({{"uri", path}, {"diagnostics", lsp_array(*found)}});
    }
    return tool_result(dump(files), false);
}

Json execute_code(Json& arguments, const ToolRegistry* registry) {
    if (registry == nullptr) return tool_result("engine MCP server not available", true);
    Json code = "";
    if (arguments.is_object()) {
        auto it = arguments.find("code");
        if (it != arguments.end() && it->is_string()) code = std::move(*it);
    }
    const ToolResult result = registry->call("execute", Json{{"code", std::move(code)}});
    Json value = Json::parse(result.content, nullptr, false);
    std::string text;
    if (value.is_string())
        text = value.get<std::string>();
    else if (value.is_discarded())
        text = result.content;
    else
        text = dump(value);
    return tool_result(std::move(text), result.is_error);
}

Reply ide_tools_call(Request& request, const IdeWorldAccess& world, const ToolRegistry* registry) {
    std::string name;
    Json arguments = Json::object();
    if (Json& params = *request.params; params.is_object()) {
        if (auto it = params.find("name"); it != params.end() && it->is_string())
            name = it->get<std::string>();
        if (auto it = params.find("arguments"); it != params.end()) arguments = std::move(*it);
    }
    if (name == "getDiagnostics") return get_diagnostics(arguments, world);
    if (name == "executeCode") return execute_code(arguments, registry);
    return jsonrpc::Error{jsonrpc::kMethodNotFound, "unknown tool: " + name};
}

void walk_source_dir(const IdeWorldAccess& world, const std::string& dir,
                     std::vector<std::string>& out, int depth) {
    if (depth > kMaxSourceWalkDepth || !world.list) return;
    std::optional<std::vector<McpDirectoryEntry>> entries = world.list(dir);
    if (!entries) return;
    std::string base = dir;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    for (const McpDirectoryEntry& entry : *entries) {
        std::string path = base + "/" + entry.name;
        if (!entry.is_directory) {
            if (ends_with(path, ".luau") || ends_with(path, ".lua")) out.push_back(std::move(path));
        } else if (path != "/vorn/source/libs") {
            walk_source_dir(world, path, out, depth + 1);
        }
    }
}

}  // namespace

// ---- One request ------------------------------------------------------------------------------

IdeHttpRequest parse_ide_request_head(std::string_view head) {
    IdeHttpRequest out;
    std::optional<McpHttpRequest> request = parse_request_head(head);
    if (!request) return out;
    out.method = request->method;
    const std::size_t question = request->target.find('?');
    out.path = request->target.substr(0, question);
    if (question != std::string::npos) out.query = request->target.substr(question + 1);
    out.content_length = request->content_length;
    // A token given twice is no token: the request cannot choose which copy is checked.
    if (request->duplicated_access_header) return out;
    if (request->ide_authorization) {
        out.auth_token = request->ide_authorization;
    } else if (request->authorization) {
        std::string_view value = *request->authorization;
        if (value.size() > 7 &&
            (value.substr(0, 7) == "Bearer " || value.substr(0, 7) == "bearer "))
            out.auth_token = std::string(value.substr(7));
    }
    return out;
}

IdeRoute route_ide_request(const IdeHttpRequest& request) {
    if (request.method == "OPTIONS") return IdeRoute::Preflight;
    if (request.method == "GET" && request.path == "/sse") return IdeRoute::EventStream;
    if (request.method == "POST" && request.path == "/messages") return IdeRoute::PostedMessage;
    return IdeRoute::NotFound;
}

bool ide_request_authorized(const IdeHttpRequest& request, std::string_view token) {
    return request.auth_token && !token.empty() && constant_time_equal(*request.auth_token, token);
}

// ---- Event-stream framing ---------------------------------------------------------------------

std::string sse_chunk(std::string_view payload) {
    if (payload.empty()) return {};
    return fmt::format("{:x}\r\n{}\r\n", payload.size(), payload);
}

std::string ide_endpoint_event(std::string_view session_id) {
    return fmt::format("event: endpoint\ndata: /messages?sessionId={}\n\n", session_id);
}

std::string ide_message_event(std::string_view text) {
    return fmt::format("event: message\ndata: {}\n\n", text);
}

std::string ide_session_id_from_query(std::string_view query) {
    constexpr std::string_view kKey = "sessionId=";
    while (true) {
        const std::size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        if (part.rfind(kKey, 0) == 0) return std::string(part.substr(kKey.size()));
        if (amp == std::string_view::npos) return {};
        query.remove_prefix(amp + 1);
    }
}

// ---- Sessions ----------------------------------------------------------------------------------

bool IdeSessionQueue::push(std::string text) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        texts_.push_back(std::move(text));
    }
    ready_.notify_one();
    return true;
}

std::optional<std::string> IdeSessionQueue::pop_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return closed_ || !texts_.empty(); });
    if (closed_ || texts_.empty()) return std::nullopt;
    std::string text = std::move(texts_.front());
    texts_.pop_front();
    return text;
}

void IdeSessionQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        texts_.clear();
    }
    ready_.notify_all();
}

bool IdeSessionQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void IdeSessionTable::insert(const std::string& id, std::shared_ptr<IdeSessionQueue> queue) {
    std::shared_ptr<IdeSessionQueue> replaced;
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<IdeSessionQueue>& slot = sessions_[id];
        replaced = std::exchange(slot, std::move(queue));
    }
    if (replaced) replaced->close();
}

std::shared_ptr<IdeSessionQueue> IdeSessionTable::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

void IdeSessionTable::remove(const std::string& id, const std::shared_ptr<IdeSessionQueue>& queue) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it != sessions_.end() && it->second == queue) sessions_.erase(it);
}

std::size_t IdeSessionTable::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

void IdeSessionTable::broadcast(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, queue] : sessions_)
        queue->push(text);
}

namespace {
std::mutex g_table_mutex;
std::shared_ptr<IdeSessionTable> g_table;
}  // namespace

void set_ide_session_table(std::shared_ptr<IdeSessionTable> table) {
    std::lock_guard lock(g_table_mutex);
    if (!g_table) g_table = std::move(table);
}

std::shared_ptr<IdeSessionTable> ide_session_table() {
    std::lock_guard lock(g_table_mutex);
    return g_table;
}

void broadcast_to_ide_sessions(const std::string& text) {
    if (std::shared_ptr<IdeSessionTable> table = ide_session_table()) table->broadcast(text);
}

// ---- Methods of an attached agent -------------------------------------------------------------

std::optional<std::string> handle_ide_rpc(std::string_view body, const IdeWorldAccess& world,
                                          const ToolRegistry* registry) {
    // An attached agent's client is forgiving and so is this reader: what is not a request is
    // dropped unanswered, and the three methods answer even a request without an id.
    std::optional<Request> request = jsonrpc::read_request_leniently(body);
    if (!request) return std::nullopt;
    jsonrpc::Dispatcher methods([](Request& unknown) -> Reply {
        if (!unknown.id) return {};
        return jsonrpc::Error{jsonrpc::kMethodNotFound, "method not found: " + unknown.method};
    });
    methods.on("initialize", [](Request& r) -> Reply { return initialize_result(*r.params); })
        .on("tools/list", [](Request&) -> Reply { return tool_list(); })
        .on("tools/call", [&](Request& r) { return ide_tools_call(r, world, registry); })
        .on("ide_connected", [](Request&) -> Reply {
            VORN_INFO("IDE server: Claude Code attached (ide_connected)");
            return {};
        });
    return jsonrpc::envelope(request->id.value_or(nullptr), methods.dispatch(*request));
}

std::vector<std::string> collect_source_files(const IdeWorldAccess& world) {
    std::vector<std::string> out;
    walk_source_dir(world, "/vorn/source", out, 0);
    if (out.size() > kMaxDiagnosticFiles) {
        VORN_WARN("IDE server: getDiagnostics capped at {} files (world has {})",
                  kMaxDiagnosticFiles, out.size());
        out.resize(kMaxDiagnosticFiles);
    }
    return out;
}

std::string diagnostics_to_lsp(const std::vector<analyzer::Diagnostic>& diagnostics) {
    return dump(lsp_array(diagnostics));
}

// ---- The push of findings ---------------------------------------------------------------------

void IdeDiagnosticsPublisher::scan(const IdeWorldAccess& world,
                                   const std::function<void(const std::string&)>& send) {
    std::unordered_set<std::string> seen;
    for (const std::string& path : collect_source_files(world)) {
        seen.insert(path);
        // A file that cannot be read now keeps the findings it was last published with.
        std::optional<std::string> text = readable_text(world, path);
        if (!text) continue;
        const std::uint64_t hash = text_hash(*text);
        if (auto it = published_.find(path); it != published_.end() && it->second == hash) continue;
        // Until the analyzer answers, the file stays unrecorded and is tried at the next scan.
        std::optional<std::vector<analyzer::Diagnostic>> found = findings(world, path, *text);
        if (!found) continue;
        published_[path] = hash;
        send(publish_notification(path, lsp_array(*found)));
    }
    std::vector<std::string> gone;
    for (const auto& [path, hash] : published_)
        if (!seen.contains(path)) gone.push_back(path);
    std::sort(gone.begin(), gone.end());
    for (const std::string& path : gone) {
        published_.erase(path);
        send(publish_notification(path, Json::array()));
    }
}

}  // namespace vorn::mcp
