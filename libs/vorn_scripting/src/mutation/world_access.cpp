/*
 * Keeps one world pointer per thread, null until installed; installing returns the previous
 * pointer so the caller can put it back afterwards.
 */
#include "vorn_scripting/world_access.hpp"

namespace vorn::scripting {

namespace {
ecs::World*& slot() {
    thread_local ecs::World* world = nullptr;
    return world;
}
}  // namespace

bool world_access_installed() {
    return slot() != nullptr;
}
ecs::World* world_access() {
    return slot();
}
ecs::World* install_world_access(ecs::World* world) {
    ecs::World* previous = slot();
    slot() = world;
    return previous;
}
void clear_world_access() {
    slot() = nullptr;
}

}  // namespace vorn::scripting
