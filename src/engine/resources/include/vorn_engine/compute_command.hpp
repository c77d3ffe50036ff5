#pragma once
// One queued GPU compute request of a script, as the renderer's compute stage executes it.
// Names are the keys under which the renderer holds the buffer, texture or shader.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn::engine::compute {

struct RegisterComputeShader {
    std::string name;
    std::string source;  // WGSL
    std::string entry_point = "main";
    std::uint32_t binding_count = 1;
    std::vector<std::uint32_t> read_only_bindings;
};
struct CreateBuffer {
    std::string name;
    std::uint64_t size = 0;
    bool vertex = false;
    bool index = false;
};
struct WriteBuffer {
    std::string name;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> data;
};
struct Dispatch {
    std::string shader;
    std::vector<std::string> buffers;
    std::uint32_t x = 1, y = 1, z = 1;
};
struct DispatchOnVertices {
    std::string shader;
    std::string mesh;
    std::vector<std::string> buffers;  // bound after the mesh's vertex buffer
    std::uint32_t x = 1, y = 1, z = 1;
};
struct ReadBuffer {
    std::string name;
    std::string result_key;
    std::uint32_t first_word = 0;
    std::uint32_t word_count = 0;  // 0: to the end
};
struct CopyBufferToTexture {
    std::string buffer;
    std::string texture;
    std::string format;
    std::uint32_t width = 0, height = 0;
};
struct DestroyTexture {
    std::string texture;
};
struct DestroyBuffer {
    std::string name;
};
struct DestroyComputeShader {
    std::string name;
};
struct TessellationHeightCopy {
    std::string texture;
    std::string height_buffer;
    std::string params_buffer;
};
struct CreateMeshFromBuffers {
    std::string mesh;
    std::string vertex_buffer;
    std::string index_buffer;
    std::optional<std::string> lightmap_uv_buffer;
    std::uint32_t vertex_count = 0, index_count = 0;
};
struct ConfigureFeatureTextures {
    std::uint32_t width = 1, height = 1, layers = 1;
};
struct FillFeatureTextureLayer {
    std::string texture;
    std::uint32_t layer = 0, x = 0, y = 0;
};

// The alternatives in their tag order (0 to 13).
using ComputeCommand =
    std::variant<RegisterComputeShader, CreateBuffer, WriteBuffer, Dispatch, DispatchOnVertices,
                 ReadBuffer, CopyBufferToTexture, DestroyTexture, DestroyBuffer,
                 DestroyComputeShader, TessellationHeightCopy, CreateMeshFromBuffers,
                 ConfigureFeatureTextures, FillFeatureTextureLayer>;

// A command a batch put off, with when it was first put off (ms on the process clock; 0 for
// one never put off).
struct DeferredComputeCommand {
    ComputeCommand command;
    double first_deferred_ms = 0;
};

// The name under which the engine's feature texture array takes part in ordering.
inline constexpr const char* kFeatureTextureArrayName = "@feature_texture_array";

}  // namespace vorn::engine::compute
