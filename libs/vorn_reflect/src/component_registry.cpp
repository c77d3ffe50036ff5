/*
 * Gives name-based access to components: callers insert, remove and look them up by short type
 * path, with values supplied as JSON. Registration stores closures bound to a component id in maps
 * on the registry, and the by-name methods fetch one and run it, either on the world at once or
 * through a command queue. Both insert routes first build a boxed record from the JSON, then pass
 * its storage to the world. Two process-wide name sets, each behind its own mutex, are filled
 * separately from that registration.
 */
#include "vorn_reflect/component_registry.hpp"

#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "vorn_reflect/json.hpp"

namespace vorn::reflect {

namespace {

vorn::Result<void> not_registered(std::string_view name) {
    return vorn::err(fmt::format("Component '{}' is not registered", name));
}
vorn::Result<void> not_insertable(std::string_view name) {
    return vorn::err(fmt::format("Component '{}' is not registered as insertable", name));
}

// The result points into the map, so it is good only while that entry exists. A missing name
// yields null and adds nothing.
template <class Map>
auto* find(const Map& map, std::string_view name) {
    auto it = map.find(std::string(name));
    return it == map.end() ? nullptr : &it->second;
}

// The kind's starting record with each member of a JSON object written into the field of
// that name; members that name no field or do not convert are skipped, as by-name
// inserts have always done. A tuple record takes the value itself, in the shape it
// reads out as.
Value build_component(const TypeInfo& type, const nlohmann::json& value,
                      const ReflectRegistry& registry) {
    // A type without a default gives an empty value, which both inserters turn into a "no starting
    // record" error.
    Value record = Value::make_default(type);
    if (!record) return record;
    // Null JSON for a tuple record matches neither branch, so the record keeps its defaults.
    if (type.kind == Kind::TupleStruct && !value.is_null()) {
        (void)apply_json_to_reflect(record.ref(), value, &registry.type_registry);
    } else if (value.is_object()) {
        // With defaults x=1, y=2, the object {"x": 5, "q": 7} gives x=5, y=2: q finds no field and
        // is passed over.
        for (const auto& [key, member] : value.items()) {
            Ref field = field_by_name(record.ref(), key);
            if (field) (void)apply_json_to_reflect(field, member, &registry.type_registry);
        }
    }
    return record;
}

// Owns the built record from queueing until the command runs, so the source JSON need not live
// that long.
class InsertValueCommand final : public ecs::Command {
  public:
    InsertValueCommand(ecs::Entity entity, ecs::ComponentId id, Value value)
        : entity_(entity), id_(id), value_(std::move(value)) {}
    ecs::Status apply(ecs::World& world) override {
        // Only a pointer is passed; value_ keeps ownership of the storage and releases it with the
        // command.
        return world.insert_by_id(entity_, id_, value_.data());
    }
    // Dereferences the type, so the value must not be empty; the queued inserter checks that
    // before pushing.
    std::string name() const override { return "insert " + value_.type()->short_type_path; }

