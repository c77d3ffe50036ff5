// Batch reads by ids, and the transfers between a bound field and a typed CPU buffer. The
// transfers are the fastest paths: per entity one location lookup and one 12- or 16-byte copy.

#include <algorithm>
#include <cstring>

#include <glm/gtc/quaternion.hpp>
#include <nlohmann/json.hpp>
#include <vorn_engine/substrate/cpu_buffers.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_reflect/json.hpp>

#include "batch_support.hpp"
#include "vorn_engine/substrate/batch_io.hpp"
#include "vorn_engine/substrate/world_space.hpp"

namespace vorn::engine::substrate {

namespace {

using nlohmann::json;

// Lists may hold null entries and handles whose entity has since gone, so the loops below test an
// entity here before they touch its storage.
bool live(const ecs::World& world, ecs::Entity e) {
    return !e.is_null() && world.contains(e);
}

// Widening to double keeps the float's exact value, so 0.1f is written as 0.10000000149011612
// rather than as 0.1.
json number(float value) {
    return json(static_cast<double>(value));
}

// The pinned byte view and the words hold the same values after a transfer; the view may be
// shorter or longer than the words, so only the common length is copied.
std::size_t common_bytes(const CpuBufferRecord& buffer) {
    // Both lengths are in bytes: 12 words are 48 bytes, so a view of 40 bytes limits the copy to
    // 40. The view is dereferenced without a test, so callers check it first.
    return std::min(buffer.pinned_view->byte_length, buffer.storage.size() * sizeof(float));
}

// Copies view to words. Without a view or an address the words stand as they are, and words past
// the common length keep their old values.
void pull_pinned_view(CpuBufferRecord& buffer) {
    if (buffer.pinned_view && buffer.pinned_view->address)
        std::memcpy(buffer.storage.data(), buffer.pinned_view->address, common_bytes(buffer));
}

// The opposite direction, words to view. It replaces whatever the script put into the common part
// of the view.
void push_pinned_view(CpuBufferRecord& buffer) {
    if (buffer.pinned_view && buffer.pinned_view->address)
        std::memcpy(buffer.pinned_view->address, buffer.storage.data(), common_bytes(buffer));
}

// What a transfer moves, per element type.
struct Vec3Transfer {
    using Value = glm::vec3;
    // Compared with the descriptor's kind before any bytes move; that match is what lets the loops
    // copy sizeof(Value) bytes at the field's offset.
    static constexpr FieldKind kind = FieldKind::Vec3;
    // The stride of the buffer: element i starts at word i * 3, and 10 words hold 3 elements with
    // the last word unused.
    static constexpr std::size_t words = 3;
    static constexpr const char* tag = "vec3";
    static constexpr const char* noun = "Vec3";
    static Value load(const float* w) { return Value(w[0], w[1], w[2]); }
    static void store(const Value& v, float* w) { w[0] = v.x, w[1] = v.y, w[2] = v.z; }
    using Parent = glm::mat4;
    // The result is read with the same index as the entity list, so it must hold one parent per
    // entity in the same order.
    static std::vector<Parent> parents(const ecs::World& world,
                                       std::span<const ecs::Entity> entities) {
        return parent_world_matrices(world, entities);
    }
    // The result is empty when the parent's transform cannot be undone. The opposite direction has
    // no such case and returns a plain value.
    static std::optional<Value> to_local(const Parent& parent, const Value& v) {
        return world_to_local_position(parent, v);
    }
    static Value to_world(const Parent& parent, const Value& v) {
        return local_to_world_position(parent, v);
    }
};

// Offers the same members as Vec3Transfer, so both templates work with either. Parents are plain
// rotations here, not matrices.
struct QuatTransfer {
    using Value = glm::quat;
    static constexpr FieldKind kind = FieldKind::Quat;
    static constexpr std::size_t words = 4;
    static constexpr const char* tag = "quat";
    static constexpr const char* noun = "Quat";
    // The buffer order is x, y, z, w, but the glm constructor takes w first: the words 0, 0, 0, 1
    // become Value(1, 0, 0, 0), the identity.
    static Value load(const float* w) { return Value(w[3], w[0], w[1], w[2]); }
    static void store(const Value& v, float* w) { w[0] = v.x, w[1] = v.y, w[2] = v.z, w[3] = v.w; }
    using Parent = glm::quat;
    static std::vector<Parent> parents(const ecs::World& world,
                                       std::span<const ecs::Entity> entities) {
        return parent_world_rotations(world, entities);
    }
    static std::optional<Value> to_local(const Parent& parent, const Value& v) {
        return world_to_local_rotation_q(parent, v);
    }
    static Value to_world(const Parent& parent, const Value& v) {
        return local_to_world_rotation_q(parent, v);
    }
};

// Moves buffer elements into one field of the bound entities and returns how many were stored.
// Element i belongs to entity i of the binding. Zero can mean a failed lookup as well as nothing
// to write.
template <class T>
std::uint32_t write_from_buffer(ecs::World& world, std::uint64_t binding,
                                std::string_view component, std::string_view field,
                                std::uint64_t buffer_id, const char* label, const char* sample) {
    // Taken before the view is pulled, so the sample includes that copy. The early returns below
    // record no sample.
    const double start = engine_clock_ms();
    auto* state = world.resource_mut<SubstrateState>();
    if (!state) return 0;
    // The script may have edited the byte view since the last transfer: the words catch up first.
    if (auto* buffer = find_cpu_buffer(*state, buffer_id)) pull_pinned_view(*buffer);
    auto entities = batch::bound_entities(*state, binding);
    if (!entities) {
        VORN_BATCH_LOG(VORN_ERROR, "[entity.batchWriteFromBuffer/{}] binding {} not found", T::tag,
                       binding);
        return 0;
    }
    // Looked up again because the first lookup served just the pull. A missing buffer is reported
    // here, after the binding check, so when both are missing the log names the binding.
    const auto* buffer = find_cpu_buffer(*state, buffer_id);
    if (!buffer) {
        VORN_BATCH_LOG(VORN_ERROR, "[entity.batchWriteFromBuffer/{}] buffer {} not found", T::tag,
                       buffer_id);
        return 0;
    }
    // A copy, so the loop does not depend on the buffer record while it works on the world.
    const std::vector<float> words = buffer->storage;

    // Turns the requested name into the stored field and tells whether the values are in world
    // space. Log lines keep the name the caller used.
    const auto stored = stored_transform_field(component, field);
    // One descriptor, resolved on the first usable entity, serves the whole list. A list of nulls
    // alone has nothing to resolve on and ends in the error below.
    const ecs::Entity first = batch::first_non_null(*entities);
    auto descriptor = first.is_null()
                          ? std::nullopt
                          : resolve_field_descriptor(world, component, stored.stored, first);
    if (!descriptor) {
        VORN_BATCH_LOG(VORN_ERROR,
                       "[entity.batchWriteFromBuffer/{}] failed to resolve descriptor for {}.{}",
                       T::tag, component, field);
        return 0;
    }
    if (descriptor->kind != T::kind) {
        VORN_BATCH_LOG(VORN_ERROR, "[entity.batchWriteFromBuffer/{}] field {}.{} is not {}", T::tag,
                       component, field, T::noun);
        return 0;
    }

    // An incomplete last element is dropped and surplus entities stay untouched: 14 quat words
    // give 3 elements, so of 5 entities the first 3 are covered.
    const std::size_t n = std::min(words.size() / T::words, entities->size());
    const std::span<const ecs::Entity> covered(entities->data(), n);
    // Parents are gathered before the first store, so writing one entity does not change the
    // parent used for a later one in the same batch. For local fields the vector stays empty and
    // must not be indexed.
    const auto parents =
        stored.world_space ? T::parents(world, covered) : std::vector<typename T::Parent>{};
    auto* column = world.storage(descriptor->component);
    if (!column) return 0;
    const ecs::Tick tick = world.write_tick();
    std::uint32_t written = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const ecs::Entity e = covered[i];
        // A skipped entity still uses up its element, which keeps the later values matched to
        // their entities.
        if (!live(world, e) || !column->contains(e)) continue;
        typename T::Value value = T::load(words.data() + i * T::words);
        if (stored.world_space) {
            // With a degenerate parent no local value exists, so this entity keeps its old one and
            // the rest of the batch goes on.
            auto local = T::to_local(parents[i], value);
            if (!local) {
                warn_degenerate_parent(label);
                continue;
            }
            value = *local;
        }
        // The row is looked up by the slot index alone, so the checks on the full handle above
        // have to come first.
        const std::uint32_t row = column->index_of(e.index);
        // The source is the glm value, not the buffer words, so the component's memory layout need
        // not follow the buffer's x, y, z, w order.
        std::memcpy(static_cast<std::byte*>(column->value_at(row)) + descriptor->offset, &value,
                    sizeof value);
        // The bytes went straight into the column, so the change is marked by hand, with one tick
        // for the whole batch.
        column->set_changed(row, tick);
        ++written;
    }
    batch::record_sample(world, sample, start);
    return written;
}

// The reverse transfer: fields of the bound entities go into the buffer and then into its view.
// The count covers entities actually read; a count below the list length can mean some elements
// still hold older data.
template <class T>
std::uint32_t read_to_buffer(ecs::World& world, std::uint64_t binding, std::string_view component,
                             std::string_view field, std::uint64_t buffer_id, const char* sample) {
    const double start = engine_clock_ms();
    const auto* peek = world.resource<SubstrateState>();
    if (!peek) return 0;
    auto entities = batch::bound_entities(*peek, binding);
    if (!entities) {
        VORN_BATCH_LOG(VORN_ERROR, "[entity.batchReadToBuffer/{}] binding {} not found", T::tag,
                       binding);
        return 0;
    }
    const auto stored = stored_transform_field(component, field);
    const ecs::Entity first = batch::first_non_null(*entities);
    if (first.is_null()) return 0;
    auto descriptor = resolve_field_descriptor(world, component, stored.stored, first);
    // A wrong kind or an unknown field gives 0 without a log line, unlike the write direction,
    // which reports both.
    if (!descriptor || descriptor->kind != T::kind) return 0;

    // Mutable access is taken once the field is known to fit. The earlier peek has shown that the
    // resource exists, so the pointer is not tested again.
    auto* state = world.resource_mut<SubstrateState>();
    auto* buffer = find_cpu_buffer(*state, buffer_id);
    if (!buffer) {
        VORN_BATCH_LOG(VORN_ERROR, "[entity.batchReadToBuffer/{}] buffer {} not found", T::tag,
                       buffer_id);
        return 0;
    }
    const std::size_t n = std::min(buffer->storage.size() / T::words, entities->size());
    const std::span<const ecs::Entity> covered(entities->data(), n);
    const auto parents =
        stored.world_space ? T::parents(world, covered) : std::vector<typename T::Parent>{};
    const auto* column = world.storage(descriptor->component);
    std::uint32_t read = 0;
    // The column test sits in the loop condition, so a missing column reads nothing but still
    // reaches the push and the sample below.
    for (std::size_t i = 0; column && i < n; ++i) {
        const ecs::Entity e = covered[i];
        if (!live(world, e) || !column->contains(e)) continue;
        typename T::Value value;
        const auto* row =
            static_cast<const std::byte*>(column->value_at(column->index_of(e.index)));
        std::memcpy(&value, row + descriptor->offset, sizeof value);
        if (stored.world_space) value = T::to_world(parents[i], value);
        // The position follows the list index, not the read count, so the words of skipped
        // entities keep their previous contents.
        T::store(value, buffer->storage.data() + i * T::words);
        ++read;
    }
    // Runs even when nothing was read. Script edits in the view that no write has pulled yet are
    // lost here.
    push_pinned_view(*buffer);
    batch::record_sample(world, sample, start);
    return read;
}

}  // namespace

