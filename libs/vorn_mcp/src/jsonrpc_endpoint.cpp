#include "vorn_mcp/jsonrpc_endpoint.hpp"

#include "vorn_mcp/http_request.hpp"

#include <vorn_jsonrpc/dispatcher.hpp>

#include <map>

namespace vorn::mcp {
namespace {

using jsonrpc::Json;
using jsonrpc::Reply;
using jsonrpc::Request;
constexpr std::size_t kMaxResources = 300;
constexpr int kMaxWalkDepth = 24;
constexpr std::size_t kOrientationEntries = 40;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool holds_replacement(const Json& value) {
    if (value.is_string())
        return value.get_ref<const std::string&>().find(kReplacementCharacter) != std::string::npos;
    if (value.is_array()) {
        for (const Json& item : value)
            if (holds_replacement(item)) return true;
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items())
            if (key.find(kReplacementCharacter) != std::string::npos || holds_replacement(item))
                return true;
    }
    return false;
}

Json parse_or_string(const std::string& text) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return Json(replace_invalid_utf8(text));
    return value;
}

std::string value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception& error) {
        return std::string("<serialization failed: ") + error.what() + ">";
    }
}

Json text_part(std::string text) {
    return Json{{"text", std::move(text)}, {"type", "text"}};
}

Json image_parts(const Json& content) {
    Json parts = Json::array();
    auto data = content.find("data");
    auto mime = content.find("mime_type");
    parts.push_back(
        Json{{"data", data != content.end() && data->is_string() ? *data : Json("")},
             {"mimeType", mime != content.end() && mime->is_string() ? *mime : Json("image/png")},
             {"type", "image"}});
    Json rest = Json::object();
    for (auto it = content.begin(); it != content.end(); ++it)
        if (it.key() != "type" && it.key() != "data" && it.key() != "mime_type")
            rest[it.key()] = it.value();
    if (!rest.empty()) parts.push_back(text_part(value_text(rest)));
    return parts;
}

Json shape(const ToolResult& result) {
    const Json content = parse_or_string(result.content);
    if (result.is_error) {
        Json part = text_part(value_text(content));
        part["annotations"] = Json{{"audience", Json::array({"assistant"})}, {"priority", 1.0}};
        return Json{{"content", Json::array({std::move(part)})}, {"isError", true}};
    }
    if (content.is_object()) {
        auto type = content.find("type");
        if (type != content.end() && type->is_string() && *type == "image")
            return Json{{"content", image_parts(content)}};
    }
    return Json{{"content", Json::array({text_part(value_text(content))})}};
}

std::string child_path(const std::string& directory, const std::string& name) {
    std::string base = directory;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + name;
}

void collect_files(const McpResourceSource& vfs, const std::string& directory, Json& resources,
                   int depth) {
    if (depth > kMaxWalkDepth || resources.size() >= kMaxResources || !vfs.list) return;
    std::optional<std::vector<McpDirectoryEntry>> entries = vfs.list(directory);
    if (!entries) return;
    for (const McpDirectoryEntry& entry : *entries) {
        if (resources.size() >= kMaxResources) return;
        std::string path = child_path(directory, entry.name);
        if (entry.is_directory) {
            if (path != "/vorn/source/libs") collect_files(vfs, path, resources, depth + 1);
            continue;
        }
        resources.push_back(Json{{"mimeType", mime_type_for_path(path)},
                                 {"name", entry.name},
                                 {"uri", "vorn://vfs" + path}});
    }
}

Json resources_list(const McpResourceSource& vfs) {
    Json resources = Json::array();
    resources.push_back(
        Json{{"description",
              "Generated overview of the running world's scenes/structure and the engine-native "
              "workflow."},
             {"mimeType", "text/markdown"},
             {"name", "World orientation"},
             {"title", "This Vorn world \u2014 layout + how to work in it"},
             {"uri", "vorn://world"}});
    collect_files(vfs, "/vorn/source", resources, 0);
    return Json{{"resources", std::move(resources)}};
}

Json resource_templates() {
    return Json{{"resourceTemplates",
                 Json::array({Json{{"description",
                                    "A file in the running engine's virtual filesystem (e.g. "
                                    "vorn://vfs/vorn/source/scenes/main.scene/scene.json)."},
                                   {"mimeType", "text/plain"},
                                   {"name", "Engine VFS file"},
                                   {"title", "Vorn engine virtual filesystem"},
                                   {"uriTemplate", "vorn://vfs{path}"}}})}};
}

std::optional<Json> read_resource(const McpResourceSource& vfs, const std::string& uri) {
    std::string text;
    std::string mime;
    if (uri == "vorn://world") {
        text = world_orientation_document(vfs);
        mime = "text/markdown";
    } else if (uri.rfind("vorn://vfs", 0) == 0 && vfs.try_read) {
        const std::string path = uri.substr(10);
        std::optional<std::string> bytes = vfs.try_read(path);
        if (!bytes) return std::nullopt;
        text = replace_invalid_utf8(*bytes);
        mime = mime_type_for_path(path);
    } else {
        return std::nullopt;
    }
    return Json{
        {"contents", Json::array({Json{{"mimeType", mime}, {"text", text}, {"uri", uri}}})}};
}

