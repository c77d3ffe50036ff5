// Agent chunks, synchronous chunks and Luau tools run in a world context, and the stepping of
// chunks that wait across frames.

#include "vorn_scripting/exec_chunk.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/world_context.hpp"

#include <atomic>
#include <chrono>
#include <charconv>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "fmt/format.h"
#include "luau/api.hpp"
#include "vorn_luau/coverage.hpp"
#include "vorn_lsp/execute_hints.hpp"

namespace vorn::scripting {

namespace {

// Atomic, so chunks started on different threads do not draw the same number and get the same
// generated name.
std::atomic<std::uint64_t> exec_chunk_counter{0};
std::atomic<std::uint64_t> exec_sync_chunk_counter{0};

using WaitClock = std::chrono::steady_clock;

// Remembers when a waiting chunk was first seen to wait, keyed by its thread ref. The lock guards
// the map, since the one instance is shared by the whole process.
struct ExecWaitStarts {
    std::mutex lock;
    std::unordered_map<std::int32_t, WaitClock::time_point> starts;
};

ExecWaitStarts& exec_wait_starts() {
    static ExecWaitStarts starts;
    return starts;
}

// The text a failure is reported with: a runtime error by its own message (the callers add
// their own "Script error" framing), anything else by the kind's display text.
std::string error_text(const luau::LuauError& error) {
    if (error.kind == luau::LuauErrorKind::Runtime && !error.message.empty()) return error.message;
    return error.display();
}

// A ref of zero or less means there is none, so error paths can pass 0 for what they have not
// created yet.
void release_refs(WorldScriptingContext& context, std::int32_t thread_ref, std::int32_t env_ref) {
    if (thread_ref > 0) context.vm.state.unref(thread_ref);
    if (env_ref > 0) context.vm.state.unref(env_ref);
}

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Splits on newlines into views that borrow from the text. A final newline yields one more empty
// line: "a\nb\n" gives "a", "b" and "". Empty text gives a single empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Pushes the settled value of an awaited promise; false (nothing pushed) when it cannot be.
bool push_settled(lua_State* coroutine, const ScriptValue& value) {
    return push_script_value(coroutine, value).ok();
}

}  // namespace

ExecOutcome ExecOutcome::of_value(ScriptValue value) {
    ExecOutcome outcome;
    outcome.kind = Kind::Value;
    outcome.value = std::move(value);
    return outcome;
}

// The pending record carries live refs. Its holder must either keep stepping it until it ends or
// hand it to release_pending_exec.
ExecOutcome ExecOutcome::of_pending(PendingExec pending) {
    ExecOutcome outcome;
    outcome.kind = Kind::Pending;
    outcome.pending = std::move(pending);
    return outcome;
}

ExecOutcome ExecOutcome::failed(std::string text) {
    ExecOutcome outcome;
    outcome.kind = Kind::Failed;
    outcome.error = std::move(text);
    return outcome;
}

std::string format_exec_error(std::string_view error, std::string_view source,
                              std::string_view chunk_name) {
    const std::vector<std::string_view> source_lines = lines_of(source);
    const std::string prefix = std::string(chunk_name) + ":";
    std::string out;
    out.reserve(error.size() + 200);
    bool quoted = false;
    for (std::string_view line : lines_of(error)) {
        const std::string_view t = trimmed(line);
        if (t.starts_with("__exec_sync_")) continue;
        // Such frames are dropped before rewriting, so they cannot supply the number of the line
        // to quote either.
        if (t.starts_with("__exec_") && t.find("function __index") != std::string_view::npos)
            continue;
        std::string rewritten;
        rewritten.reserve(line.size());
        std::optional<std::uint64_t> first_number;
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t found = line.find(prefix, at);
            if (found == std::string_view::npos) {
                rewritten.append(line.substr(at));
                break;
            }
            std::size_t digits = found + prefix.size();
            std::size_t end = digits;
            while (end < line.size() && is_digit(line[end])) ++end;
            rewritten.append(line.substr(at, found - at));
            // A prefix with no digits after it is copied through unchanged.
            if (end == digits) {
                rewritten.append(prefix);
            } else {
                rewritten.append("line ");
                rewritten.append(line.substr(digits, end - digits));
                std::uint64_t number = 0;
                const auto parsed =
                    std::from_chars(line.data() + digits, line.data() + end, number);
                // A number too large for 64 bits is still printed but does not count as the first
                // number.
                if (!first_number && parsed.ec == std::errc()) first_number = number;
            }
            at = end;
        }
        out += rewritten;
        out += '\n';
        if (!quoted && first_number) {
            // Set even when the number turns out to be out of range, so later lines of the error
            // are not quoted in its place.
            quoted = true;
            if (*first_number >= 1 && *first_number <= source_lines.size()) {
                const std::string_view quoted_line =
                    trimmed(source_lines[static_cast<std::size_t>(*first_number - 1)]);
                if (!quoted_line.empty()) {
                    out += "  | ";
                    out += quoted_line;
                    out += '\n';
                }
            }
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // Hints are added for names beginning with "__exec"; a chunk run under another given name gets
    // the rewritten text without them.
    if (chunk_name.starts_with("__exec")) out = lsp::append_error_hints(out);
    return out;
}

// Runs the source as a coroutine in its own environment. If it finishes or fails, both refs are
// released here; if it yields, they pass to the returned PendingExec and step_exec_coroutine takes
// over.
ExecOutcome exec_chunk(WorldScriptingContext& context, std::string_view source,
                       const std::optional<std::string>& given_name) {
    lua_State* main = context.main_state();
    const int top = lua_gettop(main);
    if (auto installed = install_binding_namespaces(main); !installed) {
        lua_settop(main, top);
        return ExecOutcome::failed(installed.error());
    }
    const std::string chunk_name =
        given_name ? *given_name : fmt::format("__exec_{}", exec_chunk_counter.fetch_add(1));
    auto bytecode = compile_chunk_cached(context, chunk_name, source);
    if (!bytecode) return ExecOutcome::failed(bytecode.error());
    // A leading "=" makes Luau report the name as written, which is what lets format_exec_error
    // find "name:" in messages.
    const std::string luau_name = "=" + chunk_name;
    luau::register_coverage_source(*context.vm.coverage_sources, context.coverage_level() > 0,
                                   luau_name, source);
    // The scratch table is created once per context and kept by ref, so values a chunk leaves in
    // _SCRATCH can be read by later chunks.
    if (!context.scratch_table_ref) {
        if (!lua_checkstack(main, 1))
            return ExecOutcome::failed(format_exec_error(
                luau::LuauError::runtime("Failed to reserve Luau stack for the scratch table")
                    .display(),
                source, chunk_name));
        lua_createtable(main, 0, 8);
        context.scratch_table_ref = context.vm.state.ref_top();
        lua_settop(main, top);
    }
    // Shared exit for failures: pass the refs that exist so far, or 0 for one not yet made.
    const auto fail = [&](const luau::LuauError& error, std::int32_t thread_ref,
                          std::int32_t env_ref) {
        release_refs(context, thread_ref, env_ref);
        lua_settop(main, top);
        return ExecOutcome::failed(format_exec_error(error_text(error), source, chunk_name));
    };
    // The name goes to luau_load as a C string, which an interior NUL would cut short.
    if (luau_name.find('\0') != std::string::npos)
        return fail(luau::LuauError::of(luau::LuauErrorKind::StringConversion), 0, 0);
    if (!lua_checkstack(main, 3))
        return fail(luau::LuauError::of(luau::LuauErrorKind::Memory), 0, 0);

    lua_State* thread = lua_newthread(main);
    // The ref keeps the coroutine from being collected once it is off the main stack.
    const std::int32_t thread_ref = context.vm.state.ref_top();
    lua_settop(main, top);
    if (luau_load(thread, luau_name.c_str(), bytecode->data(), bytecode->size(), 0) != 0) {
        // A failed load leaves its message on the thread's stack, so it is copied out before that
        // stack is cleared.
        std::string message = lua_gettop(thread) > 0 && lua_type(thread, -1) == LUA_TSTRING
                                  ? std::string(lua_tostring(thread, -1))
                                  : std::string("Failed to load chunk");
        lua_settop(thread, 0);
        return fail(luau::LuauError::compile(std::move(message)), thread_ref, 0);
    }
    if (context.coverage_level() > 0) {
        // lua_xmove pops what it moves, so a duplicate goes to the main stack and the thread keeps
        // the function it has to run.
        lua_pushvalue(thread, -1);
        lua_xmove(thread, main, 1);
        luau::register_coverage_function(context.vm, luau_name);
        lua_settop(main, top);
    }
    auto environment = luau::create_environment(context.vm);
    if (!environment) return fail(environment.error(), thread_ref, 0);
    const std::int32_t env_ref = *environment;
    // If the stack cannot grow, the chunk still runs, but without _SCRATCH.
    if (lua_checkstack(main, 2)) {
        context.vm.state.get_ref(env_ref);
        context.vm.state.get_ref(*context.scratch_table_ref);
        lua_setfield(main, -2, "_SCRATCH");
        lua_settop(main, top);
    }
    context.vm.state.get_ref(env_ref);
    // The thread now holds the function with the environment above it. lua_setfenv pops the
    // environment, leaving just the function, as a resume with no arguments expects.
    lua_xmove(main, thread, 1);
    lua_setfenv(thread, -2);

    // An error means the chunk failed, false means it yielded, and true means it returned.
    auto finished = luau::resume_status(thread, main, 0);
    if (!finished) {
        lua_settop(thread, 0);
        return fail(finished.error(), thread_ref, env_ref);
    }
    // The yielded values stay on the thread's stack, because step_exec_coroutine reads from them
    // what the chunk is waiting for.
    if (!*finished) return ExecOutcome::of_pending({chunk_name, env_ref, thread_ref});
    ScriptValue value;
    // The result is pulled out before the stack is cleared and the refs are released.
    if (lua_gettop(thread) > 0)
        value = pull_script_value_with_cap(thread, -1, LARGE_STRING_CAP);
    lua_settop(thread, 0);
    release_refs(context, thread_ref, env_ref);
    lua_settop(main, top);
    return ExecOutcome::of_value(std::move(value));
}

// Runs the chunk directly on the main state with a protected call. There is no coroutine to keep,
// so the outcome is a value or an error and never pending.
Result<ScriptValue> exec_chunk_sync(WorldScriptingContext& context, std::string_view source) {
    lua_State* main = context.main_state();
    const int top = lua_gettop(main);
    if (auto installed = install_binding_namespaces(main); !installed) {
        lua_settop(main, top);
        return make_error(installed.error());
    }
    const std::string chunk_name =
        fmt::format("__exec_sync_{}", exec_sync_chunk_counter.fetch_add(1));
    auto bytecode = compile_chunk_cached(context, chunk_name, source);
    if (!bytecode) return make_error(bytecode.error());
    const std::string luau_name = "=" + chunk_name;
    luau::register_coverage_source(*context.vm.coverage_sources, context.coverage_level() > 0,
                                   luau_name, source);
    // Captured by reference in fail, so the same handler works before the environment exists, when
    // it is 0, and releases it once it does.
    std::int32_t env_ref = 0;
    const auto fail = [&](const luau::LuauError& error) {
        release_refs(context, 0, env_ref);
        lua_settop(main, top);
        return make_error(format_exec_error(error_text(error), source, chunk_name));
    };
    if (auto loaded = luau::load_bytecode(context.vm.state, luau_name, *bytecode); !loaded)
        return fail(loaded.error());
    luau::register_coverage_function(context.vm, luau_name);
    auto environment = luau::create_environment(context.vm);
    if (!environment) return fail(environment.error());
    env_ref = *environment;
    // The environment is pushed above the loaded function and bound before the call, so the
    // chunk's globals resolve in it from the start.
    context.vm.state.get_ref(env_ref);
    context.vm.state.set_env_below();
    if (auto called = context.vm.state.pcall_with_traceback(0, 1); !called)
        return fail(called.error());
    ScriptValue value;
    if (lua_gettop(main) > top) value = pull_script_value_with_cap(main, -1, DEFAULT_STRING_CAP);
    lua_settop(main, top);
    release_refs(context, 0, env_ref);
    return value;
}

// Looks up the global `tools.call` and calls it with the tool's name and arguments. Each failure
// restores the stack and says which stage went wrong.
Result<ScriptValue> call_script_tool(WorldScriptingContext& context, std::string_view name,
                                     const ScriptValue& args) {
    lua_State* main = context.main_state();
    const int top = lua_gettop(main);
    luau::LuauState& state = context.vm.state;
    const auto fail = [&](std::string text) {
        lua_settop(main, top);
        return make_error(std::move(text));
    };
    auto tools = state.get_global("tools");
    if (!tools) return fail(fmt::format("Failed to get tools global: {}", tools.error().display()));
    if (*tools != LUA_TTABLE) return fail("tools global is not a table");
    auto call = state.get_field("call");
    if (!call) return fail(fmt::format("Failed to get tools.call: {}", call.error().display()));
    // Removes the `tools` table from under the function, so that function, name and arguments lie
    // in the order the two-argument call needs.
    lua_remove(main, -2);
    if (*call != LUA_TFUNCTION) return fail("tools.call is not a function");
    if (auto pushed = state.push_str(name); !pushed)
        return fail(fmt::format("Failed to push tool name: {}", pushed.error().display()));
    if (auto pushed = push_script_value(main, args); !pushed)
        return fail(fmt::format("Failed to push tool args: {}", pushed.error()));
    if (auto called = state.pcall_with_traceback(2, 1); !called)
        return fail(fmt::format("tools.call error: {}", error_text(called.error())));
    ScriptValue value;
    if (lua_gettop(main) > top) value = pull_script_value_with_cap(main, -1, DEFAULT_STRING_CAP);
    lua_settop(main, top);
    return value;
}

// Continues a chunk whose resume values, `arguments` of them, are already on top of its stack.
// Once it returns or fails, the refs are gone and the old PendingExec must not be used again.
ExecOutcome resume_exec_coroutine(WorldScriptingContext& context, std::int32_t env_ref,
                                  std::int32_t thread_ref, lua_State* coroutine, int arguments,
                                  const std::string& chunk_name, std::string_view source) {
    auto finished = luau::resume_status(coroutine, context.main_state(), arguments);
    // Yielding again keeps the same refs alive and leaves the new yield values in place for the
    // next step.
    if (finished && !*finished) return ExecOutcome::of_pending({chunk_name, env_ref, thread_ref});
    if (finished) {
        ScriptValue value;
        if (lua_gettop(coroutine) > 0)
            value = pull_script_value_with_cap(coroutine, -1, LARGE_STRING_CAP);
        lua_settop(coroutine, 0);
        release_refs(context, thread_ref, env_ref);
        return ExecOutcome::of_value(std::move(value));
    }
    lua_settop(coroutine, 0);
    release_refs(context, thread_ref, env_ref);
    const std::string text = error_text(finished.error());
    if (chunk_name.starts_with("__exec"))
        return ExecOutcome::failed(format_exec_error(text, source, chunk_name));
    return ExecOutcome::failed(fmt::format("Resume error: {}", text));
}

// Polls a waiting chunk once without blocking. It understands a yield of "__wait" with seconds,
// "__await" with a promise key, or a bare promise key. Until the condition is met it returns the
// same pending record.
ExecOutcome step_exec_coroutine(WorldScriptingContext& context, const PendingExec& pending,
                                std::string_view source) {
    lua_State* coroutine = context.vm.state.thread_from_ref(pending.thread_ref);
    if (coroutine == nullptr) {
        release_refs(context, pending.thread_ref, pending.env_ref);
        return ExecOutcome::failed("Thread reference is invalid");
    }
    const auto resume = [&](int arguments) {
        return resume_exec_coroutine(context, pending.env_ref, pending.thread_ref, coroutine,
                                     arguments, pending.chunk_name, source);
    };
    const int n = lua_gettop(coroutine);
    // A yield without values waits for nothing and continues on the next step.
    if (n == 0) return resume(0);
    std::optional<std::string> tag;
    if (lua_type(coroutine, 1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* bytes = lua_tolstring(coroutine, 1, &length);
        tag = std::string(bytes, length);
    }
    // A lone "__wait" string carries no duration and is therefore treated as a promise key.
    if (n != 1 && tag == "__wait") {
        double d = lua_isnumber(coroutine, 2) ? lua_tonumber(coroutine, 2) : 0.0;
        if (!(d > 0)) d = 0;  // negative and NaN alike
        std::optional<double> resume_with;
        {
            // The inner block frees the lock before the chunk is resumed, so script code does not
            // run while the shared map is held.
            ExecWaitStarts& waits = exec_wait_starts();
            std::lock_guard lock(waits.lock);
            const auto now = WaitClock::now();
            auto found = waits.starts.find(pending.thread_ref);
            if (found != waits.starts.end()) {
                const double elapsed =
                    std::chrono::duration<double>(now - found->second).count();
                if (d <= elapsed) {
                    // Erased so that a later wait by the same coroutine starts its own timing.
                    waits.starts.erase(found);
                    resume_with = elapsed;
                }
            } else if (d <= 0) {
                resume_with = 0.0;
            } else {
                // Timing begins at the first step that sees the wait, not at the yield. For a wait
                // of 0.5, that step records the time, a step 0.3 seconds later stays pending, and
                // one at 0.52 resumes the chunk with 0.52. A zero wait skips this and resumes at
                // once with 0.
                waits.starts.emplace(pending.thread_ref, now);
            }
        }
        if (!resume_with) return ExecOutcome::of_pending(pending);
        // The yielded values are removed first, so the chunk receives the elapsed seconds as its
        // one result.
        lua_settop(coroutine, 0);
        lua_pushnumber(coroutine, *resume_with);
        return resume(1);
    }
    // The key is the second value after "__await" and the first when yielded bare.
    const int k = tag == "__await" ? 2 : 1;
    if (n >= k && lua_type(coroutine, k) == LUA_TSTRING) {
        // Copied, because the key is still needed by the lookups while the Lua string belongs to
        // the coroutine.
        const std::string key = lua_tostring(coroutine, k);
        if (!promise_is_settled(key)) return ExecOutcome::of_pending(pending);
        // Both results are taken even though one at most is used. A kept early result wins and is
        // passed on as a plain string; otherwise the settled value is converted.
        std::optional<std::optional<std::string>> kept = take_early_result(key);
        std::optional<ScriptValue> settled = take_settled_promise(key);
        lua_settop(coroutine, 0);
        if (kept && *kept) {
            lua_pushlstring(coroutine, (*kept)->data(), (*kept)->size());
            return resume(1);
        }
        // A promise with no value, or a null one, resumes the chunk without any result.
        if (!settled || settled->is_null()) return resume(0);
        // A value that cannot cross resumes the chunk with nothing rather than a half-pushed
        // stack.
        if (!push_settled(coroutine, *settled)) {
            lua_settop(coroutine, 0);
            return resume(0);
        }
        return resume(1);
    }
    // Anything else that was yielded is discarded and the chunk simply continues.
    lua_settop(coroutine, 0);
    return resume(0);
}

// Gives up a chunk that will not be stepped again. The wait start is erased before the refs are
// released, because Luau can hand out the same ref number again and a new chunk would then inherit
// the old start time.
void release_pending_exec(WorldScriptingContext& context, const PendingExec& pending) {
    {
        ExecWaitStarts& waits = exec_wait_starts();
        std::lock_guard lock(waits.lock);
        waits.starts.erase(pending.thread_ref);
    }
    release_refs(context, pending.thread_ref, pending.env_ref);
}

}  // namespace vorn::scripting
