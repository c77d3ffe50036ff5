/*
 * Implements the multiplayer script table: session control, channel messages, entity ownership,
 * undo grouping and the edit/play mode. Requests such as connect or claimOwnership do no network
 * work in the handler; they check their arguments and push a request on a queue, which the
 * matching take function later empties in one go. The session, loopback and ownership queues are
 * thread-local, so they must be drained on the thread that runs the scripts. Room roles differ:
 * they form one process-wide list under a mutex, filled by record_room_role and read by
 * isRoomCreator.
 */
#include "vorn_scripting/ffi_callbacks/multiplayer_table.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/engine_mode_api.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_scripting/thread_state.hpp"
#include "vorn_scripting/undo_operations.hpp"

#include <vorn_log/log.hpp>
#include <vorn_multiplayer/transport.hpp>

#include <luau/api.hpp>

#include <mutex>
#include <utility>

namespace vorn::scripting {
namespace {

using namespace tables;

// Each thread has its own queue, so pushing needs no lock, but a request queued on one thread is
// invisible to a take call made on another. The loopback and ownership queues below work the same
// way.
std::vector<MultiplayerSessionRequest>& session_requests() {
    thread_local std::vector<MultiplayerSessionRequest> requests;
    return requests;
}

std::vector<LoopbackCommand>& loopback_commands() {
    thread_local std::vector<LoopbackCommand> commands;
    return commands;
}

std::vector<OwnershipRequest>& ownership_requests() {
    thread_local std::vector<OwnershipRequest> requests;
    return requests;
}

// Guards the list returned by room_roles; lock it before calling that function and hold it while
// the reference is in use.
std::mutex g_roles_mutex;
std::vector<RoomRole>& room_roles() {
    // Allocated once and never freed, so the list outlives static destruction and a thread that
    // still reports a role at process exit finds it intact.
    static auto* roles = new std::vector<RoomRole>();
    return *roles;
}

[[noreturn]] void raise(lua_State* L, const std::string& message) {
    raise_lua_message(L, message);
}

int mp_is_connected(lua_State* L) {
    lua_pushboolean(L, sync_session_tls().connected ? 1 : 0);
    return 1;
}

int mp_get_peer_id(lua_State* L) {
    if (auto id = sync_session_tls().local_peer_id)
        lua_pushnumber(L, static_cast<double>(*id));
    else
        lua_pushnil(L);
    return 1;
}

// Builds a Lua array from a copy of the peer list. The index is raised before use because Lua
// arrays start at 1: two peers land at 1 and 2. With no peers the script gets an empty table, not
// nil.
int mp_get_peers(lua_State* L) {
    const std::vector<SyncPeer> peers = sync_session_tls().peers;
    lua_createtable(L, static_cast<int>(peers.size()), 0);
    int at = 0;
    for (const auto& peer : peers) {
        lua_createtable(L, 0, 3);
        set_number(L, "id", static_cast<double>(peer.id));
        set_text(L, "name", peer.name);
        set_number(L, "latency", peer.latency);
        lua_rawseti(L, -2, ++at);
    }
    return 1;
}

// Has three answers: true or false from a reported role, nil when there is none. A missing or
// non-string key also gives nil, where joinRoom would raise an error.
int mp_is_room_creator(lua_State* L) {
    std::optional<bool> creator;
    if (lua_type(L, 1) == LUA_TSTRING) creator = room_creator(text_arg(L, 1));
    if (creator)
        lua_pushboolean(L, *creator ? 1 : 0);
    else
        lua_pushnil(L);
    return 1;
}

int mp_get_tick_rate(lua_State* L) {
    lua_pushnumber(L, sync_session_tls().tick_rate);
    return 1;
}

int mp_connect(lua_State* L) {
    if (lua_gettop(L) < 1 || lua_isnil(L, 1)) raise(L, "multiplayer.connect requires (relayUrl)");
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)
        raise(L, "multiplayer.connect: relayUrl must be a string");
    const std::string url = text_arg(L, 1);
    if (auto valid = multiplayer::relay_url_validate(url); !valid)
        raise(L, "multiplayer.connect: " + valid.error());
    // This is a reference to the thread's stored id, so the fallback written below stays in place:
    // a second connect without a world finds "ephemeral" there, reuses it and does not warn again.
    std::string& world_id = sync_world_id();
    if (world_id.empty()) {
        VORN_WARN(
            "[sync] No world loaded — using ephemeral world_id. Load a world for persistent "
            "identity.");
        world_id = "ephemeral";
    }
    // The URL may carry a token; the log shows it redacted.
    VORN_INFO("[sync] multiplayer.connect('{}') — world_id='{}', queuing connection",
              multiplayer::redact_relay_url(url), world_id);
    // The result true says only that the request is in the queue; whether the link came up has to
    // be read from isConnected later.
    session_requests().push_back(MultiplayerConnect{url, world_id});
    return push_true(L);
}

int mp_disconnect(lua_State*) {
    session_requests().push_back(MultiplayerDisconnect{});
    return 0;
}

// Shared by joinRoom and leaveRoom; the function name goes into the error text, as in
// "multiplayer.joinRoom: room_key must be non-empty". It raises before the callers queue anything,
// so a bad key leaves no request behind.
std::string room_key_arg(lua_State* L, const char* function) {
    if (lua_type(L, 1) != LUA_TSTRING)
        raise(L, std::string("multiplayer.") + function + ": expected room_key string");
    std::string key = text_arg(L, 1);
    if (key.empty())
        raise(L, std::string("multiplayer.") + function + ": room_key must be non-empty");
    return key;
}

int mp_join_room(lua_State* L) {
    session_requests().push_back(MultiplayerJoinRoom{room_key_arg(L, "joinRoom")});
    return 0;
}

// Forgets the role at once although the leave itself is only queued, so isRoomCreator answers nil
// from here on until a new role is reported.
int mp_leave_room(lua_State* L) {
    std::string key = room_key_arg(L, "leaveRoom");
    {
        // The inner scope frees the mutex before the request is queued, since the queue belongs to
        // this thread. The key may be moved only after this comparison is done with it.
        std::lock_guard lock(g_roles_mutex);
        std::erase_if(room_roles(), [&](const RoomRole& role) { return role.room_key == key; });
    }
    session_requests().push_back(MultiplayerLeaveRoom{std::move(key)});
    return 0;
}

int mp_get_diagnostics(lua_State* L) {
    const SyncSession session = sync_session_tls();
    // Sized for 12 fixed fields plus lastError, which is left out when there is none and then
    // reads as nil.
    lua_createtable(L, 0, 13);
    set_bool(L, "connected", session.connected);
    set_number(L, "peerCount", static_cast<double>(session.peers.size()));
    set_number(L, "tickRate", session.tick_rate);
    set_number(L, "bytesSentPerSec", session.bytes_sent_per_sec);
    set_number(L, "bytesReceivedPerSec", session.bytes_received_per_sec);
    set_number(L, "datagramsSent", static_cast<double>(session.datagrams_sent));
    set_number(L, "datagramsReceived", static_cast<double>(session.datagrams_received));
    set_number(L, "rpcsSent", static_cast<double>(session.rpcs_sent));
    set_number(L, "rpcsReceived", static_cast<double>(session.rpcs_received));
    set_number(L, "ownershipChanges", static_cast<double>(session.ownership_changes));
    set_number(L, "rttMs", session.rtt_ms);
    set_number(L, "packetLoss", session.packet_loss);
    if (session.last_error) set_text(L, "lastError", *session.last_error);
    return 1;
}

// Everything after the channel name is converted in order, so send("chat", "hi", 3) queues two
// values. A nil between others keeps its place because the count comes from the stack top. The
// message is queued only once all its values are converted.
int mp_send(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING)
        raise(L, "multiplayer.send: expected (channel: string, ...)");
    std::string channel = text_arg(L, 1);
    if (channel.empty()) raise(L, "multiplayer.send: channel must be non-empty");
    OutgoingChannelMessage message{std::move(channel), {}};
    const int count = lua_gettop(L);
    for (int i = 2; i <= count; ++i)
        message.arguments.push_back(lua_value_to_wire_value(L, i));
    queue_outgoing_channel_message(std::move(message));
    return 0;
}

