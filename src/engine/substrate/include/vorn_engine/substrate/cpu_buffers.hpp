#pragma once
// The CPU buffers of a SubstrateState and every operation the bridge offers on them. Each
// answers a plain value: false or no value for an id that names no buffer, a window past the
// end, or a buffer of the wrong shape; nothing here logs or throws.

#include "vorn_engine/substrate_state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vorn::engine {

// Storage larger than this many words is refused at creation: a script's length must not be
// able to exhaust the process's memory.
inline constexpr std::size_t kMaxCpuBufferWords = std::size_t(1) << 28;

CpuBufferRecord* find_cpu_buffer(SubstrateState& state, BufferId id);

// 0 for an element name that does not parse (no id consumed) or a size over the limit.
BufferId create_cpu_buffer(SubstrateState& state, std::string_view element, std::uint32_t count);
// Drops one reference; the record goes with the last. False when absent.
bool destroy_cpu_buffer(SubstrateState& state, BufferId id);

// Windows are never clamped: a window past the end writes or reads nothing.
bool write_cpu_words(CpuBufferRecord& buffer, std::uint32_t word_offset,
                     std::span<const float> values);
// Byte offset and count must be multiples of 4; the bytes land unchanged as little-endian words.
bool write_cpu_bytes(CpuBufferRecord& buffer, std::uint64_t byte_offset,
                     std::span<const std::uint8_t> bytes);
std::optional<std::vector<float>> read_cpu_words(const CpuBufferRecord& buffer,
                                                 std::uint32_t word_offset,
                                                 std::uint32_t word_count);

bool fill_cpu_buffer(SubstrateState& state, BufferId id, float value);
bool add_cpu_buffer(SubstrateState& state, BufferId id, float scalar);
bool scale_cpu_buffer(SubstrateState& state, BufferId id, float scalar);
bool add_strided_cpu_buffer(SubstrateState& state, BufferId id, float scalar, std::uint32_t stride,
                            std::uint32_t offset);
// The source is copied first, so a buffer may be its own source; both need the same words
// per element.
bool axpby_cpu_buffers(SubstrateState& state, BufferId destination, float a, BufferId source,
                       float b);
bool lerp_cpu_buffers(SubstrateState& state, BufferId destination, BufferId source, float t);

// Vec3 accessors need exactly 3 words per element, quaternion accessors exactly 4 (Quat or
// Vec4 buffers).
std::optional<std::array<float, 3>> get_cpu_vec3(SubstrateState& state, BufferId id,
                                                 std::uint32_t index);
bool set_cpu_vec3(SubstrateState& state, BufferId id, std::uint32_t index,
                  const std::array<float, 3>& value);
std::optional<std::array<float, 4>> get_cpu_quat(SubstrateState& state, BufferId id,
                                                 std::uint32_t index);
bool set_cpu_quat(SubstrateState& state, BufferId id, std::uint32_t index,
                  const std::array<float, 4>& value);

// Records the script's byte buffer and copies the storage into it; its length must be the
// storage's byte size exactly.
bool pin_cpu_buffer(SubstrateState& state, BufferId id, std::byte* address,
                    std::size_t byte_length);

}  // namespace vorn::engine
