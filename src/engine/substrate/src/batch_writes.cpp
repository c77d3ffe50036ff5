// Batch writes by ids and through entity bindings. The typed paths copy 4, 12 or 16 bytes to
// a cached field offset per entity; the reflection fallback and the JSON path are the slow
// paths for fields the descriptor cannot serve.

#include <algorithm>

#include <glm/gtc/quaternion.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_reflect/json.hpp>

#include "batch_support.hpp"
#include "vorn_engine/substrate/batch_io.hpp"
#include "vorn_engine/substrate/world_space.hpp"

namespace vorn::engine::substrate {

namespace {
// Starts at 1 while a LogSite starts at 0, so the first check at a site sees a difference and
// flushes its throttle.
std::atomic<std::uint64_t> g_log_epoch{1};
}  // namespace

std::uint64_t batch::batch_log_epoch() {
    return g_log_epoch.load();
}
// Log sites need no list of their own for a reset: raising the number from 1 to 2 makes each site
// notice the difference at its next check, flush once and remember 2.
void reset_batch_log_limits() {
    g_log_epoch.fetch_add(1);
}

namespace {

using components::transform::Transform;
using scripting::BatchQuatValue;
using scripting::BatchVec3Value;

// Ids that could not be resolved appear as null entities, so this count is the number of missing
// ids in the warnings below.
std::size_t count_null(const std::vector<ecs::Entity>& entities) {
    return static_cast<std::size_t>(
        std::count_if(entities.begin(), entities.end(), [](ecs::Entity e) { return e.is_null(); }));
}

glm::vec3 vec3_of(const BatchVec3Value& v) {
    return glm::vec3(v.x, v.y, v.z);
}
// The glm constructor takes w first, so the record's fields are passed in a different order than
// x, y, z, w.
glm::quat quat_of(const BatchQuatValue& v) {
    return glm::quat(v.w, v.x, v.y, v.z);
}

// What a typed write stores, per element type.
template <class Record>
struct Typed;
// Links the record a script sends to the glm type stored in the component, so the write templates
// need no branch on the element type.
template <>
struct Typed<BatchVec3Value> {
    using Value = glm::vec3;
    // Must agree with Value: write_typed compares it with the descriptor's kind and then copies
    // sizeof(Value) bytes into the component.
    static constexpr FieldKind kind = FieldKind::Vec3;
    static Value value(const BatchVec3Value& r) { return vec3_of(r); }
    static std::optional<Value> to_local(const glm::mat4& parent, const Value& v) {
        return world_to_local_position(parent, v);
    }
};
template <>
struct Typed<BatchQuatValue> {
    using Value = glm::quat;
    static constexpr FieldKind kind = FieldKind::Quat;
    static Value value(const BatchQuatValue& r) { return quat_of(r); }
    // Takes the parent as a matrix for rotations too, so both write templates can pass the same
    // parent for either record type.
    static std::optional<Value> to_local(const glm::mat4& parent, const Value& v) {
        return world_to_local_rotation(parent, v);
    }
};

// Writes through the reflected field of the given name and type; the slow path.
template <class Record>
std::uint32_t write_reflected(ecs::World& world, const std::vector<ecs::Entity>& entities,
                              std::string_view component, std::string_view field,
                              std::span<const Record> values, bool world_space, const char* label) {
    using T = Typed<Record>;
    const auto* registry = world.resource<vorn::reflect::ReflectRegistry>();
    if (!registry) return 0;
    // Looked up once for the whole list; the loop then uses its id to reach the component and its
    // registration to view it.
    auto lookup = reflected_component(*registry, component);
    if (!lookup.found) return 0;
    std::uint32_t written = 0;
    const std::size_t n = std::min(entities.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        const ecs::Entity e = entities[i];
        // An absent value means that this entity is left alone. The index still advances, so
        // values[i] stays paired with entities[i].
        if (values[i].present != 1 || e.is_null() || !world.contains(e)) continue;
        // The parent is fetched before the component pointer, so that pointer is not held across
        // the parent lookup.
        const glm::mat4 parent = world_space ? parent_world_matrix(world, e) : glm::mat4(1.0f);
        void* stored = world.get_mut_by_id(e, lookup.found->id);
        if (!stored) continue;
        vorn::reflect::Ref view = lookup.found->registration->view(stored);
        if (view.type->kind != vorn::reflect::Kind::Struct) continue;
        // Asks for the field as the exact glm type. A null result skips the entity, so a value is
        // not stored into a field of another type.
        auto* slot = vorn::reflect::field_by_name(view, field).template as<typename T::Value>();
        if (!slot) continue;
        std::optional<typename T::Value> value = T::value(values[i]);
        if (world_space) {
            // The optional is reused: it holds the world value before this line and the local
            // value after it, or nothing when the parent is degenerate.
            value = T::to_local(parent, *value);
            if (!value) {
                warn_degenerate_parent(label);
                continue;
            }
        }
        *slot = *value;
        ++written;
    }
    return written;
}

// The typed path over a list of entities: a descriptor of the right kind, then one copy each.
template <class Record>
std::optional<std::uint32_t> write_typed(ecs::World& world,
                                         const std::vector<ecs::Entity>& entities,
                                         std::string_view component, std::string_view field,
                                         std::span<const Record> values, bool world_space,
                                         const char* label) {
    using T = Typed<Record>;
    auto descriptor =
        resolve_field_descriptor(world, component, field, batch::first_non_null(entities));
    // Empty means that this path cannot serve the field, which is different from 0 written.
    // Callers turn to reflection for the first and accept the second as the result.
    if (!descriptor || descriptor->kind != T::kind) return std::nullopt;
    std::uint32_t written = 0;
    const std::size_t n = std::min(entities.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        const ecs::Entity e = entities[i];
        if (values[i].present != 1 || e.is_null() || !world.contains(e)) continue;
        typename T::Value value = T::value(values[i]);
        if (world_space) {
            // Looked up per entity inside the loop, so it runs after the earlier entities of the
            // list were stored. The buffer transfer differs: it gathers its parents before the
            // first store.
            auto local = T::to_local(parent_world_matrix(world, e), value);
            if (!local) {
                warn_degenerate_parent(label);
                continue;
            }
            value = *local;
        }
        // The count rises just when the copy took place; an entity without the component is passed
        // over here.
        if (batch::write_at(world, e, *descriptor, &value, sizeof value)) ++written;
    }
    return written;
}

// Resolves the ids, then tries the descriptor path and falls back to reflection. Missing ids cause
// one warning for the call and do not stop the write for the others.
template <class Record>
std::uint32_t write_typed_ids(ecs::World& world, IdList ids, std::string_view component,
                              std::string_view field, std::span<const Record> values,
                              const char* tag, const char* label) {
    // Unresolved ids keep their place as nulls, so a value still belongs to the id at the same
    // index: with the second of three ids missing, the third value goes to the third entity.
    auto entities = resolve_entity_ids(world, ids);
    if (const std::size_t missing = count_null(entities); missing > 0)
        VORN_BATCH_LOG(
            VORN_WARN,
            "[entity.batchWrite/{}] {} of {} ids could not be resolved (component={}, field={})",
            tag, missing, ids.size(), component, field);
    // The classification the script side asked first follows the transform aliases, so the
    // write does too: "position" must reach the stored translation, not a missing field.
    const auto stored = stored_transform_field(component, field);
    // Tests whether the path applied, not how much it wrote: a typed result of 0 is returned as it
    // is and does not start the slow path.
    if (auto written = write_typed(world, entities, component, stored.stored, values,
                                   stored.world_space, label))
        return *written;
    return write_reflected(world, entities, component, stored.stored, values, stored.world_space,
                           label);
}

// Same two paths as for ids, but over a stored binding. Null entries in the binding are skipped
// without a warning.
template <class Record>
std::uint32_t write_typed_bound(ecs::World& world, std::uint64_t binding,
                                std::string_view component, std::string_view field,
                                std::span<const Record> values, const char* tag,
                                const char* typed_label, const char* fallback_label,
                                const char* sample) {
    const double start = engine_clock_ms();
    const auto* state = world.resource<SubstrateState>();
    if (!state) return 0;
    auto entities = batch::bound_entities(*state, binding);
    if (!entities) {
        VORN_BATCH_LOG(VORN_ERROR, "[entity.batchWrite/{}] binding {} not found", tag, binding);
        return 0;
    }
    const auto stored = stored_transform_field(component, field);
    std::uint32_t written = 0;
    // The two paths get separate labels, so a degenerate-parent warning tells which of them met
    // the problem.
    if (auto typed = write_typed(world, *entities, component, stored.stored, values,
                                 stored.world_space, typed_label)) {
        written = *typed;
    } else {
        const auto* registry = world.resource<vorn::reflect::ReflectRegistry>();
        // Checked here although write_reflected checks it too: an unregistered component leaves
        // before the profiler sample, while a fallback that ran and wrote nothing still records
        // one.
        if (!registry || !reflected_component(*registry, component).found) return 0;
        written = write_reflected(world, *entities, component, stored.stored, values,
                                  stored.world_space, fallback_label);
    }
    // A null sample name turns profiling off for the caller.
    if (sample) batch::record_sample(world, sample, start);
    return written;
}

// The Transform aliases through the JSON path: parse, convert when world-space, store.
std::uint32_t write_transform_json(ecs::World& world, const std::vector<ecs::Entity>& entities,
                                   const TransformField& stored,
                                   std::span<const OptionalJson> values) {
    std::uint32_t written = 0;
    for (std::size_t i = 0; i < entities.size() && i < values.size(); ++i) {
        const ecs::Entity e = entities[i];
        // Read access comes first to find out whether the entity has a Transform; mutable access
        // is requested further down, once a value is ready to store.
        if (e.is_null() || !world.contains(e) || !values[i] || !world.get<Transform>(e)) continue;
        const nlohmann::json& value = values[i]->get();
        const glm::mat4 parent =
            stored.world_space ? parent_world_matrix(world, e) : glm::mat4(1.0f);
        // Rotation is parsed as a quaternion; the other stored names are parsed as three-component
        // vectors.
        if (stored.stored == "rotation") {
            auto rotation = parse_quat_value(value);
            // Tested before the conversion so that the two failures stay apart: JSON that does not
            // parse is skipped silently, while a parent that cannot be undone gives a warning.
            if (!rotation) continue;
            if (stored.world_space) rotation = world_to_local_rotation(parent, *rotation);
            if (!rotation) {
                warn_degenerate_parent("batch.write_transform");
                continue;
            }
            world.get_mut<Transform>(e)->rotation = *rotation;
        } else {
            auto vector = parse_vec3_value(value);
            if (!vector) continue;
            if (stored.world_space) vector = world_to_local_position(parent, *vector);
            if (!vector) {
                warn_degenerate_parent("batch.write_transform");
                continue;
            }
            // The target is scale when the stored name says so and translation for any other name
            // that reaches this branch.
            auto* transform = world.get_mut<Transform>(e);
            (stored.stored == "scale" ? transform->scale : transform->translation) = *vector;
        }
        ++written;
    }
    return written;
}

}  // namespace

// Writes one JSON value per id and returns how many were stored. An empty value leaves its entity
// unchanged, and a shorter value list leaves the remaining ids alone.
std::uint32_t batch_write_ids(ecs::World& world, IdList ids, std::string_view component,
                              std::string_view field, std::span<const OptionalJson> values) {
    auto entities = resolve_entity_ids(world, ids);
    if (const std::size_t missing = count_null(entities); missing > 0)
        VORN_BATCH_LOG(
            VORN_WARN,
            "[entity.batchWrite] {} of {} ids could not be resolved (component={}, field={})",
            missing, ids.size(), component, field);
    // Comes before the registry lookup, so Transform fields are written directly and work without
    // the registry resource.
    if (auto alias = map_transform_field(component, field))
        return write_transform_json(world, entities, *alias, values);

    const auto* registry = world.resource<vorn::reflect::ReflectRegistry>();
    if (!registry) {
        VORN_BATCH_LOG(
            VORN_ERROR,
            "[entity.batchWrite] ReflectRegistry resource missing — has the engine fully booted?");
        return 0;
    }
    auto lookup = reflected_component(*registry, component);
    if (!lookup.found) {
        // Each case has its own log statement and therefore its own rate limit, so a frequent
        // failure of one sort does not hold back the first record of another.
        switch (lookup.failure) {
            case LookupFailure::NoComponentId:
                VORN_BATCH_LOG(VORN_ERROR,
                               "[entity.batchWrite] component '{}' not registered with reflect",
                               component);
                break;
            case LookupFailure::NoTypeId:
                VORN_BATCH_LOG(VORN_ERROR, "[entity.batchWrite] no type id for '{}'", component);
                break;
            case LookupFailure::NoRegistration:
                VORN_BATCH_LOG(VORN_ERROR,
                               "[entity.batchWrite] type registry missing entry for '{}'",
                               component);
                break;
            case LookupFailure::NoPointerAccess:
                VORN_BATCH_LOG(VORN_ERROR,
                               "[entity.batchWrite] component '{}' lacks pointer access: its type "
                               "was not declared reflectable",
                               component);
                break;
        }
        return 0;
    }
    std::uint32_t written = 0;
    for (std::size_t i = 0; i < entities.size() && i < values.size(); ++i) {
        const ecs::Entity e = entities[i];
        // The component test has to stay ahead of the view below, because the pointer from
        // get_mut_by_id is passed on there without a null check.
        if (!values[i] || e.is_null() || !world.contains(e) ||
            !world.has_by_id(e, lookup.found->id))
            continue;
        vorn::reflect::Ref view =
            lookup.found->registration->view(world.get_mut_by_id(e, lookup.found->id));
        if (view.type->kind != vorn::reflect::Kind::Struct) continue;
        // The name is used as given, since a field that has a Transform alias was already handled
        // above.
        vorn::reflect::Ref member = vorn::reflect::field_by_name(view, field);
        if (!member) continue;
        // Counts a value just when it could be applied, so JSON of the wrong shape lowers the
        // result without stopping the batch.
        if (vorn::reflect::apply_json_to_reflect(member, values[i]->get(),
                                                 &registry->type_registry))
            ++written;
    }
    return written;
}

std::uint32_t batch_write_vec3_typed(ecs::World& world, IdList ids, std::string_view component,
                                     std::string_view field,
                                     std::span<const BatchVec3Value> values) {
    // The tag appears in the warning about unresolved ids, the label in the one about degenerate
    // parents.
    return write_typed_ids(world, ids, component, field, values, "vec3", "batch.write_vec3_typed");
}

std::uint32_t batch_write_quat_typed(ecs::World& world, IdList ids, std::string_view component,
                                     std::string_view field,
                                     std::span<const BatchQuatValue> values) {
    return write_typed_ids(world, ids, component, field, values, "quat", "batch.write_quat_typed");
}

std::uint32_t batch_write_vec3_bound(ecs::World& world, std::uint64_t binding,
                                     std::string_view component, std::string_view field,
                                     std::span<const BatchVec3Value> values) {
    // The typed label equals the one used for writes by ids, so the tag is what tells the two
    // apart in the log; the last name is the profiler sample.
    return write_typed_bound(world, binding, component, field, values, "vec3_bound",
                             "batch.write_vec3_typed", "batch.write_vec3_bound",
                             "substrate.batch.write_vec3_bound");
}

std::uint32_t batch_write_quat_bound(ecs::World& world, std::uint64_t binding,
                                     std::string_view component, std::string_view field,
                                     std::span<const BatchQuatValue> values) {
    // Passes no sample name, so this write does not appear in the profiler, unlike its Vec3
    // counterpart.
    return write_typed_bound(world, binding, component, field, values, "quat_bound",
                             "batch.write_quat_typed", "batch.write_quat_bound", nullptr);
}

// Has neither the reflection fallback nor the alias mapping of the vector writes: the field name
// must be the stored one, and a field that is not F32 gives 0 without a log line.
std::uint32_t batch_write_f32_bound(ecs::World& world, std::uint64_t binding,
                                    std::string_view component, std::string_view field,
                                    std::span<const scripting::BatchF32Value> values) {
    const auto* state = world.resource<SubstrateState>();
    if (!state) return 0;
    auto entities = batch::bound_entities(*state, binding);
    if (!entities) {
        VORN_BATCH_LOG(VORN_ERROR, "[entity.batchWrite/f32_bound] binding {} not found", binding);
        return 0;
    }
    // The entity serves to resolve the descriptor for the whole list; without one there is nothing
    // to write to.
    const ecs::Entity sample = batch::first_non_null(*entities);
    if (sample.is_null()) return 0;
    auto descriptor = resolve_field_descriptor(world, component, field, sample);
    if (!descriptor || descriptor->kind != FieldKind::F32) return 0;
    std::uint32_t written = 0;
    for (std::size_t i = 0; i < entities->size() && i < values.size(); ++i) {
        if (values[i].present != 1) continue;
        // No conversion is needed, so the four bytes come straight from the record. Null, removed
        // and unsuited entities are turned away inside write_at, which is why the loop tests just
        // the value.
        if (batch::write_at(world, (*entities)[i], *descriptor, &values[i].value, sizeof(float)))
            ++written;
    }
    return written;
}

}  // namespace vorn::engine::substrate
