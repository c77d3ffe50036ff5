#pragma once
// The transform table: positions, rotations, scales and world matrices of entities, read at
// once. Writes are commands (vorn_scripting/commands/transform.hpp): whether one lands now or
// waits is the route's choice (mutation_queue.hpp). The engine installs its tables on the main
// thread every frame with a fresh world context. Every slot takes the table's context first;
// entity ids cross as views over the id's bytes. Reading slots answer a record whose first
// field says whether the entity was found; no slot lets a failure through.

#include "vorn_scripting/engine_callbacks/callback_records.hpp"

#include <string>
#include <string_view>

struct lua_State;

namespace vorn::scripting {

class ScriptHost;

struct TransformCallbackTable {
    Vec3Result (*get_position)(void* context, std::string_view id) = nullptr;
    QuatResult (*get_rotation)(void* context, std::string_view id) = nullptr;
    Vec3Result (*get_scale)(void* context, std::string_view id) = nullptr;
    Mat4Result (*get_world_matrix)(void* context, std::string_view id) = nullptr;
    // A world-space position or rotation for the entity, in its parent's space: what its local
    // transform has to hold to put it there now.
    LocalValueResult (*local_position)(void* context, std::string_view id,
                                       const CallbackVec3* world_position) = nullptr;
    LocalValueResult (*local_rotation)(void* context, std::string_view id,
                                       const CallbackQuat* world_rotation) = nullptr;
    void* context = nullptr;
};

// Each world's script host holds its own table (script_host.hpp); null when not installed.
void install_transform_callbacks(ScriptHost& host, const TransformCallbackTable& table);
void clear_transform_callbacks(ScriptHost& host);
const TransformCallbackTable* transform_callbacks(ScriptHost& host);
const TransformCallbackTable* transform_callbacks(
    lua_State* L);  // the table of the world L writes to

}  // namespace vorn::scripting
