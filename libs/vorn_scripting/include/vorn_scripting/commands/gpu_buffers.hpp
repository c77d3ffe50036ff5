#pragma once
// GPU substrate buffers.
// What a command is, and how its kind number and name are fixed: vorn_scripting/mutation.hpp.

#include <cstdint>
#include <string>
#include <vector>

#include "vorn_scripting/mutation.hpp"

namespace vorn::scripting {

// Work on the renderer's named compute buffers, applied in the order it was queued, so that a
// write or read queued right after a create reaches a buffer that already exists.
struct GpuBufferCreate {
    static constexpr MutationKind kKind = 185;
    std::string name;
    std::uint64_t size_bytes = 0;
    bool vertex = false;
    bool index = false;
    bool readback = false;
};

struct GpuBufferWrite {
    static constexpr MutationKind kKind = 186;
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t byte_offset = 0;
};

// The words land under result_key once the copy has been made; a word count of 0 reads to
// the end of the buffer.
struct GpuBufferReadback {
    static constexpr MutationKind kKind = 189;
    std::string name;
    std::string result_key;
    std::uint32_t word_offset = 0;
    std::uint32_t word_count = 0;
};

struct GpuBufferDestroy {
    static constexpr MutationKind kKind = 192;
    std::string name;
};

}  // namespace vorn::scripting
