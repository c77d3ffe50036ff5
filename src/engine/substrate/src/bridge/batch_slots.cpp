// Slots 1-9 (field and entity bindings) and 46-59 (batch entity reads and writes) of the
// substrate table. Each slot reaches the world through the context and answers plain values;
// a null pointer from the script side answers the slot's default.

#include <span>

#include <nlohmann/json.hpp>
#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>

#include "slot_support.hpp"
#include "vorn_engine/substrate/batch_io.hpp"
#include "vorn_engine/substrate/bindings.hpp"
#include "vorn_engine/substrate/field_resolution.hpp"

namespace vorn::engine::bridge {

namespace {

namespace sub = substrate;

// The span borrows the caller's array and copies no text, so it must not be kept past the call.
// With a null pointer the count is ignored, because a span of null with a count of 3 would lead to
// reads through null.
std::span<const std::string_view> id_list(const std::string_view* ids, std::size_t count) {
    return ids ? std::span<const std::string_view>(ids, count)
               : std::span<const std::string_view>();
}

// Follows the same null rule for value arrays. The value count travels apart from the id count and
// the two are not compared here, so null values beside three ids reach the batch function as three
// ids and zero values.
template <class T>
std::span<const T> records(const T* values, std::size_t count) {
    return values ? std::span<const T>(values, count) : std::span<const T>();
}

}  // namespace

// The lambdas capture nothing, so ctx is their one way to the world, and a single table can serve
// different contexts.
void fill_binding_slots(scripting::SubstrateCallbackTable& table) {
    // The Result is handed back as it is, so the caller sees the error text that bind_field built.
    table.bind_field = [](void* ctx, std::string_view entity_id, std::string_view component,
                          std::string_view field, std::string_view mode) {
        return sub::bind_field(world_of(ctx), entity_id, component, field, mode);
    };
    table.field_binding_get = [](void* ctx,
                                 std::uint64_t id) -> std::optional<vorn::reflect::JsonValue> {
        auto value = sub::field_binding_get(world_of(ctx), id);
        if (!value) return std::nullopt;
        // Wraps the JSON in the type the table uses, moving it so that a large value is not
        // copied. An empty optional means there was nothing to read, which differs from a wrapped
        // JSON null.
        return vorn::reflect::JsonValue(std::move(*value));
    };
    table.field_binding_set = [](void* ctx, std::uint64_t id,
                                 const vorn::reflect::JsonValue* value) {
        // The pointer is tested before the world is touched. A null pointer is refused, but a
        // pointer to a JSON null is a real value and goes on to the field.
        return value != nullptr && sub::field_binding_set(world_of(ctx), id, value->get());
    };
    table.field_binding_valid = [](void* ctx, std::uint64_t id) {
        return sub::field_binding_valid(world_of(ctx), id);
    };
    // True means an entry was removed, so a second call with the same id answers false. Dead
    // bindings need this call too, since finding them dead does not erase them.
    table.field_binding_destroy = [](void* ctx, std::uint64_t id) {
        return sub::field_binding_destroy(world_of(ctx), id);
    };
    table.bind_entities = [](void* ctx, const std::string_view* ids, std::size_t count) {
        // The 0 handed to with_state is its fallback answer, written as std::uint64_t to match the
        // id that the lambda returns. The id texts are used up inside the call; the binding stores
        // entity handles, so the script may free its strings afterwards.
        return with_state(ctx, std::uint64_t{0}, [&](ecs::World& world, SubstrateState& state) {
            return sub::bind_entities(world, state, id_list(ids, count));
        });
    };
    table.entity_binding_len = [](void* ctx, std::uint64_t id) -> std::optional<std::uint32_t> {
        // Read access is enough for a length. The optional keeps an unknown id apart from a
        // binding that holds zero entities.
        const auto* state = world_of(ctx).resource<SubstrateState>();
        return state ? sub::entity_binding_len(*state, id) : std::nullopt;
    };
    table.entity_binding_valid = [](void* ctx, std::uint64_t id) {
        // The const reference keeps this check free of changes to the world, unlike
        // field_binding_valid, which needs it mutable.
        const ecs::World& world = world_of(ctx);
        const auto* state = world.resource<SubstrateState>();
        return state && sub::entity_binding_valid(world, *state, id);
    };
    table.entity_binding_destroy = [](void* ctx, std::uint64_t id) {
        // Needs mutable access because the call lowers a count or erases the entry. It answers
        // true in both cases, so true does not prove that the id is gone.
        auto* state = world_of(ctx).resource_mut<SubstrateState>();
        return state && sub::entity_binding_destroy(*state, id);
    };
}

// Apart from turning null arrays into empty spans, these slots check nothing and pass their
// arguments straight on. Range and type rules belong in the batch functions, where they hold for
// other callers as well.
void fill_batch_slots(scripting::SubstrateCallbackTable& table) {
    using scripting::BatchF32Value;
    using scripting::BatchQuatValue;
    using scripting::BatchVec3Value;
    table.batch_read_ids = [](void* ctx, const std::string_view* ids, std::size_t count) {
        return sub::batch_read_ids(world_of(ctx), id_list(ids, count));
    };
    table.batch_read_ids_component = [](void* ctx, const std::string_view* ids, std::size_t count,
                                        std::string_view component) {
        return sub::batch_read_ids_component(world_of(ctx), id_list(ids, count), component);
    };
    // Component and field are both string views side by side, so swapping them compiles without a
    // warning. The order is component first throughout this function.
    table.batch_read_ids_field = [](void* ctx, const std::string_view* ids, std::size_t count,
                                    std::string_view component, std::string_view field) {
        return sub::batch_read_ids_field(world_of(ctx), id_list(ids, count), component, field);
    };
    // Each value is an optional of its own, so one entry can be empty while its neighbours carry
    // JSON. The array goes through unchanged, leaving the empty entries for batch_write_ids to
    // deal with.
    table.batch_write_ids = [](void* ctx, const std::string_view* ids, std::size_t count,
                               std::string_view component, std::string_view field,
                               const std::optional<vorn::reflect::JsonValue>* values,
                               std::size_t value_count) {
        return sub::batch_write_ids(world_of(ctx), id_list(ids, count), component, field,
                                    records(values, value_count));
    };
    // The typed slots take plain records in place of JSON values, so no JSON is built on the way
    // through here.
    table.batch_write_vec3_typed = [](void* ctx, const std::string_view* ids, std::size_t count,
                                      std::string_view component, std::string_view field,
                                      const BatchVec3Value* values, std::size_t value_count) {
        return sub::batch_write_vec3_typed(world_of(ctx), id_list(ids, count), component, field,
                                           records(values, value_count));
    };
    table.batch_write_quat_typed = [](void* ctx, const std::string_view* ids, std::size_t count,
                                      std::string_view component, std::string_view field,
                                      const BatchQuatValue* values, std::size_t value_count) {
        return sub::batch_write_quat_typed(world_of(ctx), id_list(ids, count), component, field,
                                           records(values, value_count));
    };
    // A binding id stands where the id list was, so no id strings cross over on this call.
    table.batch_write_vec3_bound = [](void* ctx, std::uint64_t binding, std::string_view component,
                                      std::string_view field, const BatchVec3Value* values,
                                      std::size_t value_count) {
        return sub::batch_write_vec3_bound(world_of(ctx), binding, component, field,
                                           records(values, value_count));
    };
    table.batch_write_quat_bound = [](void* ctx, std::uint64_t binding, std::string_view component,
                                      std::string_view field, const BatchQuatValue* values,
                                      std::size_t value_count) {
        return sub::batch_write_quat_bound(world_of(ctx), binding, component, field,
                                           records(values, value_count));
    };
    // The values are named by a buffer id, so there is no array to guard against null. Binding and
    // buffer are both 64-bit integers, and a swap would compile; keep the binding first and the
    // buffer last.
    table.batch_write_vec3_bound_from_buffer = [](void* ctx, std::uint64_t binding,
                                                  std::string_view component,
                                                  std::string_view field, std::uint64_t buffer) {
        return sub::batch_write_vec3_bound_from_buffer(world_of(ctx), binding, component, field,
                                                       buffer);
    };
    table.batch_write_quat_bound_from_buffer = [](void* ctx, std::uint64_t binding,
                                                  std::string_view component,
                                                  std::string_view field, std::uint64_t buffer) {
        return sub::batch_write_quat_bound_from_buffer(world_of(ctx), binding, component, field,
                                                       buffer);
    };
    // Takes no entity or binding, so the answer can't depend on a particular entity's data, and a
    // caller can ask before it has picked its entities.
    table.batch_field_kind = [](void* ctx, std::string_view component, std::string_view field) {
        return sub::classify_batch_field(world_of(ctx), component, field);
    };
    // Among the slots filled here, single floats have just this one form: a binding with an array
    // of records.
    table.batch_write_f32_bound = [](void* ctx, std::uint64_t binding, std::string_view component,
                                     std::string_view field, const BatchF32Value* values,
                                     std::size_t value_count) {
        return sub::batch_write_f32_bound(world_of(ctx), binding, component, field,
                                          records(values, value_count));
    };
    // The parameters match those of the from_buffer write exactly, so assigning the wrong function
    // to this slot could go unseen by the compiler. Check the name on both sides when editing.
    table.batch_read_vec3_bound = [](void* ctx, std::uint64_t binding, std::string_view component,
                                     std::string_view field, std::uint64_t buffer) {
        return sub::batch_read_vec3_bound(world_of(ctx), binding, component, field, buffer);
    };
    table.batch_read_quat_bound = [](void* ctx, std::uint64_t binding, std::string_view component,
                                     std::string_view field, std::uint64_t buffer) {
        return sub::batch_read_quat_bound(world_of(ctx), binding, component, field, buffer);
    };
}

}  // namespace vorn::engine::bridge
