#pragma once
// Engine callback tables the script runtime calls synchronously. The engine installs them on
// the main thread every frame with a fresh world context; a table that is absent means the
// caller queues a deferred command instead.

#include "result/result.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace vorn::scripting {

// The component table: add, remove, set_enabled, then the context. Only set_enabled is used
// by the runtime so far; each callback reports failure as an error text and never throws.
struct ComponentCallbackTable {
    Result<void> (*set_enabled)(void* context, std::string_view entity_id, std::string_view component_type,
                                std::optional<std::string_view> instance_name, bool enabled) = nullptr;
    void* context = nullptr;
};

void install_component_callbacks(const ComponentCallbackTable& table);
void clear_component_callbacks();
const ComponentCallbackTable* component_callbacks();  // null when not installed

Result<void> vtable_component_set_enabled(std::string_view entity_id, std::string_view component_type,
                                          std::optional<std::string_view> instance_name, bool enabled);

// The mesh table: whether the GPU side holds a mesh under a GUID, then the context.
struct MeshCallbackTable {
    bool (*gpu_mesh_exists)(void* context, const char* guid, std::size_t length) = nullptr;
    void* context = nullptr;
};

void install_mesh_callbacks(const MeshCallbackTable& table);
void clear_mesh_callbacks();
const MeshCallbackTable* mesh_callbacks();  // null when not installed

// False when the table is absent or the engine does not answer.
bool vtable_gpu_mesh_exists(std::string_view guid);

}  // namespace vorn::scripting
