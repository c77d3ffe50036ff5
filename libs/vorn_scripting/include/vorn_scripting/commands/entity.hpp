#pragma once
// Entities: spawn, despawn, copies, names, parents, locks, native components and attributes.
// What a command is, and how its kind number and name are fixed: vorn_scripting/mutation.hpp.

#include <optional>
#include <string>
#include <vector>

#include "vorn_scripting/mutation.hpp"

namespace vorn::scripting {

struct EntitySpawn {
    static constexpr MutationKind kKind = 0;
    std::string name;
    std::optional<std::string> id;  // absent: the applier makes a fresh "ent_" id
    std::optional<std::string> parent;
    std::optional<std::string> scene_owner;
    bool hidden = false;
    bool active = true;
};

struct EntityDespawn {
    static constexpr MutationKind kKind = 1;
    std::string id;
};

// Replaces the initial data of one script component of the copy, keyed by the source's
// (entity id, component type, instance name).
struct DuplicateOverride {
    std::string entity_id;
    std::string component_type;
    std::optional<std::string> instance_name;
    MutationValue value;
};

struct EntityDuplicate {
    static constexpr MutationKind kKind = 2;
    std::string source_id;
    std::string new_id;
    std::optional<std::string> new_name;
    std::vector<DuplicateOverride> overrides;
};

struct EntityRename {
    static constexpr MutationKind kKind = 3;
    std::string id;
    std::string name;
};

// Re-parenting that could not be done at once (no transform table, or an entity spawned in
// the same frame). keep_world_transform: the entity keeps its world pose under the new parent.
struct EntitySetParent {
    static constexpr MutationKind kKind = 4;
    std::string entity;
    std::string parent;
    bool keep_world_transform = true;
};

struct EntityUnparent {
    static constexpr MutationKind kKind = 5;
    std::string entity;
    bool keep_world_transform = true;
};

// Locks may name ids that have no entity (yet); the router's table keeps them all the same.
struct EntitySetDestroyLock {
    static constexpr MutationKind kKind = 6;
    std::string entity;
    bool locked = false;
};

struct EntitySetComponentLock {
    static constexpr MutationKind kKind = 7;
    std::string entity;
    std::string component;  // type name
    bool remove = false;
    bool write = false;
};

struct EntityClearLocks {
    static constexpr MutationKind kKind = 8;
    std::string entity;
};

struct EntityComponentAdd {
    static constexpr MutationKind kKind = 9;
    std::string entity;
    std::string component;  // type name or module path
    std::optional<MutationValue> props;
};

struct NativeInsert {
    static constexpr MutationKind kKind = 10;
    std::string entity;
    std::string component;
    std::optional<std::string> promise;
    MutationValue value;
};

struct NativeRemove {
    static constexpr MutationKind kKind = 11;
    std::string entity;
    std::string component;
};

struct EntityAttributeSet {
    static constexpr MutationKind kKind = 12;
    std::string entity;
    std::string key;
    MutationValue value;
};

struct EntityAttributeRemove {
    static constexpr MutationKind kKind = 13;
    std::string entity;
    std::string key;
};

// Spawns the default local player unless the world already has one.
struct EnsureLocalPlayer {
    static constexpr MutationKind kKind = 126;
};

}  // namespace vorn::scripting
