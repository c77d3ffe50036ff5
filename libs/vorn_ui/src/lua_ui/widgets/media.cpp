// The textures the image and svg widgets draw, and the SVG rasters the UI makes itself.

#include "vorn_ui/lua_ui.hpp"

#include "../../widget_support.hpp"

#include <siphash/siphash.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace vorn::ui {

// Finds textures by name, rasterises SVG markup through a cache, and draws a texture into a rect
// by a fit word. A raster request clamps its size, hashes everything that shapes the pixels into a
// key, and on a miss renders the markup and stores it under a new texture id. The cache, its id
// counter and its generation number live in UiMedia; the generation rises when the cache is
// cleared or gains a raster. Returned pointers lead into UiMedia's maps, so they last only as long
// as their entries.
const UiTexture* UiMedia::find(std::string_view source) const {
    const std::string given(source);
    // The order settles name clashes: "logo" is tried as "logo", "asset:logo" and "runtime:logo"
    // among the named textures, and only then among images and targets.
    for (const std::string& name : {given, "asset:" + given, "runtime:" + given})
        if (auto it = named.find(name); it != named.end()) return &it->second;
    if (auto it = images.find(given); it != images.end()) return &it->second;
    if (auto it = targets.find(given); it != targets.end()) return &it->second;
    return nullptr;
}

// Keyed by texture id, not by cache hash. The pixels are shared, not copied, so a returned map
// keeps its images alive even after the cache is cleared.
std::unordered_map<std::uint64_t, std::shared_ptr<const gui::RgbaImage>> UiMedia::svg_images()
    const {
    std::unordered_map<std::uint64_t, std::shared_ptr<const gui::RgbaImage>> out;
    for (const auto& [key, raster] : svg_cache)
        out.emplace(raster.id.id, raster.image);
    return out;
}

SvgFitMode svg_fit_of(std::string_view text) {
    std::string lower(text);
    // The unsigned char parameter matters: std::tolower has undefined behaviour for negative
    // values other than EOF, which plain char can produce for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Words are searched anywhere in the text, so a full value such as "xMidYMid slice" works.
    // Slice is tested first and wins over the stretch words; unknown or empty text becomes Meet.
    if (lower.find("slice") != std::string::npos) return SvgFitMode::Slice;
    for (const char* word : {"none", "stretch", "fill"})
        if (lower.find(word) != std::string::npos) return SvgFitMode::Stretch;
    return SvgFitMode::Meet;
}

// Whatever changes the pixels has to be hashed here, otherwise two different requests would share
// one raster. The same markup in two colours gives two keys. The sizes have a fixed width of four
// bytes and need no terminator.
std::uint64_t svg_cache_key(std::string_view markup, std::uint32_t width, std::uint32_t height,
                            std::string_view colour, SvgFitMode fit) {
    // Strings are written with a 0xff terminator, so adjacent strings cannot run together.
    hash::SipHasher13 h(0, 0);
    h.write(markup);
    h.write_byte(0xff);
    h.write_le(width, 4);
    h.write_le(height, 4);
    h.write(colour);
    h.write_byte(0xff);
    h.write_byte(static_cast<unsigned char>(fit));
    return h.finish();
}

namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // The search resumes after the match in the source, so inserted text is never scanned again.
    // `from` must not be empty, because the position would then stop advancing.
    for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos;
         at = hit + from.size()) {
        out.append(text.substr(at, hit - at));
        out.append(to);
    }
    out.append(text.substr(at));
    return out;
}

gui::SvgFit gui_fit(SvgFitMode fit) {
    switch (fit) {
        case SvgFitMode::Stretch:
            return gui::SvgFit::Stretch;
        case SvgFitMode::Slice:
            return gui::SvgFit::Slice;
        default:
            return gui::SvgFit::Meet;
    }
}

}  // namespace

// Gives a pointer into the cache, or null when rendering fails. Use it before the next call, since
// a miss on a full cache empties it. A failure is not stored, so the same request is rendered
// again next time.
const SvgRaster* svg_raster(UiMedia& media, std::string_view markup, std::uint32_t width,
                            std::uint32_t height, std::string_view colour, SvgFitMode fit) {
    // Clamping comes before hashing, so widths of 5000 and 4096 share one entry and 0 is treated
    // as 1.
    width = std::clamp<std::uint32_t>(width, 1, 4096);
    height = std::clamp<std::uint32_t>(height, 1, 4096);
    const std::uint64_t key = svg_cache_key(markup, width, height, colour, fit);
    if (auto it = media.svg_cache.find(key); it != media.svg_cache.end()) return &it->second;
    // A full cache is dropped whole instead of entry by entry. The generation rises here as well,
    // so the clearing is noticed even if the render below fails.
    if (media.svg_cache.size() >= UiMedia::svg_cache_limit) {
        media.svg_cache.clear();
        ++media.svg_generation;
    }
    const std::string document = markup.find("currentColor") != std::string_view::npos
                                     ? replace_all(markup, "currentColor", colour)
                                     : std::string(markup);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(document.data());
    auto image = gui::render_svg_fitted({bytes, document.size()}, width, height, gui_fit(fit));
    if (!image) return nullptr;
    ++media.rasterised;
    ++media.svg_generation;
    // "svg-" plus 16 hex digits and the terminator take 21 of the 24 bytes.
    char name[24];
    std::snprintf(name, sizeof name, "svg-%016llx", static_cast<unsigned long long>(key));
    // Ids come from a counter that clearing does not reset, so markup rasterised again gets a new
    // id and not one that stood for other pixels.
    SvgRaster raster{{gui::TextureId::Kind::Managed, media.next_svg_texture++},
                     name,
                     std::make_shared<const gui::RgbaImage>(std::move(*image))};
    return &media.svg_cache.insert_or_assign(key, std::move(raster)).first->second;
}

