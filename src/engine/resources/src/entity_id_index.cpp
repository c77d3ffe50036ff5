#include "vorn_engine/entity_id_index.hpp"

namespace vorn::engine {

std::optional<ecs::Entity> EntityIdIndex::lookup(std::string_view id) const {
    auto it = id_to_entity.find(id);
    if (it == id_to_entity.end()) return std::nullopt;
    return it->second;
}

void EntityIdIndex::insert(std::string id, ecs::Entity entity) {
    auto [it, inserted] = id_to_entity.try_emplace(id, entity);
    if (!inserted) {
        if (it->second != entity) entity_to_id.erase(it->second);
        it->second = entity;
    }
    entity_to_id[entity] = std::move(id);
}

std::optional<std::string> EntityIdIndex::remove_entity(ecs::Entity entity) {
    auto it = entity_to_id.find(entity);
    if (it == entity_to_id.end()) return std::nullopt;
    std::string id = std::move(it->second);
    entity_to_id.erase(it);
    return id;
}

bool EntityIdIndex::remove_id(std::string_view id) {
    const std::string key(id);
    auto it = id_to_entity.find(key);
    bool bound = it != id_to_entity.end();
    if (bound) {
        auto reverse = entity_to_id.find(it->second);
        if (reverse != entity_to_id.end() && reverse->second == key) entity_to_id.erase(reverse);
        id_to_entity.erase(it);
    }
    pending_data.erase(key);
    return bound;
}

}  // namespace vorn::engine
