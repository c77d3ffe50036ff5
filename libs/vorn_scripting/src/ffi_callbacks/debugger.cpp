/*
 * Implements the script debugger: breakpoints, pauses, steps, watches and handlers, in one
 * mutex-guarded state that serves several VMs. The VM callbacks decide whether an event pauses,
 * record the stack, run the onBreak handlers and then park the thread by yielding. Continue and
 * step take the record out, leave passes so the thread gets beyond the spot it paused at, and
 * queue it for resuming. The lock is released before script code runs, since that code may call
 * back in here. A breakpoint binds once debugger_register_chunk has stored the function for its
 * path.
 */
#include "vorn_scripting/ffi_callbacks/debugger.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/debugger_resumes.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration_hooks.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vorn_log/log.hpp"

namespace vorn::scripting {

namespace {

// The value a parked thread yields, which marks the yield as a debugger pause.
constexpr const char* kPausedTag = "__debugger_paused";
// Registry key of a per-VM table from chunk path to the chunk's function, which breakpoints are
// installed into.
constexpr const char* kClosuresKey = "__vorn_debugger_closures";
// Frames deeper than this are left out of a captured stack, which bounds the work done at each
// pause.
constexpr int kMaxFrames = 16;

enum class PauseReason : std::uint8_t { Breakpoint, Step, Error };
// None means no step is wanted. Over and Out compare stack depths with the depth where the step
// began; Into takes the next step callback at any depth.
enum class StepMode : std::uint8_t { None = 0, Over = 1, Into = 2, Out = 3 };

const char* pause_reason_name(PauseReason reason) {
    switch (reason) {
        case PauseReason::Breakpoint:
            return "breakpoint";
        case PauseReason::Step:
            return "step";
        // Error leaves the switch so that the function also returns a name for a value outside the
        // enum.
        case PauseReason::Error:
            break;
    }
    return "error";
}

// One breakpoint as the script asked for it. It exists whether or not its chunk is loaded;
// resolved_line stays empty until the VM has placed a break instruction for it.
struct Breakpoint {
    std::uint64_t id = 0;
    std::string path;
    std::uint32_t requested_line = 0;
    // May be later than the requested line, when that line itself has no code.
    std::optional<std::uint32_t> resolved_line;
    std::optional<std::string> condition;
    std::optional<std::string> log_message;
    // An exact number, not a minimum: with 3, the third arrival can pause, while the second and
    // the fourth pass.
    std::optional<std::uint32_t> hit_count;
    // Counts arrivals at the line, including those that the condition then turns down. It stops at
    // the largest value instead of wrapping to 0.
    std::uint32_t hits = 0;
    bool enabled = true;
};

struct Watch {
    std::uint64_t id = 0;
    std::string expr;
    std::optional<std::string> last_value;
    std::optional<std::string> last_error;
};

// Name and value as text, taken at the moment of the pause. It holds no reference into the VM, so
// later changes to the variable do not show.
struct CapturedLocal {
    std::string name;
    std::string value;
};

struct Frame {
    std::string script;
    int line = 0;
    std::string what;
    std::optional<std::string> name;
    std::vector<CapturedLocal> locals;
    std::vector<CapturedLocal> upvalues;
};

struct PauseInfo {
    std::string path;
    int line = 0;
    PauseReason reason = PauseReason::Breakpoint;
};

// A recorded pause. Whoever takes a record out of the paused map to resume or withdraw it must
// also release thread_ref, which keeps the thread from being collected in the meantime.
struct PauseRecord {
    PauseInfo info;
    std::vector<Frame> frames;
    lua_State* thread = nullptr;
    int thread_ref = LUA_NOREF;
    // The main thread of the VM, also the key of the record in the paused map.
    lua_State* vm = nullptr;
};

// The state is shared by VMs, but fn_ref means something only in the VM that made it, so the VM is
// stored beside it.
struct DebugHandler {
    std::uint64_t handle = 0;
    int fn_ref = LUA_NOREF;
    lua_State* vm = nullptr;
};

struct StepRequest {
    StepMode mode = StepMode::None;
    // Stack depth of the paused thread when the step was asked for.
    int start_depth = 0;
};

// Threads released by continue and the steps wait in the frame service's resume list.
struct DebuggerState {
    std::vector<DebugHandler> on_break_handlers;
    std::vector<DebugHandler> on_resume_handlers;
    // Path, then requested line, so there is at most one breakpoint for a given place.
    std::map<std::string, std::map<std::uint32_t, Breakpoint>> breakpoints_by_path;
    std::map<std::uint64_t, std::pair<std::string, std::uint32_t>> breakpoint_index;
    std::map<std::uint64_t, Watch> watches;
    // Keyed by the VM's main thread, so one pause per VM is on record.
    std::map<lua_State*, PauseRecord> paused;
    std::map<lua_State*, StepRequest> step_requests;
    std::map<lua_State*, bool> pause_on_error;
    // The VM is kept as the value so that forget_debugger_vm can drop the passes of threads it
    // knows nothing else about.
    std::map<lua_State*, lua_State*> skip_break_once;  // thread -> its VM
    // A parked thread resumes at the very instruction it paused before, so the first step
    // callback after a resume passes: without that, a step would pause again in place and
    // never advance.
    std::map<lua_State*, lua_State*> skip_step_once;
    // Ids and handles start at 1, which leaves 0 free to stand for a bad argument in the script
    // functions.
    std::uint64_t next_breakpoint_id = 1;
    std::uint64_t next_watch_id = 1;
    std::uint64_t next_handle = 1;
};

std::mutex& debugger_state_lock() {
    // The mutex is not recursive: code that holds it must not call a function here that locks it
    // again, nor run script code that could do so.
    static std::mutex lock;
    return lock;
}

// Only under debugger_state_lock().
DebuggerState& state() {
    static DebuggerState s;
    return s;
}

// Kept outside the locked state, so the count can go up before the lock is taken.
std::atomic<std::uint64_t> g_debugbreak_hits{0};

using Guard = std::lock_guard<std::mutex>;

// Restores the stack top of a thread on every way out.
class StackTop {
  public:
    explicit StackTop(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
    ~StackTop() { lua_settop(L_, top_); }
    StackTop(const StackTop&) = delete;
    StackTop& operator=(const StackTop&) = delete;

  private:
    lua_State* L_;
    int top_;
};

std::string source_path(const char* source) {
    // A null source gives an empty path. Breakpoint paths are compared with this text, so "=foo"
    // at runtime matches a breakpoint set on "foo", while a leading "@" is kept.
    if (!source) return {};
    std::string_view text = source;
    while (!text.empty() && text.front() == '=')
        text.remove_prefix(1);
    return utf8_lossy(text);
}

// Shortest text that reads back to the same value, never in exponent form.
template <class T>
std::string number_text(T value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed form can take a few hundred characters: the largest doubles have 309 digits before the
    // point, the smallest more than 300 zeros after it.
    char buffer[400];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
    if (error != std::errc{}) return "NaN";
    return std::string(buffer, end);
}

std::string debugger_value_text(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        // Tables, functions and threads are not looked into, and no metamethod runs, so taking the
        // text cannot change the script being debugged.
        case LUA_TNIL:
            return "nil";
        case LUA_TBOOLEAN:
            return lua_toboolean(L, index) ? "true" : "false";
        case LUA_TNUMBER:
            return number_text(lua_tonumber(L, index));
        case LUA_TVECTOR: {
            const float* v = lua_tovector(L, index);
            if (!v) return "vector()";
            // Components are passed as float on purpose of the template: 0.1f gives "0.1", while
            // widened to double it would read 0.10000000149011612.
            return "vec3(" + number_text(v[0]) + ", " + number_text(v[1]) + ", " +
                   number_text(v[2]) + ")";
        }
        case LUA_TSTRING: {
            std::size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            return "\"" + utf8_lossy(std::string_view(text, length)) + "\"";
        }
        case LUA_TTABLE:
            return "{...}";
        case LUA_TFUNCTION:
            return "<function>";
        case LUA_TTHREAD:
            return "<thread>";
        default:
            break;
    }
    const char* name = lua_typename(L, lua_type(L, index));
    return std::string("<") + (name ? name : "unknown") + ">";
}

std::optional<std::string> debugger_text_arg(lua_State* L, int index) {
    // Strict on type, so a number is not taken as text and is not converted on the stack.
    if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return utf8_lossy(std::string_view(text, length));
}

std::optional<std::int64_t> integer_arg(lua_State* L, int index) {
    // lua_isnumber also accepts numeric strings, so "12" counts as 12.
    if (!lua_isnumber(L, index)) return std::nullopt;
    const double value = lua_tonumber(L, index);
    // NaN becomes 0, which the callers that expect an id or a line above 0 turn down.
    if (std::isnan(value)) return 0;
    // Just below the int64 limit of about 9.22e18, so the cast stays in range. A value of 2.9
    // gives 2, and 1e30 gives 9e18.
    constexpr double kLimit = 9.0e18;
    return static_cast<std::int64_t>(std::clamp(std::trunc(value), -kLimit, kLimit));
}

std::uint32_t to_u32(std::int64_t value) {
    // Clamps instead of wrapping: -5 gives 0 and 5000000000 gives 4294967295.
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Lines go to the VM as int; a line past its range has no code anyway.
int to_line(std::uint32_t line) {
    return static_cast<int>(std::min<std::uint32_t>(line, std::numeric_limits<int>::max()));
}

std::optional<bool> bool_arg(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TBOOLEAN) return std::nullopt;
    return lua_toboolean(L, index) != 0;
}

// ---- Evaluation ----

// The environment of `frame_of`'s level-0 frame, pushed on `L`: its locals by name, its
// arguments as arg1, arg2, ..., and the globals behind them.
void debugger_build_eval_env(lua_State* L, lua_State* frame_of) {
    lua_newtable(L);
    // Values read from the frame are pushed on frame_of first, so that thread needs the room too,
    // even when it is parked.
    lua_checkstack(frame_of, 2);
    for (int n = 1;; ++n) {
        const char* name = lua_getlocal(frame_of, 0, n);
        if (!name) break;
        const std::string key = name;
        // Carries the value over to L; when both are the same thread it is already in place. A
        // later local of the same name replaces an earlier one in the table.
        lua_xmove(frame_of, L, 1);
        lua_setfield(L, -2, key.c_str());
    }
    // Arguments are added by position, which also reaches ones whose names the chunk does not
    // carry.
    for (int n = 1; lua_getargument(frame_of, 0, n); ++n) {
        lua_xmove(frame_of, L, 1);
        lua_setfield(L, -2, ("arg" + std::to_string(n)).c_str());
    }
    // The table holds copies: an expression that assigns to a local changes this table and not the
    // frame. Names not found here are read from the globals.
    lua_newtable(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
}

struct EvalResult {
    bool ok = false;
    std::string text;  // the value text, or the error text
};

// Runs `source` on `L` in the environment of `frame_of`'s level-0 frame. On success the
// returned value is left on top of `L`'s stack for `read` to turn into text; the caller's
// StackTop restores the stack.
template <class Read>
EvalResult evaluate_source(lua_State* L, lua_State* frame_of, const std::string& source,
                           const char* chunk_name, Read read) {
    // Declared first, so it is destroyed last: the result text is built from the stack before the
    // stack is cut back.
    StackTop top(L);
    debugger_build_eval_env(L, frame_of);
    const int env = lua_gettop(L);
    std::size_t size = 0;
    char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
    if (!bytecode || size == 0) {
        std::free(bytecode);
        return {false, "compile failed"};
    }
    // A zero first byte marks a compile error. The message after it is dropped in favour of a
    // fixed text.
    if (bytecode[0] == 0) {
        std::free(bytecode);
        return {false, "compile error"};
    }
    // Passing the env index makes that table the globals of the loaded function. The bytecode can
    // be freed right after, as the load does not keep it.
    const int loaded = luau_load(L, chunk_name, bytecode, size, env);
    std::free(bytecode);
    if (loaded != 0) return {false, "load failed"};
    // The protected call turns an error in the expression into text instead of letting it escape
    // into the debugged script.
    if (lua_pcall(L, 0, 1, 0) != 0) {
        std::size_t length = 0;
        const char* message = lua_tolstring(L, -1, &length);
        if (!message) return {false, "eval error"};
        return {false, utf8_lossy(std::string_view(message, length))};
    }
    return {true, read(L)};
}

// Whether the condition holds in the frame that hit the breakpoint; an error counts as false.
bool condition_holds(lua_State* L, const std::string& condition) {
    // The result is carried as text, "true" or empty, so a condition fits the same path as other
    // evaluations. Luau truth applies: 0 holds, nil and false do not.
    EvalResult r = evaluate_source(
        L, L, "return (" + condition + ")", "=debugger.eval",
        [](lua_State* S) -> std::string { return lua_toboolean(S, -1) ? "true" : ""; });
    return r.ok && !r.text.empty();
}

EvalResult debugger_eval_tostring(lua_State* L, lua_State* frame_of,
                                  const std::string& expression) {
    // The inner parentheses cut the expression to exactly one value. A call that returns nothing
    // then reads as "nil", where tostring without an argument would raise an error.
    return evaluate_source(
        L, frame_of, "return tostring((" + expression + "))", "=debugger.format", [](lua_State* S) {
            std::size_t length = 0;
            const char* text = lua_tolstring(S, -1, &length);
            return text ? utf8_lossy(std::string_view(text, length)) : std::string();
        });
}

// A paused coroutine cannot run code, so its frame is read from it and the expression runs on
// the calling thread.
EvalResult debugger_eval_in_pause(lua_State* L, const std::string& expression) {
    // With nothing paused, the calling thread's own level-0 frame is read instead.
    lua_State* frame_of = L;
    {
        // The lock covers the lookup alone; the expression may itself call debugger functions.
        Guard guard(debugger_state_lock());
        auto& s = state();
        if (auto it = s.paused.find(lua_mainthread(L)); it != s.paused.end())
            frame_of = it->second.thread;
    }
    return debugger_eval_tostring(L, frame_of, expression);
}

bool is_placeholder(std::string_view name) {
    auto ident_start = [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    // Accepts a plain identifier: "hp" and "_x1" pass, while "a.b", "1x" and the empty name do
    // not.
    if (name.empty() || !ident_start(name.front())) return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return ident_start(c) || (c >= '0' && c <= '9'); });
}

std::string expand_log_message(lua_State* L, std::string_view text) {
    std::string out;
    // With hp at 7, "hp={hp} {a.b}" becomes "hp=7 {a.b}": the first name is evaluated, the second
    // is not an identifier and is copied as it stands.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '{') {
            out += text[i++];
            continue;
        }
        const std::size_t close = text.find('}', i + 1);
        // Without a closing brace the name is empty, so the brace is treated as ordinary text.
        const std::string_view name = close == std::string_view::npos
                                          ? std::string_view()
                                          : text.substr(i + 1, close - i - 1);
        if (!is_placeholder(name)) {
            out += '{';
            // Steps past the brace alone, so a placeholder further in is still found: "{ {hp}"
            // keeps its first brace and expands the rest.
            ++i;
            continue;
        }
        EvalResult r = debugger_eval_tostring(L, L, std::string(name));
        // A failed evaluation puts the placeholder back as written. An undefined name is no
        // failure; it reads as "nil".
        out += r.ok ? r.text : "{" + std::string(name) + "}";
        i = close + 1;
    }
    return out;
}

