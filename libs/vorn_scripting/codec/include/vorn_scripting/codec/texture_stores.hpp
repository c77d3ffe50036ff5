#pragma once
// The main thread's stores behind the texture namespaces: decoded images by guid, the guids of
// runtime GPU textures, the pixels waiting for upload, the texture sizes the GPU side records,
// the requests the frame drains and the readback outcomes the render side files.

#include "vorn_scripting/codec/readback_status.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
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
// Render targets: empty GPU textures a pass renders into, filed under the guid like uploads.
// No format means the surface format; a screen target follows the resolution it is drawn at,
// times screen_scale.
struct CreateRenderTarget {
    std::string guid;
    std::optional<std::string> format;
    std::uint32_t width = 1, height = 1;
    bool screen = false;
    float screen_scale = 1;
};
struct DropRenderTarget {
    std::string guid;
};
// The render side files the finished capture with file_render_capture under capture_key.
struct CaptureRenderTarget {
    std::string guid, capture_key;
};
using TextureRequest = std::variant<TextureUpload, TextureDrop, TextureReadback, CreateRenderTarget,
                                    DropRenderTarget, CaptureRenderTarget>;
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
struct RenderTargetRecord {
    std::uint32_t width = 1, height = 1;
    std::optional<std::string> format;
};
using RenderTargetRegistry = std::unordered_map<std::string, RenderTargetRecord>;
RenderTargetRegistry& render_targets();
// Finished captures as base64 text of a PNG image, handed out once.
void file_render_capture(const std::string& key, std::string base64_png);
std::optional<std::string> take_render_capture(const std::string& key);
// The render side's end of a capture: RGBA8 pixels (exactly width x height x 4 bytes) encoded
// as PNG and filed as base64 under the key; false, filing nothing, when they cannot be.
bool file_render_capture_pixels(const std::string& key, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> rgba);
// Standard base64 with padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);

void file_texture_readback(const std::string& key, TextureReadbackOutcome outcome);
std::optional<TextureReadbackOutcome> take_texture_readback(const std::string& key);

}  // namespace vorn::scripting::codec
