#include "vorn_engine/agent_tools.hpp"

#include <vorn_log/log.hpp>

#include <nlohmann/json.hpp>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

Json property(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}

void add(mcp::ToolRegistry& registry, const char* name, const char* description, const Json& schema,
         mcp::ToolHandler handler) {
    VORN_DEBUG("Registered MCP tool '{}'", name);
    registry.register_tool({name, description, schema.dump()}, std::move(handler));
}

Json execute_schema() {
    Json wait_frames = property(
        "integer",
        "Number of finalize frames to wait before returning. Each frame the engine runs the "
        "script's deferred mutations and the panic-catching boundaries its engine calls touched; "
        "waiting more frames captures panics and deferred logs from work that ripples across "
        "several ticks. Default 4 so errors raised by component awake() and follow-up work are "
        "much less likely to fall off the end of the originating execute call. Use 1 for "
        "tighter latency at the cost of missing deferred work; higher values for slower "
        "scripts.");
    wait_frames["minimum"] = 1;
    wait_frames["maximum"] = 60;
    Json logs = property("string",
                         "Minimum log level surfaced in the response (default: error). Script "
                         "errors, panics, and diagnostics always surface regardless. Repeated "
                         "lines are condensed with <repeated n times> markers.");
    logs["enum"] = {"error", "warn", "info", "debug"};
    return Json{
        {"type", "object"},
        {"properties",
         {{"code", property("string",
                            "Luau code to execute inline. Return values are serialized as JSON.")},
          {"file", property("string",
                            "VFS path to a .luau file to execute (alternative to inline code). "
                            "Write a script via write_file, then run it here.")},
          {"args", property("object",
                            "Arguments passed to the script as the SCRIPT_ARGS global table. "
                            "Supports strings, numbers, booleans, and nested tables.")},
          {"wait_frames", wait_frames},
          {"strict",
           property("boolean",
                    "Per-call override for the LSP strict gate. Defaults to true (honour the "
                    "world's lsp.strict_mode). Set to false on a single call to skip the gate even "
                    "when error-level diagnostics are present \u2014 useful when prototyping "
                    "against runtime-installed globals the LSP can't see. Diagnostics still flow "
                    "back in the result so you see what was bypassed.")},
          {"logs", logs}}}};
}

Json with_minimum(Json schema, int minimum) {
    schema["minimum"] = minimum;
    return schema;
}

Json with_default(Json schema, Json value) {
    schema["default"] = std::move(value);
    return schema;
}

Json object_schema(Json properties, std::vector<std::string> required = {}) {
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = required;
    return schema;
}

