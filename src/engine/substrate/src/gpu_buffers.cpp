/*
 * Tracks GPU buffers by id in SubstrateState and turns create, write, read and destroy requests
 * into messages for the queue the route points at. The functions touch no GPU memory themselves:
 * they look up or change a record, then hand send two builders, of which at most one runs. A
 * message carries the buffer's name, not its id, so an id has to resolve to a record before
 * anything is queued. The record goes away with its last reference, and from then on its id
 * answers false or nullopt.
 */
#include "vorn_engine/substrate/gpu_buffers.hpp"

#include <vorn_engine/engine_services.hpp>
#include <vorn_engine/mutation_helpers.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/gpu_buffers.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>
#include <vector>

namespace vorn::engine {
namespace {

// The pointer aims into the map's own entry, so it is good only until that entry is erased; null
// means the id is unknown.
const GpuBufferRecord* find_record(const SubstrateState& state, BufferId id) {
    auto it = state.gpu_buffers.find(id);
    return it == state.gpu_buffers.end() ? nullptr : &it->second;
}

std::uint32_t stride_bytes(BufferElement element) {
    return words_per_element(element) * 4;
}

// The element as scripts spell it in createBuffer: "vec3", "f32".
std::string element_word(BufferElement element) {
    std::string word(buffer_element_name(element));
    // The unsigned char parameter matters: std::tolower is undefined for a negative char value.
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word;
}

// The renderer command into the world's compute queue, else the mutation the router applies.
template <class Command, class Mutation>
void send(const GpuBufferRoute& route, Command&& command, Mutation&& mutation) {
    // At most one builder is called, which lets callers move the same bytes or name inside both
    // lambdas. The compute queue wins when both pointers are set; with neither, nothing is queued.
    if (route.queue != nullptr)
        queue_compute_command(*route.queue, std::forward<Command>(command)());
    else if (route.host != nullptr)
        scripting::queue_script_mutation(*route.host, std::forward<Mutation>(mutation)());
}

}  // namespace

std::string mint_gpu_buffer_name() {
    // Atomic and shared by the whole process, so two threads or two states do not mint the same
    // name. The first one is "__sub_gpu_1".
    static std::atomic<std::uint64_t> counter{1};
    return "__sub_gpu_" + std::to_string(counter.fetch_add(1));
}

BufferId create_gpu_buffer(SubstrateState& state, GpuBufferRoute route,
                           std::optional<std::string_view> name, std::string_view element,
                           std::uint32_t count, GpuBufferUsage usage) {
    const BufferElement parsed = parse_buffer_element(element);
    if (parsed == BufferElement::Invalid || count == 0) return 0;
    const bool named = name && !name->empty();
    if (named) {
        // Sharing is by name: the same name, element and count give back the existing id with one
        // more reference and queue nothing. The usage flags take no part in the comparison.
        for (auto& [id, record] : state.gpu_buffers) {
            if (record.name != *name) continue;
            if (record.element == parsed && record.element_count == count) {
                // Stops at the maximum, because a wrap to 0 would let the next destroy drop a
                // buffer that others still hold.
                if (record.reference_count < std::numeric_limits<std::uint32_t>::max())
                    ++record.reference_count;
                return id;
            }
            VORN_ERROR(
                "[substrate] createBuffer '{}': that name already holds {} x {}, and this asks for "
                "{} x {}. Destroy the "
                "existing buffer, or name this one differently.",
                *name, element_word(record.element), record.element_count, element_word(parsed),
                count);
            return 0;
        }
    }
    std::string settled = named ? std::string(*name) : mint_gpu_buffer_name();
    // Widened before the multiplication: 400,000,000 elements of 12 bytes are 4,800,000,000 bytes,
    // more than 32 bits can hold.
    const std::uint64_t size = std::uint64_t(count) * stride_bytes(parsed);
    send(
        route,
        [&] {
            return compute::CreateBuffer{settled, size, usage.vertex, usage.index};
        },
        [&] {
            return scripting::GpuBufferCreate{settled, size, usage.vertex, usage.index,
                                              usage.readback};
        });
    const BufferId id = state.next_gpu_buffer_id++;
    // The name is moved only now, after send has run the builder that copies it. The new record
    // starts with one reference.
    state.gpu_buffers.emplace(id, GpuBufferRecord{std::move(settled), count, 1, parsed});
    return id;
}

bool destroy_gpu_buffer(SubstrateState& state, GpuBufferRoute route, BufferId id) {
    auto it = state.gpu_buffers.find(id);
    if (it == state.gpu_buffers.end()) return false;
    auto& record = it->second;
    // While other holders remain, only the count drops and the GPU buffer is left alone; the
    // answer is still true.
    if (record.reference_count > 1) {
        --record.reference_count;
        return true;
    }
    // Moving the name out is fine because the record is erased right after; erasing first would
    // leave the builders with a dangling reference.
    send(
        route, [&] { return compute::DestroyBuffer{std::move(record.name)}; },
        [&] { return scripting::GpuBufferDestroy{std::move(record.name)}; });
    state.gpu_buffers.erase(it);
    return true;
}

bool write_gpu_floats(SubstrateState& state, GpuBufferRoute route, BufferId id,
                      std::uint32_t element_offset, std::span<const float> values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    const auto* record = find_record(state, id);
    if (!record) return false;
    // The offset counts elements here, not bytes: element 10 of a three-word type starts at byte
    // 120.
    const std::uint64_t byte_offset = std::uint64_t(element_offset) * stride_bytes(record->element);
    send(
        route,
        [&] {
            return compute::WriteBuffer{record->name, byte_offset, std::move(bytes)};
        },
        [&] {
            return scripting::GpuBufferWrite{record->name, std::move(bytes), byte_offset};
        });
    return true;
}

bool write_gpu_bytes(SubstrateState& state, GpuBufferRoute route, BufferId id,
                     std::uint64_t byte_offset, std::span<const std::uint8_t> bytes) {
    // Offset and length must both be whole 4-byte words: 8 bytes at offset 4 pass, 8 bytes at
    // offset 6 are refused.
    if (byte_offset % 4 != 0 || bytes.size() % 4 != 0) return false;
    const auto* record = find_record(state, id);
    if (!record) return false;
    // The span belongs to the caller, so the queued message gets its own copy.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    send(
        route,
        [&] {
            return compute::WriteBuffer{record->name, byte_offset, std::move(copy)};
        },
        [&] {
            return scripting::GpuBufferWrite{record->name, std::move(copy), byte_offset};
        });
    return true;
}

