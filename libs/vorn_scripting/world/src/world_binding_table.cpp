#include "vorn_scripting/ffi_callbacks/world_binding_table.hpp"
#include "vorn_scripting/ffi_callbacks/world_tables.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/world_lifecycle_api.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <mutex>

namespace vorn::scripting {

using namespace tables;

namespace {

constexpr const char* kOffline = "ERR:no live session in this engine";

WorldBindingService& service() {
    thread_local WorldBindingService installed;
    return installed;
}

// Hands out a promise and either passes it to the service or settles it offline.
template <typename Call>
int with_promise(lua_State* L, bool available, Call&& call) {
    const std::string promise = create_promise();
    if (available)
        call(promise);
    else
        resolve_promise(promise, ScriptValue(kOffline));
    push_text(L, promise);
    return 1;
}

int settle_now(lua_State* L, const std::string& text) {
    const std::string promise = create_promise();
    resolve_promise(promise, ScriptValue(text));
    push_text(L, promise);
    return 1;
}

bool is_slug(const std::string& name) {
    return !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

int world_create(lua_State* L) {
    WorldBindingService::CreateRequest request{text_arg(L, 1), text_arg(L, 2),
                                               optional_text_arg(L, 3).value_or("public"),
                                               optional_text_arg(L, 4).value_or("")};
    if (!is_slug(request.name))
        return settle_now(L, "ERR:world name must be 1-128 characters of a-z, 0-9, '-' and '_'");
    if (request.visibility != "public" && request.visibility != "unlisted" &&
        request.visibility != "private")
        return settle_now(L, "ERR:visibility must be 'public', 'unlisted' or 'private'");
    auto& s = service();
    return with_promise(L, bool(s.create), [&](const std::string& p) { s.create(p, request); });
}

int world_swap(lua_State* L) {
    WorldBindingService::SwapRequest request{text_arg(L, 1),
                                             optional_text_arg(L, 2).value_or("latest"),
                                             optional_text_arg(L, 3), optional_text_arg(L, 4)};
    if (request.world_guid.empty()) return settle_now(L, "ERR:worldGuid is required");
    if (request.mode && *request.mode != "edit" && *request.mode != "play")
        return settle_now(L, "ERR:mode must be 'edit' or 'play'");
    if (request.version != "latest" && !request.version.starts_with("passthrough:"))
        return settle_now(L, "ERR:version must be 'latest' or 'passthrough:<commit_id>'");
    auto& s = service();
    return with_promise(L, bool(s.swap), [&](const std::string& p) { s.swap(p, request); });
}

int world_await_content_ready(lua_State* L) {
    auto& s = service();
    return with_promise(L, bool(s.await_content_ready),
                        [&](const std::string& p) { s.await_content_ready(p); });
}

int world_configure(lua_State* L) {
    // The router writes it into the world's connection configuration; non-text values are
    // ignored like absent keys.
    WorldConfigure configure;
    configure.world_guid = text_field(L, 1, "worldGuid");
    configure.spacetime_uri = text_field(L, 1, "spacetimeUri");
    configure.spacetime_database = text_field(L, 1, "spacetimeDatabase");
    configure.spacetime_token = text_field(L, 1, "spacetimeToken");
    configure.relay = text_field(L, 1, "relay");
    configure.branch = text_field(L, 1, "branch");
    configure.mode = text_field(L, 1, "mode");
    configure.source_mode = text_field(L, 1, "sourceMode");
    queue_script_mutation(std::move(configure));
    return 0;
}

int world_establish_write_access(lua_State* L) {
    const std::string guid = text_arg(L, 1);
    const std::string jwt = text_arg(L, 2);
    if (guid.empty() || jwt.empty()) return settle_now(L, "ERR:worldGuid and a token are required");
    auto& s = service();
    return with_promise(L, bool(s.establish_write_access),
                        [&](const std::string& p) { s.establish_write_access(p, guid, jwt); });
}

int world_start_content_sync(lua_State* L) {
    const std::string guid = text_arg(L, 1);
    const std::string branch = optional_text_arg(L, 2).value_or("");
    if (guid.empty()) return settle_now(L, "ERR:worldGuid is required");
    auto& s = service();
    return with_promise(L, bool(s.start_content_sync),
                        [&](const std::string& p) { s.start_content_sync(p, guid, branch); });
}

int world_start_runtime_data_sync(lua_State* L) {
    const std::string guid = text_arg(L, 1);
    if (guid.empty()) return settle_now(L, "ERR:worldGuid is required");
    auto& s = service();
    return with_promise(L, bool(s.start_runtime_data_sync),
                        [&](const std::string& p) { s.start_runtime_data_sync(p, guid); });
}

int live_connect(lua_State* L) {
    auto& s = service();
    return with_promise(L, bool(s.connect), [&](const std::string& p) { s.connect(p); });
}

int live_is_connected(lua_State* L) {
    auto& s = service();
    lua_pushboolean(L, s.is_connected && s.is_connected() ? 1 : 0);
    return 1;
}

ApiFunctionBuilder world_row(const char* name, ApiCallback callback, const char* signature,
                             const char* description, bool trusted) {
    auto builder = row("world", name, callback, signature, description);
    builder.internal();
    if (trusted) builder.trusted_only();
    return builder;
}

}  // namespace

void install_world_binding_service(WorldBindingService s) {
    service() = std::move(s);
}
WorldBindingService world_binding_service() {
    return service();
}
void clear_world_binding_service() {
    service() = WorldBindingService{};
}

std::vector<ApiFunctionBuilder> world_binding_functions() {
    std::vector<ApiFunctionBuilder> out;
    out.push_back(std::move(
        world_row("create", world_create, "world.create(name, title, visibility?, org?) -> promise",
                  "Creates an empty world owned by the caller, who gets writer access at once; "
                  "resolves with the new world's GUID. name: a-z, 0-9, '-' and '_', at most 128 "
                  "characters; visibility 'public' (default), 'unlisted' or 'private'.",
                  false)
            .param("name", "string", "world slug")
            .param("title", "string", "display name")
            .optional_param("visibility", "string?", "'public', 'unlisted' or 'private'")
            .optional_param("org", "string?", "organisation slug")
            .returns("string", "promise id")));
    out.push_back(std::move(
        world_row("swap", world_swap, "world.swap(worldGuid, version?, mode?, branch?) -> promise",
                  "Switches the active world; once it resolves (with the GUID) every VFS and "
                  "version-control call targets it. version 'latest' (default) or "
                  "'passthrough:<commit_id>'; mode 'edit' or 'play'.",
                  false)
            .param("worldGuid", "string", "world GUID")
            .optional_param("version", "string?", "'latest' or 'passthrough:<commit_id>'")
            .optional_param("mode", "string?", "'edit' or 'play'")
            .optional_param("branch", "string?", "branch name")
            .returns("string", "promise id")));
    out.push_back(std::move(
        world_row("awaitContentReady", world_await_content_ready,
                  "world.awaitContentReady() -> promise",
                  "Resolves once the bound world's initial content is in the VFS, with the "
                  "manifest row count, or \"ERR:\" and a reason; on \"ERR:\" the caller must not "
                  "seed.",
                  true)
            .returns("string", "promise id")));
    out.push_back(std::move(
        world_row("markReady", world_mark_ready, "world.markReady() -> promise",
                  "Declares the bound world synced and ready: fires engine.onWorldReady on the "
                  "world VM, upon which the world entrypoint loader runs "
                  "/source/.world_entrypoint.luau.",
                  true)
            .returns("string", "promise id; resolves with 'ok' once the event has fired")));
    out.push_back(std::move(
        world_row("markUnloading", world_mark_unloading, "world.markUnloading() -> promise",
                  "Fires engine.onWorldUnloading on the world VM before the bound world unbinds "
                  "or is swapped out.",
                  true)
            .returns("string", "promise id; resolves with 'ok' once the event has fired")));
    out.push_back(std::move(
        world_row("configure", world_configure, "world.configure(opts: table) -> nil",
                  "Fills the engine's world-binding and database-connection configuration from "
                  "launch parameters: optional string keys worldGuid, spacetimeUri, "
                  "spacetimeDatabase, spacetimeToken, relay, branch, mode, sourceMode.",
                  true)
            .param("opts", "table", "launch parameters")
            .returns("nil", "")));
    out.push_back(std::move(
        world_row("establishWriteAccess", world_establish_write_access,
                  "world.establishWriteAccess(worldGuid, jwt) -> promise",
                  "Fills the world's access-list mirror from the online service with the token "
                  "passed in; resolves 'ok' or \"ERR:\" and a reason.",
                  true)
            .param("worldGuid", "string", "world GUID")
            .param("jwt", "string", "the caller's token")
            .returns("string", "promise id")));
    out.push_back(std::move(
        world_row("startContentSync", world_start_content_sync,
                  "world.startContentSync(worldGuid, branch?) -> promise",
                  "Wires the inbound content pipeline from the database to the VFS; resolves 'ok' "
                  "or \"ERR:\" and a reason.",
                  true)
            .param("worldGuid", "string", "world GUID")
            .optional_param("branch", "string?", "branch; the default branch when omitted")
            .returns("string", "promise id")));
    out.push_back(std::move(
        world_row("startRuntimeDataSync", world_start_runtime_data_sync,
                  "world.startRuntimeDataSync(worldGuid) -> promise",
                  "Subscribes only the runtime-data key-value tables, without the content "
                  "subscription; resolves 'ok' or \"ERR:\" and a reason.",
                  true)
            .param("worldGuid", "string", "world GUID")
            .returns("string", "promise id")));
    return out;
}

std::vector<ApiFunctionBuilder> world_functions() {
    std::vector<ApiFunctionBuilder> out;
    out.push_back(std::move(
        row("world", "name", world_name, "world.name() -> string?",
            "The current world's name, or nil when no world was saved or loaded explicitly.")
            .returns("string?", "world name")
            .internal()));
    out.push_back(std::move(
        row("world", "guid", world_guid, "world.guid() -> string?",
            "The GUID of the world bound in the live session, or nil when none is active.")
            .returns("string?", "world GUID")
            .internal()));
    out.push_back(
        std::move(row("world", "branch", world_branch, "world.branch() -> string?",
                      "The current world's branch (e.g. main), or nil when no world is active.")
                      .returns("string?", "branch")
                      .internal()));
    out.push_back(
        std::move(row("world", "on", world_on, "world.on(event, callback)",
                      "Registers a callback for a world event, called with an event table: "
                      "'player_join' (a peer connected) or 'player_leave' (a peer disconnected).")
                      .param("event", "string", "'player_join' or 'player_leave'")
                      .param("callback", "function", "called with the event table")
                      .internal()));
    out.push_back(
        std::move(row("world", "participants", world_participants,
                      "world.participants() -> [{peer_id, name, latency}]",
                      "The participants now connected, as tables of peer id, name and latency.")
                      .returns("[table]", "participants")
                      .internal()));
    return out;
}

std::vector<ApiFunctionBuilder> live_functions() {
    std::vector<ApiFunctionBuilder> out;
    out.push_back(std::move(
        row("live", "connect", live_connect, "live.connect() -> promise",
            "Opens the engine's session with the database service; resolves with the assigned "
            "identity as hexadecimal once the handshake completes, or \"ERR:\" and a reason. "
            "Idempotent.")
            .returns("string", "promise id")
            .trusted_only()));
    out.push_back(
        std::move(row("live", "isConnected", live_is_connected, "live.isConnected() -> boolean",
                      "True while an established session is held.")
                      .returns("boolean", "whether connected")));
    return out;
}

}  // namespace vorn::scripting
