// The catalogue tools: search_tools and describe_tool browse the world's toolbox registry,
// use_tool and agent_skill run a toolbox tool in the world as scripts do.
#include "engine_code.hpp"

#include <vorn_log/log.hpp>

namespace vorn::engine {
namespace {

constexpr std::size_t kPurposeChars = 140;

std::optional<std::string> string_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The byte offset after the first `chars` code points.
std::size_t utf8_prefix(std::string_view text, std::size_t chars) {
    std::size_t i = 0, n = 0;
    while (i < text.size()) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (n == chars) return i;
            ++n;
        }
        ++i;
    }
    return i;
}

std::string debug_optional(const std::optional<std::string>& text) {
    if (!text) return "None";
    return "Some(" + Json(*text).dump() + ")";
}

Json examples_json(const code_mode::ApiFunctionDef& def) {
    Json examples = Json::array();
    for (const std::string& example : def.examples)
        examples.push_back(code_mode::example_in_use_form(example));
    return examples;
}

Json search_entry(const code_mode::ApiFunctionDef& def) {
    Json entry{{"name", def.name},
               {"toolbox", def.category},
               {"description", def.description.empty() ? "\u2014" : def.description}};
    if (!def.signature.empty()) entry["signature"] = def.signature;
    if (!def.tags.empty()) entry["tags"] = def.tags;
    if (!def.examples.empty()) entry["examples"] = examples_json(def);
    return entry;
}

}  // namespace

Json compact_tool_hit(const Json& hit) {
    std::string tool;
    if (hit.contains("identity") && hit["identity"].is_string())
        tool = hit["identity"].get<std::string>();
    else if (hit.contains("name") && hit["name"].is_string())
        tool = hit["name"].get<std::string>();
    std::string description = hit.contains("description") && hit["description"].is_string()
                                  ? hit["description"].get<std::string>()
                                  : "";
    std::string collapsed;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        if (!collapsed.empty()) collapsed += ' ';
        collapsed += piece;
        piece.clear();
    };
    for (char c : description) {
        if (std::isspace(static_cast<unsigned char>(c)))
            flush();
        else
            piece += c;
    }
    flush();
    std::string sentence = collapsed;
    if (std::size_t stop = collapsed.find(". ");
        stop != std::string::npos && stop + 1 <= kPurposeChars)
        sentence = collapsed.substr(0, stop + 1);
    std::string purpose;
    if (utf8_length(sentence) <= kPurposeChars) {
        purpose = trim_ascii(sentence);
    } else {
        std::string head = sentence.substr(0, utf8_prefix(sentence, kPurposeChars));
        if (std::size_t space = head.rfind(' '); space != std::string::npos)
            head = head.substr(0, space);
        purpose = trim_ascii(head) + "\u2026";
    }
    return Json{{"tool", tool}, {"purpose", purpose}};
}

std::variant<std::pair<std::string, std::string>, std::string> resolve_tool_name(
    std::string_view caller, std::string_view toolbox_in, std::string_view tool_in) {
    auto normalise = [](std::string_view text) {
        std::string out = trim_ascii(text);
        if (out.rfind("tools.", 0) == 0) out = out.substr(6);
        return out;
    };
    std::string toolbox = normalise(toolbox_in);
    std::string tool = normalise(tool_in);
    if (toolbox.empty()) {
        std::size_t dot = tool.find('.');
        if (dot == std::string::npos)
            return std::string(caller) +
                   ": pass `toolbox` and `tool` separately (e.g. toolbox=\"entityOps\", "
                   "tool=\"modify\"), or a dotted `tool` like \"entityOps.modify\". Got tool=\"" +
                   tool + "\" with no toolbox.";
        toolbox = tool.substr(0, dot);
        tool = tool.substr(dot + 1);
    } else if (std::size_t dot = tool.rfind('.'); dot != std::string::npos) {
        tool = tool.substr(dot + 1);
    }
    if (!code_mode::is_tool_identifier(toolbox) || !code_mode::is_tool_identifier(tool))
        return std::string(caller) +
               ": `toolbox` and `tool` must be identifier segments (letters/digits/underscore). "
               "Got toolbox=\"" +
               toolbox + "\", tool=\"" + tool +
               "\". Call search_tools to see the available tools and their toolboxes.";
    return std::pair{toolbox, tool};
}