std::optional<std::string> read_gpu_buffer(SubstrateState& state, GpuBufferRoute route, BufferId id,
                                           std::uint32_t word_offset, std::uint32_t word_count) {
    const auto* record = find_record(state, id);
    if (!record) return std::nullopt;
    // The caller gets this key back, not the data; the same key travels in the message. Offset and
    // count are in words, unlike the float write.
    std::string key = scripting::issue_readback_key("substrate");
    send(
        route,
        [&] {
            return compute::ReadBuffer{record->name, key, word_offset, word_count};
        },
        [&] {
            return scripting::GpuBufferReadback{record->name, key, word_offset, word_count};
        });
    return key;
}

std::optional<std::string> gpu_buffer_name(const SubstrateState& state, BufferId id) {
    const auto* record = find_record(state, id);
    if (!record) return std::nullopt;
    return record->name;
}

std::optional<std::uint32_t> gpu_buffer_length(const SubstrateState& state, BufferId id) {
    const auto* record = find_record(state, id);
    if (!record) return std::nullopt;
    return record->element_count;
}

std::optional<std::string> gpu_buffer_type(const SubstrateState& state, BufferId id) {
    const auto* record = find_record(state, id);
    if (!record) return std::nullopt;
    // Returns the name as buffer_element_name spells it, without the lowercasing that element_word
    // does for the error text.
    return std::string(buffer_element_name(record->element));
}

}  // namespace vorn::engine
