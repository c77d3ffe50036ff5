// Kept in its own translation unit: the reflection library brings its own result type,
// which must not meet the logging library's.

#include "vorn_engine/reflect_registry.hpp"

#include "vorn_engine/ecs_world.hpp"

#include <vorn_components/registration.hpp>
#include <vorn_reflect/component_registry.hpp>

namespace vorn::engine {

void build_reflect_registry(EcsWorld& world) {
    vorn::reflect::ReflectRegistry registry;
    components::register_engine_components(world.ecs(), registry);
    world.insert_resource(std::move(registry));
}

}  // namespace vorn::engine
