/*
 * Turns script calls about worlds and the live session into commands on the mutation queue.
 * Arguments are checked first, so a bad one raises before anything is queued; queue_with_promise
 * then makes a promise, queues the command that carries its id and gives the same id to the
 * script. world_configure queues without a promise, and live_is_connected just reads a per-thread
 * flag that set_live_connected writes. The builder functions at the end tie the bindings to script
 * names, signatures and help text.
 */
#include "vorn_scripting/ffi_callbacks/world_binding_table.hpp"
#include "vorn_scripting/ffi_callbacks/world_tables.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/engine_mode_api.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/world.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/world_lifecycle_api.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <cctype>

namespace vorn::scripting {

using namespace tables;

namespace {

// Being thread_local, the flag starts as false on each thread, and a value set on one is not seen
// on another. set_live_connected therefore has to run on the thread whose scripts ask.
bool& live_connected_flag() {
    thread_local bool connected = false;
    return connected;
}

// A text argument counts only as a string (a number is not taken as text), read up to its
// first NUL, with invalid UTF-8 replaced.
std::optional<std::string> opt_string_arg(lua_State* L, int index) {
    // The type is tested before lua_tolstring, which would turn a number into a string in place on
    // the stack. So world.create(5, "x") finds no name here instead of the text "5".
    if (index > lua_gettop(L) || lua_type(L, index) != LUA_TSTRING) return std::nullopt;
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    std::string_view view(text, length);
    // The length from lua_tolstring counts bytes past an embedded NUL, so the cut is made by hand:
    // "ab\0cd" has length 5 and becomes "ab", while "\0cd" becomes empty.
    if (auto nul = view.find('\0'); nul != std::string_view::npos) view = view.substr(0, nul);
    return utf8_lossy(view);
}

// Missing, wrongly typed and empty arguments end in the same message, and so does text that starts
// with a NUL. The dereference at the end relies on raise_lua_message not returning.
std::string required_arg(lua_State* L, int index, std::string_view message) {
    auto text = opt_string_arg(L, index);
    if (!text || text->empty()) raise_lua_message(L, message);
    return std::move(*text);
}

// std::tolower is undefined for negative values other than EOF, so the lambda takes unsigned char:
// the byte 0xC3 arrives as 195 and not as -61.
std::string ascii_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The common tail: a fresh promise, carried by the command and handed to the script.
template <typename Command, typename... Fields>
int queue_with_promise(lua_State* L, Fields&&... fields) {
    // The braces fill the command by position, so the promise id has to be its first member and
    // the fields must follow in member order. The id is copied into the command and is still there
    // to be pushed afterwards.
    std::string promise = create_promise();
    queue_script_mutation(L, Command{promise, std::forward<Fields>(fields)...});
    push_text(L, promise);
    return 1;
}

int world_create(lua_State* L) {
    std::string name = required_arg(
        L, 1, "world.create(name, title, visibility?, org?): name must be a non-empty string");
    std::string title = required_arg(L, 2, "world.create: title must be a non-empty string");
    // The service owns the rules for names and visibilities; only emptiness is ours.
    std::string visibility = opt_string_arg(L, 3).value_or("");
    // Omitted, non-string and empty visibility all become "public", while an empty org is passed
    // on empty.
    if (visibility.empty()) visibility = "public";
    std::string org = opt_string_arg(L, 4).value_or("");
    return queue_with_promise<WorldCreate>(L, std::move(name), std::move(title),
                                           std::move(visibility), std::move(org));
}

// Every check that can raise comes before set_engine_mode and before the promise is made, so a
// call with a bad argument switches no mode and queues nothing.
int world_swap(lua_State* L) {
    std::string guid = required_arg(
        L, 1,
        "world.swap(worldGuid, version?, mode?, branch?): worldGuid must be a non-empty string");
    std::string version = opt_string_arg(L, 2).value_or("");
    if (version.empty()) version = "latest";
    // The lowered copy serves the comparison alone. "Passthrough:AbC1" is accepted because its
    // lowered form starts with "passthrough:", yet the command gets it as typed, with the capitals
    // of the commit part.
    const std::string lowered = ascii_lower(version);
    if (lowered != "latest" && !lowered.starts_with("passthrough:"))
        raise_lua_message(L, "world.swap: version must be 'latest' or 'passthrough:<commit>'");
    // Unlike the version, the mode is kept in lower case, so "Play" reaches both set_engine_mode
    // and the command as "play". An empty mode means that no switch was asked for.
    std::string mode = ascii_lower(opt_string_arg(L, 3).value_or(""));
    if (!mode.empty() && mode != "edit" && mode != "play")
        raise_lua_message(L, "world.swap: mode must be 'edit', 'play', or omitted");
    std::string branch = opt_string_arg(L, 4).value_or("");
    // The caller's mode watchers hear of the switch now, whether or not the swap succeeds.
    if (!mode.empty()) set_engine_mode(L, mode);
    // The command takes branch before mode, the reverse of the script's argument order. Both are
    // strings here, so a mix-up is easy to miss.
    return queue_with_promise<WorldSwap>(L, std::move(guid), std::move(version), std::move(branch),
                                         std::move(mode));
}

int world_await_content_ready(lua_State* L) {
    return queue_with_promise<WorldAwaitContentReady>(L);
}

// A field of the option table at argument 1; an empty text counts as absent.
std::optional<std::string> read_string_field(lua_State* L, const char* key) {
    // The field lands on top of the stack, so lua_gettop gives its index. Its text is copied
    // before the pop, since Lua may collect the string once nothing holds it.
    lua_getfield(L, 1, key);
    std::optional<std::string> out = opt_string_arg(L, lua_gettop(L));
    lua_pop(L, 1);
    if (out && out->empty()) out.reset();
    return out;
}

// Keys that are missing, empty or not strings stay unset in the command, which keeps "not given"
// apart from a given value. Texts go on as written: mode is not lowered as it is in world_swap.
int world_configure(lua_State* L) {
    WorldConfigure configure;
    configure.world_guid = read_string_field(L, "worldGuid");
    configure.spacetime_uri = read_string_field(L, "spacetimeUri");
    configure.spacetime_database = read_string_field(L, "spacetimeDatabase");
    configure.spacetime_token = read_string_field(L, "spacetimeToken");
    configure.relay = read_string_field(L, "relay");
    configure.branch = read_string_field(L, "branch");
    configure.mode = read_string_field(L, "mode");
    configure.source_mode = read_string_field(L, "sourceMode");
    queue_script_mutation(L, std::move(configure));
    return 0;
}

int world_establish_write_access(lua_State* L) {
    std::string guid = required_arg(
        L, 1, "world.establishWriteAccess(worldGuid, jwt): worldGuid must be a non-empty string");
    std::string jwt = required_arg(
        L, 2, "world.establishWriteAccess(worldGuid, jwt): jwt must be a non-empty string");
    return queue_with_promise<WorldEstablishWriteAccess>(L, std::move(guid), std::move(jwt));
}

int world_start_content_sync(lua_State* L) {
    std::string guid = required_arg(
        L, 1, "world.startContentSync(worldGuid, branch?): worldGuid must be a non-empty string");
    std::string branch = opt_string_arg(L, 2).value_or("");
    return queue_with_promise<WorldStartContentSync>(L, std::move(guid), std::move(branch));
}

int world_start_runtime_data_sync(lua_State* L) {
    std::string guid = required_arg(
        L, 1, "world.startRuntimeDataSync(worldGuid): worldGuid must be a non-empty string");
    return queue_with_promise<WorldStartRuntimeDataSync>(L, std::move(guid));
}

int live_connect(lua_State* L) {
    return queue_with_promise<LiveConnect>(L);
}

// Answers at once from the flag, without queueing. live_connect does not touch that flag; its
// outcome reaches the script through the promise.
int live_is_connected(lua_State* L) {
    lua_pushboolean(L, live_connected_flag() ? 1 : 0);
    return 1;
}

}  // namespace

void set_live_connected(bool connected) {
    live_connected_flag() = connected;
}
bool live_connected() {
    return live_connected_flag();
}

// The param entries follow the argument positions that the bindings read by index, so a new
// argument has to be added in both places. create and swap are the rows here without trusted_only.
std::vector<ApiFunctionBuilder> world_binding_functions() {
    // Each checks its own arguments, with its own messages, in its own order.
    tables::BindingRows rows("world", {.internal = true, .own_argument_checks = true});
    rows.fn("create", world_create, "(name, title, visibility?, org?) -> promise",
            "Creates an empty world owned by the caller, who gets writer access at once; "
            "resolves with the new world's GUID, or \"ERR:\" and a reason. name: a-z, "
            "0-9, '-' and '_', at most 128 characters; visibility 'public' (default), "
            "'unlisted' or 'private'.")
        .param("name", "string", "world slug")
        .param("title", "string", "display name")
        .optional_param("visibility", "string?", "'public', 'unlisted' or 'private'")
        .optional_param("org", "string?", "organisation slug")
        .returns("string", "promise id");
    rows.fn("swap", world_swap, "(worldGuid, version?, mode?, branch?) -> promise",
            "Switches the active world; once it resolves (with the GUID) every VFS and "
            "version-control call targets it. version 'latest' (default) or "
            "'passthrough:<commit_id>'; mode 'edit' or 'play'.")
        .param("worldGuid", "string", "world GUID")
        .optional_param("version", "string?", "'latest' or 'passthrough:<commit_id>'")
        .optional_param("mode", "string?", "'edit' or 'play'")
        .optional_param("branch", "string?", "branch name")
        .returns("string", "promise id");
    rows.fn("awaitContentReady", world_await_content_ready, "() -> promise",
            "Resolves once the bound world's initial content is in the VFS, with the "
            "manifest row count, or \"ERR:\" and a reason; on \"ERR:\" the caller must not "
            "seed.")
        .trusted_only()
        .returns("string", "promise id");
    rows.fn("markReady", world_mark_ready, "() -> promise",
            "Declares the bound world synced and ready: fires engine.onWorldReady on the "
            "world VM, upon which the world entrypoint loader runs "
            "/source/.world_entrypoint.luau.")
        .trusted_only()
        .returns("string", "promise id; resolves with 'ok' once the event has fired");
    rows.fn("markUnloading", world_mark_unloading, "() -> promise",
            "Fires engine.onWorldUnloading on the world VM before the bound world unbinds "
            "or is swapped out.")
        .trusted_only()
        .returns("string", "promise id; resolves with 'ok' once the event has fired");
    // The keys listed in this text are the ones world_configure reads one by one, so a new key has
    // to be added to both.
    rows.fn("configure", world_configure, "(opts: table) -> nil",
            "Fills the engine's world-binding and database-connection configuration from "
            "launch parameters: optional string keys worldGuid, spacetimeUri, "
            "spacetimeDatabase, spacetimeToken, relay, branch, mode, sourceMode.")
        .trusted_only()
        .param("opts", "table", "launch parameters")
        .returns("nil", "");
    rows.fn("establishWriteAccess", world_establish_write_access, "(worldGuid, jwt) -> promise",
            "Fills the world's access-list mirror from the online service with the token "
            "passed in; resolves 'ok' or \"ERR:\" and a reason.")
        .trusted_only()
        .param("worldGuid", "string", "world GUID")
        .param("jwt", "string", "the caller's token")
        .returns("string", "promise id");
    rows.fn("startContentSync", world_start_content_sync, "(worldGuid, branch?) -> promise",
            "Wires the inbound content pipeline from the database to the VFS; resolves 'ok' "
            "or \"ERR:\" and a reason.")
        .trusted_only()
        .param("worldGuid", "string", "world GUID")
        .optional_param("branch", "string?", "branch; the default branch when omitted")
        .returns("string", "promise id");
    rows.fn("startRuntimeDataSync", world_start_runtime_data_sync, "(worldGuid) -> promise",
            "Subscribes only the runtime-data key-value tables, without the content "
            "subscription; resolves 'ok' or \"ERR:\" and a reason.")
        .trusted_only()
        .param("worldGuid", "string", "world GUID")
        .returns("string", "promise id");
    return rows.take();
}

// Adds to the same world name as world_binding_functions. Here the internal mark is set row by row
// and not once for the group, so a new row needs its own call.
std::vector<ApiFunctionBuilder> world_functions() {
    tables::BindingRows rows("world");
    rows.fn("name", world_name, "() -> string?",
            "The current world's name, or nil when no world was saved or loaded explicitly.")
        .returns("string?", "world name")
        .internal();
    rows.fn("guid", world_guid, "() -> string?",
            "The GUID of the world bound in the live session, or nil when none is active.")
        .returns("string?", "world GUID")
        .internal();
    rows.fn("branch", world_branch, "() -> string?",
            "The current world's branch (e.g. main), or nil when no world is active.")
        .returns("string?", "branch")
        .internal();
    rows.fn("on", world_on, "(event, callback)",
            "Registers a callback for a world event, called with an event table: "
            "'player_join' (a peer connected) or 'player_leave' (a peer disconnected).")
        .param("event", "string", "'player_join' or 'player_leave'")
        .param("callback", "function", "called with the event table")
        .internal();
    rows.fn("participants", world_participants, "() -> [{peer_id, name, latency}]",
            "The participants now connected, as tables of peer id, name and latency.")
        .returns("[table]", "participants")
        .internal();
    return rows.take();
}

// The trusted_only mark belongs to the row it is chained to: connect has it, isConnected does not.
std::vector<ApiFunctionBuilder> live_functions() {
    tables::BindingRows rows("live");
    rows.fn("connect", live_connect, "() -> promise",
            "Opens the engine's session with the database service; resolves with the assigned "
            "identity as hexadecimal once the handshake completes, or \"ERR:\" and a reason. "
            "Idempotent.")
        .returns("string", "promise id")
        .trusted_only();
    rows.fn("isConnected", live_is_connected, "() -> boolean",
            "True while an established session is held.")
        .returns("boolean", "whether connected");
    return rows.take();
}

}  // namespace vorn::scripting
