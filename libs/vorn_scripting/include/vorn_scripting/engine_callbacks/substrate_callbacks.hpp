/*
 * Declares the set of plain function pointers through which script-side code reaches the engine's
 * buffers, bindings, jobs and numeric kernels. A caller fetches the world's table, checks it and
 * the slot for null, then passes the table's own context as the first argument. The engine's
 * objects stay behind 64-bit ids: a create or bind slot gives the id, later slots take it, and a
 * destroy slot ends it. Bulk data crosses either as pointer and count pairs or, without passing
 * through the caller, as the id of a CPU buffer.
 */
#pragma once
// The substrate table: typed buffers, batch field reads and writes, kernels and jobs.
// The engine installs its tables on the main thread every frame with a fresh world context; a
// table that is absent means the caller queues a deferred command instead. Every slot takes the
// table's context first; entity ids cross as views over the id's bytes. Reading slots answer a
// record whose first field says whether the entity was found; no slot lets a failure through.

#include "result/result.hpp"
#include "vorn_reflect/json_value.hpp"
#include "vorn_scripting/engine_callbacks/callback_records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Declared at global scope on purpose: inside the namespace below it would name a new, unrelated
// type and the lua_State overload would not accept a real Luau state.
struct lua_State;

namespace vorn::scripting {

// Used only by reference here, so the incomplete type is enough.
class ScriptHost;

// Records crossing the substrate table. Ids are the substrate's own 64-bit numbers, 0 never
// naming anything; counts, offsets and indices are 32-bit.
struct SubstrateScalar {
    // The default of 0 means a default-made record says "no value". Test this before reading
    // value, which is 0 in both cases: a reduction that really comes to zero is {1, 0}, an absent
    // one {0, 0}.
    std::uint8_t status = 0;  // 1 = value present
    float value = 0;
};
// The flag travels with each entry so that a batch can skip some without closing the gaps. With
// {1, 1,2,3}, {0}, {1, 4,5,6} the middle entry is skipped and the third keeps its index 2. A
// default-made entry is a skip.
struct BatchVec3Value {
    std::uint8_t present = 0;  // 1 = write this entry, anything else = skip
    float x = 0, y = 0, z = 0;
};
// The default components are all 0, which is not the identity rotation (that has w = 1). Whoever
// sets present to 1 must therefore fill all four components.
struct BatchQuatValue {
    std::uint8_t present = 0;
    float x = 0, y = 0, z = 0, w = 0;
};
// The one-float form of the same layout; a value of 0 is written like any other number as long as
// present is 1.
struct BatchF32Value {
    std::uint8_t present = 0;
    float value = 0;
};
// The in-place view handed to buffer_with_data's callback: the live words, no copy.
using SubstrateWordsCallback = void (*)(void* user, float* words, std::size_t count);

// The 85 slots in their fixed order, then the context. The engine fills every slot whose body
// exists; a null slot answers the calling function's default. Unlike the other tables the
// slots check no context: the engine publishes a fresh one every frame.
struct SubstrateCallbackTable {
    // 0: timing span of a script-side buffer method, from a start reading of the engine clock.
    void (*record_span)(void* context, std::string_view label, double start_ms) = nullptr;
    // 1-9: field and entity bindings.
    Result<std::uint64_t> (*bind_field)(void* context, std::string_view entity_id,
                                        std::string_view component, std::string_view field,
                                        std::string_view mode) = nullptr;
    // Two kinds of nothing are kept apart: nullopt is no answer at all, while a JsonValue holding
    // JSON null is an answer.
    std::optional<vorn::reflect::JsonValue> (*field_binding_get)(void* context,
                                                                 std::uint64_t id) = nullptr;
    bool (*field_binding_set)(void* context, std::uint64_t id,
                              const vorn::reflect::JsonValue* value) = nullptr;
    bool (*field_binding_valid)(void* context, std::uint64_t id) = nullptr;
    bool (*field_binding_destroy)(void* context, std::uint64_t id) = nullptr;
    // Turns a list of entity ids into one number that the *_bound slots take in place of the list.
    // An answer of 0 names no binding, so check for it before passing it on.
    std::uint64_t (*bind_entities)(void* context, const std::string_view* ids,
                                   std::size_t count) = nullptr;
    // Optional because 0 is a possible length: a binding over no entities differs from an id that
    // gives no answer.
    std::optional<std::uint32_t> (*entity_binding_len)(void* context, std::uint64_t id) = nullptr;
    bool (*entity_binding_valid)(void* context, std::uint64_t id) = nullptr;
    bool (*entity_binding_destroy)(void* context, std::uint64_t id) = nullptr;
    // 10-28: CPU buffers.
    std::uint64_t (*buffer_create)(void* context, std::string_view element,
                                   std::uint32_t count) = nullptr;
    bool (*buffer_destroy)(void* context, std::uint64_t id) = nullptr;
    // The offset counts float words here but bytes in buffer_write_bytes. Word 3 begins at byte
    // 12, so the same number passed to both slots points at different places. The byte offset is
    // 64-bit because a 32-bit word offset times 4 can exceed 32 bits.
    bool (*buffer_write)(void* context, std::uint64_t id, std::uint32_t word_offset,
                         const float* values, std::size_t count) = nullptr;
    bool (*buffer_write_bytes)(void* context, std::uint64_t id, std::uint64_t byte_offset,
                               const std::uint8_t* bytes, std::size_t count) = nullptr;
    // The result is a vector the caller owns, so changing it does not change the buffer;
    // buffer_with_data is the way to work on the words in place.
    std::optional<std::vector<float>> (*buffer_read)(void* context, std::uint64_t id,
                                                     std::uint32_t word_offset,
                                                     std::uint32_t word_count) = nullptr;
    // The callback is a bare function pointer and cannot capture, so its state goes through user,
    // which comes back as the callback's first argument. Finish with the words inside the
    // callback, since this signature promises nothing about the pointer afterwards.
    bool (*buffer_with_data)(void* context, std::uint64_t id, SubstrateWordsCallback callback,
                             void* user) = nullptr;
    std::optional<std::uint32_t> (*buffer_length)(void* context, std::uint64_t id) = nullptr;
    std::optional<std::string> (*buffer_type)(void* context, std::uint64_t id) = nullptr;
    bool (*buffer_fill)(void* context, std::uint64_t id, float value) = nullptr;
    bool (*buffer_add)(void* context, std::uint64_t id, float scalar) = nullptr;
    bool (*buffer_scale)(void* context, std::uint64_t id, float scalar) = nullptr;
    // In the usual sense of stride and offset, stride 3 with offset 1 picks words 1, 4, 7 and so
    // on, the y of tightly packed triples.
    bool (*buffer_add_strided)(void* context, std::uint64_t id, float scalar, std::uint32_t stride,
                               std::uint32_t offset) = nullptr;
    // Scalars and ids alternate in the argument list. Integers and floats convert to each other
    // implicitly, so a call with source and a swapped still compiles; check the order by hand.
    bool (*buffer_axpby)(void* context, std::uint64_t destination, float a, std::uint64_t source,
                         float b) = nullptr;
    bool (*buffer_lerp)(void* context, std::uint64_t destination, std::uint64_t source,
                        float t) = nullptr;
    std::optional<CallbackVec3> (*buffer_get_vec3)(void* context, std::uint64_t id,
                                                   std::uint32_t index) = nullptr;
    bool (*buffer_set_vec3)(void* context, std::uint64_t id, std::uint32_t index,
                            const CallbackVec3* value) = nullptr;
    std::optional<CallbackQuat> (*buffer_get_quat)(void* context, std::uint64_t id,
                                                   std::uint32_t index) = nullptr;
    bool (*buffer_set_quat)(void* context, std::uint64_t id, std::uint32_t index,
                            const CallbackQuat* value) = nullptr;
    // Unlike the const pointer of buffer_write_bytes, this address is writable, so the caller must
    // hand over memory that may be modified, with its length in bytes.
    bool (*buffer_pin_bytes)(void* context, std::uint64_t id, std::byte* address,
                             std::size_t byte_length) = nullptr;
    // 29-36: GPU buffers.
    std::uint64_t (*gpu_buffer_create)(void* context, std::optional<std::string_view> name,
                                       std::string_view element, std::uint32_t count, bool vertex,
                                       bool index, bool readback) = nullptr;
    // Creation accepts a missing name, so nullopt here should not be taken as proof that the
    // buffer does not exist.
    std::optional<std::string> (*gpu_buffer_name)(void* context, std::uint64_t id) = nullptr;
    bool (*gpu_buffer_destroy)(void* context, std::uint64_t id) = nullptr;
    // The offset is in elements, not words as in buffer_write. For an element of three floats,
    // element 2 starts at word 6.
    bool (*gpu_buffer_write)(void* context, std::uint64_t id, std::uint32_t element_offset,
                             const float* values, std::size_t count) = nullptr;
    bool (*gpu_buffer_write_bytes)(void* context, std::uint64_t id, std::uint64_t byte_offset,
                                   const std::uint8_t* bytes, std::size_t count) = nullptr;
    // Answers a std::string where the CPU read answers floats. Such a string can hold zero bytes,
    // so go by its size and do not treat it as C text.
    std::optional<std::string> (*gpu_buffer_read)(void* context, std::uint64_t id,
                                                  std::uint32_t word_offset,
                                                  std::uint32_t word_count) = nullptr;
    std::optional<std::uint32_t> (*gpu_buffer_length)(void* context, std::uint64_t id) = nullptr;
    std::optional<std::string> (*gpu_buffer_type)(void* context, std::uint64_t id) = nullptr;
    // 37-45: jobs.
    std::uint64_t (*job_register)(void* context,
                                  const vorn::reflect::JsonValue* descriptor) = nullptr;
    bool (*job_pause)(void* context, std::uint64_t id) = nullptr;
    bool (*job_resume)(void* context, std::uint64_t id) = nullptr;
    std::optional<std::string> (*job_status)(void* context, std::uint64_t id) = nullptr;
    bool (*job_destroy)(void* context, std::uint64_t id) = nullptr;
    // The Luau registry references of the script jobs an owner held, for teardown to release.
    std::vector<int> (*jobs_release_owner)(void* context, std::string_view owner) = nullptr;
    // The lookup has no optional: 0, which never names a job, is the only way to say that nothing
    // was found.
    std::uint64_t (*job_id_by_name)(void* context, std::string_view name) = nullptr;
    std::optional<vorn::reflect::JsonValue> (*job_inspect)(void* context,
                                                           std::uint64_t id) = nullptr;
    // A plain vector, so an empty list is the only form "nothing to report" can take, whatever the
    // cause.
    std::vector<vorn::reflect::JsonValue> (*jobs_list)(void* context,
                                                       std::string_view phase) = nullptr;
    // 46-59: batch entity reads and writes.
    std::vector<std::optional<vorn::reflect::JsonValue>> (*batch_read_ids)(
        void* context, const std::string_view* ids, std::size_t count) = nullptr;
    // The optional sits inside the vector so that one missing entity need not shift the others:
    // for three ids with the middle one absent, the answer can be value, nullopt, value.
    std::vector<std::optional<vorn::reflect::JsonValue>> (*batch_read_ids_component)(
        void* context, const std::string_view* ids, std::size_t count,
        std::string_view component) = nullptr;
    std::vector<std::optional<vorn::reflect::JsonValue>> (*batch_read_ids_field)(
        void* context, const std::string_view* ids, std::size_t count, std::string_view component,
        std::string_view field) = nullptr;
    // The ids and the values have separate counts, so the slot is told both lengths and a caller
    // must not pass one for the other. A nullopt value is distinct from a JSON null, which is
    // itself a value.
    std::uint32_t (*batch_write_ids)(void* context, const std::string_view* ids, std::size_t count,
                                     std::string_view component, std::string_view field,
                                     const std::optional<vorn::reflect::JsonValue>* values,
                                     std::size_t value_count) = nullptr;
    // Takes flat float records instead of JSON values, so a large batch needs no JsonValue per
    // entity; the present flag plays the part that nullopt plays in batch_write_ids.
    std::uint32_t (*batch_write_vec3_typed)(void* context, const std::string_view* ids,
                                            std::size_t count, std::string_view component,
                                            std::string_view field, const BatchVec3Value* values,
                                            std::size_t value_count) = nullptr;
    std::uint32_t (*batch_write_quat_typed)(void* context, const std::string_view* ids,
                                            std::size_t count, std::string_view component,
                                            std::string_view field, const BatchQuatValue* values,
                                            std::size_t value_count) = nullptr;
    // The binding replaces the id array and its count; it is the number bind_entities gave, not
    // one from bind_field, which is why component and field are still passed.
    std::uint32_t (*batch_write_vec3_bound)(void* context, std::uint64_t binding,
                                            std::string_view component, std::string_view field,
                                            const BatchVec3Value* values,
                                            std::size_t value_count) = nullptr;
    std::uint32_t (*batch_write_quat_bound)(void* context, std::uint64_t binding,
                                            std::string_view component, std::string_view field,
                                            const BatchQuatValue* values,
                                            std::size_t value_count) = nullptr;
    // The values come from a CPU buffer by id and never pass through the caller. Bare floats carry
    // no present flag, so this form offers no way to mark single entries as skipped.
    std::uint32_t (*batch_write_vec3_bound_from_buffer)(void* context, std::uint64_t binding,
                                                        std::string_view component,
                                                        std::string_view field,
                                                        std::uint64_t buffer) = nullptr;
    std::uint32_t (*batch_write_quat_bound_from_buffer)(void* context, std::uint64_t binding,
                                                        std::string_view component,
                                                        std::string_view field,
                                                        std::uint64_t buffer) = nullptr;
    // There is no optional here, so an unknown component or field can only be reported as one of
    // the numbers.
    std::uint8_t (*batch_field_kind)(void* context, std::string_view component,
                                     std::string_view field) = nullptr;
    std::uint32_t (*batch_write_f32_bound)(void* context, std::uint64_t binding,
                                           std::string_view component, std::string_view field,
                                           const BatchF32Value* values,
                                           std::size_t value_count) = nullptr;
    // Runs the other way from batch_write_vec3_bound_from_buffer: here the buffer is the
    // destination. Both slots have the same function type, so assigning one in place of the other
    // compiles and reverses the flow of data.
    std::uint32_t (*batch_read_vec3_bound)(void* context, std::uint64_t binding,
                                           std::string_view component, std::string_view field,
                                           std::uint64_t buffer) = nullptr;
    std::uint32_t (*batch_read_quat_bound)(void* context, std::uint64_t binding,
                                           std::string_view component, std::string_view field,
                                           std::uint64_t buffer) = nullptr;
    // 60-76: numeric kernels over CPU buffers.
    bool (*unary)(void* context, std::uint64_t buffer, std::uint32_t op) = nullptr;
    // Operations cross as bare 32-bit numbers, so the compiler cannot tell an op meant for unary,
    // reduce or strided from one meant for this slot.
    bool (*binary_scalar)(void* context, std::uint64_t buffer, std::uint32_t op,
                          float scalar) = nullptr;
    // The op comes last here, but directly after the buffer in binary_scalar.
    bool (*binary_buffer)(void* context, std::uint64_t destination, std::uint64_t source,
                          std::uint32_t op) = nullptr;
    SubstrateScalar (*reduce)(void* context, std::uint64_t buffer, std::uint32_t op) = nullptr;
    SubstrateScalar (*dot)(void* context, std::uint64_t a, std::uint64_t b) = nullptr;
    bool (*clamp_scalar)(void* context, std::uint64_t buffer, float lo, float hi) = nullptr;
    bool (*strided)(void* context, std::uint64_t buffer, std::uint32_t op, float value,
                    std::uint32_t stride, std::uint32_t offset) = nullptr;
    // Each side has its own stride and offset, so differently packed buffers can be combined. With
    // destination stride 4 and offset 1, source stride 3 and offset 0, the pairs are 1 from 0, 5
    // from 3, 9 from 6. The four trailing numbers share a type, so their order matters:
    // destination first.
    bool (*strided_from)(void* context, std::uint64_t destination, std::uint64_t source,
                         std::uint32_t op, float scale, std::uint32_t destination_stride,
                         std::uint32_t destination_offset, std::uint32_t source_stride,
                         std::uint32_t source_offset) = nullptr;
    bool (*fill_random_uniform)(void* context, std::uint64_t buffer, float lo, float hi,
                                std::uint64_t seed) = nullptr;
    // Same function type as fill_random_uniform, but the two floats mean other things: 0 and 1 are
    // the bounds there, and the centre and spread here, where results may fall outside 0 to 1.
    bool (*fill_random_normal)(void* context, std::uint64_t buffer, float mean, float deviation,
                               std::uint64_t seed) = nullptr;
    bool (*axpby)(void* context, std::uint64_t y, float alpha, std::uint64_t x,
                  float beta) = nullptr;
    bool (*lerp_to)(void* context, std::uint64_t destination, std::uint64_t target,
                    float t) = nullptr;
    // The input comes first and the two outputs follow, the opposite of quat_from_yaw, where the
    // output leads. All are plain ids, so a swapped call compiles.
    bool (*sin_cos_to)(void* context, std::uint64_t angles, std::uint64_t sine,
                       std::uint64_t cosine) = nullptr;
    bool (*wander_yaw2d)(void* context, std::uint64_t positions, std::uint64_t yaws,
                         std::uint64_t rotations, float speed, float jitter,
                         std::uint64_t seed) = nullptr;
    bool (*quat_from_yaw)(void* context, std::uint64_t output, std::uint64_t yaws) = nullptr;
    bool (*integrate_position)(void* context, std::uint64_t positions, std::uint64_t velocities,
                               float dt) = nullptr;
    bool (*normalize_vec3)(void* context, std::uint64_t buffer) = nullptr;
    // 77-84: spectrum kernels.
    bool (*fft1d)(void* context, std::uint64_t re, std::uint64_t im, bool inverse) = nullptr;
    // Only ids are passed, no lengths, so the buffers must already have fitting sizes. The
    // spectrum of real input is symmetric: 8 samples are fully described by 5 complex bins.
    bool (*rfft1d)(void* context, std::uint64_t input, std::uint64_t re,
                   std::uint64_t im) = nullptr;
    // Has the same function type as rfft1d with the roles turned round: the spectrum pair comes
    // first and the real output last.
    bool (*irfft1d)(void* context, std::uint64_t re, std::uint64_t im,
                    std::uint64_t output) = nullptr;
    // The buffers are flat, so the shape has to be told: 32 values may be 8 by 4 or 4 by 8, and
    // the transform differs.
    bool (*fft2d)(void* context, std::uint64_t re, std::uint64_t im, std::uint32_t width,
                  std::uint32_t height, bool inverse) = nullptr;
    bool (*rfft2d)(void* context, std::uint64_t input, std::uint64_t re, std::uint64_t im,
                   std::uint32_t width, std::uint32_t height) = nullptr;
    bool (*irfft2d)(void* context, std::uint64_t re, std::uint64_t im, std::uint64_t output,
                    std::uint32_t width, std::uint32_t height) = nullptr;
    // Here window is a number choosing the shape; in apply_window it is a buffer id. The two work
    // in sequence: fill a buffer once, then pass its id for each signal.
    bool (*fill_window)(void* context, std::uint64_t buffer, std::uint32_t window) = nullptr;
    bool (*apply_window)(void* context, std::uint64_t signal, std::uint64_t window) = nullptr;
    // Slots are plain functions with no state of their own, so this pointer is how they reach the
    // engine. Pass the one from the same table as the slot, and not one saved from an earlier
    // frame.
    void* context = nullptr;
};

// The sum of the groups above: 1 + 9 + 19 + 8 + 9 + 14 + 17 + 8. The context is not counted.
// Nothing here ties the number to the struct, so adding or removing a slot means changing both,
// along with the index ranges in the group comments.
inline constexpr std::size_t kSubstrateSlotCount = 85;

// Each world's script host holds its own table (script_host.hpp); null when not installed.
void install_substrate_callbacks(ScriptHost& host, const SubstrateCallbackTable& table);
void clear_substrate_callbacks(ScriptHost& host);
// Two null checks are needed: the table itself, then the slot, since an installed table may still
// have empty ones. Fetch it anew rather than keeping the pointer across frames.
const SubstrateCallbackTable* substrate_callbacks(ScriptHost& host);
const SubstrateCallbackTable* substrate_callbacks(
    lua_State* L);  // the table of the world L writes to

}  // namespace vorn::scripting
