#pragma once
// Script values captured for multiplayer: live Luau values (synced call arguments, event
// payloads) and synced components' init data become WireValues; nested tables travel as
// FlexBuffers. Also the thread-local queues through which script code hands synced calls and
// sync registrations to the multiplayer systems.

#include "vorn_scripting/script_value.hpp"

#include "vorn_multiplayer/wire_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct lua_State;

namespace vorn::reflect {
class JsonValue;
}

namespace vorn::scripting {

// A script value as JSON (asset references as {"__ref", "type", "name"} objects).
vorn::reflect::JsonValue script_value_to_json_value(const ScriptValue& value);

using multiplayer::WireValue;

struct OutgoingSyncedCall {
    std::string instance_id;
    std::string function;
    std::vector<WireValue> arguments;
};
std::vector<OutgoingSyncedCall> take_outgoing_synced_calls();

// `multiplayer.send` messages of named channels, in call order.
struct OutgoingChannelMessage {
    std::string channel;
    std::vector<WireValue> arguments;
};
void queue_outgoing_channel_message(OutgoingChannelMessage message);
std::vector<OutgoingChannelMessage> take_outgoing_channel_messages();

// Fires of synced component events on the publisher's owner, with the payload's members.
struct OutgoingSyncEvent {
    std::string instance_id;
    std::string event;
    std::vector<std::pair<std::string, WireValue>> members;
};
void queue_outgoing_sync_event(OutgoingSyncEvent event);
std::vector<OutgoingSyncEvent> take_outgoing_sync_events();

// `multiplayer.on` listeners: registry references of the callbacks in the VM that registered
// them, per channel in registration order.
struct ChannelListener {
    lua_State* vm = nullptr;  // the VM's main thread
    int ref = 0;
};
void add_channel_listener(const std::string& channel, ChannelListener listener);
std::vector<ChannelListener> channel_listeners(std::string_view channel);
// Calls the channel's listeners of `vm` as callback(fromPeerId, ...), in registration order;
// a failing listener is reported on stderr and the next one follows. The number called.
std::size_t deliver_channel_message(lua_State* vm, const std::string& channel,
                                    std::uint64_t from_peer,
                                    const std::vector<WireValue>& arguments);
// Releases the VM's listeners when it closes.
void forget_channel_listeners(lua_State* vm);

// Set by the mutation router while it runs calls received from peers: those are not echoed.
void set_remote_call_active(bool active);
bool remote_call_active();

void set_instance_sync_id(const std::string& instance_id, std::uint64_t sync_id);
std::optional<std::uint64_t> instance_sync_id(std::string_view instance_id);

using InitData = std::vector<std::pair<std::string, WireValue>>;
// A synced field as the component declares it: the kind as written (empty when none), and
// whether it lives in the private table rather than the public one.
struct SyncFieldDecl {
    std::string name;
    std::string kind;
    bool is_private = false;
    bool operator==(const SyncFieldDecl&) const = default;
};
struct PendingSyncRegistration {
    std::string entity_id;
    std::string component_type;
    std::string instance_id;
    InitData init_data;
    std::vector<SyncFieldDecl> fields;  // declaration order
    std::vector<std::string> synced_functions;
    std::uint8_t retries = 0;  // frames the multiplayer side has deferred it
};
// Dropped while a scene swap runs.
void queue_pending_sync_entry(PendingSyncRegistration entry);
std::vector<PendingSyncRegistration> take_pending_sync_registrations();
// Drops the instance's registrations still waiting: a gone instance has nothing to register.
void forget_pending_sync_registrations(std::string_view instance_id);

// Replaces a synced component method: upvalues (function, instance id, function name).
int synced_function_trampoline(lua_State* L);

WireValue lua_value_to_wire_value(lua_State* L, int idx);
// JSON text of a Luau table as the sync encoder sees it (depth cap 10), for tests and logs.
std::string lua_table_to_json_text(lua_State* L, int idx);

struct DeclaredField {
    std::string name;
    std::string kind;
};
InitData encode_init_data(const std::optional<ScriptValue>& init,
                          const std::vector<DeclaredField>& fields);
WireValue script_value_to_flexbuffer_wire(const ScriptValue& value);

struct WorldScriptingContext;
// The current value of a live instance's synced field (`visibility` "public" or "private") as
// peers receive it; none when the instance or the field is missing, or when a resource field
// (kind 8) holds a live GPU handle, which stays local.
std::optional<WireValue> read_synced_field(WorldScriptingContext& context,
                                           std::string_view instance_id,
                                           std::string_view visibility, std::string_view field,
                                           std::uint8_t kind);

// Writes a peer's value into a live instance's "public" or "private" field table; with
// `notify`, the instance's onPropertyChanged(key, value, old) sees the change. Nothing happens
// for an instance this VM does not hold.
void set_synced_field(WorldScriptingContext& context, std::string_view instance_id,
                      std::string_view table, std::string_view field, const WireValue& value,
                      bool notify);
// Writes a value into a live instance's "public" or "private" table as a script's assignment
// would, through its proxy (so the write is tracked like any other); a failing write is logged.
// Nothing happens for an instance this VM does not hold.
void write_script_field(WorldScriptingContext& context, std::string_view instance_id,
                        std::string_view visibility, std::string_view field,
                        const WireValue& value);
// The instance id of the entity's script component of that type (named as declared, or by its
// module's file name), or none.
std::optional<std::string> script_instance_for_component(WorldScriptingContext& context,
                                                         std::string_view entity_id,
                                                         std::string_view type);

// A peer's value as a Luau value: vectors as {x, y, z}, entity references as the entity's id
// (nil when it is not known here), nested tables decoded; exactly one new stack slot.
void push_wire_value(lua_State* L, const WireValue& value);

// Decodes a FlexBuffers payload back to JSON text (the receiving side and tests).
std::optional<std::string> flexbuffer_to_json_text(const std::vector<std::uint8_t>& bytes);

}  // namespace vorn::scripting
