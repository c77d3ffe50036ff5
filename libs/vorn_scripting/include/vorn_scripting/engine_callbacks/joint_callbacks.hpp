#pragma once
// The joint table: the current pose of a skinned entity's joints.
// The engine installs its tables on the main thread every frame with a fresh world context; a
// table that is absent means the caller queues a deferred command instead. Every slot takes the
// table's context first; entity ids cross as views over the id's bytes. Reading slots answer a
// record whose first field says whether the entity was found; no slot lets a failure through.

#include "vorn_scripting/engine_callbacks/callback_records.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn::scripting {

class ScriptHost;

// One joint of a skinned entity in its current pose.
struct JointTransform {
    std::string name;          // empty when the joint has none
    float matrix[16] = {};     // world matrix, column-major
    CallbackVec3 position;     // the matrix's translation
    std::int32_t parent = -1;  // index into the same list, -1 for none
};

struct JointCallbackTable {
    std::vector<JointTransform> (*joint_transforms)(void* context, const char* id,
                                                    std::size_t length) = nullptr;
    void* context = nullptr;
};

// Each world's script host holds its own table (script_host.hpp); null when not installed.
void install_joint_callbacks(ScriptHost& host, const JointCallbackTable& table);
void clear_joint_callbacks(ScriptHost& host);
const JointCallbackTable* joint_callbacks(ScriptHost& host);
const JointCallbackTable* joint_callbacks(lua_State* L);  // the table of the world L writes to

// Empty when the table is absent or the entity has no skin.
std::vector<JointTransform> vtable_joint_transforms(lua_State* L, std::string_view entity_id);

}  // namespace vorn::scripting
