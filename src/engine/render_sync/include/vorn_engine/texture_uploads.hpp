#pragma once
// Decoded textures on their way to the GPU: producers queue upload records and release
// requests; the render schedule drains them into the texture cache each frame, and the
// asynchronous asset registrations (imported models with their textures) are committed a
// few per frame by material preparation.

#include "vorn_engine/model_store.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ecs {
class World;
}  // namespace ecs

namespace vorn::engine {

class MaterialRegistry;
class TextureCache;
struct Renderer;

enum class UploadTexelFormat : std::uint8_t { Rgba8 = 0, Rgba16Float = 1, Rgba32Float = 2 };
std::uint32_t upload_texel_size(UploadTexelFormat format);  // 4, 8, 16

struct PendingTextureUpload {
    std::string name;
    std::vector<std::uint8_t> pixels;  // level 0, rows top first, RGBA per texel
    std::uint32_t width = 0, height = 0;
    UploadTexelFormat format = UploadTexelFormat::Rgba8;
    bool srgb = false;  // rgba8 only
    bool nearest = false;
};

struct PendingTextureUploads {
    std::deque<PendingTextureUpload> uploads;
    std::vector<std::string> releases;
};

// The texture names this system put on the GPU.
struct GpuTextureNames {
    std::set<std::string> names;
};

// floor(log2(max(width, height))) + 1.
std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height);

struct TextureUploadResult {
    std::vector<std::string> new_names;  // created, or changed their filter
    std::size_t taken = 0;
};
// Takes records off the front while under the budget (the first always) and uploads them;
// then drops every released name.
TextureUploadResult drain_texture_uploads(PendingTextureUploads& pending, GpuTextureNames& names,
                                          TextureCache& cache, Renderer& renderer,
                                          double budget_ms = 3.0);
// Uploads at once the waiting script texture of that name, ahead of the budget, unless a
// texture of that name was uploaded from script pixels before; false when none was made.
bool upload_waiting_script_texture(ecs::World& world, const std::string& name);

// One finished lazy import: the models for the store and the textures they bring.
struct AsyncAssetRegistration {
    std::string name;
    std::vector<std::pair<std::string, Model>> models;
    std::vector<PendingTextureUpload> texture_uploads;
};

// The process-wide queue the importers append to.
void queue_async_asset_registration(AsyncAssetRegistration registration);
std::size_t async_asset_registrations_waiting();

inline constexpr std::size_t kAssetCommitsPerFrame = 2;

// Commits at most two registrations: textures to the pending uploads, models into the store
// (a key already there keeps its model). The number committed.
std::size_t commit_async_asset_registrations(PendingTextureUploads& uploads,
                                             const ModelStore* models);

// Commits at most two models off the prepared-model queue: materials the registry does not
// hold yet, textures to the pending uploads, each sub-model into the store under its mesh
// path (a key already there keeps its model). The number committed.
std::size_t commit_prepared_models(PendingTextureUploads& uploads, MaterialRegistry* materials,
                                   const ModelStore* models);

// The anisotropy the scripts and settings ask for (clamped 1..16 when read) and the device's.
void set_requested_anisotropy(std::uint32_t level);
std::uint32_t requested_anisotropy();
std::uint32_t device_anisotropy_limit();
// min(min(D, 16) or 1, requested), at least 1, at most max(D, 1).
std::uint32_t effective_anisotropy(std::uint32_t device_max, std::uint32_t requested);

// What the world's "render.anisotropy" and the scripts' level last were: the requested
// anisotropy follows whichever of them changed, the world setting when both did.
struct AnisotropyMemo {
    std::mutex mutex;
    std::optional<std::uint32_t> world;
    std::optional<int> script;
};
// The world setting's text (none: unset) and the scripts' current level, once a frame. Returns
// the world's level when it changed with this call, for the scripts to start from.
std::optional<std::uint32_t> apply_anisotropy_settings(AnisotropyMemo& memo,
                                                       const std::optional<std::string>& world_text,
                                                       int script_level);

// What material preparation keeps between frames.
struct MaterialPreparationState {
    std::uint32_t sampler_anisotropy = 1;
    std::uint64_t frame_counter = 0;
};

}  // namespace vorn::engine