int mp_on(lua_State* L) {
    if (lua_gettop(L) < 2 || lua_type(L, 1) != LUA_TSTRING || !lua_isfunction(L, 2))
        raise(L, "multiplayer.on: expected (channel: string, callback: function)");
    const std::string channel = text_arg(L, 1);
    if (channel.empty()) raise(L, "multiplayer.on: channel must be non-empty");
    // The main thread is stored, not L, because the subscribing coroutine may be finished and
    // collected by the time a message arrives. The reference keeps the callback alive even when
    // nothing else in Lua holds it.
    add_channel_listener(channel, ChannelListener{lua_mainthread(L), lua_ref(L, 2)});
    return 0;
}

// One C function serves all four loopback entries; the upvalue set in mp_loopback tells which
// command the called closure stands for. Only flush returns something to the script.
int loopback_command(lua_State* L) {
    const auto command = static_cast<LoopbackCommand>(lua_tointeger(L, lua_upvalueindex(1)));
    loopback_commands().push_back(command);
    if (command != LoopbackCommand::Flush) return 0;
    // The totals of the last flush already handled; this one is handled in the frame.
    const LoopbackStats stats = loopback_stats();
    lua_createtable(L, 0, 2);
    set_number(L, "total_bytes", static_cast<double>(stats.total_bytes));
    set_number(L, "dirty_count", static_cast<double>(stats.dirty_count));
    return 1;
}