// ---- Pauses ----

std::vector<Frame> capture_stack(lua_State* L) {
    std::vector<Frame> frames;
    // Level 0 is the innermost frame, so the captured list starts at the place of the pause.
    for (int level = 0; level < kMaxFrames; ++level) {
        lua_Debug ar{};
        if (!lua_getinfo(L, level, "sln", &ar)) break;
        Frame frame;
        frame.script = source_path(ar.source);
        frame.what = ar.what ? ar.what : "";
        if (ar.name) frame.name = ar.name;
        frame.line = ar.currentline;
        lua_checkstack(L, 2);
        for (int n = 1;; ++n) {
            const char* name = lua_getlocal(L, level, n);
            if (!name) break;
            std::string local = name;
            // Turned into text at once and popped, so each round leaves the thread's stack as it
            // found it.
            std::string value = debugger_value_text(L, -1);
            lua_pop(L, 1);
            // Names that start with "(" belong to the VM's internal variables. The value is
            // already popped by now, so skipping here keeps the stack level.
            if (!local.empty() && local.front() == '(') continue;
            frame.locals.push_back({std::move(local), std::move(value)});
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

void push_pause_info(lua_State* L, const PauseInfo& info) {
    lua_createtable(L, 0, 3);
    lua_pushlstring(L, info.path.data(), info.path.size());
    lua_setfield(L, -2, "path");
    lua_pushnumber(L, info.line);
    lua_setfield(L, -2, "line");
    lua_pushstring(L, pause_reason_name(info.reason));
    lua_setfield(L, -2, "reason");
}

// Calls each registered function with the arguments `push` leaves; errors are discarded.
template <class Push>
void call_handlers(lua_State* L, const std::vector<int>& refs, Push push) {
    for (int ref : refs) {
        // A fresh guard for each handler removes whatever it leaves, including the error text of a
        // failed call, before the next one runs.
        StackTop top(L);
        lua_checkstack(L, 4);
        lua_getref(L, ref);
        if (lua_type(L, -1) != LUA_TFUNCTION) continue;
        // push returns how many arguments it left, which must match what the call takes from the
        // stack.
        const int args = push(L);
        lua_pcall(L, args, 0, 0);
    }
}

std::vector<int> handler_refs(const std::vector<DebugHandler>& handlers, lua_State* vm) {
    std::vector<int> refs;
    // The list mixes handlers of several VMs; a reference from another one would name an unrelated
    // value here.
    for (const DebugHandler& h : handlers)
        if (h.vm == vm) refs.push_back(h.fn_ref);
    return refs;
}

// True when the thread must pause.
bool debugger_on_event(lua_State* L, PauseReason reason) {
    lua_Debug ar{};
    PauseInfo info;
    // The reason, path and line are gathered before any script code runs, so conditions and
    // handlers cannot disturb them.
    info.reason = reason;
    if (lua_getinfo(L, 0, "sl", &ar)) {
        info.path = source_path(ar.source);
        info.line = ar.currentline;
    }
    lua_State* vm = lua_mainthread(L);

    // Decides whether a break event really pauses. It does not when the breakpoint is disabled,
    // its condition fails, its hit count does not match or it is there to log. A break event with
    // no breakpoint on record still pauses.
    if (reason == PauseReason::Breakpoint) {
        std::optional<Breakpoint> hit;
        {
            Guard guard(debugger_state_lock());
            auto& s = state();
            if (auto path = s.breakpoints_by_path.find(info.path);
                path != s.breakpoints_by_path.end()) {
                for (auto& [line, bp] : path->second) {
                    const bool at_line =
                        (bp.resolved_line && static_cast<int>(*bp.resolved_line) == info.line) ||
                        static_cast<int>(bp.requested_line) == info.line;
                    if (!at_line) continue;
                    // Counted in the stored breakpoint before the copy is taken, so hit->hits
                    // below already includes this arrival.
                    if (bp.hits < std::numeric_limits<std::uint32_t>::max()) ++bp.hits;
                    if (!bp.enabled) return false;
                    // Copied so the lock can go before the condition runs script code, which may
                    // change or remove the breakpoint.
                    hit = bp;
                    break;
                }
            }
        }
        if (hit) {
            // The order matters: the condition is tried first, then the count, then the log
            // message. With both a condition and a hit count of 3, the condition has to hold on
            // the third arrival itself.
            if (hit->condition && !condition_holds(L, *hit->condition)) return false;
            if (hit->hit_count && hit->hits != *hit->hit_count) return false;
            if (hit->log_message) {
                const std::string text = expand_log_message(L, *hit->log_message);
                if (!log::runtime_profile()) VORN_INFO("[debugger] {}", text);
                // A breakpoint with a message logs and lets the thread run on, whether or not the
                // line was written.
                return false;
            }
        }
    }

    PauseRecord record;
    record.info = info;
    // Taken before the handlers run, so the record shows the script's own frames.
    record.frames = capture_stack(L);
    record.thread = L;
    lua_checkstack(L, 1);
    lua_pushthread(L);
    // The reference pins the thread, which may have no other owner once it is parked.
    record.thread_ref = lua_ref(L, -1);
    lua_pop(L, 1);
    record.vm = vm;

    std::vector<int> refs;
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        // Recorded before the handlers are called, so that they can already ask for the pause
        // info, the stack or an evaluation.
        s.paused.insert_or_assign(vm, std::move(record));
        refs = handler_refs(s.on_break_handlers, vm);
    }
    call_handlers(L, refs, [&](lua_State* S) {
        push_pause_info(S, info);
        return 1;
    });
    return true;
}

// Parks the thread at its pause. A thread that cannot yield (a main chunk run by the host, a
// call under a native boundary) runs on: its pause is withdrawn rather than left pointing at a
// thread nothing can resume.
void park(lua_State* L) {
    if (lua_isyieldable(L)) {
        lua_checkstack(L, 1);
        // The tag is the one value yielded, and nothing more runs here until the thread is
        // resumed.
        lua_pushstring(L, kPausedTag);
        lua_yield(L, 1);
        return;
    }
    int ref = LUA_NOREF;
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        auto it = s.paused.find(lua_mainthread(L));
        // A handler may already have continued, which takes the record out, so only a record for
        // this very thread is withdrawn.
        if (it != s.paused.end() && it->second.thread == L) {
            ref = it->second.thread_ref;
            s.paused.erase(it);
        }
    }
    // Done after the lock is released, like the other calls that change VM references.
    if (ref != LUA_NOREF) lua_unref(L, ref);
}

void debugger_fire_resume_handlers(lua_State* L, lua_State* vm) {
    std::vector<int> refs;
    {
        Guard guard(debugger_state_lock());
        refs = handler_refs(state().on_resume_handlers, vm);
    }
    // Resume handlers get no arguments and run on the thread that asked for the resume, not on the
    // one being released.
    call_handlers(L, refs, [](lua_State*) { return 0; });
}

// Only a breakpoint pause runs its break instruction again on resume; a pass kept for a thread
// that paused elsewhere would swallow its next real breakpoint. An error pause only observes a
// thread that runs on, so there is nothing to resume.
bool note_resumed(DebuggerState& s, const PauseRecord& record, bool stepping) {
    if (record.info.reason == PauseReason::Error) return false;
    if (record.info.reason == PauseReason::Breakpoint)
        s.skip_break_once.emplace(record.thread, record.vm);
    // Only a step leaves single stepping on, so only a step needs the pass for the first step
    // callback.
    if (stepping) s.skip_step_once.emplace(record.thread, record.vm);
    return true;
}

bool resume_continue(lua_State* L) {
    lua_State* vm = lua_mainthread(L);
    PauseRecord record;
    bool parked = false;
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        // Runs even when nothing is paused, so continue also calls off a step that has not come
        // due.
        s.step_requests[vm] = StepRequest{};
        auto it = s.paused.find(vm);
        if (it == s.paused.end()) return false;
        // Moving the record out hands over its thread reference, which is released below.
        record = std::move(it->second);
        s.paused.erase(it);
        parked = note_resumed(s, record, false);
    }
    // Queued, not resumed here: the caller is itself a running script. An error pause has nothing
    // parked and is not queued.
    if (parked) queue_debugger_resume(vm, record.thread);
    lua_singlestep(record.thread, 0);
    // Released after the queue call, so the thread is still held while it is handed over.
    lua_unref(L, record.thread_ref);
    debugger_fire_resume_handlers(L, vm);
    return true;
}

