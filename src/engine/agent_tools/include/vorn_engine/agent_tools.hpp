#pragma once
// The MCP tools the engine offers agents, registered once while the world is built. Each
// handler runs on a server thread: work that needs the world is queued for the frame through
// the ToolContext and waited for; files are read and written through the world's VFS.

#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/world_resources.hpp"

#include <result/result.hpp>
#include <vorn_analyzer/diagnostic.hpp>
#include <vorn_mcp/engine_state.hpp>
#include <vorn_mcp/tool_registry.hpp>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

struct CompiledLibrary;
struct LoadedLibrary;

void register_mcp_tools(mcp::ToolRegistry& registry, const ToolContext& context,
                        std::shared_ptr<vfs::SceneVfs> scene_vfs,
                        SharedToolboxRegistry toolboxes = nullptr);

// ---- The toolbox registry at world construction ------------------------------------------

struct CodeModeInputs {
    std::vector<std::pair<std::string, std::string>> definition_files;  // sorted by key
    std::map<std::string, std::string> modules;  // "<toolbox>/<file>.luau" -> text
    std::vector<code_mode::BuiltinToolEntry> rows;
    std::vector<std::string> hidden;
    std::map<std::string, std::string> readmes;  // toolbox -> its README.md
};
// The toolboxes among library files (relative path, text): every
// "<toolbox>.toolbox/<tool>.tool/init.luau" a tool row, every Luau file of a toolbox a module.
CodeModeInputs compiled_code_mode_inputs(
    const std::vector<std::pair<std::string, std::string>>& files);
CodeModeTools build_code_mode_tools(const CodeModeInputs& inputs);
// Adds to `own` every toolbox of `fallback` that `own` has nothing of (no tool, module,
// definition or README under its name); a toolbox `own` has stays as it is.
void add_missing_toolboxes(CodeModeInputs& own, const CodeModeInputs& fallback);
// From the development library when it is mounted, else from the compiled-in library.
CodeModeTools load_code_mode_tools(const CompiledLibrary& library);
// From the compiled-in library's manifest already read (none when it did not read), whether
// or not the development library is mounted.
CodeModeTools load_code_mode_tools(const LoadedLibrary* loaded);

// What a run-time change of the registry leaves: the catalogue text made anew, with the
// registry's generation it describes.
struct CatalogueText {
    std::string api_spec;
    std::uint64_t generation = 0;
};
// A tool a world registers while the engine runs, from its definition's JSON form; none (and
// an ERROR record) when the definition does not parse.
std::optional<CatalogueText> register_runtime_tool(const SharedToolboxRegistry& toolboxes,
                                                   std::string_view definition_json);
// None when no tool of that name is registered.
std::optional<CatalogueText> unregister_runtime_tool(const SharedToolboxRegistry& toolboxes,
                                                     std::string_view name);

// ---- The catalogue tools --------------------------------------------------------------------

mcp::ToolResult search_tools_tool(const nlohmann::json& arguments,
                                  const SharedToolboxRegistry& toolboxes);
mcp::ToolResult describe_tool_tool(const nlohmann::json& arguments,
                                   const SharedToolboxRegistry& toolboxes);