int mp_loopback(lua_State* L) {
    lua_createtable(L, 0, 4);
    const std::pair<const char*, LoopbackCommand> commands[] = {
        {"enable", LoopbackCommand::Enable},
        {"disable", LoopbackCommand::Disable},
        {"flush", LoopbackCommand::Flush},
        {"receive", LoopbackCommand::Receive}};
    // Each closure takes the pushed integer as its single upvalue, which must be the enum value
    // that loopback_command casts back. Setting the field pops the closure, so the table is on top
    // again for the next turn.
    for (const auto& [name, command] : commands) {
        lua_pushinteger(L, static_cast<int>(command));
        lua_pushcclosurek(L, loopback_command, name, 1, nullptr);
        lua_setfield(L, -2, name);
    }
    return 1;
}

// The entity named, else the calling component's.
std::optional<std::string> ownership_entity(lua_State* L) {
    // A string argument wins even when it names an unsynced entity; the callers then answer false
    // and do not fall back to the component.
    if (lua_type(L, 1) == LUA_TSTRING) return text_arg(L, 1);
    // Code running outside a component has no instance, so without an argument the result is
    // empty.
    if (const auto& instance = current_instance(L)) return instance->entity_id;
    return std::nullopt;
}

int mp_claim_ownership(lua_State* L) {
    auto entity = ownership_entity(L);
    // The entity is tested first because the lookup dereferences it. No entity or an unsynced one
    // gives false and queues nothing; true means asked for, not yet owned.
    const bool synced = entity && synced_entity_info(*entity).has_value();
    if (synced) ownership_requests().push_back({OwnershipRequest::Kind::Claim, *entity});
    lua_pushboolean(L, synced ? 1 : 0);
    return 1;
}

int mp_release_ownership(lua_State* L) {
    auto entity = ownership_entity(L);
    const auto info = entity ? synced_entity_info(*entity) : std::nullopt;
    const auto local = sync_session_tls().local_peer_id;
    // All three must hold: the entity is synced, this client has a peer id, and the two ids match.
    // With owner 4 and local id 7 nothing is queued and the script gets false.
    const bool owned = info && local && info->owner_peer_id == *local;
    if (owned) ownership_requests().push_back({OwnershipRequest::Kind::Release, *entity});
    lua_pushboolean(L, owned ? 1 : 0);
    return 1;
}

int mp_begin_operation(lua_State* L) {
    std::string name = lua_type(L, 1) == LUA_TSTRING ? text_arg(L, 1) : std::string("unnamed");
    push_undo_operation_command({UndoOperationKind::Begin, std::move(name)});
    return 0;
}

int push_flag(lua_State* L, bool flag) {
    lua_pushboolean(L, flag ? 1 : 0);
    return 1;
}

int mp_commit_operation(lua_State*) {
    // Begin, commit and cancel are passed on as separate commands without a check that they pair
    // up, so a script has to call beginOperation first.
    push_undo_operation_command({UndoOperationKind::Commit, {}});
    return 0;
}

int mp_cancel_operation(lua_State*) {
    push_undo_operation_command({UndoOperationKind::Cancel, {}});
    return 0;
}

// Undo and redo answer whether one was available as of the last frame.
int mp_undo(lua_State* L) {
    // The command is sent even when the answer is false, and the flag is not the outcome of this
    // command. Redo works the same way.
    push_undo_operation_command({UndoOperationKind::Undo, {}});
    return push_flag(L, undo_availability().can_undo);
}

int mp_redo(lua_State* L) {
    push_undo_operation_command({UndoOperationKind::Redo, {}});
    return push_flag(L, undo_availability().can_redo);
}

int mp_can_undo(lua_State* L) {
    return push_flag(L, undo_availability().can_undo);
}

int mp_can_redo(lua_State* L) {
    return push_flag(L, undo_availability().can_redo);
}