bool resume_step(lua_State* L, StepMode mode) {
    lua_State* vm = lua_mainthread(L);
    lua_State* thread = nullptr;
    int ref = LUA_NOREF;
    {
        // The thread and its reference are read under a first lock, the depth is measured without
        // it, and a second lock then records the step and removes the pause.
        Guard guard(debugger_state_lock());
        auto& s = state();
        auto it = s.paused.find(vm);
        if (it == s.paused.end()) return false;
        thread = it->second.thread;
        ref = it->second.thread_ref;
    }
    // Measured on the paused thread, since that is the one whose later depths are compared, not
    // the caller's.
    const int depth = lua_stackdepth(thread);
    bool queued = false;
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        // Stored before the thread can run again. From depth 3, Over stops at depth 3 or less, Out
        // at 2 or less, and Into at the next callback.
        s.step_requests[vm] = StepRequest{mode, depth};
        // Looked up again, because the lock was released in between and the earlier iterator may
        // no longer be valid.
        if (auto it = s.paused.find(vm); it != s.paused.end()) {
            queued = note_resumed(s, it->second, true);
            s.paused.erase(it);
        }
    }
    if (queued) queue_debugger_resume(vm, thread);
    // Makes the VM call debugger_debugstep as this thread runs; it is turned off again when the
    // step comes due.
    lua_singlestep(thread, 1);
    lua_unref(L, ref);
    debugger_fire_resume_handlers(L, vm);
    return true;
}

