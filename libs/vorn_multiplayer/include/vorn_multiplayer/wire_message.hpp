/*
 * Defines the plain data structs that engines and the relay exchange, and gathers them into the
 * variant WireMessage, which wire_encode takes and wire_decode returns. Tag and name are static
 * constants of each message type, so they take no space in an instance and no part in ==. The
 * entry structs ahead of PropertyBatch are building blocks without a tag of their own. Sync ids
 * tie the messages together: EntitySpawn gives an entity's id along with its description, and
 * property, ownership, component and parent messages refer to entities by such ids.
 */
#pragma once
// The messages engines exchange through the relay. Each kind carries its wire tag (the first
// byte of its encoding) and the name under which the receive side counts it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vorn_multiplayer/wire_value.hpp"

namespace vorn::multiplayer {

// Indices 0 to 63 name a component's synced properties; these carry an entity's transform.
inline constexpr std::uint8_t kPositionProperty = 250;
// Four components do not fit WireVec3, the widest float kind of WireValue, so a rotation needs the
// raw byte kind: 4 x 4 = 16 bytes.
inline constexpr std::uint8_t kRotationProperty = 251;  // 16 bytes: x, y, z, w as float32
inline constexpr std::uint8_t kScaleProperty = 252;

// Equality reaches down into the WireValue, so an entry holding a NaN number does not equal
// itself, and neither does a batch or snapshot that contains it.
struct PropertyEntry {
    std::uint64_t sync_id = 0;
    std::uint8_t index = 0;
    WireValue value;
    bool operator==(const PropertyEntry&) const = default;
};

// A member of a component or of an event, by name.
struct NamedValue {
    std::string name;
    WireValue value;
    bool operator==(const NamedValue&) const = default;
};

struct OwnerEntry {
    std::uint64_t sync_id = 0;
    std::uint64_t owner = 0;
    bool operator==(const OwnerEntry&) const = default;
};

// One component lock of an entity as peers see it.
struct LockEntry {
    std::string component;
    bool remove_locked = false;
    bool write_locked = false;
    bool operator==(const LockEntry&) const = default;
};

struct PropertyBatch {
    static constexpr std::uint8_t kWireTag = 1;
    static constexpr const char* kName = "PropertyBatch";
    std::uint64_t tick = 0;
    std::vector<PropertyEntry> entries;
    bool operator==(const PropertyBatch&) const = default;
};

// Arguments travel without names, so their order carries the meaning; EventFire, in contrast,
// names each member.
struct Rpc {
    static constexpr std::uint8_t kWireTag = 2;
    static constexpr const char* kName = "Rpc";
    std::uint64_t sync_id = 0;
    std::string method;
    std::vector<WireValue> arguments;
    bool operator==(const Rpc&) const = default;
};

// Kinds: 0 claim, 1 release (both sent with our own peer id), 2 owner set by the relay,
// 3 relay-only and ignored, 4 a time-limited ownership ran out (with the previous owner).
struct Ownership {
    static constexpr std::uint8_t kWireTag = 3;
    static constexpr const char* kName = "Ownership";
    std::uint8_t kind = 0;
    std::uint64_t sync_id = 0;
    // Whose id this is depends on `kind`: the sender's for 0 and 1, the previous owner's for 4.
    // Reading it as the current owner without checking `kind` would bring back an ownership that
    // has just ended.
    std::uint64_t peer = 0;
    bool operator==(const Ownership&) const = default;
};

// Properties and owners are separate lists joined by sync_id. An entity takes one property entry
// per index, so it can occur many times in `properties`, and it may be in one list without being
// in the other.
struct Snapshot {
    static constexpr std::uint8_t kWireTag = 4;
    static constexpr const char* kName = "Snapshot";
    std::string room;
    std::uint64_t marker = 0;
    std::vector<PropertyEntry> properties;
    std::vector<OwnerEntry> owners;
    bool operator==(const Snapshot&) const = default;
};

struct PeerEvent {
    static constexpr std::uint8_t kWireTag = 5;
    static constexpr const char* kName = "PeerEvent";
    bool joined = true;  // false: left (and `name` is not sent)
    std::uint64_t peer_id = 0;
    // Stays empty for a peer that left, so a peer's name has to be kept from its join;
    // session_note_peer_joined stores it in the session's peers.
    std::string name;
    bool operator==(const PeerEvent&) const = default;
};

struct JoinRoom {
    static constexpr std::uint8_t kWireTag = 6;
    static constexpr const char* kName = "JoinRoom";
    std::string room;
    bool operator==(const JoinRoom&) const = default;
};

// Bits of EntitySpawn::flags, to be combined with | and tested with &: a value of 3 sets both. A
// further flag has to take an unused bit, the next being 4.
inline constexpr std::uint8_t kSpawnSessionScoped = 1;
inline constexpr std::uint8_t kSpawnTemporary = 2;

struct EntitySpawn {
    static constexpr std::uint8_t kWireTag = 7;
    static constexpr const char* kName = "EntitySpawn";
    std::uint64_t sync_id = 0;
    std::uint64_t owner = 0;
    std::uint8_t flags = 0;
    std::string entity_id;
    std::string name;
    std::string room;
    // 0 is free for this meaning because collision_resolve never hands out 0 as a sync id.
    std::uint64_t parent = 0;  // 0: no parent
    std::uint32_t render_layer = 1;
    bool operator==(const EntitySpawn&) const = default;
};

struct EntityDespawn {
    static constexpr std::uint8_t kWireTag = 8;
    static constexpr const char* kName = "EntityDespawn";
    std::uint64_t sync_id = 0;
    bool operator==(const EntityDespawn&) const = default;
};

// Carries the initial properties by name, where PropertyBatch refers to them by index. The id is
// the entity's, not the component's; component_sync_candidate starts from the same pair of entity
// id and component type.
struct ComponentAdd {
    static constexpr std::uint8_t kWireTag = 9;
    static constexpr const char* kName = "ComponentAdd";
    std::uint64_t entity_sync_id = 0;
    std::string type;
    std::vector<NamedValue> properties;
    bool operator==(const ComponentAdd&) const = default;
};

struct ComponentRemove {
    static constexpr std::uint8_t kWireTag = 10;
    static constexpr const char* kName = "ComponentRemove";
    std::uint64_t entity_sync_id = 0;
    std::string type;
    bool operator==(const ComponentRemove&) const = default;
};

struct ParentChange {
    static constexpr std::uint8_t kWireTag = 11;
    static constexpr const char* kName = "ParentChange";
    std::uint64_t sync_id = 0;
    std::uint64_t parent = 0;
    bool operator==(const ParentChange&) const = default;
};

struct VfsWrite {
    static constexpr std::uint8_t kWireTag = 16;
    static constexpr const char* kName = "VfsWrite";
    std::string path;
    std::vector<std::uint8_t> content;
    bool operator==(const VfsWrite&) const = default;
};

struct VfsDelete {
    static constexpr std::uint8_t kWireTag = 17;
    static constexpr const char* kName = "VfsDelete";
    std::string path;
    bool operator==(const VfsDelete&) const = default;
};

struct ModeSwitch {
    static constexpr std::uint8_t kWireTag = 18;
    static constexpr const char* kName = "ModeSwitch";
    std::string mode;  // "edit" or "play"
    bool operator==(const ModeSwitch&) const = default;
};

struct SourceInvalidated {
    static constexpr std::uint8_t kWireTag = 19;
    static constexpr const char* kName = "SourceInvalidated";
    std::string scene;
    bool operator==(const SourceInvalidated&) const = default;
};

struct LeaveRoom {
    static constexpr std::uint8_t kWireTag = 20;
    static constexpr const char* kName = "LeaveRoom";
    std::string room;
    bool operator==(const LeaveRoom&) const = default;
};

struct Hello {
    static constexpr std::uint8_t kWireTag = 21;
    static constexpr const char* kName = "Hello";
    std::string world_guid;
    std::string version = "latest";
    // Being optional, it keeps "not given" apart from an empty string, and == treats the two as
    // different.
    std::optional<std::string> extra;
    bool operator==(const Hello&) const = default;
};

// The whole lock state of one synced entity; no destroy lock and no entries means its locks
// were cleared.
struct EntityLocksUpdate {
    static constexpr std::uint8_t kWireTag = 22;
    static constexpr const char* kName = "EntityLocksUpdate";
    std::uint64_t sync_id = 0;
    bool destroy = false;
    // Replaces the earlier list rather than adding to it: when one update lists A and B and the
    // next lists only A, B is no longer locked.
    std::vector<LockEntry> components;
    bool operator==(const EntityLocksUpdate&) const = default;
};

struct RoomRole {
    static constexpr std::uint8_t kWireTag = 23;
    static constexpr const char* kName = "RoomRole";
    std::string room;
    bool is_creator = false;
    bool operator==(const RoomRole&) const = default;
};

struct SnapshotComplete {
    static constexpr std::uint8_t kWireTag = 24;
    static constexpr const char* kName = "SnapshotComplete";
    std::string room;
    bool operator==(const SnapshotComplete&) const = default;
};

struct SetSessionScoped {
    static constexpr std::uint8_t kWireTag = 25;
    static constexpr const char* kName = "SetSessionScoped";
    std::uint64_t sync_id = 0;
    bool session_scoped = false;
    bool operator==(const SetSessionScoped&) const = default;
};

// `payload` holds the arguments as wire values one after another, without a count.
struct CustomRpc {
    static constexpr std::uint8_t kWireTag = 26;
    static constexpr const char* kName = "CustomRpc";
    std::string channel;
    std::uint64_t from_peer = 0;
    // With no count, the end of the bytes is the only end marker: a reader calls wire_value_decode
    // at position 0, advances by the returned length, and repeats until the position reaches the
    // size.
    std::vector<std::uint8_t> payload;
    bool operator==(const CustomRpc&) const = default;
};

// Has no fields, so its encoding is the tag byte alone. session_flush sends it unreliably, since a
// lost one is followed by another an interval later.
struct Heartbeat {
    static constexpr std::uint8_t kWireTag = 27;
    static constexpr const char* kName = "Heartbeat";
    bool operator==(const Heartbeat&) const = default;
};

struct SetRenderLayer {
    static constexpr std::uint8_t kWireTag = 28;
    static constexpr const char* kName = "SetRenderLayer";
    std::uint64_t sync_id = 0;
    std::uint32_t render_layer = 1;
    bool operator==(const SetRenderLayer&) const = default;
};

struct EventFire {
    static constexpr std::uint8_t kWireTag = 29;
    static constexpr const char* kName = "EventFire";
    std::uint64_t sync_id = 0;
    std::string name;
    std::vector<NamedValue> members;
    bool operator==(const EventFire&) const = default;
};

using WireMessage = std::variant<PropertyBatch, Rpc, Ownership, Snapshot, PeerEvent, JoinRoom,
                                 EntitySpawn, EntityDespawn, ComponentAdd, ComponentRemove,
                                 ParentChange, VfsWrite, VfsDelete, ModeSwitch, SourceInvalidated,
                                 LeaveRoom, Hello, EntityLocksUpdate, RoomRole, SnapshotComplete,
                                 SetSessionScoped, CustomRpc, Heartbeat, SetRenderLayer, EventFire>;

// The tag is not the variant's index(): up to ParentChange it is index + 1 (10 gives 11), and from
// VfsWrite on it is index + 5 (11 gives 16). Reordering the variant leaves the tags alone, but
// changing a kWireTag breaks the exchange with engines that use the old one.
std::uint8_t wire_tag(const WireMessage& message);
const char* wire_kind_name(const WireMessage& message);

}  // namespace vorn::multiplayer