mcp::ToolResult search_tools_tool(const nlohmann::json& arguments,
                                  const SharedToolboxRegistry& toolboxes) {
    const Json& args = object_arguments(arguments);
    const std::string query = string_arg(args, "query").value_or("");
    const std::optional<std::string> toolbox = string_arg(args, "toolbox");
    const bool schema =
        args.contains("schema") && args["schema"].is_boolean() && args["schema"].get<bool>();
    std::uint64_t limit = schema ? 25 : 100000;
    if (auto it = args.find("limit"); it != args.end()) limit = count_value(*it).value_or(limit);
    VORN_INFO("[MCP] search_tools: query='{}' toolbox={} schema={} limit={}", query,
              debug_optional(toolbox), schema ? "true" : "false", limit);
    if (!toolboxes) return mcp::tool_result_error("search_tools: tools namespace unavailable");

    std::lock_guard lock(toolboxes->mutex);
    const ToolboxRegistry& registry = toolboxes->value;
    if (query.empty() && !toolbox) {
        Json rows = Json::array();
        for (const code_mode::ToolboxRow& row : code_mode::toolbox_overview(registry))
            rows.push_back({{"toolbox", row.toolbox},
                            {"purpose", row.purpose},
                            {"toolCount", row.tool_count}});
        return json_result(
            {{"type", "toolbox_overview"}, {"count", rows.size()}, {"toolboxes", rows}});
    }
    Json functions = Json::array();
    for (const code_mode::ApiFunctionDef* def :
         code_mode::search_functions(registry, query, toolbox, limit)) {
        Json entry = search_entry(*def);
        functions.push_back(schema ? entry : compact_tool_hit(entry));
    }
    return json_result({{"type", "functions"},
                        {"count", functions.size()},
                        {"functions", functions},
                        {"semantic_count", 0},
                        {"semantic", Json::array()}});
}

mcp::ToolResult describe_tool_tool(const nlohmann::json& arguments,
                                   const SharedToolboxRegistry& toolboxes) {
    const Json& args = object_arguments(arguments);
    const std::string tool = string_arg(args, "tool").value_or("");
    if (trim_ascii(tool).empty())
        return mcp::tool_result_error(
            "describe_tool: `tool` is required (the tool name, e.g. \"modify\"; pass `toolbox` "
            "too, or a dotted \"entityOps.modify\").");
    auto resolved =
        resolve_tool_name("describe_tool", string_arg(args, "toolbox").value_or(""), tool);
    if (auto* message = std::get_if<std::string>(&resolved))
        return mcp::tool_result_error(*message);
    const auto& [box, name] = std::get<std::pair<std::string, std::string>>(resolved);
    const std::string identity = box + "." + name;
    VORN_INFO("[MCP] describe_tool: {}", identity);
    const std::string missing = "describe_tool: no tool '" + identity +
                                "'. Call search_tools to list available tools and their "
                                "toolboxes.";
    if (!toolboxes) return mcp::tool_result_error(missing);
    std::lock_guard lock(toolboxes->mutex);
    const code_mode::ApiFunctionDef* def = toolboxes->value.find(identity);
    if (def == nullptr) return mcp::tool_result_error(missing);
    Json described{{"name", def->name},
                   {"description", def->description},
                   {"examples", examples_json(*def)},
                   {"tags", def->tags},
                   {"typeDefs", Json::array()},
                   {"varargs", def->signature.find("...") != std::string::npos}};
    if (!def->signature.empty()) described["signature"] = def->signature;
    if (def->returns) described["returns"] = *def->returns;
    Json listed = Json::array();
    for (const code_mode::ApiParam& param : def->parameters)
        listed.push_back({{"name", param.name},
                          {"type", param.type},
                          {"description", param.description},
                          {"optional", !param.required}});
    described["args"] = std::move(listed);
    return json_result(described);
}