// ---- Breakpoints ----

void debugger_push_closures_table(lua_State* L) {
    // Leaves the table on top of the stack in either case, and creates it on the first use in a
    // VM.
    lua_getfield(L, LUA_REGISTRYINDEX, kClosuresKey);
    if (lua_type(L, -1) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kClosuresKey);
    lua_getfield(L, LUA_REGISTRYINDEX, kClosuresKey);
}

// The line the break instruction went on, when the path's chunk is loaded in this VM and has
// code at or after the line.
std::optional<std::uint32_t> debugger_install_breakpoint(lua_State* L, const std::string& path,
                                                         std::uint32_t line, bool enabled) {
    StackTop top(L);
    lua_checkstack(L, 3);
    debugger_push_closures_table(L);
    lua_getfield(L, -1, path.c_str());
    // The path has no registered function in this VM. The breakpoint stays on record, and
    // debugger_register_chunk tries again when the chunk arrives.
    if (lua_type(L, -1) != LUA_TFUNCTION) return std::nullopt;
    // Passing 0 clears the instruction, so this one function installs, disables and removes.
    const int resolved = lua_breakpoint(L, -1, to_line(line), enabled ? 1 : 0);
    if (resolved < 0) return std::nullopt;
    return static_cast<std::uint32_t>(resolved);
}

Breakpoint debugger_set_breakpoint(lua_State* L, Breakpoint bp) {
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        // The id, the hits and the resolved line are set here whatever the caller passed. Setting
        // a breakpoint on an occupied place replaces the old one and starts its count from 0.
        bp.id = s.next_breakpoint_id++;
        bp.hits = 0;
        bp.resolved_line.reset();
        s.breakpoints_by_path[bp.path].insert_or_assign(bp.requested_line, bp);
        s.breakpoint_index[bp.id] = {bp.path, bp.requested_line};
    }
    // Recorded first and installed second, so a breakpoint for a chunk that is not loaded yet is
    // kept with no resolved line.
    if (auto resolved = debugger_install_breakpoint(L, bp.path, bp.requested_line, bp.enabled)) {
        bp.resolved_line = resolved;
        Guard guard(debugger_state_lock());
        auto& paths = state().breakpoints_by_path[bp.path];
        // The breakpoint may have been removed while the lock was free, so the line is written
        // only if it is still there.
        if (auto it = paths.find(bp.requested_line); it != paths.end())
            it->second.resolved_line = resolved;
    }
    return bp;
}

