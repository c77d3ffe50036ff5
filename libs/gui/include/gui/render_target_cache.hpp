#pragma once
// GUI contexts and painters kept for drawing somewhere other than the main window: one window
// into a texture, the UI over a render target, a whole screen into a texture. Each entry owns a
// context of its own (so scroll offsets and open sections persist from one draw to the next), a
// painter for the target's colour format and the textures registered with that painter, since
// a texture handle is valid only for the painter that issued it.
//
// The cache holds few entries (a count limit) with little in them (a byte limit on the
// textures their painters own); the least recently used entry leaves first, and an entry that
// leaves, or is replaced, frees its context, painter and textures with it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gpu/gpu.hpp"
#include "gui/context.hpp"
#include "gui/gpu_painter.hpp"
#include "gui/svg.hpp"

namespace gui {

struct NativeTextureSource {
    std::string name;
    gpu::TextureView view;
    gpu::FilterMode filter = gpu::FilterMode::Linear;
};

struct ImageSource {
    std::string name;
    const RgbaImage* image = nullptr;  // none: skipped
};

using TextureTable = std::unordered_map<std::string, TextureId>;

// One family of textures registered with one painter, by name.
class TextureRegistry {
  public:
    // Native views: names missing from `sources` are freed in the painter, known names are
    // re-pointed at their (possibly new) view and filter, new names are registered. Gives the
    // handle of every source.
    TextureTable update(GpuPainter& painter, std::span<const NativeTextureSource> sources);
    // Images the painter keeps itself (linear filtering): names missing from `sources` are
    // freed, a known name keeps its texture without a new upload, new names are uploaded under
    // ids of this registry's own (the painter's managed ids from `first_id` on; the font atlas
    // is 0). An image that fails to upload is left out of the table; its error text is kept in
    // `errors`.
    TextureTable update_images(GpuPainter& painter, std::span<const ImageSource> sources,
                               std::vector<std::string>* errors = nullptr);
    // Frees every texture of the registry in the painter.
    void release(GpuPainter& painter);
    // Forgets the handles without freeing (their painter is gone).
    void forget() { handles_.clear(); }
    size_t size() const { return handles_.size(); }

    static constexpr uint64_t first_id = 1;

  private:
    TextureTable handles_;
    uint64_t next_id_ = first_id;
};

struct RenderTargetEntry {
    std::string label;  // "rt_" + key
    std::unique_ptr<GpuPainter> painter;
    std::unique_ptr<Context> context;
    uint32_t width = 0, height = 0;  // of the target, as last asked for
    bool needs_redraw = false;
    // The four families an entry's widgets can show: background-shader outputs, camera
    // targets, named textures (all native views) and the UI's images (kept by the painter).
    TextureRegistry backgrounds, cameras, named, images;

    size_t bytes() const { return painter ? painter->texture_bytes() : 0; }

  private:
    friend class RenderTargetCache;
    uint64_t last_used = 0;
};

struct RenderTargetCacheLimits {
    size_t max_entries = 32;
    size_t max_bytes = size_t(256) << 20;  // of the textures the entries' painters own
};

class RenderTargetCache {
  public:
    explicit RenderTargetCache(RenderTargetCacheLimits limits = {});
    ~RenderTargetCache();
    RenderTargetCache(const RenderTargetCache&) = delete;
    RenderTargetCache& operator=(const RenderTargetCache&) = delete;

    // A new entry under `key` (a painter for `format`, an empty context and registries),
    // replacing and freeing the one there; the least recently used others leave while the
    // cache holds more than its count limit.
    vorn::Result<RenderTargetEntry*> create(const gpu::Device& device, std::string_view key,
                                            gpu::TextureFormat format, uint32_t width,
                                            uint32_t height);
    // The entry under `key`, made when missing. A known entry keeps its context; its size is
    // updated, and a different colour format gets it a new painter (its registries emptied).
    vorn::Result<RenderTargetEntry*> entry(const gpu::Device& device, std::string_view key,
                                           gpu::TextureFormat format, uint32_t width,
                                           uint32_t height);
    // The overlay entry for a target of this size ("__ui_overlay_" + width + "x" + height);
    // overlay entries of other sizes are freed, so a resized target leaves none behind.
    vorn::Result<RenderTargetEntry*> overlay(const gpu::Device& device, gpu::TextureFormat format,
                                             uint32_t width, uint32_t height);
    static std::string overlay_key(uint32_t width, uint32_t height);

    // Counts as a use.
    RenderTargetEntry* find(std::string_view key);
    bool erase(std::string_view key);
    void clear();
    // After textures were registered with `keep`: the least recently used other entries leave
    // while the cache holds more than its byte limit.
    void trim(const RenderTargetEntry* keep = nullptr);

    size_t size() const { return entries_.size(); }
    size_t bytes() const;
    const RenderTargetCacheLimits& limits() const { return limits_; }

  private:
    void evict_while(const RenderTargetEntry* keep, bool (RenderTargetCache::*over)() const);
    bool over_count() const { return entries_.size() > limits_.max_entries; }
    bool over_bytes() const { return bytes() > limits_.max_bytes; }

    RenderTargetCacheLimits limits_;
    std::unordered_map<std::string, std::unique_ptr<RenderTargetEntry>> entries_;
    uint64_t clock_ = 0;
};

}  // namespace gui