int mp_set_mode(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING)
        raise(L, "setMode requires a mode string ('edit' or 'play')");
    const std::string mode = text_arg(L, 1);
    // The match is exact, so 'Play' or an empty string is refused before the engine mode is
    // touched.
    if (mode != "edit" && mode != "play")
        raise(L, "setMode: invalid mode '" + mode + "'. Must be 'edit' or 'play'");
    set_engine_mode(L, mode);
    return 0;
}

int mp_get_mode(lua_State* L) {
    push_text(L, current_engine_mode());
    return 1;
}

}  // namespace

// Puts a request from C++ on the queue the script handlers use, so both kinds are taken in the
// order they were made.
void queue_multiplayer_session_request(MultiplayerSessionRequest request) {
    session_requests().push_back(std::move(request));
}

std::vector<MultiplayerSessionRequest> take_multiplayer_session_requests() {
    // Swaps in an empty vector and returns the old one, so each request is delivered once and in
    // order. Requests made while the caller works through the batch land in the next one.
    return std::exchange(session_requests(), {});
}

// An empty id means no world is loaded, which is what mp_connect tests. Callers may write through
// the reference, but reach only their own thread's id.
std::string& sync_world_id() {
    thread_local std::string id;
    return id;
}

void queue_loopback_command(LoopbackCommand command) {
    loopback_commands().push_back(command);
}
std::vector<LoopbackCommand> take_loopback_commands() {
    return std::exchange(loopback_commands(), {});
}
// Returned by reference so that the totals can be updated in place. A writer on another thread
// would change a different object, and flush would not report its totals.
LoopbackStats& loopback_stats() {
    thread_local LoopbackStats stats;
    return stats;
}
void queue_ownership_request(OwnershipRequest request) {
    ownership_requests().push_back(std::move(request));
}
std::vector<OwnershipRequest> take_ownership_requests() {
    return std::exchange(ownership_requests(), {});
}

// A room has one role: a later report replaces the earlier one.
void record_room_role(RoomRole role) {
    // The lock spans search and append, so two reports cannot both add the same room. Reporting
    // room A as true and later as false leaves one entry for A, holding false.
    std::lock_guard lock(g_roles_mutex);
    for (auto& known : room_roles())
        if (known.room_key == role.room_key) {
            known.creator = role.creator;
            return;
        }
    room_roles().push_back(std::move(role));
}

// An empty result means no role is known, which differs from false, the answer for a room this
// client did not create.
std::optional<bool> room_creator(const std::string& room_key) {
    std::lock_guard lock(g_roles_mutex);
    for (const auto& role : room_roles())
        if (role.room_key == room_key) return role.creator;
    return std::nullopt;
}

void clear_room_roles() {
    std::lock_guard lock(g_roles_mutex);
    room_roles().clear();
}

