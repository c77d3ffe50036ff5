#pragma once
// SVG images rendered at the size they are shown, and a cache of their textures bounded in bytes
// that frees a texture when it evicts it.

#include <cstdint>
#include <functional>
#include <list>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/shape.hpp"
#include "result/result.hpp"

namespace gui {

inline constexpr uint32_t max_svg_side = 8192;         // pixels
inline constexpr uint64_t max_svg_pixels = 16u << 20;  // per image

struct RgbaImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // premultiplied RGBA8, rows top to bottom
};

// The document's own size in pixels (its width and height, else its view box), when it has one.
vorn::Result<Size> svg_intrinsic_size(std::span<const uint8_t> svg);
// Renders the document scaled to fill width x height. Sizes of 0, above the side limit or above
// the pixel limit are refused.
vorn::Result<RgbaImage> render_svg(std::span<const uint8_t> svg, uint32_t width, uint32_t height);
// How a document's own size maps into a raster: scaled per axis to fill it, or by the smaller
// (meet) or larger (slice) of the two factors and centred.
enum class SvgFit : uint8_t { Stretch, Meet, Slice };
// Renders the document at its intrinsic size mapped into width x height by `fit`. A document
// without a positive intrinsic size is refused.
vorn::Result<RgbaImage> render_svg_fitted(std::span<const uint8_t> svg, uint32_t width,
                                          uint32_t height, SvgFit fit);

// Textures of rendered SVGs by (source, size). Uploading and freeing belong to the painter: the
// cache only decides, and evicts the least recently used entries beyond its byte budget.
class SvgTextureCache {
  public:
    using Upload = std::function<TextureId(const RgbaImage&)>;
    using Free = std::function<void(TextureId)>;
    SvgTextureCache(size_t max_bytes, Upload upload, Free free);
    ~SvgTextureCache();
    SvgTextureCache(const SvgTextureCache&) = delete;
    SvgTextureCache& operator=(const SvgTextureCache&) = delete;

    // The texture of `source` at this size, rendering and uploading it on a miss.
    vorn::Result<TextureId> get(const std::string& source, std::span<const uint8_t> svg,
                                uint32_t width, uint32_t height);
    size_t bytes() const { return bytes_; }
    size_t size() const { return entries_.size(); }
    void clear();

  private:
    struct Entry {
        std::string key;
        TextureId texture;
        size_t bytes;
    };
    void evict_to(size_t budget);
    size_t max_bytes_;
    Upload upload_;
    Free free_;
    std::list<Entry> lru_;  // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
    size_t bytes_ = 0;
};

}  // namespace gui
