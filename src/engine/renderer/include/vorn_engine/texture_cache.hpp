#pragma once
// The renderer's GPU textures by name: uploaded assets, offscreen targets and the small
// textures made on demand for "default:" names and "color:" specifications, so that a
// material may name a constant colour wherever it could name a texture. Also the format
// names of render targets and the conversion of read-back texels into RGBA8.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::engine {

struct TextureCacheEntry {
    gpu::Texture texture;
    gpu::TextureView view;  // all mips, all aspects
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;
    // Set by the creator, read by material preparation; textures made on demand carry 1.
    std::uint32_t flags = 0;
    bool linear_filter = true;  // false: sampled with nearest filtering
};

class TextureCache;

inline constexpr std::uint32_t kNoTextureFlags = 0xFFFFFFFFu;

// The RGBA8 texel a "default:"/"color:" name makes; none (with the cache's message) for an
// unknown default or a bad colour, none silently for any other name.
std::optional<std::array<std::uint8_t, 4>> generated_texel(std::string_view name);

class TextureCache {
  public:
    TextureCache() = default;
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;
    TextureCache(TextureCache&&) = default;
    TextureCache& operator=(TextureCache&&) = default;

    // Names compare exactly.
    bool contains(std::string_view name) const;
    const TextureCacheEntry* get(std::string_view name) const;
    std::optional<gpu::TextureView> view(std::string_view name) const;
    // The entry's flag word, or kNoTextureFlags when the cache holds no such name.
    std::uint32_t flag_word(std::string_view name) const;
    // Files the entry under the name; the entry it replaces is handed back (and released
    // when the caller drops it).
    std::optional<TextureCacheEntry> insert(const std::string& name, TextureCacheEntry entry);
    // Drops the name's texture; false when there was none.
    bool release(std::string_view name);
    // An empty render-target texture under the name: attachment, sampled, copy source and
    // destination, and storage for the formats that allow it.
    Result<void> create_empty(const gpu::Device& device, const std::string& name,
                              std::uint32_t width, std::uint32_t height, gpu::TextureFormat format);
    // The cached view, making the 1 x 1 texture of a "default:" or "color:" name first.
    std::optional<gpu::TextureView> get_or_create_default(const std::string& name, bool srgb,
                                                          const gpu::Device& device,
                                                          const gpu::Queue& queue);

    std::size_t size() const { return entries_.size(); }
    const std::unordered_map<std::string, TextureCacheEntry>& entries() const { return entries_; }

  private:
    std::unordered_map<std::string, TextureCacheEntry> entries_;
};

// Render-target format names ("rgba16f", "R32Float", ...; lower-cased, not trimmed); an
// unknown name warns and gives RGBA8.
gpu::TextureFormat render_target_format_or_rgba8(std::string_view name);
bool render_target_allows_storage(gpu::TextureFormat format);
// Bytes of one texel as read back; 4 for formats without a fixed texel size.
std::uint32_t readback_texel_size(gpu::TextureFormat format);
// Read-back rows of any target format as tightly packed RGBA8; only complete rows count.
std::vector<std::uint8_t> convert_texels_to_rgba8(std::span<const std::byte> bytes,
                                                  std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t bytes_per_row,
                                                  gpu::TextureFormat format);

// A named offscreen render target: its colour texture is the cache's entry of the same
// name, so materials and passes find it by that name.
struct OffscreenTarget {
    gpu::TextureView color_view;
    gpu::Texture depth;  // "Offscreen Depth [<name>]", 32-bit float
    gpu::TextureView depth_view, depth_only_view;
    gpu::Buffer uniforms;  // "Offscreen Uniforms [<name>]", one 480-byte frame uniform block
    gpu::Texture motion;   // "Offscreen Motion Vectors [<name>]", the main pass's second output
    gpu::TextureView motion_view;
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;
    std::uint32_t width = 0, height = 0;
};

class MaterialRegistry;

// A target whose size follows whatever view is being drawn: scale x that view's size, in
// the format named (none: the output's).
struct ScreenSizedTarget {
    std::optional<std::string> format;
    float scale = 1.0f;
};

// The world's texture cache and the one registry of its render targets, beside the renderer:
// cameras, scripts and passes all draw into these, and the screen-sized ones among them are
// re-fitted to each view before it is drawn.
struct TextureCacheResource {
    TextureCache cache;
    std::unordered_map<std::string, OffscreenTarget> offscreen_targets;
    std::map<std::string, ScreenSizedTarget> screen_sized;
};

// Makes sure the named target exists at this size (0 counts as 1) and format (a format name;
// none: `surface_format`, also when an existing target is only resized). An existing target
// of that size and format costs one lookup. A new colour texture makes the materials whose
// texture slots name the target re-resolve; true when the target was (re)made.
Result<bool> ensure_offscreen_target(TextureCacheResource& textures, const gpu::Device& device,
                                     const std::string& name, std::uint32_t width,
                                     std::uint32_t height,
                                     const std::optional<std::string>& format_name,
                                     gpu::TextureFormat surface_format,
                                     MaterialRegistry* materials);

// floor(scale x size), at least 1, saturating; a result that is not a number is 1.
std::uint32_t screen_sized_side(float scale, std::uint32_t size);
// Every screen-sized target that exists re-fitted to a view of this size, except `drawn` (the
// target the view itself draws into, which cannot follow its own size). Failures are logged.
void resize_screen_sized_targets(TextureCacheResource& textures, const gpu::Device& device,
                                 gpu::TextureFormat surface_format, MaterialRegistry* materials,
                                 std::uint32_t width, std::uint32_t height,
                                 std::string_view drawn = {});
// Drops a target with its texture and its screen-sized entry; false when there was none.
bool release_render_target(TextureCacheResource& textures, std::string_view name);
// This frame's UI motion target copied over the previous frame's (their common region).
Result<void> carry_ui_motion(TextureCacheResource& textures, const gpu::Device& device,
                             const gpu::Queue& queue);

}  // namespace vorn::engine