std::vector<ApiFunctionBuilder> multiplayer_session_functions() {
    // Argument errors carry this namespace's own texts.
    tables::BindingRows rows("multiplayer", {.own_argument_checks = true});
    rows.fn("isConnected", mp_is_connected, "() -> boolean",
            "Check if a multiplayer session is active and connected to a relay")
        .returns("boolean", "connected");
    rows.fn("getPeerId", mp_get_peer_id, "() -> number | nil",
            "The local peer id; nil when not connected.")
        .returns("number?", "peer id");
    rows.fn("getPeers", mp_get_peers, "() -> [{id, name, latency}]", "The connected peers.")
        .returns("table", "peers");
    rows.fn("isRoomCreator", mp_is_room_creator, "(roomKey) -> boolean | nil",
            "True when this client was the first peer to join the room (the relay assigns "
            "the role race-free on join), false when it joined an existing room, nil while "
            "the relay has not reported a role (not connected or not joined). In play mode "
            "the creator instantiates the scene's synced entities while every other joiner "
            "receives them from the relay snapshot.")
        .param("roomKey", "string", "room key")
        .returns("boolean?", "creator");
    rows.fn("getTickRate", mp_get_tick_rate, "() -> number", "The sync tick rate (20 by default).")
        .returns("number", "ticks per second");
    rows.fn("connect", mp_connect, "(relayUrl)",
            "Connects to a relay; the loaded world's id is the room prefix for scene "
            "isolation, so load a world first. Returns true once the connection is "
            "queued.")
        .param("relayUrl", "string", "https:// relay URL")
        .returns("boolean", "true");
    rows.fn("disconnect", mp_disconnect, "()", "Ends the relay session.");
    // The no-op cases are not decided in mp_join_room, which queues a request for each non-empty
    // key; they are left to the code that takes the queue.
    rows.fn("joinRoom", mp_join_room, "(roomKey)",
            "Joins a relay room ({worldGuid}/{mode}/{sceneGuid}); a no-op when not "
            "connected or already joined.")
        .param("roomKey", "string", "room key");
    rows.fn("leaveRoom", mp_leave_room, "(roomKey)",
            "Leaves a relay room; afterwards local broadcasts (entity spawn, entity "
            "despawn, property deltas) no longer reach that room's peers. A no-op when "
            "not joined.")
        .param("roomKey", "string", "room key");
    rows.fn("getDiagnostics", mp_get_diagnostics, "() -> table", "Link diagnostics of the session.")
        .returns("table", "diagnostics");
    rows.fn("send", mp_send, "(channel, ...) ",
            "Broadcasts a message on a named channel to every other peer in the room; the "
            "relay forwards it unchanged. The values may be any synced value (nil, "
            "boolean, number, string, vector, entity or component proxy, or table) and "
            "reach the listeners in order, after the sender's peer id. A no-op when not "
            "connected.")
        .param("channel", "string", "channel name")
        .param("...", "any", "values");
    rows.fn("on", mp_on, "(channel, callback)",
            "Subscribes to a channel: the callback runs as callback(fromPeerId, ...) "
            "whenever another peer sends on it; several callbacks per channel are allowed "
            "and fire in registration order.")
        .param("channel", "string", "channel name")
        .param("callback", "function", "listener");
    // The four inner functions have no rows of their own; mp_loopback builds them on each call, so
    // a new command needs an entry there and a mention in this text.
    rows.fn("loopback", mp_loopback, "() -> table",
            "A test harness that feeds this engine's own outgoing sync traffic back to "
            "itself: enable(), disable(), flush() -> {total_bytes, dirty_count} (the "
            "totals of the previous flush) and receive(), each taking effect in the next "
            "frame.")
        .returns("table", "harness");
    rows.fn("claimOwnership", mp_claim_ownership, "(entityId?) -> boolean",
            "Asks the relay for ownership of a synced entity (the calling component's "
            "entity by default); true when the request was queued.")
        .param("entityId", "string?", "entity id")
        .returns("boolean", "queued");
    rows.fn("releaseOwnership", mp_release_ownership, "(entityId?) -> boolean",
            "Gives up ownership of a synced entity this peer owns (the calling "
            "component's entity by default); true when the release was queued.")
        .param("entityId", "string?", "entity id")
        .returns("boolean", "queued");
    // The parameter is optional because mp_begin_operation supplies a name itself and raises no
    // error without one.
    rows.fn("beginOperation", mp_begin_operation, "(description)",
            "Groups every change until commitOperation into one undo entry (for user "
            "interfaces call it on drag start or field focus; scripts wrap a batch of "
            "changes). A missing description names it 'unnamed'.")
        .optional_param("description", "string", "such as 'move cube' or 'set color'");
    rows.fn("commitOperation", mp_commit_operation, "()",
            "Pushes the operation onto the undo stack, keeping only the changes "
            "that differ from the start state.");
    rows.fn("cancelOperation", mp_cancel_operation, "()",
            "Ends the operation and restores its properties to their values at begin time.");
    rows.fn("undo", mp_undo, "() -> boolean",
            "Reverts this client's last edit-mode operation; true "
            "when one was available as of the last frame.")
        .returns("boolean", "available");
    rows.fn("redo", mp_redo, "() -> boolean",
            "Applies this client's last undone operation again; true "
            "when one was available as of the last frame.")
        .returns("boolean", "available");
    rows.fn("canUndo", mp_can_undo, "() -> boolean",
            "Whether this client has an operation to undo.")
        .returns("boolean", "can undo");
    rows.fn("canRedo", mp_can_redo, "() -> boolean",
            "Whether this client has an undone operation to redo.")
        .returns("boolean", "can redo");
    // The two accepted names are fixed in mp_set_mode, so a further mode has to be added there as
    // well as in this text.
    rows.fn("setMode", mp_set_mode, "(mode)",
            "Switches the sync mode: edit mode syncs all VFS changes and entity state, "
            "play mode syncs only synced entities with sync properties.")
        .param("mode", "string", "'edit' or 'play'");
    rows.fn("getMode", mp_get_mode, "() -> string", "The current engine mode.")
        .returns("string", "'edit' or 'play'");
    return rows.take();
}

}  // namespace vorn::scripting
