#pragma once
// The world resource through which scripts, tools and the VFS reach native components by
// their short name: which world component and which reflected type a name stands for,
// and the handlers that insert a component from JSON or remove it, at once or through
// the world's deferred command queue.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ecs/commands.hpp>
#include <ecs/world.hpp>
#include <nlohmann/json_fwd.hpp>
#include "result/result.hpp"

#include "vorn_reflect/registry.hpp"
#include "vorn_reflect/type_info.hpp"

namespace vorn::reflect {

class ReflectRegistry;

using Inserter = std::function<vorn::Result<void>(ecs::World&, ecs::Entity, const nlohmann::json&,
                                                  const ReflectRegistry&)>;
using QueuedInserter = std::function<vorn::Result<void>(
    ecs::Commands&, ecs::Entity, const nlohmann::json&, const ReflectRegistry&)>;
using Remover = std::function<void(ecs::World&, ecs::Entity)>;
using QueuedRemover = std::function<vorn::Result<void>(ecs::Commands&, ecs::Entity)>;

class ReflectRegistry {
  public:
    TypeRegistry type_registry;
    std::unordered_map<std::string, ecs::ComponentId> component_ids;
    std::unordered_map<std::string, const TypeInfo*> type_ids;
    std::unordered_map<std::string, QueuedInserter> queued_inserters;
    std::unordered_map<std::string, QueuedRemover> queued_removers;
    std::unordered_map<std::string, Inserter> inserters;
    std::unordered_map<std::string, Remover> removers;

    // ---- Lookups by short name (exact, case-sensitive) -----------------------------
    std::optional<ecs::ComponentId> component_id_by_name(std::string_view name) const;
    const TypeInfo* type_registry_id_by_name(std::string_view name) const;
    vorn::Result<void> queue_insert_by_name(std::string_view name, ecs::Commands& commands,
                                            ecs::Entity entity, const nlohmann::json& value) const;
    vorn::Result<void> queue_remove_by_name(std::string_view name, ecs::Commands& commands,
                                            ecs::Entity entity) const;
    vorn::Result<void> component_registry_apply_by_name(std::string_view name, ecs::World& world,
                                                        ecs::Entity entity,
                                                        const nlohmann::json& value) const;
    std::vector<std::string> collect_registered_names() const;
    // The keys of `inserters`: the kinds that can be inserted by name.
    std::vector<std::string> collect_insertable_names() const;

    // The component stored on `entity` under `name`, as a reflected value.
    Ref component_on(ecs::World& world, ecs::Entity entity, std::string_view name) const;

    // ---- Entering kinds (done while the engine world is built) ---------------------
    // Registers T as a reflected type and a world component and enters it under its short
    // name with removers, and with inserters when `insertable`. An inserter starts from
    // T's default value, which is the kind's starting record.
    template <class T>
    void register_native_component(ecs::World& world, bool insertable) {
        const TypeInfo& type = type_info_of<T>();
        register_native_component_erased(type, world.register_component<T>(type.short_type_path),
                                         insertable);
    }
    void register_native_component_erased(const TypeInfo& type, ecs::ComponentId id,
                                          bool insertable);
};

// Two process-wide sets of short names, safe from any thread and only ever growing: every
// native component entered by name, and those among them that can be inserted by name
// (what the entity bindings accept for native insertion).
bool is_native_component_name(std::string_view name);
void add_native_component_names(const std::vector<std::string>& names);
bool is_native_insertable(std::string_view name);
void add_native_insertable_names(const std::vector<std::string>& names);

// (field name, short name of the field's type) for each field in order; positional
// fields are named by their index.
std::vector<std::pair<std::string, std::string>> field_schema_entries(const TypeInfo& type);

}  // namespace vorn::reflect
