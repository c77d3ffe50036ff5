#pragma once
// The physics bridge's view of the world's loaded models: an entity's model name comes from
// its render instances, and the model from ModelStore under the key the entity's import
// options choose, copied out under the store's lock.

#include <ecs/world.hpp>
#include <vorn_engine/collider_shape.hpp>

namespace vorn::engine {

// Reads ComponentRenderables and ModelStore of `world` at each call (either absent: no
// model), so it may be built before they are filled. `world` must outlive the source.
ColliderModelSource model_store_collider_source(const ecs::World& world);

}  // namespace vorn::engine