bool debugger_remove_breakpoint(lua_State* L, std::uint64_t id) {
    std::pair<std::string, std::uint32_t> place;
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        auto it = s.breakpoint_index.find(id);
        if (it == s.breakpoint_index.end()) return false;
        place = it->second;
        // Erased under the first lock, so a second removal of the same id finds nothing and
        // returns false.
        s.breakpoint_index.erase(it);
    }
    // The break instruction has to be cleared while the place is still known; the record goes
    // afterwards.
    debugger_install_breakpoint(L, place.first, place.second, false);
    Guard guard(debugger_state_lock());
    auto& paths = state().breakpoints_by_path[place.first];
    paths.erase(place.second);
    return true;
}

void debugger_set_all_enabled(lua_State* L, bool enabled) {
    std::vector<std::pair<std::string, std::uint32_t>> places;
    {
        Guard guard(debugger_state_lock());
        // Collects the places first, because the installs below run without the lock and must not
        // walk a map that may change.
        for (const auto& [path, lines] : state().breakpoints_by_path)
            for (const auto& [line, bp] : lines)
                places.emplace_back(path, line);
    }
    // Changes instructions in the calling VM alone. When disabling, the flag set below also quiets
    // the breakpoint elsewhere, since debugger_on_event checks it at each arrival.
    for (const auto& [path, line] : places)
        debugger_install_breakpoint(L, path, line, enabled);
    Guard guard(debugger_state_lock());
    for (auto& [path, lines] : state().breakpoints_by_path)
        for (auto& [line, bp] : lines)
            bp.enabled = enabled;
}

void push_breakpoint(lua_State* L, const Breakpoint& bp) {
    lua_createtable(L, 0, 9);
    // Script numbers are doubles, which hold whole ids exactly up to 2^53.
    lua_pushnumber(L, static_cast<double>(bp.id));
    lua_setfield(L, -2, "id");
    lua_pushlstring(L, bp.path.data(), bp.path.size());
    lua_setfield(L, -2, "path");
    lua_pushnumber(L, bp.requested_line);
    lua_setfield(L, -2, "requestedLine");
    // Optional fields that are empty are left out of the table, so the script reads them as nil.
    if (bp.resolved_line) {
        lua_pushnumber(L, *bp.resolved_line);
        lua_setfield(L, -2, "resolvedLine");
    }
    if (bp.condition) {
        lua_pushlstring(L, bp.condition->data(), bp.condition->size());
        lua_setfield(L, -2, "condition");
    }
    if (bp.log_message) {
        lua_pushlstring(L, bp.log_message->data(), bp.log_message->size());
        lua_setfield(L, -2, "logMessage");
    }
    if (bp.hit_count) {
        lua_pushnumber(L, *bp.hit_count);
        lua_setfield(L, -2, "hitCount");
    }
    lua_pushnumber(L, bp.hits);
    lua_setfield(L, -2, "hits");
    lua_pushboolean(L, bp.enabled ? 1 : 0);
    lua_setfield(L, -2, "enabled");
}

void push_text_or_nil(lua_State* L, const std::optional<std::string>& text) {
    if (text) {
        lua_pushlstring(L, text->data(), text->size());
    } else {
        lua_pushnil(L);
    }
}

int push_eval(lua_State* L, const EvalResult& r) {
    // Pushes two values in either case: the text and nil on success, nil and the error text on
    // failure.
    push_text_or_nil(L, r.ok ? std::optional<std::string>(r.text) : std::nullopt);
    push_text_or_nil(L, r.ok ? std::nullopt : std::optional<std::string>(r.text));
    return 2;
}

// ---- The script functions ----

int dbg_set_breakpoint(lua_State* L) {
    auto path = debugger_text_arg(L, 1);
    auto line = integer_arg(L, 2);
    // The line is tested after truncation, so 0.5 counts as 0 and is turned down.
    if (!path || path->empty() || !line || *line <= 0) {
        lua_pushnil(L);
        return 1;
    }
    Breakpoint bp;
    bp.path = *path;
    bp.requested_line = to_u32(*line);
    if (lua_type(L, 3) == LUA_TTABLE) {
        // Each lua_getfield leaves its value on the stack, where it is read at -1. The four are
        // popped together at the end, so a new option must raise that count.
        lua_getfield(L, 3, "condition");
        bp.condition = debugger_text_arg(L, -1);
        lua_getfield(L, 3, "logMessage");
        bp.log_message = debugger_text_arg(L, -1);
        lua_getfield(L, 3, "hitCount");
        // A count of 0 or less is dropped, which means no count at all.
        if (auto count = integer_arg(L, -1); count && *count > 0) bp.hit_count = to_u32(*count);
        lua_getfield(L, 3, "enabled");
        // Anything but a boolean, a missing field included, leaves the breakpoint enabled.
        bp.enabled = bool_arg(L, -1).value_or(true);
        lua_pop(L, 4);
    }
    push_breakpoint(L, debugger_set_breakpoint(L, std::move(bp)));
    return 1;
}

int dbg_remove_breakpoint(lua_State* L) {
    // A bad argument becomes 0, which no breakpoint has as its id, so the answer is false.
    const auto id = integer_arg(L, 1).value_or(0);
    lua_pushboolean(
        L, id > 0 && debugger_remove_breakpoint(L, static_cast<std::uint64_t>(id)) ? 1 : 0);
    return 1;
}

int dbg_toggle_breakpoint(lua_State* L) {
    Breakpoint bp;
    bp.path = debugger_text_arg(L, 1).value_or("");
    bp.requested_line = to_u32(integer_arg(L, 2).value_or(0));
    std::optional<std::uint64_t> present;
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        if (auto path = s.breakpoints_by_path.find(bp.path); path != s.breakpoints_by_path.end())
            if (auto it = path->second.find(bp.requested_line); it != path->second.end())
                present = it->second.id;
    }
    // The id was copied out because the removal takes the lock itself, and locking twice on one
    // thread would hang or worse.
    if (present) {
        debugger_remove_breakpoint(L, *present);
        lua_pushnil(L);
        return 1;
    }
    push_breakpoint(L, debugger_set_breakpoint(L, std::move(bp)));
    return 1;
}

int dbg_list_breakpoints(lua_State* L) {
    std::vector<Breakpoint> all;
    {
        Guard guard(debugger_state_lock());
        for (const auto& [path, lines] : state().breakpoints_by_path)
            for (const auto& [line, bp] : lines)
                all.push_back(bp);
    }
    // The maps run by path and line, so the list has to be sorted to come out in the order of
    // creation.
    std::sort(all.begin(), all.end(),
              [](const Breakpoint& a, const Breakpoint& b) { return a.id < b.id; });
    lua_createtable(L, static_cast<int>(all.size()), 0);
    for (std::size_t i = 0; i < all.size(); ++i) {
        push_breakpoint(L, all[i]);
        // Script arrays start at 1.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int dbg_enable_all(lua_State* L) {
    debugger_set_all_enabled(L, true);
    return 0;
}

int dbg_disable_all(lua_State* L) {
    debugger_set_all_enabled(L, false);
    return 0;
}

int dbg_continue(lua_State* L) {
    lua_pushboolean(L, resume_continue(L) ? 1 : 0);
    return 1;
}

template <StepMode Mode>
int dbg_step(lua_State* L) {
    // The mode is a template argument, so that each step kind has the plain function signature the
    // binding needs.
    lua_pushboolean(L, resume_step(L, Mode) ? 1 : 0);
    return 1;
}

int dbg_is_paused(lua_State* L) {
    bool paused = false;
    {
        Guard guard(debugger_state_lock());
        paused = state().paused.count(lua_mainthread(L)) != 0;
    }
    lua_pushboolean(L, paused ? 1 : 0);
    return 1;
}

int dbg_get_pause_info(lua_State* L) {
    // Copied under the lock and pushed after it, so that no table is built while other threads
    // wait.
    std::optional<PauseInfo> info;
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        if (auto it = s.paused.find(lua_mainthread(L)); it != s.paused.end())
            info = it->second.info;
    }
    if (!info) {
        lua_pushnil(L);
        return 1;
    }
    push_pause_info(L, *info);
    return 1;
}

