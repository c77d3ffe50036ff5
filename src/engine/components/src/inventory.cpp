/*
 * Registers a reflection record for Inventory, built once on first use, whose single listed
 * member, data, goes through runtime_only rather than field.
 */
#include "vorn_components/inventory.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::inventory;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

const TypeInfo& vorn::reflect::Reflect<Inventory>::info() {
    static const TypeInfo info =
        StructBuilder<Inventory>("vorn::engine::components::inventory::Inventory")
            .runtime_only<&Inventory::data>("data")
            .build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(Inventory, Inventory)
