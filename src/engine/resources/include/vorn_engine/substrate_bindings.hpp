#pragma once
// The retained forms scripts keep in SubstrateState: a field binding (one component field of
// one entity, resolved once) and an entity binding (a list of entities resolved once, with
// where each was stored at the time).

#include <cstdint>
#include <string>
#include <vector>

#include <ecs/entity.hpp>

namespace vorn::engine {

enum class BindingMode : std::uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

struct FieldBinding {
    std::uint32_t cached_table = 0;  // the entity's storage table at the last validation
    ecs::Entity entity;
    std::string component;  // as the caller spelled it
    std::string field;
    bool dead = false;  // once set, for good
    BindingMode mode = BindingMode::ReadWrite;
};

struct EntitySnapshot {
    bool present = false;
    std::uint32_t table = 0;  // 0 when absent
    bool operator==(const EntitySnapshot&) const = default;
};

struct EntityBinding {
    std::vector<ecs::Entity> entities;
    std::vector<EntitySnapshot> snapshot;
    std::uint32_t reference_count = 1;
};

}  // namespace vorn::engine
