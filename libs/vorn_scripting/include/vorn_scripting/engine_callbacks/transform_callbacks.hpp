#pragma once
// The transform table: positions, rotations, scales, world matrices and parents of entities.
// The engine installs its tables on the main thread every frame with a fresh world context; a
// table that is absent means the caller queues a deferred command instead. Every slot takes the
// table's context first; entity ids cross as views over the id's bytes. Reading slots answer a
// record whose first field says whether the entity was found; no slot lets a failure through.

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
    bool (*set_position)(void* context, std::string_view id,
                         const CallbackVec3* position) = nullptr;
    bool (*set_rotation)(void* context, std::string_view id,
                         const CallbackQuat* rotation) = nullptr;
    bool (*set_scale)(void* context, std::string_view id, const CallbackVec3* scale) = nullptr;
    bool (*add_position)(void* context, std::string_view id, const CallbackVec3* delta) = nullptr;
    Mat4Result (*get_world_matrix)(void* context, std::string_view id) = nullptr;
    WorldWriteStatus (*set_world_position)(void* context, std::string_view id,
                                           const CallbackVec3* position) = nullptr;
    WorldWriteStatus (*set_world_rotation)(void* context, std::string_view id,
                                           const CallbackQuat* rotation) = nullptr;
    bool (*set_parent)(void* context, std::string_view child, std::string_view parent,
                       bool keep_world) = nullptr;
    void* context = nullptr;
};

// Each world's script host holds its own table (script_host.hpp); null when not installed.
void install_transform_callbacks(ScriptHost& host, const TransformCallbackTable& table);
void clear_transform_callbacks(ScriptHost& host);
const TransformCallbackTable* transform_callbacks(ScriptHost& host);
const TransformCallbackTable* transform_callbacks(
    lua_State* L);  // the table of the world L writes to

}  // namespace vorn::scripting