std::vector<Frame> debugger_copy_stack(lua_State* L) {
    // Returns a copy, so the frames stay usable if the thread is resumed meanwhile. Nothing paused
    // gives an empty list.
    Guard guard(debugger_state_lock());
    auto& s = state();
    auto it = s.paused.find(lua_mainthread(L));
    return it == s.paused.end() ? std::vector<Frame>{} : it->second.frames;
}

int dbg_get_stack(lua_State* L) {
    const std::vector<Frame> frames = debugger_copy_stack(L);
    lua_createtable(L, static_cast<int>(frames.size()), 0);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        lua_createtable(L, 0, 6);
        lua_pushlstring(L, f.script.data(), f.script.size());
        lua_setfield(L, -2, "script");
        lua_pushnumber(L, f.line);
        lua_setfield(L, -2, "line");
        lua_pushlstring(L, f.what.data(), f.what.size());
        lua_setfield(L, -2, "what");
        if (f.name) {
            lua_pushlstring(L, f.name->data(), f.name->size());
            lua_setfield(L, -2, "name");
        }
        // Counts the captured locals, so the VM's internal ones are not included.
        lua_pushnumber(L, static_cast<double>(f.locals.size()));
        lua_setfield(L, -2, "nlocals");
        lua_pushnumber(L, static_cast<double>(f.upvalues.size()));
        lua_setfield(L, -2, "nupvals");
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

template <bool Upvalues>
int dbg_frame_values(lua_State* L) {
    // A missing, zero or negative index means the top frame.
    const std::int64_t index = std::max<std::int64_t>(1, integer_arg(L, 1).value_or(1));
    const std::vector<Frame> frames = debugger_copy_stack(L);
    lua_newtable(L);
    // An index beyond the captured frames gives an empty table, not nil.
    if (static_cast<std::uint64_t>(index) > frames.size()) return 1;
    const Frame& frame = frames[static_cast<std::size_t>(index - 1)];
    for (const CapturedLocal& v : Upvalues ? frame.upvalues : frame.locals) {
        // Values are the texts of the pause: the number 3 appears as "3" and a string carries its
        // quotes. Of two locals with one name, the later one remains.
        lua_pushlstring(L, v.value.data(), v.value.size());
        lua_setfield(L, -2, v.name.c_str());
    }
    return 1;
}

int dbg_evaluate(lua_State* L) {
    // An argument that is not a string becomes an empty expression, which fails to compile and
    // returns nil and "compile error".
    return push_eval(L, debugger_eval_in_pause(L, debugger_text_arg(L, 1).value_or("")));
}

int dbg_add_watch(lua_State* L) {
    auto expr = debugger_text_arg(L, 1);
    if (!expr || expr->empty()) {
        lua_pushnil(L);
        return 1;
    }
    std::uint64_t id = 0;
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        id = s.next_watch_id++;
        // The expression is stored untried, so a mistake in it shows when its value is asked for.
        s.watches[id] = Watch{id, *expr, std::nullopt, std::nullopt};
    }
    lua_pushnumber(L, static_cast<double>(id));
    return 1;
}

int dbg_remove_watch(lua_State* L) {
    const auto id = integer_arg(L, 1).value_or(0);
    bool removed = false;
    if (id > 0) {
        Guard guard(debugger_state_lock());
        removed = state().watches.erase(static_cast<std::uint64_t>(id)) != 0;
    }
    lua_pushboolean(L, removed ? 1 : 0);
    return 1;
}

int dbg_get_watches(lua_State* L) {
    std::vector<Watch> all;
    {
        Guard guard(debugger_state_lock());
        // The map is ordered by id, so the list needs no sort.
        for (const auto& [id, watch] : state().watches)
            all.push_back(watch);
    }
    lua_createtable(L, static_cast<int>(all.size()), 0);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Watch& w = all[i];
        lua_createtable(L, 0, 4);
        lua_pushnumber(L, static_cast<double>(w.id));
        lua_setfield(L, -2, "id");
        lua_pushlstring(L, w.expr.data(), w.expr.size());
        lua_setfield(L, -2, "expr");
        if (w.last_value) {
            push_text_or_nil(L, w.last_value);
            lua_setfield(L, -2, "lastValue");
        }
        if (w.last_error) {
            push_text_or_nil(L, w.last_error);
            lua_setfield(L, -2, "lastError");
        }
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int dbg_get_watch_value(lua_State* L) {
    const auto id = integer_arg(L, 1).value_or(0);
    std::optional<std::string> expr;
    if (id > 0) {
        Guard guard(debugger_state_lock());
        auto& s = state();
        if (auto it = s.watches.find(static_cast<std::uint64_t>(id)); it != s.watches.end())
            expr = it->second.expr;
    }
    if (!expr) {
        lua_pushnil(L);
        // Same shape as a failed evaluation, nil and a text, so scripts can handle both alike.
        lua_pushstring(L, "unknown watch id");
        return 2;
    }
    return push_eval(L, debugger_eval_in_pause(L, *expr));
}

int dbg_set_pause_on_error(lua_State* L) {
    // Anything but a boolean turns it off. The setting belongs to the calling VM.
    const bool enabled = bool_arg(L, 1).value_or(false);
    Guard guard(debugger_state_lock());
    state().pause_on_error[lua_mainthread(L)] = enabled;
    return 0;
}

int dbg_is_pause_on_error(lua_State* L) {
    bool enabled = false;
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        if (auto it = s.pause_on_error.find(lua_mainthread(L)); it != s.pause_on_error.end())
            enabled = it->second;
    }
    lua_pushboolean(L, enabled ? 1 : 0);
    return 1;
}

template <bool OnBreak>
int dbg_on_handler(lua_State* L) {
    if (lua_type(L, 1) != LUA_TFUNCTION) {
        lua_pushnil(L);
        return 1;
    }
    // The reference keeps the function from being collected for as long as the handler stays
    // connected.
    const int ref = lua_ref(L, 1);
    std::uint64_t handle = 0;
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        // Both lists draw from one counter, so a handle names one handler without saying which
        // list it is in.
        handle = s.next_handle++;
        (OnBreak ? s.on_break_handlers : s.on_resume_handlers)
            .push_back(DebugHandler{handle, ref, lua_mainthread(L)});
    }
    lua_pushnumber(L, static_cast<double>(handle));
    return 1;
}

