/*
 * Gathers the tables in one value, each in its own optional, so one can be installed or cleared
 * without touching the others.
 */
#pragma once
// The engine callback tables of one world's script host, as the engine last installed them.

#include <optional>

#include "vorn_scripting/engine_callbacks/component_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/joint_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/mesh_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/physics_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/reflect_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/spawn_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/transform_callbacks.hpp"

namespace vorn::scripting {

// Copying the set copies each table's raw context pointer, not the world behind it, so a copy kept
// past the frame's install holds an old context.
struct EngineCallbackSet {
    std::optional<TransformCallbackTable> transform;
    std::optional<ComponentCallbackTable> component;
    // Two levels of absence: an engaged table can still hold null slots, so test both before
    // calling.
    std::optional<MeshCallbackTable> mesh;
    std::optional<ReflectCallbackTable> reflect;
    std::optional<SubstrateCallbackTable> substrate;
    std::optional<PhysicsCallbackTable> physics;
    std::optional<JointCallbackTable> joint;
    SpawnEntitiesNow spawn_batch_now;
};

}  // namespace vorn::scripting