// ---- Reads by ids -----------------------------------------------------------------------------

std::vector<OptionalJson> batch_read_ids(const ecs::World& world, IdList ids) {
    // The output has one slot per resolved entry in the same order; a slot stays empty when there
    // is nothing to return for it.
    auto entities = resolve_entity_ids(world, ids);
    std::vector<OptionalJson> out(entities.size());
    const auto* registry = world.resource<vorn::reflect::ReflectRegistry>();
    if (!registry) return out;
    const auto names = registry->collect_registered_names();
    for (std::size_t i = 0; i < entities.size(); ++i) {
        if (!live(world, entities[i])) continue;
        json object = json::object();
        for (const auto& name : names)
            if (auto value = read_component_json(world, entities[i], name))
                object[name] = std::move(*value);
        // An entity without a readable component leaves its slot empty instead of yielding an
        // empty object.
        if (!object.empty()) out[i] = vorn::reflect::JsonValue(std::move(object));
    }
    return out;
}

std::vector<OptionalJson> batch_read_ids_component(const ecs::World& world, IdList ids,
                                                   std::string_view component) {
    auto entities = resolve_entity_ids(world, ids);
    std::vector<OptionalJson> out(entities.size());
    for (std::size_t i = 0; i < entities.size(); ++i)
        if (auto value = read_component_json(world, entities[i], component))
            out[i] = vorn::reflect::JsonValue(std::move(*value));
    return out;
}