void paint_texture_fit(gui::Painter& painter, gui::TextureId texture, const gui::Rect& rect,
                       std::optional<gui::Size> size, std::string_view fit,
                       std::optional<ui_protocol::SideQuad> slice) {
    const gui::Color32 white = gui::Color32::from_unmultiplied(255, 255, 255, 255);
    const gui::Rect full{0, 0, 1, 1};
    const float rw = rect.width, rh = rect.height;
    // Without a positive size no ratio can be computed, so every fit falls through to the plain
    // stretch at the end.
    const bool known = size && size->width > 0 && size->height > 0;
    const float iw = known ? size->width : 0, ih = known ? size->height : 0;
    if (known && fit == "cover") {
        // The larger scale fills the rect, and the overflow is cut equally from both sides of the
        // texture. A 100 by 100 image in a 200 by 100 rect has scale 2, cu 0 and cv 0.25, showing
        // the middle half of its height.
        const float s = std::max(rw / iw, rh / ih);
        const float cu = std::max(0.0f, 1 - rw / (iw * s)) / 2;
        const float cv = std::max(0.0f, 1 - rh / (ih * s)) / 2;
        painter.image(texture, rect, {cu, cv, 1 - 2 * cu, 1 - 2 * cv}, white);
        return;
    }
    if (known && fit == "contain") {
        // The smaller scale keeps the whole image visible: 100 by 100 in a 200 by 100 rect stays
        // at scale 1, with 50 free on each side.
        const float s = std::min(rw / iw, rh / ih);
        const gui::Size shown{iw * s, ih * s};
        painter.image(texture,
                      {rect.x + (rw - shown.width) / 2, rect.y + (rh - shown.height) / 2,
                       shown.width, shown.height},
                      full, white);
        return;
    }
    if (known && fit == "9slice") {
        const ui_protocol::SideQuad in = slice.value_or(ui_protocol::SideQuad{});
        // Each border is held to half of the smaller of image and rect, so opposite borders can
        // meet but not cross. An image 30 wide in a rect 20 wide allows at most 10.
        const float left = std::clamp(in.left, 0.0f, std::min(iw, rw) / 2);
        const float right = std::clamp(in.right, 0.0f, std::min(iw, rw) / 2);
        const float top = std::clamp(in.top, 0.0f, std::min(ih, rh) / 2);
        const float bottom = std::clamp(in.bottom, 0.0f, std::min(ih, rh) / 2);
        const float xs[4] = {rect.x, rect.x + left, rect.x + rw - right, rect.x + rw};
        const float ys[4] = {rect.y, rect.y + top, rect.y + rh - bottom, rect.y + rh};
        // Corners keep their size while the middle stretches. With an image 30 wide, borders of 10
        // and a rect 100 wide at 0, the cuts are 0, 10, 90, 100 on screen and 0, 1/3, 2/3, 1 in
        // the texture.
        const float us[4] = {0, left / iw, 1 - right / iw, 1};
        const float vs[4] = {0, top / ih, 1 - bottom / ih, 1};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                const float w = xs[col + 1] - xs[col], h = ys[row + 1] - ys[row];
                // A zero border, or borders that meet, leave cells with no area, which are
                // skipped.
                if (w <= 0 || h <= 0) continue;
                painter.image(texture, {xs[col], ys[row], w, h},
                              {us[col], vs[row], us[col + 1] - us[col], vs[row + 1] - vs[row]},
                              white);
            }
        return;
    }
    if (known && fit == "tile") {
        // The counts stay in double until they pass the limit, so a tiny image in a large rect
        // cannot overflow an int. More than 4096 tiles falls back to one stretched image.
        const double columns = std::ceil(rw / iw), rows = std::ceil(rh / ih);
        if (columns >= 1 && rows >= 1 && columns * rows <= 4096) {
            for (int row = 0; row < int(rows); ++row)
                for (int col = 0; col < int(columns); ++col) {
                    const float x = rect.x + col * iw, y = rect.y + row * ih;
                    // The last column and row are cut, not squeezed. A rect 250 wide with an image
                    // 100 wide takes three columns; the last is 50 wide and samples u from 0 to
                    // 0.5.
                    const float w = std::min(iw, rect.x + rw - x),
                                h = std::min(ih, rect.y + rh - y);
                    painter.image(texture, {x, y, w, h}, {0, 0, w / iw, h / ih}, white);
                }
            return;
        }
    }
    // Reached for "stretch", unknown fit words, images of unknown size and refused tilings.
    painter.image(texture, rect, full, white);
}

}  // namespace vorn::ui
