#pragma once
// Script components: types, instances, projections and the errors of instances.
// What a command is, and how its kind number and name are fixed: vorn_scripting/mutation.hpp.

#include <optional>
#include <string>
#include <vector>

#include "vorn_scripting/mutation.hpp"

namespace vorn::scripting {

struct ComponentTypeRegister {
    static constexpr MutationKind kKind = 63;
    std::string name;
    std::string source;
};

struct ComponentTypeUnregister {
    static constexpr MutationKind kKind = 74;
    std::string name;
};

// components.register's record of the file a component type came from.
struct ComponentProjectionSet {
    static constexpr MutationKind kKind = 73;
    std::string name;
    std::string path;
};

struct ScriptComponentAddFields {
    std::string entity;
    std::string type;  // type name or require path
    std::optional<std::string> instance_name;
    std::optional<MutationValue> data;
};

struct ScriptComponentAdd : ScriptComponentAddFields {
    static constexpr MutationKind kKind = 64;
};

struct ScriptComponentAddSynced : ScriptComponentAddFields {
    static constexpr MutationKind kKind = 65;
};

struct ScriptComponentCreate : ScriptComponentAddFields {
    static constexpr MutationKind kKind = 68;
};

struct ScriptComponentAddEcsOnly {
    static constexpr MutationKind kKind = 66;
    std::string entity;
    std::string type;  // already resolved
    std::string instance_id;
    std::optional<std::string> instance_name;
    std::optional<MutationValue> data;
};

struct ScriptComponentBatchAdd {
    static constexpr MutationKind kKind = 67;
    std::vector<std::string> targets;
    std::string type;
    std::optional<MutationValue> data;
};

struct ScriptComponentRemove {
    static constexpr MutationKind kKind = 69;
    std::string entity;
    std::string type;
    std::optional<std::string> instance_name;
    std::optional<std::string> instance_id;
};

struct ScriptComponentSetEnabled {
    static constexpr MutationKind kKind = 70;
    std::string entity;
    std::string type;
    std::optional<std::string> instance_name;
    bool enabled = true;
};

struct ScriptComponentsSetActive {
    static constexpr MutationKind kKind = 71;
    std::string entity;
    bool active = true;
};

// A failure of an instance's code, recorded on its entity for the inspector.
struct ComponentErrorReport {
    static constexpr MutationKind kKind = 181;
    std::string entity_id;
    std::string instance_id;
    std::string message;
    std::vector<std::string> details;
};

// Drops the errors recorded for one instance on its entity (self.clearError()).
struct ComponentErrorClear {
    static constexpr MutationKind kKind = 182;
    std::string entity_id;
    std::string instance_id;
};

// The engine hands an error to the onError handlers of the instances keyed by the entity.
struct ComponentErrorDispatch {
    static constexpr MutationKind kKind = 183;
    std::string entity_id;
    std::string message;
    std::string reference;
    std::string origin;
};

}  // namespace vorn::scripting
