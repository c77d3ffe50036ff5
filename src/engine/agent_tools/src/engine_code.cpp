/*
 * Sends Luau code to the engine through the code-exec queue, waits for the result, and shapes what
 * the tools send back. Both runners build a request, enqueue it and block on its id until a result
 * arrives or the budget ends; one sorts the ending into a variant, the other hands back JSON text
 * or an error. Other helpers quote text for generated Luau. The rest add to an answer: the engine
 * state, watchdog kills and pending notices, read afresh from the engine's shared state at each
 * call. The gate check and the bearer claims both report through an empty optional, but there it
 * means opposite things: go ahead for the gate, no actor for the claims.
 */
#include "engine_code.hpp"

#include "vorn_engine/code_exec_channel.hpp"

#include <vorn_mcp/access_token.hpp>
#include <vorn_mcp/engine_state.hpp>
#include <vorn_mcp/notices.hpp>
#include <vorn_vfs/route.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace vorn::engine {
namespace {

constexpr std::uint64_t kDefaultToolBudgetMs = 20'000;
constexpr std::uint32_t kToolFinalizeFrames = 3;
constexpr std::uint32_t kSnippetFinalizeFrames = 4;

// A reserved word written as a plain field ("end = 1") does not compile, so it is bracketed.
bool is_reserved_word(std::string_view key) {
    static constexpr std::string_view kReserved[] = {
        "and", "break",    "do",     "else", "elseif", "end",   "false",
        "for", "function", "if",     "in",   "local",  "nil",   "not",
        "or",  "repeat",   "return", "then", "true",   "until", "while"};
    return std::find(std::begin(kReserved), std::end(kReserved), key) != std::end(kReserved);
}

bool is_identifier_key(std::string_view key) {
    // An empty key must be ruled out here, because the next line reads its first character.
    if (key.empty() || is_reserved_word(key)) return false;
    // The cast is needed because std::isdigit is undefined for negative values, which a plain char
    // can hold for bytes above 0x7F.
    if (std::isdigit(static_cast<unsigned char>(key.front()))) return false;
    for (unsigned char c : key)
        if (!(std::isalnum(c) || c == '_' || c >= 0x80)) return false;
    return true;
}

}  // namespace