// Reads the whole component as JSON and picks one member, which costs more per entity than the
// buffer transfers but also serves fields that are neither Vec3 nor Quat.
std::vector<OptionalJson> batch_read_ids_field(const ecs::World& world, IdList ids,
                                               std::string_view component, std::string_view field) {
    auto entities = resolve_entity_ids(world, ids);
    std::vector<OptionalJson> out(entities.size());
    const auto stored = stored_transform_field(component, field);
    for (std::size_t i = 0; i < entities.size(); ++i) {
        auto whole = read_component_json(world, entities[i], component);
        if (!whole || !whole->is_object()) continue;
        auto member = whole->find(stored.stored);
        if (member == whole->end()) continue;
        const glm::mat4 parent =
            stored.world_space ? parent_world_matrix(world, entities[i]) : glm::mat4(1.0f);
        // Covers local fields as well as world-space ones under an identity parent: the stored
        // JSON is returned unchanged, without being parsed and rebuilt. The comparison is exact,
        // so a nearly identity matrix takes the longer way.
        if (parent == glm::mat4(1.0f)) {
            out[i] = vorn::reflect::JsonValue(*member);
            continue;
        }
        // Just world-space fields get this far, and those other than the translation are handled
        // as rotations.
        if (stored.stored == "translation") {
            auto local = parse_vec3_value(*member);
            if (!local) continue;
            const glm::vec3 w = local_to_world_position(parent, *local);
            out[i] = vorn::reflect::JsonValue(
                json{{"x", number(w.x)}, {"y", number(w.y)}, {"z", number(w.z)}});
        } else {
            auto local = parse_quat_value(*member);
            if (!local) continue;
            // Works from the parent's matrix, whereas the buffer read combines the parent's
            // rotation as a quaternion.
            const glm::quat w = local_to_world_rotation_columns(parent, *local);
            out[i] = vorn::reflect::JsonValue(json{
                {"x", number(w.x)}, {"y", number(w.y)}, {"z", number(w.z)}, {"w", number(w.w)}});
        }
    }
    return out;
}

