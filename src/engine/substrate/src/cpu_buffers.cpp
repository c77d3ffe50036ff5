#include "vorn_engine/substrate/cpu_buffers.hpp"

#include "vorn_engine/substrate/nx.hpp"

#include <cstring>
#include <new>

namespace vorn::engine {

CpuBufferRecord* find_cpu_buffer(SubstrateState& state, BufferId id) {
    auto it = state.cpu_buffers.find(id);
    return it == state.cpu_buffers.end() ? nullptr : &it->second;
}

BufferId create_cpu_buffer(SubstrateState& state, std::string_view element_name,
                           std::uint32_t count) {
    const BufferElement element = parse_buffer_element(element_name);
    const std::uint32_t width = words_per_element(element);
    if (width == 0) return 0;
    const std::size_t words = static_cast<std::size_t>(count) * width;
    if (words > kMaxCpuBufferWords) return 0;
    CpuBufferRecord record;
    try {
        record.storage.assign(words, 0.0f);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const BufferId id = state.next_cpu_buffer_id++;
    record.id = id;
    record.words_per_element = width;
    record.element_count = count;
    record.element_code = static_cast<std::uint8_t>(element);
    state.cpu_buffers.emplace(id, std::move(record));
    return id;
}

bool destroy_cpu_buffer(SubstrateState& state, BufferId id) {
    auto it = state.cpu_buffers.find(id);
    if (it == state.cpu_buffers.end()) return false;
    if (it->second.reference_count <= 1)
        state.cpu_buffers.erase(it);
    else
        --it->second.reference_count;
    return true;
}

bool write_cpu_words(CpuBufferRecord& buffer, std::uint32_t word_offset,
                     std::span<const float> values) {
    return !nx::write_words_at(buffer.storage, word_offset, values).has_value();
}

bool write_cpu_bytes(CpuBufferRecord& buffer, std::uint64_t byte_offset,
                     std::span<const std::uint8_t> bytes) {
    if (byte_offset % 4 != 0 || bytes.size() % 4 != 0) return false;
    const std::uint64_t first = byte_offset / 4, count = bytes.size() / 4;
    if (first > buffer.storage.size() || count > buffer.storage.size() - first) return false;
    if (count) std::memcpy(buffer.storage.data() + first, bytes.data(), bytes.size());
    return true;
}

std::optional<std::vector<float>> read_cpu_words(const CpuBufferRecord& buffer,
                                                 std::uint32_t word_offset,
                                                 std::uint32_t word_count) {
    const std::size_t length = buffer.storage.size();
    if (word_offset > length || word_count > length - word_offset) return std::nullopt;
    return std::vector<float>(buffer.storage.begin() + word_offset,
                              buffer.storage.begin() + word_offset + word_count);
}

bool fill_cpu_buffer(SubstrateState& state, BufferId id, float value) {
    auto* buffer = find_cpu_buffer(state, id);
    return buffer && nx::binary_scalar(buffer->storage, nx::OP_BS_FILL, value);
}

bool add_cpu_buffer(SubstrateState& state, BufferId id, float scalar) {
    auto* buffer = find_cpu_buffer(state, id);
    return buffer && nx::binary_scalar(buffer->storage, nx::OP_BS_ADD, scalar);
}

bool scale_cpu_buffer(SubstrateState& state, BufferId id, float scalar) {
    auto* buffer = find_cpu_buffer(state, id);
    return buffer && nx::binary_scalar(buffer->storage, nx::OP_BS_MUL, scalar);
}

bool add_strided_cpu_buffer(SubstrateState& state, BufferId id, float scalar, std::uint32_t stride,
                            std::uint32_t offset) {
    auto* buffer = find_cpu_buffer(state, id);
    return buffer && nx::strided(buffer->storage, nx::OP_ST_ADD, scalar, stride, offset);
}

namespace {

// The source's words copied and the destination looked up, both of the same element width.
template <class F>
bool with_source_copy(SubstrateState& state, BufferId destination, BufferId source, F&& f) {
    const auto* src = find_cpu_buffer(state, source);
    if (!src) return false;
    const std::vector<float> copy = src->storage;
    const std::uint32_t width = src->words_per_element;
    auto* dst = find_cpu_buffer(state, destination);
    if (!dst || dst->words_per_element != width) return false;
    f(std::span<float>(dst->storage), std::span<const float>(copy));
    return true;
}

template <std::size_t N>
float* element_words(SubstrateState& state, BufferId id, std::uint32_t index) {
    auto* buffer = find_cpu_buffer(state, id);
    if (!buffer || buffer->words_per_element != N) return nullptr;
    if ((static_cast<std::size_t>(index) + 1) * N > buffer->storage.size()) return nullptr;
    return buffer->storage.data() + static_cast<std::size_t>(index) * N;
}

}  // namespace

bool axpby_cpu_buffers(SubstrateState& state, BufferId destination, float a, BufferId source,
                       float b) {
    return with_source_copy(
        state, destination, source,
        [&](std::span<float> y, std::span<const float> x) { nx::axpby(y, a, x, b); });
}

bool lerp_cpu_buffers(SubstrateState& state, BufferId destination, BufferId source, float t) {
    return with_source_copy(
        state, destination, source,
        [&](std::span<float> d, std::span<const float> s) { nx::lerp_to(d, s, t); });
}

std::optional<std::array<float, 3>> get_cpu_vec3(SubstrateState& state, BufferId id,
                                                 std::uint32_t index) {
    const float* w = element_words<3>(state, id, index);
    if (!w) return std::nullopt;
    return std::array<float, 3>{w[0], w[1], w[2]};
}

bool set_cpu_vec3(SubstrateState& state, BufferId id, std::uint32_t index,
                  const std::array<float, 3>& value) {
    float* w = element_words<3>(state, id, index);
    if (!w) return false;
    std::memcpy(w, value.data(), sizeof(value));
    return true;
}

std::optional<std::array<float, 4>> get_cpu_quat(SubstrateState& state, BufferId id,
                                                 std::uint32_t index) {
    const float* w = element_words<4>(state, id, index);
    if (!w) return std::nullopt;
    return std::array<float, 4>{w[0], w[1], w[2], w[3]};
}

bool set_cpu_quat(SubstrateState& state, BufferId id, std::uint32_t index,
                  const std::array<float, 4>& value) {
    float* w = element_words<4>(state, id, index);
    if (!w) return false;
    std::memcpy(w, value.data(), sizeof(value));
    return true;
}

bool pin_cpu_buffer(SubstrateState& state, BufferId id, std::byte* address,
                    std::size_t byte_length) {
    auto* buffer = find_cpu_buffer(state, id);
    if (!buffer || byte_length != buffer->storage.size() * sizeof(float)) return false;
    if (byte_length != 0 && address == nullptr) return false;
    buffer->pinned_view = PinnedView{address, byte_length};
    if (byte_length) std::memcpy(address, buffer->storage.data(), byte_length);
    return true;
}

}  // namespace vorn::engine
