// Compilation, loading and protected execution: every failure becomes a LuauError.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fmt/format.h"
#include "luau/api.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_luau/utf8_text.hpp"

namespace vorn::luau {
namespace {

constexpr std::size_t kMalformedBytesShown = 20;

// The message on top of `state` when it is a valid UTF-8 string, else `fallback`.
std::string top_message(lua_State* state, const char* fallback) {
    // The type test comes first because lua_tolstring would turn a number into a string in its
    // slot; a number or table gives the fallback.
    if (lua_type(state, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(state, -1, &length);
        std::string_view view(text, length);
        if (is_valid_utf8(view)) return std::string(view);
    }
    return fallback;
}

// Builds the null-terminated pointer array Luau's compile options take. The pointers borrow the
// strings in `names`, which must outlive the compile call. No option gives an empty list, later
// passed as nullptr; a present but empty option gives just the terminator.
std::vector<const char*> name_list(const std::optional<std::vector<std::string>>& names) {
    std::vector<const char*> list;
    if (!names) return list;
    for (const auto& name : *names)
        list.push_back(name.c_str());
    list.push_back(nullptr);
    return list;
}

// Must run while the caller's watchdog scope is still alive, since the trip belongs to the armed
// period. A runtime error after a trip is reported as the host's stop, while running out of memory
// keeps its own kind. `from_resume` matters for LUA_ERRERR only: a resume keeps the message, a
// protected call reports a failed handler.
LuauError error_for_status(int status, std::string message, bool from_resume) {
    if (execute_watchdog_tripped() && status != LUA_ERRMEM)
        return LuauError::of(LuauErrorKind::ExecuteWatchdog);
    switch (status) {
        case LUA_ERRRUN:
            return LuauError::runtime(std::move(message));
        case LUA_ERRMEM:
            return LuauError::of(LuauErrorKind::Memory);
        case LUA_ERRERR:
            return from_resume ? LuauError::runtime(std::move(message))
                               : LuauError::of(LuauErrorKind::ErrorHandler);
        case LUA_BREAK:
            return LuauError::of(LuauErrorKind::ExecuteWatchdog);
        default:
            return LuauError::other_status(status);
    }
}

constexpr std::size_t kErrorFieldsShown = 16;

// A string error as a log can carry it: valid UTF-8 stays as it is, a NUL byte shows as \0 and
// each byte of a broken sequence as \xNN, so that nothing of the message is lost and nothing in
// it cuts or breaks the line it ends up in.
std::string readable_error_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte == 0) {
            out += "\\0";
            ++at;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, at);
        // A broken byte is escaped alone and the scan goes on at the next one, so valid text after
        // it survives: byte 0xC3 without its continuation gives the digits C and 3.
        if (length == 0) {
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
            ++at;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

// A copy of `index` converted with lua_tolstring, leaving the slot itself as it was.
std::string plain_text(lua_State* state, int index) {
    // lua_tolstring rewrites a number as a string in its slot, which would confuse a lua_next walk
    // if that slot held the key. The copy takes the change instead; it needs one free stack slot.
    lua_pushvalue(state, index);
    size_t length = 0;
    const char* text = lua_tolstring(state, -1, &length);
    std::string out = text ? readable_error_string(std::string_view(text, length)) : std::string();
    lua_settop(state, -2);
    return out;
}

// The result of the value's __tostring, run on a thread of its own (the erroring thread may
// be dead) and bounded by the watchdog like any other script code.
std::optional<std::string> tostring_metamethod_text(lua_State* state, int index) {
    lua_State* host = lua_mainthread(state);
    if (!lua_checkstack(host, 1)) return std::nullopt;
    // The new thread sits on the main thread's stack, which keeps it from being collected until
    // the final pop. When `state` is itself the main thread this shifts relative positions, so
    // `index` must be absolute.
    lua_State* runner = lua_newthread(host);
    std::optional<std::string> out;
    if (runner && lua_checkstack(runner, 3)) {
        lua_pushvalue(state, index);
        lua_xmove(state, runner, 1);
        if (luaL_getmetafield(runner, 1, "__tostring") == LUA_TFUNCTION) {
            lua_insert(runner, 1);
            int status;
            {
                ExecuteWatchdogScope watchdog;
                status = lua_pcall(runner, 1, 1, 0);
            }
            // A failed call or a result that is not a string leaves `out` empty, and the caller
            // falls back to another description.
            if (status == LUA_OK && lua_type(runner, -1) == LUA_TSTRING)
                out = plain_text(runner, -1);
        }
        lua_settop(runner, 0);
    }
    lua_settop(host, -2);
    return out;
}

// "{code = 42, message = \"boom\"}": the table's own fields, sorted, at most a few of them.
std::optional<std::string> table_fields_text(lua_State* state, int index) {
    // Room for the key, the value and the copy that plain_text pushes. `index` must be absolute,
    // because the walk itself pushes onto the stack.
    if (!lua_checkstack(state, 3)) return std::nullopt;
    std::vector<std::string> fields;
    bool more = false;
    lua_pushnil(state);
    while (lua_next(state, index) != 0) {
        const int key_type = lua_type(state, -2);
        if (key_type == LUA_TSTRING || key_type == LUA_TNUMBER) {
            // A seventeenth printable field ends the walk and sets the ellipsis. Leaving early
            // must pop both key and value, since lua_next has not consumed the key. Which sixteen
            // are shown depends on traversal order, as sorting comes afterwards.
            if (fields.size() == kErrorFieldsShown) {
                more = true;
                lua_settop(state, -3);
                break;
            }
            std::string value;
            switch (lua_type(state, -1)) {
                case LUA_TSTRING:
                    value = "\"" + plain_text(state, -1) + "\"";
                    break;
                case LUA_TNUMBER:
                    value = plain_text(state, -1);
                    break;
                case LUA_TBOOLEAN:
                    value = lua_toboolean(state, -1) ? "true" : "false";
                    break;
                default:
                    // Nested tables show as their type name only, which stops a table that
                    // contains itself from recursing.
                    value = luaL_typename(state, -1);
                    break;
            }
            fields.push_back(plain_text(state, -2) + " = " + value);
        } else {
            more = true;
        }
        lua_settop(state, -2);  // the value; the key stays for lua_next
    }
    // A table whose keys were all of other types gives "{...}", so that it does not look empty.
    if (fields.empty()) return more ? "{...}" : "{}";
    std::sort(fields.begin(), fields.end());
    std::string out = "{";
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += (i ? ", " : "") + fields[i];
    return out + (more ? ", ...}" : "}");
}

}  // namespace

std::string error_value_text(lua_State* state, int index) {
    // Made absolute at once, because the helpers below push values and would shift a negative
    // index.
    index = lua_absindex(state, index);
    const int type = lua_type(state, index);
    switch (type) {
        case LUA_TSTRING:
        case LUA_TNUMBER:
            return plain_text(state, index);
        case LUA_TNIL:
            return "nil";
        case LUA_TBOOLEAN:
            return lua_toboolean(state, index) ? "true" : "false";
        default:
            break;
    }
    if (type == LUA_TTABLE || type == LUA_TUSERDATA)
        if (auto text = tostring_metamethod_text(state, index)) return *text;
    if (type == LUA_TTABLE)
        if (auto text = table_fields_text(state, index)) return *text;
    return fmt::format("(error value is a {})", luaL_typename(state, index));
}

std::string LuauError::display() const {
    switch (kind) {
        case LuauErrorKind::Compile:
            return "Compile error: " + message;
        case LuauErrorKind::Runtime:
            return "Runtime error: " + message;
        case LuauErrorKind::Memory:
            return "Memory allocation error";
        case LuauErrorKind::ErrorHandler:
            return "Error in error handler";
        case LuauErrorKind::UnexpectedYield:
            return "Unexpected yield";
        case LuauErrorKind::ExecuteWatchdog:
            return std::string(execute_stop_text());
        case LuauErrorKind::InvalidState:
            return "Invalid Lua state";
        case LuauErrorKind::StringConversion:
            return "String conversion error";
        case LuauErrorKind::OtherStatus:
            return fmt::format("Unknown error (code: {})", status);
    }
    return "Unknown error";
}

// ---- Compilation ----------------------------------------------------------------------------

LuauResult<std::string> compile_source(std::string_view source, const CompileOptions& options) {
    if (source.size() > kMaxSourceBytes)
        return err(LuauError::compile(
            fmt::format("Source too large: {} bytes (max {})", source.size(), kMaxSourceBytes)));

    auto mutable_globals = name_list(options.mutable_globals);
    auto disabled_builtins = name_list(options.disabled_builtins);
    lua_CompileOptions compile_options{};
    compile_options.optimizationLevel = options.optimization_level;
    compile_options.debugLevel = options.debug_level;
    compile_options.typeInfoLevel = 0;
    compile_options.coverageLevel = options.coverage_level;
    compile_options.mutableGlobals = mutable_globals.empty() ? nullptr : mutable_globals.data();
    compile_options.disabledBuiltins =
        disabled_builtins.empty() ? nullptr : disabled_builtins.data();

    size_t size = 0;
    // The buffer is allocated with malloc and belongs to the caller, so each path below frees it,
    // after copying it on success.
    char* output = luau_compile(source.data(), source.size(), &compile_options, &size);
    if (!output) return err(LuauError::compile("Failed to compile (null bytecode)"));
    // An empty result has to stop here: as a string its terminator would pass the zero-byte test
    // below, and substr(1) would then throw.
    if (size == 0) {
        std::free(output);
        return err(LuauError::compile("Failed to compile (empty bytecode)"));
    }
    if (size > kMaxBytecodeBytes) {
        std::free(output);
        return err(LuauError::compile(fmt::format("Compiled bytecode too large: {} bytes (max {})",
                                                  size, kMaxBytecodeBytes)));
    }
    std::string bytecode(output, size);
    std::free(output);

    // Luau reports a compile error inside the buffer: a zero first byte, then the message, read
    // here up to the next zero byte or the end. If that text is empty the first bytes are dumped
    // instead, so 0, 0, 7 shows as "[0, 0, 7]" with size 3.
    if (bytecode[0] == '\0') {
        std::string_view rest = std::string_view(bytecode).substr(1);
        rest = rest.substr(0, rest.find('\0'));
        std::string message = utf8_lossy(rest);
        if (!message.empty()) return err(LuauError::compile(std::move(message)));
        std::string first_bytes = "[";
        for (std::size_t i = 0; i < std::min(bytecode.size(), kMalformedBytesShown); ++i) {
            if (i > 0) first_bytes += ", ";
            first_bytes += std::to_string(static_cast<unsigned char>(bytecode[i]));
        }
        first_bytes += "]";
        return err(LuauError::compile(
            fmt::format("Unknown compile error (bytecode size: {}, first bytes: {})",
                        bytecode.size(), first_bytes)));
    }
    return bytecode;
}

LuauResult<std::string> compile_source_default(std::string_view source) {
    return compile_source(source, CompileOptions{});
}

// luau_load takes a C string, so a name with an inner NUL would be cut short and is refused; the
// copy supplies the terminator a string_view may lack. On failure Luau's message is popped,
// leaving the stack as it was.
LuauResult<void> load_bytecode(LuauState& state, std::string_view chunk_name,
                               std::string_view bytecode) {
    if (chunk_name.find('\0') != std::string_view::npos)
        return err(LuauError::of(LuauErrorKind::StringConversion));
    const std::string name(chunk_name);
    lua_State* raw = state.raw();
    if (luau_load(raw, name.c_str(), bytecode.data(), bytecode.size(), 0) == 0) return {};
    std::string message = top_message(raw, "Unknown error");
    lua_settop(raw, -2);
    return err(LuauError::compile(std::move(message)));
}

// ---- Calls and resumes ----------------------------------------------------------------------

int traceback_handler(lua_State* state) {
    // A table raised as the error shows through its __tostring or its fields.
    const std::string message = error_value_text(state, 1);
    // The C string is not cut, since a NUL byte in an error string was already written out as \0.
    // Level 1 leaves the handler's own frame out of the trace.
    luaL_traceback(state, state, message.c_str(), 1);
    return 1;
}

LuauResult<void> LuauState::pcall_with_traceback(int argument_count, int result_count) {
    lua_State* state = state_;
    // The called function's slot, where the handler is inserted beneath it. With a function and
    // two arguments as the whole stack, top is 3 and base 1: the handler lands in 1, the function
    // moves to 2 and the results start there. Removing the handler shifts them down to 1.
    const int base = lua_gettop(state) - argument_count;
    lua_pushcclosurek(state, traceback_handler, "__traceback_handler", 0, nullptr);
    lua_insert(state, base);
    ExecuteWatchdogScope watchdog;
    const int status = lua_pcall(state, argument_count, result_count, base);
    if (status == LUA_OK) {
        lua_remove(state, base);
        return {};
    }
    // The failed call has already replaced the function and its arguments with one message, so
    // popping that and the handler leaves what lay below the function.
    std::string message = top_message(state, "Unknown error");
    lua_settop(state, -2);
    lua_remove(state, base);
    return err(error_for_status(status, std::move(message), false));
}

LuauResult<bool> resume_status(lua_State* coroutine, lua_State* from, int argument_count) {
    ExecuteWatchdogScope watchdog;
    const int status = lua_resume(coroutine, from, argument_count);
    if (status == LUA_OK) return true;
    if (status == LUA_YIELD) return false;
    std::string text;
    // A failed resume leaves the coroutine's frames in place, so lua_debugtrace can still walk
    // them. No message handler runs here, which is why the trace is appended by hand. For other
    // statuses `text` stays empty, as their error kinds carry no message.
    if (status == LUA_ERRRUN || status == LUA_ERRERR) {
        text =
            lua_gettop(coroutine) > 0 ? error_value_text(coroutine, -1) : "Unknown runtime error";
        const char* trace = lua_debugtrace(coroutine);
        if (trace && *trace) text = fmt::format("{}\nStack trace:\n{}", text, utf8_lossy(trace));
    }
    return err(error_for_status(status, std::move(text), true));
}

LuauResult<std::optional<std::string>> exec_string(LuauVm& vm, std::string_view source) {
    auto bytecode = compile_source_default(source);
    if (!bytecode) return err(std::move(bytecode.error()));
    if (auto loaded = load_bytecode(vm.state, "=script", *bytecode); !loaded)
        return err(std::move(loaded.error()));

    lua_State* state = vm.state.raw();
    lua_State* thread = lua_newthread(state);
    if (!thread) {
        lua_settop(state, -2);
        return err(LuauError::of(LuauErrorKind::Memory));
    }
    // The main stack goes from function, thread to thread, function; the move then leaves just the
    // thread, held there against collection until the final pop.
    lua_pushvalue(state, -2);
    lua_remove(state, -3);
    lua_xmove(state, thread, 1);

    int status;
    bool tripped;
    {
        ExecuteWatchdogScope watchdog;
        status = lua_resume(thread, state, 0);
        // Read inside the scope, because leaving it disarms the watchdog and ends the period the
        // flag speaks of.
        tripped = execute_watchdog_tripped();
    }
    std::optional<std::string> result;
    LuauResult<std::optional<std::string>> outcome = result;
    // The stop is tested before the runtime case, since a tripped run can also end with an error
    // status. A yield counts as a failure because nothing here resumes the thread again.
    if (status == LUA_BREAK || (status != LUA_OK && status != LUA_YIELD && tripped)) {
        outcome = err(LuauError::of(LuauErrorKind::ExecuteWatchdog));
    } else if (status == LUA_YIELD) {
        outcome = err(LuauError::of(LuauErrorKind::UnexpectedYield));
    } else if (status == LUA_ERRMEM) {
        outcome = err(LuauError::of(LuauErrorKind::Memory));
    } else if (status != LUA_OK) {
        outcome = err(LuauError::runtime(lua_gettop(thread) > 0 ? error_value_text(thread, -1)
                                                                : "Unknown error"));
    } else if (lua_gettop(thread) >= 1) {
        // Just the first result counts. A script ending in `return 42` gives the text "42"; a
        // boolean, a table or a string that is not valid UTF-8 gives success with no text.
        const int type = lua_type(thread, 1);
        if (type == LUA_TSTRING || type == LUA_TNUMBER) {
            size_t length = 0;
            const char* text = lua_tolstring(thread, 1, &length);
            std::string_view view(text, length);
            if (is_valid_utf8(view)) outcome = std::optional<std::string>(std::string(view));
        }
    }
    lua_settop(state, -2);  // the thread
    return outcome;
}

LuauResult<std::int32_t> create_environment(LuauVm& vm) {
    lua_State* state = vm.state.raw();
    if (!lua_checkstack(state, 3))
        return err(LuauError::runtime("Failed to reserve Luau stack for environment creation"));
    lua_createtable(state, 0, 4);
    lua_createtable(state, 0, 1);
    // No __newindex is set, so a plain assignment to a new name lands in the environment table and
    // leaves the globals as they are.
    lua_pushvalue(state, LUA_GLOBALSINDEX);
    lua_setfield(state, -2, "__index");
    lua_setmetatable(state, -2);
    // The reference keeps the table alive after the pop below, until the caller releases the id
    // through `vm.state`.
    const std::int32_t id = vm.state.ref_top();
    lua_settop(state, -2);
    return id;
}

}  // namespace vorn::luau