// Both deliver the pending notices when the world's VFS is at hand.
mcp::ToolResult use_tool_tool(const nlohmann::json& arguments, const ToolContext& context,
                              const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
mcp::ToolResult agent_skill_tool(const nlohmann::json& arguments, const ToolContext& context,
                                 const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
// A search hit as {tool, purpose}: the identity and the first sentence, at most 140 characters.
nlohmann::json compact_tool_hit(const nlohmann::json& hit);
// A toolbox and tool name pair from `toolbox` and a plain or dotted `tool`, or the message.
std::variant<std::pair<std::string, std::string>, std::string> resolve_tool_name(
    std::string_view caller, std::string_view toolbox, std::string_view tool);

// ---- Run state, guides, preview and the online library ---------------------------------------

mcp::ToolResult play_tool(const ToolContext& context);
mcp::ToolResult edit_tool(const ToolContext& context);
mcp::ToolResult pause_tool(const nlohmann::json& arguments, const ToolContext& context);
// Follows a task that execute handed back until it ends or at most 20 s pass.
mcp::ToolResult wait_tool(const nlohmann::json& arguments, const ToolContext& context);
// Answers at once; the process ends 200 ms later.
mcp::ToolResult shutdown_tool();
mcp::ToolResult preview_tool(const nlohmann::json& arguments, const ToolContext& context);
mcp::ToolResult guides_tool(const nlohmann::json& arguments,
                            const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
mcp::ToolResult report_issue_tool(const nlohmann::json& arguments, const ToolContext& context);
mcp::ToolResult engage_tool(const nlohmann::json& arguments, const ToolContext& context);
// edit_world_metadata, or set_world_cover when `cover` is set.
mcp::ToolResult world_record_tool(const nlohmann::json& arguments, const ToolContext& context,
                                  bool cover);
// pondrake_search, pondrake_inspect, pondrake_preview or pondrake_install.
mcp::ToolResult library_tool(const nlohmann::json& arguments, const ToolContext& context,
                             std::string_view tool);

// ---- execute --------------------------------------------------------------------------------

// Runs the call's Luau through the frame and answers its value, logs and errors.
// With the toolbox registry, a library or run-time tool that does the code's job in one call
// is offered once per process.
mcp::ToolResult execute_tool(const nlohmann::json& arguments, const ToolContext& context,
                             const std::shared_ptr<vfs::SceneVfs>& scene_vfs,
                             const SharedToolboxRegistry& toolboxes = nullptr);

// The analyzer's findings on one source, the entry the execute gate and the IDE server share:
// nothing for a path that is not Luau, nor while the world's "lsp.enabled" is false; no answer
// at all while the analyzer cannot check. An empty path checks a snippet.
std::optional<std::vector<analyzer::Diagnostic>> lsp_diagnostics_for_source(
    const std::shared_ptr<vfs::SceneVfs>& scene_vfs, const std::string& path,
    std::string_view text);

// Line breaks inside quoted strings become "\n" escapes; comments and long strings are kept.
std::string normalize_quoted_newlines(std::string_view code);
// The Luau literal of a JSON value (null is nil, objects are keyed tables).
std::string luau_literal(const std::string& json);

// ---- Files of the world's VFS --------------------------------------------------------------

// A file's text (or a window of its lines) with the analyzer's findings, a picture, a
// directory listing, or a short note for other bytes.
mcp::ToolResult read_file_tool(const nlohmann::json& arguments,
                               const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
// Writes a whole file from text or base64; answers what was written and its findings.
mcp::ToolResult write_file_tool(const nlohmann::json& arguments,
                                const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
// Replaces an exact, unique substring (or every one) and answers the findings.
mcp::ToolResult edit_file_tool(const nlohmann::json& arguments,
                               const std::shared_ptr<vfs::SceneVfs>& scene_vfs);

// ---- Shell ----------------------------------------------------------------------------------

// Runs one command line of the embedded shell over the world's VFS.
mcp::ToolResult bash_tool(const nlohmann::json& arguments,
                          const std::shared_ptr<vfs::SceneVfs>& scene_vfs);

// ---- capture -------------------------------------------------------------------------------

// Frames the capture tool asks for. The loop that renders takes one request before a frame,
// hands its host path to the renderer's screenshot and finishes it once that frame is drawn;
// the tool's thread waits for the finish and reads the file.
struct CaptureRequest {
    std::uint64_t id = 0;
    std::string path;  // host file; its extension names the format
};
class CaptureQueue {
  public:
    std::uint64_t submit(std::string host_path);
    std::optional<CaptureRequest> take();
    // False when the caller stopped waiting: the file written for it is nobody's to read.
    bool finish(std::uint64_t id);
    // False when the budget ran out; the request is withdrawn if it was not taken yet.
    bool wait(std::uint64_t id, std::chrono::milliseconds budget);

  private:
    std::mutex mutex_;
    std::condition_variable finished_cv_;
    std::deque<CaptureRequest> pending_;
    std::set<std::uint64_t> finished_;
    std::set<std::uint64_t> abandoned_;
    std::uint64_t next_id_ = 1;
};
// The process's queue, shared by the tool and the render loop.
CaptureQueue& capture_queue();

// Renders the world frame (or answers why not) and returns it as an image, saving it on request.
mcp::ToolResult capture_tool(const nlohmann::json& arguments, CaptureQueue& queue,
                             const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
// Writes `bytes` to a VFS path or a host path; answers the path written or the error.
Result<std::string> save_capture_bytes(const std::string& save_path, const std::string& bytes,
                                       const std::shared_ptr<vfs::SceneVfs>& scene_vfs);

// The caller a tool call's "__actor" bearer token names, once the token verifies
// (mcp::verify_actor_token); nothing for a malformed, unverifiable or subject-less token.
std::optional<ActorClaims> actor_claims_from_bearer(std::string_view text);
// "sub=<sub> agent=<true|false>" and " user=<username>" when there is one.
std::string actor_label(const ActorClaims& actor);

// The engine-load report: the last published frame's severity (0-3 against the frame budget),
// its one-line description, the "perf" field of an answer (the detailed line on a slow frame or
// after a jump in system time since the previous "perf"), and the sentence a tool gives when the
// engine may have been behind.
int frame_severity(const mcp::PerfSummary& sample);
std::string frame_load_line(const mcp::PerfSummary& sample, int severity, bool has_previous,
                            double previous_cpu, bool cpu_jump, std::size_t top_n);
void attach_engine_load(nlohmann::json& answer);
std::optional<std::string> last_frame_sentence(const mcp::PerfSummary& sample);
// Appends a diagnostic for each shader whose compile failure is new since the last report.
void new_shader_problems(nlohmann::json& diagnostics);

// Standard base64 (RFC 4648, padded); decoding also takes the URL-safe alphabet.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vorn::engine