Json initialize_result() {
    return Json{{"capabilities",
                 {{"resources", {{"listChanged", false}, {"subscribe", false}}},
                  {"tools", {{"listChanged", false}}}}},
                {"protocolVersion", kMcpProtocolVersion},
                {"serverInfo", {{"name", "vorn-engine-mcp"}, {"version", "0.1.0"}}}};
}

Json tools_list(const ToolRegistry& registry) {
    Json tools = Json::array();
    for (const ToolInfo& info : registry.list()) {
        Json schema = Json::parse(info.input_schema, nullptr, false);
        if (schema.is_discarded()) schema = Json{{"type", "object"}};
        tools.push_back(Json{{"description", info.description},
                             {"inputSchema", std::move(schema)},
                             {"name", info.name}});
    }
    return Json{{"tools", std::move(tools)}};
}

// The tool calls running now, by the id their client gave them (and the client's actor, so that
// one caller cannot cancel another's call).
std::mutex g_calls_lock;
std::multimap<std::string, std::shared_ptr<ToolCallCancellation>>& running_calls() {
    static std::multimap<std::string, std::shared_ptr<ToolCallCancellation>> calls;
    return calls;
}
// Per thread: the tool call this server thread is handling, for its cancellation checks.
thread_local std::shared_ptr<ToolCallCancellation> t_current_call;

std::string call_key(const Json& id, const std::optional<std::string>& actor) {
    return (actor ? *actor : std::string()) + "\n" + jsonrpc::dump(id);
}

// Listed, and this thread's current call, while the tool runs.
class RunningCall {
  public:
    RunningCall(std::string key, std::shared_ptr<ToolCallCancellation> call)
        : call_(std::move(call)) {
        std::lock_guard lock(g_calls_lock);
        at_ = running_calls().emplace(std::move(key), call_);
        outer_ = std::exchange(t_current_call, call_);
    }
    ~RunningCall() {
        t_current_call = std::move(outer_);
        std::lock_guard lock(g_calls_lock);
        running_calls().erase(at_);
    }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

  private:
    std::shared_ptr<ToolCallCancellation> call_;
    std::shared_ptr<ToolCallCancellation> outer_;
    std::multimap<std::string, std::shared_ptr<ToolCallCancellation>>::iterator at_;
};

void cancel_running_call(const std::optional<Json>& params,
                         const std::optional<std::string>& actor) {
    if (!params || !params->is_object()) return;
    auto id = params->find("requestId");
    if (id == params->end() || !(id->is_string() || id->is_number())) return;
    std::vector<std::shared_ptr<ToolCallCancellation>> found;
    {
        std::lock_guard lock(g_calls_lock);
        auto [first, last] = running_calls().equal_range(call_key(*id, actor));
        for (auto it = first; it != last; ++it)
            found.push_back(it->second);
    }
    for (const auto& call : found)
        call->cancel();
}

Reply resources_read(const Request& request, const McpResourceSource& vfs) {
    std::string uri;
    if (request.params && request.params->is_object()) {
        auto member = request.params->find("uri");
        if (member != request.params->end() && member->is_string())
            uri = member->get<std::string>();
    }
    std::optional<Json> contents = read_resource(vfs, uri);
    if (!contents) return jsonrpc::Error{-32002, "Resource not found: " + uri};
    return std::move(*contents);
}

// The arguments are handed to the tool as they were read, the actor put in place.
Reply tools_call(Request& request, const std::optional<std::string>& actor,
                 const ToolRegistry& registry) {
    if (!request.params) return jsonrpc::Error{jsonrpc::kInvalidParams, "Missing params"};
    Json& params = *request.params;
    auto name = params.is_object() ? params.find("name") : params.end();
    if (!params.is_object() || name == params.end() || !name->is_string())
        return jsonrpc::Error{jsonrpc::kInvalidParams, "Missing 'name' in params"};
    Json arguments = Json::object();
    if (auto given = params.find("arguments"); given != params.end()) arguments = std::move(*given);
    prepare_tool_arguments(arguments, actor);
    auto cancellation = std::make_shared<ToolCallCancellation>();
    ToolResult result;
    {
        RunningCall running(call_key(*request.id, actor), cancellation);
        result = registry.call(name->get_ref<const std::string&>(), arguments);
    }
    // The client gave the call up: it expects no answer for the id any more.
    if (cancellation->cancelled()) return {};
    return shape(result);
}

}  // namespace

void prepare_tool_arguments(nlohmann::json& arguments, const std::optional<std::string>& actor) {
    if (!arguments.is_object()) return;
    arguments.erase("__actor");
    if (actor) arguments["__actor"] = *actor;
}

std::string shape_tool_call_result(const ToolResult& result) {
    return jsonrpc::dump(shape(result));
}