void register_file_tools(mcp::ToolRegistry& registry, std::shared_ptr<vfs::SceneVfs> scene_vfs) {
    add(registry, "read_file",
        "Read a path from the engine VFS (/) or runtime state (/runtime). For directories with "
        "category suffix (.component etc) returns summary info. An image comes back as a picture "
        "you can look at — PNG, JPEG, GIF and WebP, detected from the file's own bytes, so "
        "textures and captures read directly. Any other binary payload comes back named by "
        "format and size. For large text files, page through with `offset`/`limit` "
        "(line-based, like the standard Read tool).",
        object_schema(
            {{"path", property("string",
                               "Path to read (for example /vorn/README, "
                               "/vorn/docs/api/entity/spawn, "
                               "/runtime/layers/main/entities/Player/position etc)")},
             {"offset", with_minimum(property("integer",
                                              "1-based line number to start reading from. Text "
                                              "files only — ignored for images. When set "
                                              "without `limit`, reads up to 2000 lines from "
                                              "there."),
                                     1)},
             {"limit", with_minimum(property("integer",
                                             "Maximum number of lines to return, counting from "
                                             "`offset` (defaults to line 1). Text files only "
                                             "— ignored for images."),
                                    1)}},
            {"path"}),
        [scene_vfs](const std::string& arguments) { return read_file_tool(arguments, scene_vfs); });
    Json encoding =
        with_default(property("string",
                              "Encoding for `content`. Use base64 for binary files. Ignored when "
                              "`content_b64` is supplied (it is always base64)."),
                     "utf8");
    encoding["enum"] = {"utf8", "base64"};
    add(registry, "write_file",
        "Write a file to the engine VFS. Pass either `content` (text) or `content_b64` (binary). "
        "Content is a JSON string, so no shell escaping is needed. Writing source assets can "
        "trigger engine side effects (hot-reloading Luau, updating materials, compiling "
        "shaders); set `quiet` to true to write the bytes WITHOUT firing them (the importer's "
        "loose-file claim, an assetType's onChange, the VFS watchers), so a bulk upload such as "
        "hundreds of models does not start as many imports at once. Folder-type paths such as "
        ".component and .module are asset roots: writing one scaffolds init.luau plus the "
        "required README.md and .metadata sidecars inside it.",
        object_schema(
            {{"path", property("string",
                               "VFS path to write (for example /vorn/source/tmp/note.txt, "
                               "/vorn/source/libs/@user/demo/spinner.component, or "
                               "/vorn/source/libs/@user/shaders/custom_surface.wgsl)")},
             {"content", property("string",
                                  "File content as a string. UTF-8 text by default; "
                                  "base64-encoded binary when `encoding` is `base64`.")},
             {"content_b64", property("string",
                                      "Base64-encoded binary content. Alternative to `content` for "
                                      "writing binary files (images, etc.). Takes precedence over "
                                      "`content` when both are given.")},
             {"encoding", encoding},
             {"quiet", with_default(property("boolean",
                                             "When true, write the bytes without firing write "
                                             "side effects (importer loose-file dispatch, "
                                             "assetType onChange, vfs.watch subscribers). Use "
                                             "for bulk source uploads so imports don't all "
                                             "trigger at once — then import "
                                             "deterministically with the `importers` run tool."),
                                    false)}},
            {"path"}),
        [scene_vfs](const std::string& arguments) {
            return write_file_tool(arguments, scene_vfs);
        });
    add(registry, "edit_file",
        "Edit a file in the virtual filesystem by replacing a substring. Like a surgical "
        "find-and-replace. The old string must match exactly, whitespace included, and be "
        "unique in the file; when it occurs more than once, give more surrounding context to "
        "disambiguate. Line endings are normalised (\\r\\n and \\n both match). Both "
        "'old_string'/'new_string' and 'old'/'new' are accepted. Set 'replace_all' to true to "
        "replace every occurrence instead of requiring uniqueness, and 'quiet' to true to write "
        "the result without firing write side effects (importer dispatch, assetType onChange, "
        "vfs.watch).",
        object_schema(
            {{"path", property("string", "VFS path to edit")},
             {"old_string", property("string", "Exact string to find and replace (alias: 'old')")},
             {"new_string", property("string", "Replacement string (alias: 'new')")},
             {"old", property("string", "Alias for old_string")},
             {"new", property("string", "Alias for new_string")},
             {"replace_all",
              with_default(
                  property("boolean", "Replace all occurrences instead of requiring uniqueness"),
                  false)},
             {"quiet", with_default(property("boolean",
                                             "When true, write the result without firing write "
                                             "side effects (importer dispatch, assetType "
                                             "onChange, vfs.watch subscribers)."),
                                    false)}},
            {"path"}),
        [scene_vfs](const std::string& arguments) { return edit_file_tool(arguments, scene_vfs); });
}

}  // namespace

void register_mcp_tools(mcp::ToolRegistry& registry, const ToolContext& context,
                        std::shared_ptr<vfs::SceneVfs> scene_vfs) {
    add(registry, "execute",
        "Run Luau code in the running Vorn engine. Accepts inline code via 'code' or a VFS file "
        "path via 'file'. 'args' injects a SCRIPT_ARGS global table; return a value to get "
        "results back as JSON.",
        execute_schema(), [context, scene_vfs](const std::string& arguments) {
            return execute_tool(arguments, context, scene_vfs);
        });
    register_file_tools(registry, scene_vfs);
    add(registry, "bash",
        "POSIX shell for Vorn Engine rooted at /vorn. Luau scripts run with 'run <path>' or "
        "'luau <path>'. bash is the preferred tool for file-system discovery (/source) and "
        "runtime-state validation (/runtime). The shell also ships `vorn`, the engine's packaged "
        "operations over the same registry that search_tools and use_tool reach (`vorn` lists "
        "every toolbox, `vorn <toolbox>` its tools, `vorn <toolbox> <tool> --help` one tool's "
        "arguments and types, `vorn <toolbox> <tool> [args]` runs it, `vorn --search <query>` "
        "keyword-searches; `--help` answers at every level), plus `man <topic>` for engine docs "
        "and `pd` for versioning and publishing.",
        object_schema(
            {{"command", property("string",
                                  "Shell command to execute. Supports standard Unix commands: ls, "
                                  "cat, grep, find, echo, cp, mv, rm, etc. Pipes and redirects "
                                  "work. Use 'luau <path>' or 'run <path>' to execute Luau "
                                  "scripts. The filesystem is the engine's virtual scene "
                                  "filesystem.")}},
            {"command"}),
        [scene_vfs](const std::string& arguments) { return bash_tool(arguments, scene_vfs); });
}

}  // namespace vorn::engine
