#pragma once
// Per-item steps of systems that react to component changes.

#include <ecs/query.hpp>
#include <vorn_components/identity.hpp>

#include <string>
#include <utility>
#include <vector>

namespace vorn::engine {

// The entities whose `Component` changed since the calling system last ran, each as (a copy
// of its id, the component's `flag`), in query order.
template <class Component>
std::vector<std::pair<std::string, bool>> changed_component_ids(
    ecs::Query<ecs::Read<components::identity::EntityId>, ecs::Read<Component>,
               ecs::Changed<Component>>& query,
    bool Component::*flag) {
    std::vector<std::pair<std::string, bool>> out;
    query.each([&](const components::identity::EntityId& id, const Component& component) {
        out.emplace_back(id.id, component.*flag);
    });
    return out;
}

}  // namespace vorn::engine
