/*
 * Holds the per-thread state that script calls and the engine side exchange: mesh and texture
 * data, queued GPU requests, and results waiting under a key. Script bindings push requests, a
 * consumer drains the whole queue in one take, and outcomes are filed under a key until a single
 * take removes them. All of it is thread_local, so filing and taking must happen on the same
 * thread to meet. Uploaded pixels wait apart from their request and are size-checked when the two
 * are joined.
 */
#include "vorn_scripting/codec/mesh_stores.hpp"
#include "vorn_scripting/codec/texture_stores.hpp"

#include <vorn_log/log.hpp>

namespace vorn::scripting::codec {
namespace {

// One instance exists per thread, so no member needs a lock, and nothing put in it on one thread
// can be seen from another.
struct MeshState {
    CpuMeshStore cpu;
    std::set<std::string> pending;
    std::vector<GpuMeshRequest> requests;
    std::unordered_map<std::string, MeshReadbackResult> readbacks;
    std::optional<GpuMeshProbe> probe;
};
// Built on a thread's first call and destroyed when that thread ends, so references handed out
// from it must not outlive the thread.
MeshState& mesh_state() {
    thread_local MeshState state;
    return state;
}

// The texture counterpart of MeshState, with the same per-thread rule. Pixels in pending and their
// request in requests are tied by guid alone.
struct TextureState {
    CpuTextureStore cpu;
    std::unordered_map<std::string, PendingPixels> pending;
    std::set<std::string> resident;
    std::unordered_map<std::string, TextureSize> sizes;
    std::vector<TextureRequest> requests;
    std::unordered_map<std::string, TextureReadbackOutcome> readbacks;
    RenderTargetRegistry targets;
    std::unordered_map<std::string, std::string> captures;
};
TextureState& texture_state() {
    thread_local TextureState state;
    return state;
}

// The value is moved out before the erase, which would otherwise destroy it. A second take of the
// same key finds nothing.
template <class Map>
auto take_entry(Map& map, const std::string& key) -> std::optional<typename Map::mapped_type> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    auto value = std::move(it->second);
    map.erase(it);
    return value;
}

}  // namespace

CpuMeshStore& cpu_mesh_store() {
    return mesh_state().cpu;
}
std::set<std::string>& pending_gpu_meshes() {
    return mesh_state().pending;
}
void mark_gpu_mesh_pending(const std::string& guid) {
    mesh_state().pending.insert(guid);
}
void queue_gpu_mesh_request(GpuMeshRequest request) {
    mesh_state().requests.push_back(std::move(request));
}
// The exchange leaves an empty queue behind, so a request is handed out once, in the order it was
// pushed.
std::vector<GpuMeshRequest> take_gpu_mesh_requests() {
    return std::exchange(mesh_state().requests, {});
}
// Filing under a key that is still waiting replaces the older result.
void file_mesh_readback(const std::string& key, MeshReadbackResult result) {
    mesh_state().readbacks[key] = std::move(result);
}
std::optional<MeshReadbackResult> take_mesh_readback(const std::string& key) {
    return take_entry(mesh_state().readbacks, key);
}
void install_gpu_mesh_probe(std::optional<GpuMeshProbe> probe) {
    mesh_state().probe = probe;
}
// The reference is to the thread's slot itself, so a later install on this thread shows through
// it.
const std::optional<GpuMeshProbe>& gpu_mesh_probe() {
    return mesh_state().probe;
}

CpuTextureStore& cpu_texture_store() {
    return texture_state().cpu;
}

std::uint32_t bytes_per_texel(RuntimePixelFormat format) {
    switch (format) {
        case RuntimePixelFormat::Rgba8:
            return 4;
        case RuntimePixelFormat::Rgba16f:
            return 8;
        case RuntimePixelFormat::Rgba32f:
            return 16;
    }
    // Reached when the value matches no enumerator; such a format is sized as rgba8, and
    // pixel_format_name names it the same way.
    return 4;
}

const char* pixel_format_name(RuntimePixelFormat format) {
    switch (format) {
        case RuntimePixelFormat::Rgba8:
            return "rgba8";
        case RuntimePixelFormat::Rgba16f:
            return "rgba16f";
        case RuntimePixelFormat::Rgba32f:
            return "rgba32f";
    }
    return "rgba8";
}

std::unordered_map<std::string, PendingPixels>& pending_texture_pixels() {
    return texture_state().pending;
}
std::set<std::string>& resident_textures() {
    return texture_state().resident;
}
std::unordered_map<std::string, TextureSize>& texture_sizes() {
    return texture_state().sizes;
}
void queue_texture_request(TextureRequest request) {
    texture_state().requests.push_back(std::move(request));
}
// Draining keeps push order, so a create queued before a drop of the same guid is also delivered
// before it.
std::vector<TextureRequest> take_texture_requests() {
    return std::exchange(texture_state().requests, {});
}

// Joins a queued upload with the pixels waiting under its guid. The pixels leave the pending map
// even when the size check fails, so a bad payload is not tried again.
std::optional<RuntimeTexture> take_upload_pixels(const TextureUpload& upload) {
    auto pixels = take_entry(texture_state().pending, upload.guid);
    if (!pixels) return std::nullopt;
    // The sum is done in 64 bits so that large extents do not wrap at 32. A 2x2 rgba16f upload
    // must hold 2 * 2 * 8 = 32 bytes.
    const std::uint64_t per_texel = bytes_per_texel(pixels->format);
    const std::uint64_t expected =
        static_cast<std::uint64_t>(pixels->width) * pixels->height * per_texel;
    if (pixels->bytes.size() != expected) {
        VORN_ERROR("[texturegpu.upload] '{}' payload {} bytes != {} (w*h*{} for {}) — dropped",
                   upload.guid, pixels->bytes.size(), expected, per_texel,
                   pixel_format_name(pixels->format));
        return std::nullopt;
    }
    return RuntimeTexture{upload.guid, std::move(*pixels), upload.srgb, upload.nearest};
}

void file_texture_readback(const std::string& key, TextureReadbackOutcome outcome) {
    texture_state().readbacks[key] = std::move(outcome);
}
std::optional<TextureReadbackOutcome> take_texture_readback(const std::string& key) {
    return take_entry(texture_state().readbacks, key);
}

RenderTargetRegistry& render_targets() {
    return texture_state().targets;
}
void file_render_capture(const std::string& key, std::string base64_png) {
    texture_state().captures[key] = std::move(base64_png);
}
std::optional<std::string> take_render_capture(const std::string& key) {
    return take_entry(texture_state().captures, key);
}

}  // namespace vorn::scripting::codec