std::optional<std::string> handle_mcp_jsonrpc(std::string_view body,
                                              const std::optional<std::string>& actor,
                                              const ToolRegistry& registry,
                                              const McpResourceSource& vfs, bool body_replaced) {
    auto read = jsonrpc::read_request(body);
    if (auto* why = std::get_if<std::string>(&read))
        return jsonrpc::failure(nullptr, jsonrpc::kParseError, "Parse error: " + *why);
    Request& request = std::get<Request>(read);
    // A cancellation is a notification; one for a call that already ended changes nothing.
    if (request.method == "notifications/cancelled") {
        cancel_running_call(request.params, actor);
        return std::nullopt;
    }
    if (!request.id) return std::nullopt;
    // The client matches answers by the id it sent; one it would not recognise is no answer, and
    // a call whose answer cannot reach it must not run.
    if (body_replaced && holds_replacement(*request.id))
        return jsonrpc::failure(nullptr, jsonrpc::kParseError,
                                "Parse error: the request id is not valid UTF-8");

    // Built for each request: the handlers hold this request's registry, VFS and actor.
    auto result = [](auto make) { return [make](Request&) -> Reply { return make(); }; };
    jsonrpc::Dispatcher methods([](Request& unknown) -> Reply {
        return jsonrpc::Error{jsonrpc::kMethodNotFound, "Method not found: " + unknown.method};
    });
    methods.on("initialize", result([] { return initialize_result(); }))
        .on("notifications/initialized", [](Request&) -> Reply { return {}; })
        .on("ping", result([] { return Json::object(); }))
        .on("resources/list", result([&vfs] { return resources_list(vfs); }))
        .on("resources/templates/list", result([] { return resource_templates(); }))
        .on("resources/read", [&vfs](Request& r) { return resources_read(r, vfs); })
        .on("tools/list", result([&registry] { return tools_list(registry); }))
        .on("tools/call", [&](Request& r) { return tools_call(r, actor, registry); });
    return jsonrpc::envelope(*request.id, methods.dispatch(request));
}

std::string mime_type_for_path(std::string_view path) {
    std::size_t dot = path.rfind('.');
    std::string extension(dot == std::string_view::npos ? path : path.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    struct Row {
        const char* extension;
        const char* mime;
    };
    static constexpr Row kRows[] = {
        {"md", "text/markdown; charset=utf-8"},
        {"markdown", "text/markdown; charset=utf-8"},
        {"json", "application/json"},
        {"scene", "application/json"},
        {"world", "application/json"},
        {"luau", "text/x-lua; charset=utf-8"},
        {"lua", "text/x-lua; charset=utf-8"},
        {"component", "text/x-lua; charset=utf-8"},
        {"material", "text/x-lua; charset=utf-8"},
        {"wgsl", "text/plain; charset=utf-8"},
        {"glsl", "text/plain; charset=utf-8"},
        {"yaml", "application/yaml; charset=utf-8"},
        {"yml", "application/yaml; charset=utf-8"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"wasm", "application/wasm"},
        {"bin", "application/octet-stream"},
    };
    for (const Row& row : kRows)
        if (extension == row.extension) return row.mime;
    return "text/plain; charset=utf-8";
}

std::string world_orientation_document(const McpResourceSource& vfs) {
    std::string out =
        "# This Vorn world\n\n"
        "Your project root is the engine's virtual filesystem at `/vorn/source` (NOT the host). "
        "Read/edit it with the `vorn-engine` MCP tools "
        "(`read_file`/`write_file`/`edit_file`/`bash`), run Luau with `execute`, screenshot "
        "with `capture`, and read the full engine reference with `guides`.\n\n"
        "## Top-level (`/vorn/source`)\n";
    auto listing = [&](const char* path) {
        return vfs.list ? vfs.list(path) : std::optional<std::vector<McpDirectoryEntry>>{};
    };
    if (auto top = listing("/vorn/source")) {
        for (std::size_t i = 0; i < top->size() && i < kOrientationEntries; ++i)
            out += "- `" + (*top)[i].name + ((*top)[i].is_directory ? "/" : "") + "`\n";
    }
    out += "\n## Scenes\n";
    if (auto scenes = listing("/vorn/source/scenes")) {
        for (std::size_t i = 0; i < scenes->size() && i < kOrientationEntries; ++i)
            out += "- `scenes/" + (*scenes)[i].name + "`\n";
    } else {
        out += "_(no `scenes/` folder yet)_\n";
    }
    out +=
        "\n## Discover the live API\n"
        "The engine is self-describing \u2014 prefer it over guessing: `execute` "
        "`lsp.namespaces()` / `lsp.methods(ns)` / `asset.list()`, and `guides` for topic docs. "
        "`@`-mention any world file as `@vorn-engine:vorn://vfs/vorn/source/...`.\n";
    return out;
}

bool ToolCallCancellation::cancelled() const {
    std::lock_guard lock(lock_);
    return cancelled_;
}

void ToolCallCancellation::on_cancel(std::function<void()> action) {
    {
        std::lock_guard lock(lock_);
        if (!cancelled_) {
            actions_.push_back(std::move(action));
            return;
        }
    }
    action();
}

void ToolCallCancellation::cancel() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        actions.swap(actions_);
    }
    for (auto& action : actions)
        action();
}

std::shared_ptr<ToolCallCancellation> current_tool_call_cancellation() {
    return t_current_call;
}

}  // namespace vorn::mcp
