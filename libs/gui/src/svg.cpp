// SVG through librsvg onto a cairo image surface. Cairo's pixels are premultiplied ARGB in native
// byte order (B, G, R, A in memory here); the painter takes premultiplied RGBA.
#include "gui/svg.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>

namespace gui {
namespace {

struct Handle {
    RsvgHandle* handle = nullptr;
    ~Handle() {
        if (handle) g_object_unref(handle);
    }
};

vorn::Result<void> open(std::span<const uint8_t> svg, Handle& h) {
    if (svg.empty()) return vorn::make_error("svg: no data");
    GError* error = nullptr;
    h.handle = rsvg_handle_new_from_data(svg.data(), svg.size(), &error);
    if (!h.handle) {
        std::string what = error && error->message ? error->message : "not an SVG document";
        if (error) g_error_free(error);
        return vorn::make_error("svg: " + what);
    }
    return {};
}

}  // namespace

vorn::Result<Size> svg_intrinsic_size(std::span<const uint8_t> svg) {
    Handle h;
    if (auto r = open(svg, h); !r.ok()) return vorn::make_error(r.error());
    double w = 0, hgt = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(h.handle, &w, &hgt) && w > 0 && hgt > 0)
        return Size{float(w), float(hgt)};
    gboolean has_w = false, has_h = false, has_vb = false;
    RsvgLength lw, lh;
    RsvgRectangle vb;
    rsvg_handle_get_intrinsic_dimensions(h.handle, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    if (has_vb && vb.width > 0 && vb.height > 0) return Size{float(vb.width), float(vb.height)};
    return vorn::make_error("svg: the document states no size");
}

namespace {

vorn::Result<void> check_size(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return vorn::make_error("svg: empty size");
    if (width > max_svg_side || height > max_svg_side || uint64_t(width) * height > max_svg_pixels)
        return vorn::make_error("svg: size " + std::to_string(width) + "x" +
                                std::to_string(height) + " is too large");
    return {};
}

// Renders the open document into `viewport`, scaled by (sx, sy) and moved by (ox, oy), on a
// width x height raster. The scale is cairo's, so a stretch is not undone by the document's own
// aspect ratio rule.
struct Mapping {
    double sx = 1, sy = 1, ox = 0, oy = 0;
};
vorn::Result<RgbaImage> render_open(Handle& h, uint32_t width, uint32_t height,
                                    const RsvgRectangle& viewport, Mapping map = {}) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return vorn::make_error("svg: could not make a surface");
    }
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, map.ox, map.oy);
    cairo_scale(cr, map.sx, map.sy);
    GError* error = nullptr;
    bool ok = rsvg_handle_render_document(h.handle, cr, &viewport, &error);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (!ok) {
        std::string what = error && error->message ? error->message : "render failed";
        if (error) g_error_free(error);
        cairo_surface_destroy(surface);
        return vorn::make_error("svg: " + what);
    }
    RgbaImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(size_t(width) * height * 4);
    const uint8_t* src = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(src + size_t(y) * stride);
        uint8_t* dst = &img.pixels[size_t(y) * width * 4];
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t argb = row[x];
            dst[4 * x + 0] = uint8_t(argb >> 16);
            dst[4 * x + 1] = uint8_t(argb >> 8);
            dst[4 * x + 2] = uint8_t(argb);
            dst[4 * x + 3] = uint8_t(argb >> 24);
        }
    }
    cairo_surface_destroy(surface);
    return img;
}

}  // namespace

vorn::Result<RgbaImage> render_svg(std::span<const uint8_t> svg, uint32_t width, uint32_t height) {
    if (auto r = check_size(width, height); !r.ok()) return vorn::make_error(r.error());
    Handle h;
    if (auto r = open(svg, h); !r.ok()) return vorn::make_error(r.error());
    return render_open(h, width, height, {0, 0, double(width), double(height)});
}

vorn::Result<RgbaImage> render_svg_fitted(std::span<const uint8_t> svg, uint32_t width,
                                          uint32_t height, SvgFit fit) {
    if (auto r = check_size(width, height); !r.ok()) return vorn::make_error(r.error());
    auto size = svg_intrinsic_size(svg);
    if (!size.ok()) return vorn::make_error(size.error());
    Handle h;
    if (auto r = open(svg, h); !r.ok()) return vorn::make_error(r.error());
    double sx = double(width) / size->width, sy = double(height) / size->height;
    if (fit != SvgFit::Stretch) sx = sy = fit == SvgFit::Meet ? std::min(sx, sy) : std::max(sx, sy);
    const Mapping map{sx, sy, (width - size->width * sx) / 2, (height - size->height * sy) / 2};
    return render_open(h, width, height, {0, 0, double(size->width), double(size->height)}, map);
}

SvgTextureCache::SvgTextureCache(size_t max_bytes, Upload upload, Free free)
    : max_bytes_(max_bytes), upload_(std::move(upload)), free_(std::move(free)) {}

SvgTextureCache::~SvgTextureCache() {
    clear();
}

void SvgTextureCache::clear() {
    evict_to(0);
}

void SvgTextureCache::evict_to(size_t budget) {
    while (bytes_ > budget && !lru_.empty()) {
        Entry& last = lru_.back();
        if (free_) free_(last.texture);
        bytes_ -= last.bytes;
        entries_.erase(last.key);
        lru_.pop_back();
    }
}

vorn::Result<TextureId> SvgTextureCache::get(const std::string& source,
                                             std::span<const uint8_t> svg, uint32_t width,
                                             uint32_t height) {
    std::string key = source + "@" + std::to_string(width) + "x" + std::to_string(height);
    if (auto it = entries_.find(key); it != entries_.end()) {
        lru_.splice(lru_.begin(), lru_, it->second);
        return it->second->texture;
    }
    size_t bytes = size_t(width) * height * 4;
    if (bytes > max_bytes_)
        return vorn::make_error("svg: " + key + " is larger than the whole cache");
    auto img = render_svg(svg, width, height);
    if (!img.ok()) return vorn::make_error(img.error());
    evict_to(max_bytes_ - bytes);
    TextureId tex = upload_ ? upload_(*img) : TextureId{};
    lru_.push_front({key, tex, bytes});
    entries_[key] = lru_.begin();
    bytes_ += bytes;
    return tex;
}

}  // namespace gui