mcp::ToolResult use_tool_tool(const nlohmann::json& arguments, const ToolContext& context,
                              const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    if (auto refused = agent_gate_check("use_tool")) return *refused;
    const Json& args = object_arguments(arguments);
    const std::string tool = string_arg(args, "tool").value_or("");
    if (trim_ascii(tool).empty())
        return mcp::tool_result_error(
            "use_tool: `tool` is required (the tool name, e.g. \"modify\"; pass `toolbox` too, "
            "or a dotted \"entityOps.modify\").");
    auto resolved = resolve_tool_name("use_tool", string_arg(args, "toolbox").value_or(""), tool);
    if (auto* message = std::get_if<std::string>(&resolved))
        return mcp::tool_result_error(*message);
    const auto& [box, name] = std::get<std::pair<std::string, std::string>>(resolved);

    std::string call_arguments;
    auto add_argument = [&](const Json& value) {
        if (!call_arguments.empty()) call_arguments += ", ";
        call_arguments += luau_literal_of(value);
    };
    if (auto it = args.find("args"); it != args.end() && !it->is_null()) {
        if (it->is_array())
            for (const Json& value : *it)
                add_argument(value);
        else
            add_argument(*it);
    }
    VORN_INFO("[MCP] use_tool: {}.{}({})", box, name, call_arguments);

    const std::string snippet =
        "local _tbname = " + long_quoted(box) + "\nlocal _tname = " + long_quoted(name) +
        "\nlocal _tools = rawget(_G, 'tools')\n"
        "local _scoped = if type(_tools) == 'table' then rawget(_tools, '__scoped') else nil\n"
        "if type(_scoped) ~= 'table' then error('use_tool: tools namespace unavailable', 0) end\n"
        "local _box = _scoped[_tbname]\n"
        "if type(_box) ~= 'table' then error(\"use_tool: unknown toolbox '\" .. _tbname .. "
        "\"'. Call search_tools to list available toolboxes.\", 0) end\n"
        "local _okf, _fn = pcall(function() return _box[_tname] end)\n"
        "if not _okf or type(_fn) ~= 'function' then error(\"use_tool: toolbox '\" .. _tbname "
        ".. \"' has no tool '\" .. _tname .. \"'. Call search_tools { toolbox = '\" .. _tbname "
        ".. \"' } to list its tools.\", 0) end\n"
        "return _fn(" +
        call_arguments + ")";
    CodeRunOutcome outcome = run_engine_code(context, snippet, tool_inline_budget_ms());
    const std::string identity = box + "." + name;
    if (auto* failed = std::get_if<CodeRunFailed>(&outcome))
        return mcp::tool_result_error("use_tool: " + identity + ": " + failed->message);
    if (auto* failed = std::get_if<CodeRunTaskFailed>(&outcome))
        return mcp::tool_result_error(failed->message);
    if (auto* running = std::get_if<CodeRunRunning>(&outcome))
        return attach_notices(json_result(still_running_answer(
                                  *running, "task.result(" + std::to_string(running->task_id) +
                                                ") for " + identity + "'s result envelope")),
                              scene_vfs);
    const auto& done = std::get<CodeRunDone>(outcome);
    Json value = done.value_json ? Json::parse(*done.value_json, nullptr, false) : Json();
    if (value.is_discarded()) value = nullptr;
    return attach_notices(json_result(value), scene_vfs);
}

mcp::ToolResult agent_skill_tool(const nlohmann::json& arguments, const ToolContext& context,
                                 const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    const Json& args = object_arguments(arguments);
    const std::optional<std::string> name = string_arg(args, "name");
    const std::optional<std::string> scope = string_arg(args, "scope");
    const std::optional<std::string> release = string_arg(args, "release");
    VORN_INFO("[MCP] agent_skill: name='{}' scope='{}' release='{}'", name.value_or(""),
              scope.value_or(""), release.value_or(""));
    std::string call;
    if (release)
        call = "tools.use(\"skills\", \"release\", " +
               (*release == "*" ? std::string("nil") : long_quoted(*release)) + ")";
    else if (name)
        call = "tools.use(\"skills\", \"invoke\", " + long_quoted(*name) + ")";
    else
        call = "tools.use(\"skills\", \"list\", " + (scope ? long_quoted(*scope) : "nil") + ")";
    CodeRunOutcome outcome = run_engine_code(context, "return " + call, tool_inline_budget_ms());
    if (auto* failed = std::get_if<CodeRunFailed>(&outcome))
        return mcp::tool_result_error("skill: " + failed->message);
    if (auto* failed = std::get_if<CodeRunTaskFailed>(&outcome))
        return mcp::tool_result_error("skill: " + failed->message);
    if (auto* running = std::get_if<CodeRunRunning>(&outcome))
        return json_result(still_running_answer(
            *running,
            "task.result(" + std::to_string(running->task_id) + ") for the skill result"));
    const auto& done = std::get<CodeRunDone>(outcome);
    Json value = done.value_json ? Json::parse(*done.value_json, nullptr, false) : Json();
    if (value.is_discarded()) value = nullptr;
    return attach_notices(json_result(value), scene_vfs);
}

}  // namespace vorn::engine
