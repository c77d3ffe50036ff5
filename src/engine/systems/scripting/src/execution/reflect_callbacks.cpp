// The reflect table: native components read and written by their type name through the
// reflection layer, acting on the world at once so later code in the same frame sees it.

#include <stdexcept>

#include <ecs/query.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_log/log.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_reflect/json.hpp>

#include "execution/callback_guard.hpp"
#include "execution/world_space.hpp"

namespace vorn::engine {

namespace {

using vorn::reflect::ConstRef;
using vorn::reflect::JsonValue;
using vorn::reflect::Kind;
using vorn::reflect::ReflectRegistry;
using vorn::reflect::TypeInfo;
using OptionalJson = std::optional<JsonValue>;
using Names = std::vector<std::string>;

// An entity still in the index may have been despawned earlier in the frame; the guard
// reports the world's own text for it.
void require_alive(const ecs::World& world, ecs::Entity entity) {
    if (!world.contains(entity))
        throw std::runtime_error("Entity " + ecs::to_string(entity) + " does not exist");
}

const vorn::reflect::Registration* registration_of(const ReflectRegistry& registry,
                                                   std::string_view name) {
    const TypeInfo* type = registry.type_registry_id_by_name(name);
    return type ? registry.type_registry.get(*type) : nullptr;
}

// The component as a reflected value, read-only; invalid when any step finds nothing.
ConstRef read_component(const ecs::World& world, const ReflectRegistry& registry,
                        ecs::Entity entity, std::string_view name) {
    auto id = registry.component_id_by_name(name);
    if (!id) return {};
    const auto* registration = registration_of(registry, name);
    if (!registration) return {};
    require_alive(world, entity);
    const void* stored = world.get_by_id(entity, *id);
    if (!stored) return {};
    return registration->view(stored);
}

bool has_component(const ecs::World& world, const ReflectRegistry& registry, ecs::Entity entity,
                   std::string_view name) {
    auto id = registry.component_id_by_name(name);
    if (!id) return false;
    require_alive(world, entity);
    return world.has_by_id(entity, *id);
}

std::optional<std::size_t> parse_index(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

std::string last_path_segment(const std::string& path) {
    auto at = path.rfind("::");
    return at == std::string::npos ? path : path.substr(at + 2);
}

// ---- Reads --------------------------------------------------------------------------------------

OptionalJson get_field(void* context, std::string_view id, std::string_view component,
                       std::string_view field) {
    return detail::guarded_slot(
        "reflect::get_field", context, OptionalJson{}, [&](ecs::World& world) -> OptionalJson {
            auto entity = detail::resolve_entity(world, id);
            const auto* registry = world.resource<ReflectRegistry>();
            if (!entity || !registry) return std::nullopt;
            ConstRef value = read_component(world, *registry, *entity, component);
            if (!value) return std::nullopt;
            switch (value.type->kind) {
                case Kind::Struct: {
                    ConstRef member = vorn::reflect::field_by_name(value, field);
                    if (!member) return std::nullopt;
                    return JsonValue(vorn::reflect::reflect_to_json(member));
                }
                case Kind::TupleStruct: {
                    auto index = parse_index(field);
                    if (!index || *index >= vorn::reflect::field_count(value)) return std::nullopt;
                    return JsonValue(
                        vorn::reflect::reflect_to_json(vorn::reflect::field_at(value, *index)));
                }
                default:
                    return JsonValue(vorn::reflect::reflect_to_json(value));
            }
        });
}

std::optional<std::vector<scripting::ReflectSchemaEntry>> schema(void* context,
                                                                 std::string_view type_name) {
    using Schema = std::optional<std::vector<scripting::ReflectSchemaEntry>>;
    return detail::guarded_slot(
        "reflect::schema", context, Schema{}, [&](ecs::World& world) -> Schema {
            const auto* registry = world.resource<ReflectRegistry>();
            if (!registry) return std::nullopt;
            const TypeInfo* type = registry->type_registry_id_by_name(type_name);
            if (!type || !registry->type_registry.get(*type)) return std::nullopt;
            if (type->kind != Kind::Struct && type->kind != Kind::TupleStruct) return std::nullopt;
            std::vector<scripting::ReflectSchemaEntry> entries;
            for (std::size_t i = 0; i < type->fields.size(); ++i) {
                const auto& field = type->fields[i];
                std::string name = type->kind == Kind::Struct ? field.name : std::to_string(i);
                entries.push_back({std::move(name), last_path_segment(field.type().type_path)});
            }
            return entries;
        });
}

std::optional<Names> entity_components(void* context, std::string_view id) {
    return detail::guarded_slot("reflect::entity_components", context, std::optional<Names>{},
                                [&](ecs::World& world) -> std::optional<Names> {
                                    auto entity = detail::resolve_entity(world, id);
                                    const auto* registry = world.resource<ReflectRegistry>();
                                    if (!entity || !registry) return std::nullopt;
                                    Names names;
                                    for (auto& name : registry->collect_registered_names())
                                        if (has_component(world, *registry, *entity, name))
                                            names.push_back(std::move(name));
                                    if (names.empty()) return std::nullopt;
                                    return names;
                                });
}

bool entity_exists(void* context, std::string_view id) {
    return detail::guarded_slot("reflect::entity_exists", context, false, [&](ecs::World& world) {
        return detail::resolve_entity(world, id).has_value();
    });
}

Names registered_types(void* context) {
    return detail::guarded_slot(
        "reflect::registered_types", context, Names{}, [&](ecs::World& world) {
            const auto* registry = world.resource<ReflectRegistry>();
            return registry ? registry->collect_registered_names() : Names{};
        });
}

OptionalJson snapshot(void* context, std::string_view id) {
    return detail::guarded_slot(
        "reflect::snapshot", context, OptionalJson{}, [&](ecs::World& world) -> OptionalJson {
            auto entity = detail::resolve_entity(world, id);
            const auto* registry = world.resource<ReflectRegistry>();
            if (!entity || !registry) return std::nullopt;
            nlohmann::json object = nlohmann::json::object();
            for (const auto& name : registry->collect_registered_names()) {
                ConstRef value = read_component(world, *registry, *entity, name);
                if (value) object[name] = vorn::reflect::reflect_to_json(value);
            }
            if (object.empty()) return std::nullopt;
            return JsonValue(std::move(object));
        });
}

Names entities_with(void* context, const std::string_view* names, std::size_t count) {
    return detail::guarded_slot("reflect::entities_with", context, Names{}, [&](ecs::World& world) {
        Names out;
        const auto* registry = world.resource<ReflectRegistry>();
        if (count == 0 || !names || !registry) return out;
        std::vector<ecs::ComponentId> ids;
        ids.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto id = registry->component_id_by_name(names[i]);
            if (!id) return out;
            ids.push_back(*id);
        }
        world.query<ecs::Entity, ecs::Read<components::identity::EntityId>>().each(
            [&](ecs::Entity entity, const components::identity::EntityId& entity_id) {
                for (auto id : ids)
                    if (!world.has_by_id(entity, id)) return;
                out.push_back(entity_id.id);
            });
        return out;
    });
}

// ---- Writes -------------------------------------------------------------------------------------

bool set_field(void* context, std::string_view id, std::string_view component,
               std::string_view field, const JsonValue* value) {
    return detail::guarded_slot("reflect::set_field", context, false, [&](ecs::World& world) {
        auto entity = detail::resolve_entity(world, id);
        if (!entity) {
            VORN_ERROR("[reflect.set] entity '{}' not found in frame cache", id);
            return false;
        }
        const auto* registry = world.resource<ReflectRegistry>();
        if (!registry || !value) return false;
        auto component_id = registry->component_id_by_name(component);
        if (!component_id) {
            VORN_ERROR("[reflect.set] component '{}' not in reflect registry", component);
            return false;
        }
        const auto* registration = registration_of(*registry, component);
        if (!registration) return false;
        if (!world.contains(*entity)) {
            VORN_ERROR("[reflect.set] entity '{}' is no longer alive (despawned)", id);
            return false;
        }
        void* stored = world.get_mut_by_id(*entity, *component_id);
        if (!stored) {
            VORN_ERROR(
                "[reflect.set] entity '{}' does not have component '{}' "
                "(component_id=ComponentId({}))",
                id, component, component_id->value);
            return false;
        }
        vorn::reflect::Ref target = registration->view(stored);
        if (target.type->kind != Kind::Struct) return false;
        vorn::reflect::Ref member = vorn::reflect::field_by_name(target, field);
        if (!member) return false;
        return static_cast<bool>(
            vorn::reflect::apply_json_to_reflect(member, value->get(), &registry->type_registry));
    });
}

bool native_insert(void* context, std::string_view id, std::string_view component,
                   const JsonValue* value) {
    return detail::guarded_slot("reflect::native_insert", context, false, [&](ecs::World& world) {
        auto entity = detail::resolve_entity(world, id);
        const auto* registry = world.resource<ReflectRegistry>();
        if (!entity || !registry || !value) return false;
        auto done =
            registry->component_registry_apply_by_name(component, world, *entity, value->get());
        VORN_DEBUG("[native_insert] '{}' on '{}' (entity={}): {}", component, id,
                   ecs::to_string(*entity),
                   done ? std::string("Ok(())") : fmt::format("Err(\"{}\")", done.error()));
        if (done) return true;
        VORN_ERROR("[native_insert] '{}' on '{}' failed: {}", component, id, done.error());
        return false;
    });
}

// The count of inserts that landed, even when a later one fails: the caller must not be told
// nothing happened when components were in fact added.
std::uint32_t native_insert_many(void* context, const std::string_view* ids, std::size_t count,
                                 std::string_view component, const JsonValue* value) {
    std::uint32_t inserted = 0;
    detail::guarded_slot("reflect::native_insert_many", context, 0, [&](ecs::World& world) {
        if (!ids || !value) return 0;
        for (std::size_t i = 0; i < count; ++i) {
            auto entity = detail::resolve_entity(world, ids[i]);
            if (!entity) continue;
            const auto* registry = world.resource<ReflectRegistry>();
            if (!registry) break;
            if (registry->component_registry_apply_by_name(component, world, *entity, value->get()))
                ++inserted;
        }
        return 0;
    });
    return inserted;
}

}  // namespace

scripting::ReflectCallbackTable reflect_callback_table(CallbackContext* context) {
    scripting::ReflectCallbackTable table;
    table.get_field = get_field;
    table.set_field = set_field;
    table.schema = schema;
    table.entity_components = entity_components;
    table.entity_exists = entity_exists;
    table.registered_types = registered_types;
    table.snapshot = snapshot;
    table.native_insert = native_insert;
    table.entities_with = entities_with;
    table.native_insert_many = native_insert_many;
    table.context = context;
    return table;
}

}  // namespace vorn::engine
