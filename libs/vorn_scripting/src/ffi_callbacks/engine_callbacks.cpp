/*
 * Connects scripting code to functions the engine supplies, through tables kept in the host's
 * callback set. Each table type gets the same install, clear and lookup functions, and the vtable_
 * wrappers look their table up from the lua_State on every call, so an install or a clear takes
 * effect at the next call. The wrappers turn a missing table, an empty slot or a thrown
 * std::exception into an error or a fallback value. Batch spawning stands apart: it is a single
 * callable in the same set, reached through the host.
 */
#include "vorn_scripting/engine_callbacks/callback_set.hpp"
#include "vorn_scripting/engine_callbacks/component_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/joint_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/mesh_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/physics_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/reflect_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/spawn_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/transform_callbacks.hpp"

#include "vorn_log/log.hpp"
#include "vorn_scripting/script_host.hpp"

#include <exception>

namespace vorn::scripting {

// The four entry points of one table, over its slot in the host's callback set.
#define VORN_HOST_CALLBACK_TABLE(name, Table)                               \
    void install_##name##_callbacks(ScriptHost& host, const Table& table) { \
        host.callbacks().name = table;                                      \
    }                                                                       \
    void clear_##name##_callbacks(ScriptHost& host) {                       \
        host.callbacks().name.reset();                                      \
    }                                                                       \
    const Table* name##_callbacks(ScriptHost& host) {                       \
        auto& slot = host.callbacks().name;                                 \
        return slot ? &*slot : nullptr;                                     \
    }                                                                       \
    const Table* name##_callbacks(lua_State* L) {                           \
        return name##_callbacks(script_host(L));                            \
    }

// The first argument is both the member of the callback set and part of the function names: this
// line makes install_substrate_callbacks, clear_substrate_callbacks and two overloads of
// substrate_callbacks. A lookup returns a pointer into the slot itself, or null while it is empty,
// so the pointer must not be kept past a clear.
VORN_HOST_CALLBACK_TABLE(substrate, SubstrateCallbackTable)
VORN_HOST_CALLBACK_TABLE(transform, TransformCallbackTable)
VORN_HOST_CALLBACK_TABLE(component, ComponentCallbackTable)
VORN_HOST_CALLBACK_TABLE(reflect, ReflectCallbackTable)
VORN_HOST_CALLBACK_TABLE(mesh, MeshCallbackTable)
VORN_HOST_CALLBACK_TABLE(joint, JointCallbackTable)
VORN_HOST_CALLBACK_TABLE(physics, PhysicsCallbackTable)
#undef VORN_HOST_CALLBACK_TABLE

Result<void> vtable_component_set_enabled(lua_State* L, std::string_view entity_id,
                                          std::string_view component_type,
                                          std::optional<std::string_view> instance_name,
                                          bool enabled) {
    auto* table = component_callbacks(L);
    if (!table || !table->set_enabled) return make_error("component callback table not installed");
    // A table can be installed with its slot filled but no world behind it; that case gets its own
    // error and is logged, unlike the missing table above.
    if (!table->context) {
        VORN_ERROR("[VTABLE] component set_enabled called without a world context");
        return make_error("no world context");
    }
    try {
        return table->set_enabled(table->context, entity_id, component_type, instance_name,
                                  enabled);
    } catch (const std::exception& failure) {
        VORN_ERROR("[VTABLE] component set_enabled failed: {}", failure.what());
        return make_error(failure.what());
    }
}

namespace {
// The slot bodies catch their own failures; this only keeps a slot installed by other code
// from unwinding into the VM.
template <class Result, class Slot>
Result call_mesh_slot(lua_State* L, const char* name, Slot MeshCallbackTable::*slot,
                      std::string_view text, Result fallback) {
    // The member pointer picks the slot, so one body serves slots that return bool and slots that
    // return BoundsResult; the fallback also fixes the result type.
    auto* table = mesh_callbacks(L);
    if (!table || !(table->*slot)) return fallback;
    try {
        // Pointer and length travel together because a string_view need not end in a zero byte.
        return (table->*slot)(table->context, text.data(), text.size());
    } catch (const std::exception& failure) {
        VORN_ERROR("[VTABLE] {} failed: {}", name, failure.what());
        return fallback;
    }
}
}  // namespace

bool vtable_gpu_mesh_exists(lua_State* L, std::string_view guid) {
    // False covers both a slot that answered no and a slot that could not be asked or threw; only
    // the throw leaves a log line.
    return call_mesh_slot(L, "gpu_mesh_exists", &MeshCallbackTable::gpu_mesh_exists, guid, false);
}
bool vtable_mesh_bounds_from_gpu(lua_State* L, std::string_view guid) {
    return call_mesh_slot(L, "mesh_bounds_from_gpu", &MeshCallbackTable::mesh_bounds_from_gpu, guid,
                          false);
}
BoundsResult vtable_mesh_get_bounds(lua_State* L, std::string_view entity_id) {
    return call_mesh_slot(L, "mesh_get_bounds", &MeshCallbackTable::mesh_get_bounds, entity_id,
                          BoundsResult{});
}
BoundsResult vtable_get_bounds_recursive(lua_State* L, std::string_view entity_id) {
    return call_mesh_slot(L, "get_bounds_recursive", &MeshCallbackTable::get_bounds_recursive,
                          entity_id, BoundsResult{});
}

std::vector<JointTransform> vtable_joint_transforms(lua_State* L, std::string_view entity_id) {
    auto* table = joint_callbacks(L);
    // An empty vector also stands for a missing table or a failed call, so the caller can't tell
    // those from an entity without joints.
    if (!table || !table->joint_transforms) return {};
    try {
        return table->joint_transforms(table->context, entity_id.data(), entity_id.size());
    } catch (const std::exception& failure) {
        VORN_ERROR("[VTABLE] joint_transforms failed: {}", failure.what());
        return {};
    }
}

void install_batch_spawn_callback(ScriptHost& host, SpawnEntitiesNow spawn) {
    auto& slot = host.callbacks().spawn_batch_now;
    // The old callable is dropped before the new one is moved in. Clearing takes this same path
    // with a null callable.
    slot = nullptr;
    slot = std::move(spawn);
}
void clear_batch_spawn_callback(ScriptHost& host) {
    install_batch_spawn_callback(host, nullptr);
}

std::optional<std::vector<std::string>> spawn_entities_now(ScriptHost& host,
                                                           std::string_view prefix,
                                                           std::uint64_t count,
                                                           std::string_view scene_owner) {
    // Called through a copy, so a spawn that installs or clears the callback while it runs leaves
    // the callable being executed alone.
    auto spawn = host.callbacks().spawn_batch_now;
    // No value means that no callback is installed, which differs from a spawn that ran and
    // returned an empty list. Exceptions from the callback pass on to the caller here.
    if (!spawn) return std::nullopt;
    return spawn(prefix, count, scene_owner);
}

}  // namespace vorn::scripting
