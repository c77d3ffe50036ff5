#pragma once
// Which loaded model each entity shows. An entity's own entry sits under the key
// "model:<entity id>"; the secondary index reaches entries filed under other keys.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vorn::engine {

struct ModelInstanceRecord {
    std::string model_name;
};

struct ModelRegistry {
    std::map<std::string, ModelInstanceRecord> instances;  // by model key
    std::map<std::string, std::string> key_by_entity;      // entity id -> model key
    std::uint64_t change_counter = 0;

    static std::string entity_key(std::string_view entity_id) {
        return "model:" + std::string(entity_id);
    }

    // Drops every record of the entity and its index entry; the counter moves once per call.
    void remove_entity(std::string_view entity_id) {
        instances.erase(entity_key(entity_id));
        if (auto it = key_by_entity.find(std::string(entity_id)); it != key_by_entity.end()) {
            instances.erase(it->second);
            key_by_entity.erase(it);
        }
        ++change_counter;
    }
};

}  // namespace vorn::engine
