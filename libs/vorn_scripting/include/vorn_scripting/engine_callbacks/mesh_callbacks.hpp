#pragma once
// The mesh table: GPU meshes and entity bounds.
// The engine installs its tables on the main thread every frame with a fresh world context; a
// table that is absent means the caller queues a deferred command instead. Every slot takes the
// table's context first; entity ids cross as views over the id's bytes. Reading slots answer a
// record whose first field says whether the entity was found; no slot lets a failure through.

#include "vorn_scripting/engine_callbacks/callback_records.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct lua_State;

namespace vorn::scripting {

class ScriptHost;

// An axis-aligned box; all zero when nothing was found.
struct BoundsResult {
    std::uint32_t found = 0;
    float min_x = 0, min_y = 0, min_z = 0;
    float max_x = 0, max_y = 0, max_z = 0;
};

// Mesh names and entity ids cross as bytes and a length.
struct MeshCallbackTable {
    // Whether a loaded mesh is held under exactly this name (its GUID).
    bool (*gpu_mesh_exists)(void* context, const char* name, std::size_t length) = nullptr;
    // Whether a compute pass wrote the GPU mesh's vertices, so its culling box comes from them.
    bool (*mesh_bounds_from_gpu)(void* context, const char* name, std::size_t length) = nullptr;
    // The box of the entity's own mesh in the mesh's space; no transform applied.
    BoundsResult (*mesh_get_bounds)(void* context, const char* id, std::size_t length) = nullptr;
    // The box of the meshes of the entity and all its descendants in the entity's own frame.
    BoundsResult (*get_bounds_recursive)(void* context, const char* id,
                                         std::size_t length) = nullptr;
    void* context = nullptr;
};

// Each world's script host holds its own table (script_host.hpp); null when not installed.
void install_mesh_callbacks(ScriptHost& host, const MeshCallbackTable& table);
void clear_mesh_callbacks(ScriptHost& host);
const MeshCallbackTable* mesh_callbacks(ScriptHost& host);
const MeshCallbackTable* mesh_callbacks(lua_State* L);  // the table of the world L writes to

// The defaults (false, a box not found) when the table or its slot is absent.
bool vtable_gpu_mesh_exists(lua_State* L, std::string_view guid);
bool vtable_mesh_bounds_from_gpu(lua_State* L, std::string_view guid);
BoundsResult vtable_mesh_get_bounds(lua_State* L, std::string_view entity_id);
BoundsResult vtable_get_bounds_recursive(lua_State* L, std::string_view entity_id);

}  // namespace vorn::scripting
