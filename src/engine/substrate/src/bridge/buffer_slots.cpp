// Slots 10-28: the CPU buffers.

#include "slot_support.hpp"

#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>

#include <vector>

namespace vorn::engine::bridge {
namespace {

using scripting::CallbackQuat;
using scripting::CallbackVec3;

// The fallback is written as BufferId{0} so that its type agrees with the id coming from
// create_cpu_buffer.
std::uint64_t buffer_create(void* ctx, std::string_view element, std::uint32_t count) {
    return with_state(ctx, BufferId{0}, [&](ecs::World&, SubstrateState& state) {
        return create_cpu_buffer(state, element, count);
    });
}

bool buffer_destroy(void* ctx, std::uint64_t id) {
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        return destroy_cpu_buffer(state, id);
    });
}

// Offset and count are both in floats, not bytes. Two timings are taken: the inner one covers the
// write alone, while the total also holds the copy and the buffer lookup, so the gap between them
// shows that overhead.
bool buffer_write(void* ctx, std::uint64_t id, std::uint32_t word_offset, const float* values,
                  std::size_t count) {
    const double start = engine_clock_ms();
    // The values are copied before the state is opened, so the write works from memory owned by
    // this call.
    const std::vector<float> copy(values, values + count);
    const bool written = with_state(ctx, false, [&](ecs::World& world, SubstrateState& state) {
        auto* buffer = find_cpu_buffer(state, id);
        if (!buffer) return false;
        const double range_start = engine_clock_ms();
        const bool ok = write_cpu_words(*buffer, word_offset, copy);
        record_span(world, "substrate.buffer.write_cpu.write_range", range_start);
        return ok;
    });
    // Recorded after with_state returns, so failed writes are counted in the total too. The inner
    // span exists only when the buffer was found.
    record_span(world_of(ctx), "substrate.buffer.write_cpu.total", start);
    return written;
}

bool buffer_write_bytes(void* ctx, std::uint64_t id, std::uint64_t byte_offset,
                        const std::uint8_t* bytes, std::size_t count) {
    // Both numbers must fall on whole 4-byte words. Offset 8 with count 12 passes and covers words
    // 2 to 4; offset 8 with count 6 is refused before the state is touched. A count of 0 passes
    // this test.
    if (byte_offset % 4 != 0 || count % 4 != 0) return false;
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto* buffer = find_cpu_buffer(state, id);
        return buffer && write_cpu_bytes(*buffer, byte_offset, {bytes, count});
    });
}

std::optional<std::vector<float>> buffer_read(void* ctx, std::uint64_t id,
                                              std::uint32_t word_offset, std::uint32_t word_count) {
    using Words = std::optional<std::vector<float>>;
    const double start = engine_clock_ms();
    // The return type is spelled out because one path returns std::nullopt and the other a Words,
    // which the compiler can't merge by itself.
    Words words = with_state(ctx, Words{}, [&](ecs::World& world, SubstrateState& state) -> Words {
        auto* buffer = find_cpu_buffer(state, id);
        if (!buffer) return std::nullopt;
        const double range_start = engine_clock_ms();
        // The result may itself be empty, so the caller can't tell a missing buffer from a read
        // that gave nothing.
        Words out = read_cpu_words(*buffer, word_offset, word_count);
        record_span(world, "substrate.buffer.read_cpu.read_range", range_start);
        return out;
    });
    record_span(world_of(ctx), "substrate.buffer.read_cpu.total", start);
    return words;
}

// Lends the storage to the callback without a copy. The callback runs before this function
// returns, and its pointer must not be kept, since destroying or resizing the buffer would leave
// it dangling. The same goes for destroying the buffer from within the callback.
bool buffer_with_data(void* ctx, std::uint64_t id, scripting::SubstrateWordsCallback callback,
                      void* user) {
    const double start = engine_clock_ms();
    return with_state(ctx, false, [&](ecs::World& world, SubstrateState& state) {
        auto* buffer = find_cpu_buffer(state, id);
        // The length passed is the number of stored items, not bytes. With a null callback nothing
        // is called, yet the answer is still true if the buffer exists, so the call can serve as a
        // test for it.
        if (buffer && callback) callback(user, buffer->storage.data(), buffer->storage.size());
        // The time includes whatever the callback does, and a lookup that found no buffer is
        // recorded as well.
        record_span(world, "substrate.buffer.with_data_cpu.total", start);
        return buffer != nullptr;
    });
}

std::optional<std::uint32_t> buffer_length(void* ctx, std::uint64_t id) {
    using Count = std::optional<std::uint32_t>;
    return with_state(ctx, Count{}, [&](ecs::World&, SubstrateState& state) -> Count {
        auto* buffer = find_cpu_buffer(state, id);
        if (!buffer) return std::nullopt;
        // Reports the element count held by the buffer, while buffer_with_data passes the size of
        // its storage; don't use one for the other.
        return buffer->element_count;
    });
}