int dbg_disconnect(lua_State* L) {
    const auto handle = integer_arg(L, 1).value_or(0);
    std::optional<int> released;
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        // Searches both lists and stops at the first match. The reference is remembered and
        // released once the lock is gone.
        for (auto* list : {&s.on_break_handlers, &s.on_resume_handlers}) {
            auto it = std::find_if(list->begin(), list->end(), [&](const DebugHandler& h) {
                return handle > 0 && h.handle == static_cast<std::uint64_t>(handle);
            });
            if (it == list->end()) continue;
            released = it->fn_ref;
            list->erase(it);
            break;
        }
    }
    if (released) lua_unref(L, *released);
    lua_pushboolean(L, released ? 1 : 0);
    return 1;
}

int dbg_diagnostics(lua_State* L) {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, static_cast<double>(debugger_hook_installs()));
    lua_setfield(L, -2, "installs");
    // The count is shared by the VMs of the process, and it includes arrivals that did not pause.
    lua_pushnumber(L, static_cast<double>(g_debugbreak_hits.load()));
    lua_setfield(L, -2, "debugbreakHits");
    return 1;
}

}  // namespace

// ---- The VM callbacks ----

void debugger_debugbreak(lua_State* L, lua_Debug*) {
    // Counted before the pass is checked, so the break instruction that runs again after a resume
    // adds one more.
    g_debugbreak_hits.fetch_add(1);
    {
        Guard guard(debugger_state_lock());
        // Uses up the pass left by note_resumed: this arrival is the instruction the thread was
        // parked on, and the next one pauses again.
        if (state().skip_break_once.erase(L)) return;
    }
    if (debugger_on_event(L, PauseReason::Breakpoint)) park(L);
}

void debugger_debugstep(lua_State* L, lua_Debug*) {
    lua_State* vm = lua_mainthread(L);
    // Compared with start_depth. With a step begun at depth 3, a callee at depth 4 is passed over
    // by Over and Out but stops Into.
    const int depth = lua_stackdepth(L);
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        // This comes before the request is looked at, so the step stays pending for the next
        // callback.
        if (s.skip_step_once.erase(L)) return;
        auto it = s.step_requests.find(vm);
        if (it == s.step_requests.end()) return;
        const StepRequest request = it->second;
        const bool due = request.mode == StepMode::Into ||
                         (request.mode == StepMode::Over && depth <= request.start_depth) ||
                         (request.mode == StepMode::Out && depth < request.start_depth);
        if (!due) return;
        // One request gives one pause. The entry stays in the map with None, which is not due in
        // any later callback.
        it->second.mode = StepMode::None;
    }
    // Turned off before the handlers run, so that their evaluations on this thread do not come
    // back here as steps.
    lua_singlestep(L, 0);
    if (debugger_on_event(L, PauseReason::Step)) park(L);
}

void debugger_on_error(lua_State* L) {
    {
        Guard guard(debugger_state_lock());
        auto& s = state();
        auto it = s.pause_on_error.find(lua_mainthread(L));
        // A VM that has not set the option has no entry, which counts as off.
        if (it == s.pause_on_error.end() || !it->second) return;
    }
    lua_Debug ar{};
    // The result is ignored and the thread is not parked, so the error goes on its way. The record
    // remains readable, for example through getStack.
    if (lua_getinfo(L, 0, "sl", &ar)) debugger_on_event(L, PauseReason::Error);
}

void forget_debugger_vm(lua_State* vm) {
    // The state is keyed by raw pointers, so entries left behind could match another VM that later
    // gets the same address. Breakpoints and watches belong to no VM and stay.
    Guard guard(debugger_state_lock());
    auto& s = state();
    s.paused.erase(vm);
    s.step_requests.erase(vm);
    s.pause_on_error.erase(vm);
    for (auto* list : {&s.on_break_handlers, &s.on_resume_handlers})
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [&](const DebugHandler& h) { return h.vm == vm; }),
                    list->end());
    // These maps are keyed by thread, so the VM is compared with the stored value.
    for (auto* skips : {&s.skip_break_once, &s.skip_step_once})
        std::erase_if(*skips, [&](const auto& entry) { return entry.second == vm; });
}