  private:
    ecs::Entity entity_;
    ecs::ComponentId id_;
    Value value_;
};

}  // namespace

std::optional<ecs::ComponentId> ReflectRegistry::component_id_by_name(std::string_view name) const {
    auto* id = find(component_ids, name);
    return id ? std::optional(*id) : std::nullopt;
}

const TypeInfo* ReflectRegistry::type_registry_id_by_name(std::string_view name) const {
    auto* type = find(type_ids, name);
    return type ? *type : nullptr;
}

vorn::Result<void> ReflectRegistry::queue_insert_by_name(std::string_view name,
                                                         ecs::Commands& commands,
                                                         ecs::Entity entity,
                                                         const nlohmann::json& value) const {
    auto* handler = find(queued_inserters, name);
    if (!handler) return not_insertable(name);
    // Success here means the record was built and queued. The insert's own status comes later,
    // from the command's apply.
    return (*handler)(commands, entity, value, *this);
}

vorn::Result<void> ReflectRegistry::queue_remove_by_name(std::string_view name,
                                                         ecs::Commands& commands,
                                                         ecs::Entity entity) const {
    auto* handler = find(queued_removers, name);
    // Registration adds a remover for every component but an inserter only for insertable ones,
    // hence the different error from the insert methods.
    if (!handler) return not_registered(name);
    return (*handler)(commands, entity);
}

vorn::Result<void> ReflectRegistry::component_registry_apply_by_name(
    std::string_view name, ecs::World& world, ecs::Entity entity,
    const nlohmann::json& value) const {
    auto* handler = find(inserters, name);
    if (!handler) return not_insertable(name);
    return (*handler)(world, entity, value, *this);
}

std::vector<std::string> ReflectRegistry::collect_registered_names() const {
    std::vector<std::string> names;
    names.reserve(component_ids.size());
    for (const auto& [name, id] : component_ids)
        names.push_back(name);
    return names;
}

std::vector<std::string> ReflectRegistry::collect_insertable_names() const {
    std::vector<std::string> names;
    names.reserve(inserters.size());
    for (const auto& [name, handler] : inserters)
        names.push_back(name);
    return names;
}

// Gives an invalid Ref when the name is unknown, its type is unregistered or the world returns no
// component. Otherwise the Ref wraps the world's pointer without copying the value.
Ref ReflectRegistry::component_on(ecs::World& world, ecs::Entity entity,
                                  std::string_view name) const {
    auto id = component_id_by_name(name);
    const TypeInfo* type = type_registry_id_by_name(name);
    if (!id || !type || !type_registry.get(*type)) return {};
    void* stored = world.get_mut_by_id(entity, *id);
    return stored ? type_registry.get(*type)->view(stored) : Ref{};
}

void ReflectRegistry::register_native_component_erased(const TypeInfo& type, ecs::ComponentId id,
                                                       bool insertable) {
    type_registry.register_type(type);
    const std::string& name = type.short_type_path;
    // Assignment replaces an earlier id stored under the same short path.
    component_ids[name] = id;
    type_ids[name] = &type;
    removers[name] = [id](ecs::World& world, ecs::Entity entity) {
        // Removing from an entity that no longer exists does nothing.
        if (world.contains(entity)) world.remove_by_id(entity, id);
    };
    queued_removers[name] = [id](ecs::Commands& commands,
                                 ecs::Entity entity) -> vorn::Result<void> {
        commands.remove_by_id(entity, id);
        return {};
    };
    // Stopping here leaves the component removable and readable by name, but absent from the
    // insertable names.
    if (!insertable) return;
    // The closures outlive this call, so they capture a pointer to the description, which lives as
    // long as the process.
    const TypeInfo* kind = &type;
    inserters[name] = [kind, id](ecs::World& world, ecs::Entity entity, const nlohmann::json& value,
                                 const ReflectRegistry& registry) -> vorn::Result<void> {
        if (!world.contains(entity))
            return vorn::err(fmt::format("Entity {} does not exist", ecs::to_string(entity)));
        Value record = build_component(*kind, value, registry);
        if (!record)
            return vorn::err(
                fmt::format("Component '{}' has no starting record", kind->short_type_path));
        ecs::Status inserted = world.insert_by_id(entity, id, record.data());
        if (!inserted) return vorn::err(inserted.error().message);
        return {};
    };
    queued_inserters[name] = [kind, id](ecs::Commands& commands, ecs::Entity entity,
                                        const nlohmann::json& value,
                                        const ReflectRegistry& registry) -> vorn::Result<void> {
        // Conversion happens at queue time, so a missing default is reported to the caller
        // immediately. Entity existence is not tested here, since this closure has no world.
        Value record = build_component(*kind, value, registry);
        if (!record)
            return vorn::err(
                fmt::format("Component '{}' has no starting record", kind->short_type_path));
        commands.push(std::make_unique<InsertValueCommand>(entity, id, std::move(record)));
        return {};
    };
}

namespace {

struct NameSet {
    std::mutex mutex;
    // The transparent comparator lets a string_view be looked up without building a string.
    std::set<std::string, std::less<>> names;

    // A thread that failed while holding the lock cannot leave the set half written:
    // insertion either completes or throws before changing it, so there is no poisoned state.
    bool contains(std::string_view name) {
        std::lock_guard lock(mutex);
        return names.find(name) != names.end();
    }
    void add(const std::vector<std::string>& more) {
        // One lock covers the whole batch, so a concurrent lookup waits for it to finish. Names
        // already present are ignored.
        std::lock_guard lock(mutex);
        for (const std::string& name : more)
            names.insert(name);
    }
};

NameSet& native_names() {
    // Built on first call, so it can be used during static initialisation whatever the order of
    // source files.
    static NameSet names;
    return names;
}

NameSet& insertable_names() {
    static NameSet names;
    return names;
}

}  // namespace

bool is_native_component_name(std::string_view name) {
    return native_names().contains(name);
}
void add_native_component_names(const std::vector<std::string>& names) {
    native_names().add(names);
}
bool is_native_insertable(std::string_view name) {
    return insertable_names().contains(name);
}
void add_native_insertable_names(const std::vector<std::string>& names) {
    insertable_names().add(names);
}

std::vector<std::pair<std::string, std::string>> field_schema_entries(const TypeInfo& type) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t i = 0; i < type.fields.size(); ++i) {
        const FieldInfo& field = type.fields[i];
        // Positional fields are named by index: a tuple record with two fields yields "0" and "1".
        std::string name = field.name.empty() ? std::to_string(i) : field.name;
        entries.emplace_back(std::move(name), field.type().short_type_path);
    }
    return entries;
}

}  // namespace vorn::reflect