// Narrows the view from both ends and copies once at the end. White space inside the text stays,
// and text made only of white space comes back empty.
std::string trim_ascii(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

std::uint64_t budget_from_env(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    // The null test has to come before trim_ascii, since a string_view cannot be built from a null
    // pointer.
    if (text == nullptr) return fallback;
    const std::string value = trim_ascii(text);
    std::uint64_t parsed = 0;
    if (value.empty()) return fallback;
    for (char c : value) {
        // Any character but a digit rejects the whole value, so "20s" and "-5" give the fallback
        // while " 500 " gives 500. The limit leaves room for the largest digit: parsed times ten
        // plus 9 still fits in 64 bits, so the next line cannot wrap around.
        if (c < '0' || c > '9' || parsed > (UINT64_MAX - 9) / 10) return fallback;
        parsed = parsed * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return parsed == 0 ? fallback : parsed;
}

// The variable is read again at each call, not cached.
std::uint64_t tool_inline_budget_ms() {
    return budget_from_env("VORN_TOOL_INLINE_BUDGET_MS", kDefaultToolBudgetMs);
}

namespace {

std::optional<CodeExecResult> run_and_wait(const ToolContext& context, const std::string& code,
                                           std::uint32_t finalize_frames, std::uint64_t budget_ms) {
    CodeExecRequest request;
    request.language = "luau";
    request.code = code;
    request.finalize_frames = finalize_frames;
    // The request is given up to the queue here, so the id is the only link left between this
    // caller and its result.
    const std::uint64_t id = enqueue_code_exec(context, std::move(request));
    return wait_code_exec_result(context, id, budget_ms);
}

}  // namespace

// Answers with one of three endings: failed when no result came in time, task failed when the code
// raised an error, done otherwise. It never returns CodeRunRunning itself.
CodeRunOutcome run_engine_code(const ToolContext& context, const std::string& code,
                               std::uint64_t budget_ms) {
    std::optional<CodeExecResult> result =
        run_and_wait(context, code, kToolFinalizeFrames, budget_ms);
    if (!result) return CodeRunFailed{"kick-off timed out"};
    // The code stands for the task it would spawn: its error is the task's failure, told
    // without the interpreter's stack trace.
    if (!result->ok) return CodeRunTaskFailed{task_error_text(result->error)};
    // Parsing with exceptions off yields a discarded value for text that is not JSON. The run
    // still counts as done, only without a value.
    Json value = Json::parse(result->value_json, nullptr, false);
    if (value.is_discarded()) return CodeRunDone{std::nullopt};
    // Writing the parsed value again gives compact text with sorted keys: {"b": 1, "a": 2} becomes
    // {"a":2,"b":1}.
    return CodeRunDone{value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Result<std::string> run_engine_snippet(const ToolContext& context, const std::string& code,
                                       std::uint64_t budget_ms) {
    std::optional<CodeExecResult> result =
        run_and_wait(context, code, kSnippetFinalizeFrames, budget_ms);
    if (!result) return make_error("engine snippet timed out");
    if (!result->ok) return make_error(result->error.value_or("execution failed"));
    // The text is passed on unparsed, unlike in run_engine_code, so callers must parse it
    // themselves.
    return result->value_json;
}

Result<std::string> run_mode_snippet(const ToolContext& context, const std::string& code,
                                     std::string_view label) {
    auto value = run_engine_snippet(context, code, 5000);
    // A timeout gets the label too, as in "<label>: engine snippet timed out".
    if (!value) return make_error(std::string(label) + ": " + value.error());
    return value;
}

std::pair<std::string, std::string> luau_long_brackets(std::string_view text) {
    // Goes up one level at a time: "a]]b" contains the level 0 closer, so it gets [=[ and ]=]. The
    // loop must end, because a closer longer than the text cannot occur in it.
    for (std::size_t level = 0;; ++level) {
        std::string close = "]" + std::string(level, '=') + "]";
        if (text.find(close) == std::string_view::npos)
            return {"[" + std::string(level, '=') + "[", close};
    }
}

std::string long_quoted(std::string_view text) {
    auto [open, close] = luau_long_brackets(text);
    // A long string drops a line feed right after its opening bracket; one more keeps it.
    std::string body(text);
    if (!body.empty() && body.front() == '\n') body.insert(0, "\n");
    return open + body + close;
}

// The value is inserted as it stands, so it must already be a Luau expression. Key "end" with
// value "1" gives ["end"] = 1, key "speed" gives speed = 1.
std::string luau_table_field(std::string_view key, std::string_view value) {
    if (is_identifier_key(key)) return std::string(key) + " = " + std::string(value);
    std::string escaped;
    for (char c : key) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return "[\"" + escaped + "\"] = " + std::string(value);
}

std::string still_running_hint(std::uint64_t task_id, std::string_view done,
                               std::string_view location) {
    const std::string id = std::to_string(task_id);
    return "still running \u2014 DON'T busy-poll. If your MCP client has the `watch` tool "
           "(vorn_proxy_mcp / Pondrake plugin), register a non-blocking watcher and end your "
           "turn: watch { expr: \"local s = task.status(" +
           id +
           "); return (s=='finished' or s=='failed' or s=='cancelled') and s or nil\", matcher: "
           "{ non_nil: true } } \u2014 it returns a local fire-file path you can point your own "
           "file watcher at (rewritten when the task ends), plus a subscribable MCP resource. "
           "Blocking fallback: the `wait` tool with taskId " +
           id + " (blocks \u226420s per call, re-call to keep waiting). When done: " +
           std::string(done) + " (or read " + std::string(location) + ").";
}

Json still_running_answer(const CodeRunRunning& running, std::string_view done) {
    return Json{{"status", "running"},
                {"taskId", running.task_id},
                {"location", running.location},
                {"hint", still_running_hint(running.task_id, done, running.location)}};
}

Json engine_state_json() {
    std::optional<mcp::EngineStateSnapshot> state = mcp::engine_state();
    // Null stands for "no snapshot yet", and insert_engine_state_json relies on it to leave the
    // member out.
    if (!state) return nullptr;
    auto optional = [](const std::optional<std::string>& text) {
        return text ? Json(*text) : Json(nullptr);
    };
    Json world = nullptr;
    if (state->world)
        world = Json{{"guid", state->world->guid}, {"title", optional(state->world->title)}};
    // Every key is present even when its value is missing, which then shows as null. A time scale
    // that is not finite also becomes null, since JSON has no NaN or infinity.
    return Json{{"mode", state->mode},
                {"paused", state->paused},
                {"timeScale", std::isfinite(state->timeScale) ? Json(state->timeScale) : Json()},
                {"activeLayer", optional(state->activeLayer)},
                {"activeScene", optional(state->activeScene)},
                {"world", world},
                {"gameplayReady", state->gameplayReady},
                {"agentGate", optional(state->agentGate)},
                {"selection", optional(state->selection)}};
}

std::string with_engine_state_text(std::string text) {
    if (mcp::engine_state()) {
        // The text form keeps the snapshot's own field order.
        nlohmann::ordered_json ordered;
        Json object = engine_state_json();
        // These names must match the keys built in engine_state_json. A key added only there would
        // not show in the text, and one that exists only here would print as null.
        for (const char* key : {"mode", "paused", "timeScale", "activeLayer", "activeScene",
                                "world", "gameplayReady", "agentGate", "selection"})
            ordered[key] = object[key];
        text += "\nEngine state: " + ordered.dump(-1, ' ', false, Json::error_handler_t::replace) +
                "\n";
    }
    if (std::optional<Json> kills = watchdog_kills_report()) {
        // Without a state line before it, the report still starts a line of its own.
        if (!text.empty() && text.back() != '\n') text += '\n';
        text +=
            "Watchdog kills: " + kills->dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    return text;
}

// Existing "state" and "watchdogKills" members are overwritten. The value passed in must be an
// object or null, as indexing any other kind by key throws.
void insert_engine_state_json(Json& object) {
    Json state = engine_state_json();
    if (!state.is_null()) object["state"] = std::move(state);
    if (std::optional<Json> kills = watchdog_kills_report())
        object["watchdogKills"] = std::move(*kills);
}

// An empty result means the tool may go ahead; otherwise the caller should return the refusal in
// place of doing its work.
std::optional<mcp::ToolResult> agent_gate_check(std::string_view tool) {
    std::optional<std::string> reason = mcp::agent_mutation_gate();
    if (!reason) return std::nullopt;
    std::string text =
        std::string(tool) + " refused \u2014 " + *reason +
        " Read-only tools (capture, read_file, guides, read_engine_logs) remain available, as "
        "does a bash command that only reads (ls, cat, find, grep, head, tail, wc, stat, du and "
        "the like, with no redirect, chain or substitution). Retry once `state.agentGate` "
        "clears \u2014 the trusted reconnect loop re-establishes the session automatically.";
    // The message tells the reader to watch state.agentGate, so the current state is appended to
    // the refusal.
    return mcp::tool_result_error(with_engine_state_text(std::move(text)));
}

mcp::ToolResult json_result(const Json& value, bool is_error) {
    // Without the replace handler, dump throws on invalid UTF-8; with it, the bad bytes become
    // U+FFFD and the answer still goes out.
    return mcp::ToolResult{value.dump(-1, ' ', false, Json::error_handler_t::replace), is_error};
}

std::optional<std::string> drain_notices(const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    if (!scene_vfs) return std::nullopt;
    // The callback stores one notice text in the VFS and returns the error message, or nothing on
    // success. It captures the shared pointer by value, so the VFS lives as long as the callback
    // does.
    return mcp::drain_notice_block([scene_vfs](
                                       const std::string& path,
                                       const std::string& text) -> std::optional<std::string> {
        auto written =
            scene_vfs->write(vfs::normalize_vfs_path(path), vfs::Bytes(text.begin(), text.end()));
        if (!written) return written.error().message;
        return std::nullopt;
    });
}

mcp::ToolResult attach_notices(mcp::ToolResult result,
                               const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    std::optional<std::string> block = drain_notices(scene_vfs);
    // With no notices the result goes back untouched, without being parsed and written again.
    if (!block) return result;
    Json content = Json::parse(result.content, nullptr, false);
    // A text answer is stored as a JSON string, so it is decoded, extended and encoded again. The
    // added line feed makes the block start on its own line.
    if (content.is_string()) {
        std::string text = content.get<std::string>();
        if (!text.empty() && text.back() != '\n') text += '\n';
        content = text + *block;
    } else if (content.is_object()) {
        content["notices"] = *block;
    } else {
        content = Json{{"result", content.is_discarded() ? Json() : content}, {"notices", *block}};
    }
    return json_result(content, result.is_error);
}

void insert_notices(Json& object, const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    if (std::optional<std::string> block = drain_notices(scene_vfs)) object["notices"] = *block;
}

std::optional<ActorClaims> actor_claims_from_bearer(std::string_view text) {
    std::optional<mcp::BearerClaims> claims = mcp::decode_bearer_claims(text);
    // Nothing a token claims counts before its signature has been checked.
    if (!claims || !mcp::verify_actor_token(claims->token)) return std::nullopt;
    ActorClaims actor;
    actor.sub = std::move(claims->sub);
    actor.username = std::move(claims->username);
    actor.parent_user = std::move(claims->parent_user);
    actor.is_agent = claims->is_agent;
    return actor;
}

// Gives for example "sub=42 agent=true user=ada"; the user part is left out when there is no
// username.
std::string actor_label(const ActorClaims& actor) {
    std::string label = "sub=" + actor.sub + " agent=" + (actor.is_agent ? "true" : "false");
    if (actor.username) label += " user=" + *actor.username;
    return label;
}

std::optional<std::uint64_t> count_value(const Json& value) {
    // Unsigned values are tested first because is_number_integer is true for them as well, and one
    // above the int64 range would not survive the signed read below. A float such as 2.0 gives
    // none.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Returns a reference, not a copy: either to the caller's own value, which must outlive its use,
// or to the static empty object, which lives until the program ends.
const Json& object_arguments(const Json& arguments) {
    static const Json empty = Json::object();
    return arguments.is_object() ? arguments : empty;
}

}  // namespace vorn::engine