void debugger_register_chunk(lua_State* L, std::string_view path) {
    // The chunk's function must be on top of the stack, and it is still there when this returns.
    const std::string key(path);
    {
        StackTop top(L);
        lua_checkstack(L, 3);
        // A copy is stored, since lua_setfield takes its value off the stack.
        lua_pushvalue(L, -1);
        debugger_push_closures_table(L);
        // Puts the table under the copy, the order lua_setfield expects. A function stored earlier
        // under the same path is replaced.
        lua_insert(L, -2);
        lua_setfield(L, -2, key.c_str());
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pending;
    {
        // The breakpoints are collected under the lock and installed without it, as in
        // debugger_set_all_enabled.
        Guard guard(debugger_state_lock());
        auto& s = state();
        if (auto it = s.breakpoints_by_path.find(key); it != s.breakpoints_by_path.end())
            for (const auto& [line, bp] : it->second)
                // Resolved ones too: this chunk is a fresh copy (a reload, or another VM).
                if (bp.enabled) pending.emplace_back(bp.id, line);
    }
    for (const auto& [id, line] : pending) {
        auto resolved = debugger_install_breakpoint(L, key, line, true);
        // No code at or after the line: the breakpoint stays on record as it was.
        if (!resolved) continue;
        Guard guard(debugger_state_lock());
        auto& lines = state().breakpoints_by_path[key];
        // The id is compared because the place may have been given a new breakpoint while the lock
        // was free.
        if (auto it = lines.find(line); it != lines.end() && it->second.id == id)
            it->second.resolved_line = resolved;
    }
}

std::vector<ApiFunctionBuilder> debugger_functions() {
    // The builtin library's `debugger` wrapper adds this name; documented so that checked
    // scripts may call it.
    ApiDocRecord alias{"debugger/continue_",
                       "debugger.continue_() -> boolean",
                       "Same as debugger.continue, under a name that is not a keyword.",
                       {},
                       {},
                       std::make_pair(std::string("boolean"), std::string("true if resumed")),
                       false};
    // Every VM registers the table; rewriting an equal record would refresh every
    // documentation cache for nothing.
    if (api_doc_for(alias.key) != alias) upsert_api_doc(std::move(alias));
    // Shared by the rows that take a frame index and describe it the same way.
    const char* frame_doc = "1-based frame index (default 1 = top)";
    // Bad arguments give nil, false or a default, never an error.
    tables::BindingRows rows("debugger", {.own_argument_checks = true});
    rows.fn("setBreakpoint", dbg_set_breakpoint, "(path, line, opts?) -> Breakpoint",
            "Set a breakpoint at `line` in the script at VFS `path`. opts = { condition?, "
            "logMessage?, hitCount?, enabled? }. Returns the breakpoint table with id + "
            "resolvedLine.")
        .param("path", "string",
               "VFS path or chunkname of the script (e.g. '@builtin::modules.foo')")
        .param("line", "number", "1-based source line")
        .optional_param("opts", "table",
                        "{ condition: string?, logMessage: string?, hitCount: number?, "
                        "enabled: boolean? }")
        .returns("table",
                 "{ id, path, requestedLine, resolvedLine?, condition?, "
                 "logMessage?, hitCount?, hits, enabled }");
    rows.fn("removeBreakpoint", dbg_remove_breakpoint, "(id) -> boolean",
            "Remove the breakpoint with the given id. Returns true if removed, false if the id "
            "was unknown.")
        .param("id", "number", "Breakpoint id returned by setBreakpoint")
        .returns("boolean", "true if removed, false if unknown");
    rows.fn("toggleBreakpoint", dbg_toggle_breakpoint, "(path, line) -> Breakpoint?",
            "Toggle a breakpoint at the given line: removes if present, adds otherwise. "
            "Returns the new breakpoint or nil if one was removed.")
        .param("path", "string", "VFS path or chunkname")
        .param("line", "number", "1-based line")
        .returns("table | nil", "Breakpoint table if added, nil if removed");
    rows.fn("listBreakpoints", dbg_list_breakpoints, "() -> {Breakpoint}",
            "Snapshot of every registered breakpoint, sorted by id "
            "ascending.")
        .returns("array", "Array of breakpoint tables");
    rows.fn("enableAll", dbg_enable_all, "()",
            "Enable every registered breakpoint and re-install them in the VM "
            "bytecode.");
    rows.fn("disableAll", dbg_disable_all, "()",
            "Disable every registered breakpoint. Breakpoint records persist; "
            "bytecode BREAK ops are cleared.");
    rows.fn("continue", dbg_continue, "() -> boolean",
            "Resume the paused thread. Returns true if a thread was "
            "paused, false if nothing was paused.")
        .returns("boolean", "true if resumed");
    // The three step rows use one template; the mode in the angle brackets is their sole
    // difference.
    rows.fn("stepOver", dbg_step<StepMode::Over>, "() -> boolean",
            "Run until the next line in the current frame. Calls inside "
            "the current line are skipped.")
        .returns("boolean", "true if a step was scheduled");
    rows.fn("stepInto", dbg_step<StepMode::Into>, "() -> boolean",
            "Run until the next line, descending into any function call.")
        .returns("boolean", "true if a step was scheduled");
    rows.fn("stepOut", dbg_step<StepMode::Out>, "() -> boolean",
            "Run until the current frame returns; pauses in the caller.")
        .returns("boolean", "true if a step was scheduled");
    rows.fn("isPaused", dbg_is_paused, "() -> boolean",
            "Whether the debugger currently has a paused thread.")
        .returns("boolean", "true if paused");
    rows.fn("getPauseInfo", dbg_get_pause_info, "() -> { path, line, reason } | nil",
            "Info about the active pause, or nil if nothing is paused.")
        .returns("table | nil", "{ path, line, reason }");
    rows.fn("getStack", dbg_get_stack, "() -> {Frame}",
            "Captured stack from the active pause, top frame first. Each Frame = { script, "
            "line, what, name?, nlocals, nupvals }. Empty when nothing is paused.")
        .returns("array", "Array of Frame tables");
    // false selects the captured locals, and true in the next row the upvalues.
    rows.fn("getLocals", dbg_frame_values<false>,
            "(frame?) -> { [name] = "
            "value }",
            "Locals captured at the active pause for the given frame index (1 = top). Values "
            "are stringified for safe display.")
        .optional_param("frame", "number", frame_doc)
        .returns("table", "{ [name] = string }");
    rows.fn("getUpvalues", dbg_frame_values<true>, "(frame?) -> { [name] = value }",
            "Upvalues captured at the active pause for the given frame index. Currently "
            "returns an empty table — populated in a follow-up.")
        .optional_param("frame", "number", "1-based frame index")
        .returns("table", "{ [name] = string }");
    rows.fn("evaluate", dbg_evaluate, "(expr, frame?) -> value, error?",
            "Evaluate an expression against the paused frame's environment. Returns the "
            "result (stringified) and an error message if compilation or execution failed.")
        .param("expr", "string", "Luau expression")
        .optional_param("frame", "number", "1-based frame index (default 1)")
        .returns("string?, string?", "value, error");
    rows.fn("addWatch", dbg_add_watch, "(expr) -> WatchId",
            "Register an expression to re-evaluate on every pause. Returns "
            "the watch id.")
        .param("expr", "string", "Luau expression")
        .returns("number", "Watch id");
    rows.fn("removeWatch", dbg_remove_watch, "(id) -> boolean",
            "Remove the watch with the given id. Returns true if removed.")
        .param("id", "number", "Watch id")
        .returns("boolean", "true if removed");
    rows.fn("getWatches", dbg_get_watches, "() -> {Watch}",
            "Snapshot of all watches with their last evaluated value and "
            "error, sorted by id.")
        .returns("array", "Array of Watch tables");
    rows.fn("getWatchValue", dbg_get_watch_value, "(id) -> value, error?",
            "Re-evaluate the watch expression against the paused frame's "
            "environment and return the current value.")
        .param("id", "number", "Watch id")
        .returns("string?, string?", "value, error");
    rows.fn("setPauseOnError", dbg_set_pause_on_error, "(bool)",
            "When true, uncaught script errors fire the onBreak callbacks "
            "as an observation only; the error still propagates.")
        .param("enabled", "boolean", "Toggle state");
    rows.fn("isPauseOnError", dbg_is_pause_on_error, "() -> boolean",
            "Current pause-on-error toggle state for this VM.")
        .returns("boolean", "true if enabled");
    // true puts the function in the break list, false in the resume list; disconnect takes handles
    // from either.
    rows.fn("onBreak", dbg_on_handler<true>, "(fn) -> Handle",
            "Register a callback invoked on every pause with { path, line, "
            "reason }. Returns a handle usable with debugger.disconnect.")
        .param("fn", "function", "Callback fn({ path, line, reason })")
        .returns("number", "Handle");
    rows.fn("onResume", dbg_on_handler<false>, "(fn) -> Handle",
            "Register a callback invoked when the paused thread is "
            "resumed.")
        .param("fn", "function", "Callback fn()")
        .returns("number", "Handle");
    rows.fn("disconnect", dbg_disconnect, "(handle) -> boolean",
            "Disconnect an onBreak or onResume callback. Returns true if "
            "the handle existed.")
        .param("handle", "number", "Handle returned by onBreak/onResume")
        .returns("boolean", "true if disconnected");
    rows.fn("__diagnostics", dbg_diagnostics, "() -> table",
            "Internal diagnostic counters for debugging the debugger "
            "itself: { installs, debugbreakHits }.")
        .returns("table", "{ installs: number, debugbreakHits: number }");
    return rows.take();
}

}  // namespace vorn::scripting