// ---- Transfers --------------------------------------------------------------------------------

std::uint32_t batch_write_vec3_bound_from_buffer(ecs::World& world, std::uint64_t binding,
                                                 std::string_view component, std::string_view field,
                                                 std::uint64_t buffer) {
    // The first label goes into the degenerate-parent warning, the second names the profiler
    // sample.
    return write_from_buffer<Vec3Transfer>(world, binding, component, field, buffer,
                                           "batch.write_vec3_bound_from_buffer",
                                           "substrate.batch.write_vec3_bound_from_buffer");
}

std::uint32_t batch_write_quat_bound_from_buffer(ecs::World& world, std::uint64_t binding,
                                                 std::string_view component, std::string_view field,
                                                 std::uint64_t buffer) {
    return write_from_buffer<QuatTransfer>(world, binding, component, field, buffer,
                                           "batch.write_quat_bound_from_buffer",
                                           "substrate.batch.write_quat_bound_from_buffer");
}

std::uint32_t batch_read_vec3_bound(ecs::World& world, std::uint64_t binding,
                                    std::string_view component, std::string_view field,
                                    std::uint64_t buffer) {
    // One label is enough for a read, since turning local into world values has no failure to warn
    // about.
    return read_to_buffer<Vec3Transfer>(world, binding, component, field, buffer,
                                        "substrate.batch.read_vec3_bound");
}

std::uint32_t batch_read_quat_bound(ecs::World& world, std::uint64_t binding,
                                    std::string_view component, std::string_view field,
                                    std::uint64_t buffer) {
    return read_to_buffer<QuatTransfer>(world, binding, component, field, buffer,
                                        "substrate.batch.read_quat_bound");
}

}  // namespace vorn::engine::substrate
