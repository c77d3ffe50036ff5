#pragma once
// The bone-pose system's view of the world's loaded models: the model an animated entity shows
// (itself or its first descendant with a render instance), under the key its import options
// choose, converted from ModelStore under the store's lock.

#include <ecs/world.hpp>
#include <vorn_engine/animation_systems.hpp>

namespace vorn::engine {

// Reads ComponentRenderables and ModelStore of `world` at each call (either absent: no model).
// `world` must outlive the source.
AnimationModelSource model_store_animation_source(const ecs::World& world);

}  // namespace vorn::engine
