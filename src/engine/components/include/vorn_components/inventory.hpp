#pragma once
// A free-form JSON document held by an entity.

#include <vorn_reflect/json_value.hpp>
#include <vorn_reflect/record.hpp>

namespace vorn::engine::components::inventory {

struct Inventory {
    vorn::reflect::JsonValue data;  // kept out of reflection
};

}  // namespace vorn::engine::components::inventory

VORN_REFLECT_DECLARE(vorn::engine::components::inventory::Inventory);