std::optional<std::string> buffer_type(void* ctx, std::uint64_t id) {
    using Name = std::optional<std::string>;
    return with_state(ctx, Name{}, [&](ecs::World&, SubstrateState& state) -> Name {
        auto* buffer = find_cpu_buffer(state, id);
        if (!buffer) return std::nullopt;
        // The buffer keeps its element type as a code, so it is cast back to the enum before the
        // name is looked up. The name is returned as an owned string and doesn't depend on the
        // buffer living on.
        return std::string(buffer_element_name(static_cast<BufferElement>(buffer->element_code)));
    });
}

bool buffer_fill(void* ctx, std::uint64_t id, float value) {
    return with_state(
        ctx, false, [&](ecs::World&, SubstrateState& s) { return fill_cpu_buffer(s, id, value); });
}
bool buffer_add(void* ctx, std::uint64_t id, float scalar) {
    return with_state(
        ctx, false, [&](ecs::World&, SubstrateState& s) { return add_cpu_buffer(s, id, scalar); });
}
bool buffer_scale(void* ctx, std::uint64_t id, float scalar) {
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& s) {
        return scale_cpu_buffer(s, id, scalar);
    });
}
// Stride comes before offset, and both are 32-bit integers, so a swapped call compiles.
bool buffer_add_strided(void* ctx, std::uint64_t id, float scalar, std::uint32_t stride,
                        std::uint32_t offset) {
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& s) {
        return add_strided_cpu_buffer(s, id, scalar, stride, offset);
    });
}

std::optional<CallbackVec3> buffer_get_vec3(void* ctx, std::uint64_t id, std::uint32_t index) {
    using Value = std::optional<CallbackVec3>;
    return with_state(ctx, Value{}, [&](ecs::World&, SubstrateState& s) -> Value {
        auto v = get_cpu_vec3(s, id, index);
        if (!v) return std::nullopt;
        // Components are filled by position, and buffer_set_vec3 sends x, y, z in the same order.
        // Changing one side alone would make a get followed by a set shuffle the vector.
        return CallbackVec3{(*v)[0], (*v)[1], (*v)[2]};
    });
}

bool buffer_set_vec3(void* ctx, std::uint64_t id, std::uint32_t index, const CallbackVec3* value) {
    // Null is refused first because the lambda below reads through the pointer.
    if (!value) return false;
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& s) {
        return set_cpu_vec3(s, id, index, {value->x, value->y, value->z});
    });
}

std::optional<CallbackQuat> buffer_get_quat(void* ctx, std::uint64_t id, std::uint32_t index) {
    using Value = std::optional<CallbackQuat>;
    return with_state(ctx, Value{}, [&](ecs::World&, SubstrateState& s) -> Value {
        auto v = get_cpu_quat(s, id, index);
        if (!v) return std::nullopt;
        return CallbackQuat{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
    });
}

bool buffer_set_quat(void* ctx, std::uint64_t id, std::uint32_t index, const CallbackQuat* value) {
    if (!value) return false;
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& s) {
        // The scalar part w goes last, matching index 3 in buffer_get_quat.
        return set_cpu_quat(s, id, index, {value->x, value->y, value->z, value->w});
    });
}

// Address and length are passed on unchecked by this function, so whether they fit the buffer is
// for pin_cpu_buffer to decide.
bool buffer_pin_bytes(void* ctx, std::uint64_t id, std::byte* address, std::size_t byte_length) {
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& s) {
        return pin_cpu_buffer(s, id, address, byte_length);
    });
}

}  // namespace

void fill_buffer_slots(scripting::SubstrateCallbackTable& table) {
    table.buffer_create = buffer_create;
    table.buffer_destroy = buffer_destroy;
    table.buffer_write = buffer_write;
    table.buffer_write_bytes = buffer_write_bytes;
    table.buffer_read = buffer_read;
    table.buffer_with_data = buffer_with_data;
    table.buffer_length = buffer_length;
    table.buffer_type = buffer_type;
    table.buffer_fill = buffer_fill;
    table.buffer_add = buffer_add;
    table.buffer_scale = buffer_scale;
    table.buffer_add_strided = buffer_add_strided;
    // Here each factor follows its buffer, a after dst and b after src, whereas the lerp below
    // takes both ids first. Integers and floats convert silently, so a mixed-up order would still
    // compile.
    table.buffer_axpby = [](void* ctx, std::uint64_t dst, float a, std::uint64_t src, float b) {
        return with_state(ctx, false, [&](ecs::World&, SubstrateState& s) {
            return axpby_cpu_buffers(s, dst, a, src, b);
        });
    };
    table.buffer_lerp = [](void* ctx, std::uint64_t dst, std::uint64_t src, float t) {
        return with_state(ctx, false, [&](ecs::World&, SubstrateState& s) {
            return lerp_cpu_buffers(s, dst, src, t);
        });
    };
    table.buffer_get_vec3 = buffer_get_vec3;
    table.buffer_set_vec3 = buffer_set_vec3;
    table.buffer_get_quat = buffer_get_quat;
    table.buffer_set_quat = buffer_set_quat;
    table.buffer_pin_bytes = buffer_pin_bytes;
}

}  // namespace vorn::engine::bridge
