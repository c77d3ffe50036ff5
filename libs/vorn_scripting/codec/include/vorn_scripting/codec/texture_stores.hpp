#pragma once
// The main thread's stores behind the texture namespaces: decoded images by guid, the guids of
// runtime GPU textures, the pixels waiting for upload, the texture sizes the GPU side records,
// the requests the frame drains and the readback outcomes the render side files.

#include "vorn_scripting/codec/readback_status.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vorn::scripting::codec {

struct CpuImage {
    std::vector<std::uint8_t> pixels;  // RGBA8, exactly width x height x 4 bytes
    std::uint32_t width = 0, height = 0;
    bool nearest = false;
};
using CpuTextureStore = std::unordered_map<std::string, CpuImage>;
CpuTextureStore& cpu_texture_store();

enum class RuntimePixelFormat : std::uint8_t { Rgba8 = 0, Rgba16f = 1, Rgba32f = 2 };
std::uint32_t bytes_per_texel(RuntimePixelFormat format);
const char* pixel_format_name(RuntimePixelFormat format);

struct PendingPixels {
    std::uint32_t width = 0, height = 0;
    RuntimePixelFormat format = RuntimePixelFormat::Rgba8;
    std::vector<std::uint8_t> bytes;
};
std::unordered_map<std::string, PendingPixels>& pending_texture_pixels();
std::set<std::string>& resident_textures();

struct TextureSize {
    std::uint32_t width = 0, height = 0;
};
std::unordered_map<std::string, TextureSize>& texture_sizes();

struct TextureUpload {
    std::string guid;
    std::uint32_t width = 0, height = 0;
    bool srgb = true, nearest = true;
};
struct TextureDrop {
    std::string guid;
};
struct TextureReadback {
    std::string guid, result_key;
};
using TextureRequest = std::variant<TextureUpload, TextureDrop, TextureReadback>;
void queue_texture_request(TextureRequest request);
std::vector<TextureRequest> take_texture_requests();

// An upload request with its pixels: the pending entry is taken; none when there is none or
// its byte count does not match (logged).
struct RuntimeTexture {
    std::string guid;
    PendingPixels pixels;
    bool srgb = true, nearest = true;
};
std::optional<RuntimeTexture> take_upload_pixels(const TextureUpload& upload);

struct TextureReadbackOutcome {
    using Status = ReadbackStatus;
    Status status = Status::NotResident;
    std::string guid;
    std::vector<std::uint8_t> pixels;  // RGBA8 when ready
    std::uint32_t width = 0, height = 0;
    std::string reason;
};
void file_texture_readback(const std::string& key, TextureReadbackOutcome outcome);
std::optional<TextureReadbackOutcome> take_texture_readback(const std::string& key);

}  // namespace vorn::scripting::codec
