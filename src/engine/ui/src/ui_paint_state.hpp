#pragma once
// What the UI frame keeps between frames for the renderer's overlay: the painted primitives,
// the overlay that draws them and the textures others handed the UI by name.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gpu/types.hpp>
#include <gui/tessellate.hpp>
#include <vorn_asset_loader/ui_image_cache.hpp>
#include <vorn_ui/background.hpp>
#include <vorn_ui/ui_overlay.hpp>

#include "vorn_engine/ui_textures.hpp"

namespace vorn::engine {

struct UiTextureRecord {
    std::uint64_t id = 0;  // a user texture id of the overlay's painters
    gpu::TextureView view;
    gpu::FilterMode filter = gpu::FilterMode::Linear;
    std::uint32_t width = 0, height = 0;
};

struct UiPaintState {
    ui::UiOverlay overlay;
    std::vector<gui::ClippedPrimitive> primitives;
    float pixels_per_point = 1;
    float points_width = 0;            // the UI's width in points, as last built
    std::uint64_t svg_generation = 0;  // of the UI's rasters the overlay last took
    std::uint64_t images_generation = 0;
    // The named textures: ids stay with their name for the UI's life, so a widget drawn with
    // one keeps showing the name's current view.
    std::map<std::string, UiTextureRecord> textures;
    std::uint64_t next_texture_id = std::uint64_t(1) << 48;  // clear of the painters' own
    bool textures_changed = false;                           // since the overlay last took them
    std::vector<std::string> render_target_names;            // registered from the world's targets
    // The screens' trees the referenced names were gathered from, and those names.
    std::vector<const void*> referenced_from;
    std::vector<std::string> referenced;
    std::unordered_set<std::string> unmakeable;  // generated-texture names that failed
    std::optional<UiGameViewport> game_viewport;
    std::unique_ptr<asset_loader::UiImageCache> images;
    ui::UiBackground backgrounds;
    bool backgrounds_initialized = false;
    std::size_t images_bound = 0;  // of the cache's textures the widgets were handed
};

}  // namespace vorn::engine
