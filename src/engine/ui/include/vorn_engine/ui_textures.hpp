#pragma once
// Textures the script UI draws by name: the world's render targets, the cached textures its
// screens name ("asset:" and "runtime:" names), the game viewport's target and whatever else
// the engine hands it. Each name keeps one GUI texture id; registering the view it already
// holds costs a lookup.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <functional>

#include "vorn_engine/script_ui.hpp"

namespace vorn::ui {
struct ViewportRecord;
}
namespace vorn::asset_loader {
class UiImageCache;
}

namespace vorn::engine {

struct Renderer;
struct TextureCacheResource;

// Registers `view` under `name` and gives its GUI texture id (a user id). A new name marks the
// UI dirty, so the next frame draws with it.
std::uint64_t register_ui_texture(UIResource& ui, const std::string& name,
                                  const gpu::TextureView& view, std::uint32_t width,
                                  std::uint32_t height,
                                  gpu::FilterMode filter = gpu::FilterMode::Linear);
// Drops a name; whether it was registered.
bool unregister_ui_texture(UIResource& ui, const std::string& name);
// The id under a name, when registered.
std::optional<std::uint64_t> ui_texture_id(const UIResource& ui, std::string_view name);

// The cache key and the UI's name of a texture a screen names: "asset:k" is k under "asset:k",
// "runtime:n" is itself, any other name k is k under "asset:k".
struct UiTextureName {
    std::string key, ui_name;
};
UiTextureName ui_texture_name(std::string_view referenced);
// The texture names the visible and hidden screens' trees name (image sources), sorted and
// without repeats; gathered again only after a tree changed.
const std::vector<std::string>& ui_referenced_textures(UIResource& ui);

// Every render target of the world under its name (a target that went away leaves the UI), and
// every name the screens reference that the texture cache holds or makes ("default:", "color:").
// Names the cache cannot give are tried again next frame.
void register_frame_textures(UIResource& ui, Renderer* renderer, TextureCacheResource* textures);

// The bytes an image source names, for the UI's image cache (called on its loader threads).
using UiImageLoader = std::function<Result<std::vector<std::uint8_t>>(const std::string& source)>;
// Gives the UI its image cache, loading through `load`; a UI that has one keeps it.
void install_ui_image_cache(UIResource& ui, UiImageLoader load);
asset_loader::UiImageCache* ui_image_cache(UIResource& ui);
// Hands the image widgets what the cache bound since the last call, and the sources that
// failed; whether an image arrived.
bool poll_ui_images(UIResource& ui);

// The viewport widget the game is drawn for, and the size its target gets.
struct UiGameViewport {
    std::string widget, target;
    std::array<float, 4> rect{};  // min x, min y, max x, max y, in points
    std::uint32_t width = 1, height = 1;
    bool operator==(const UiGameViewport&) const = default;
};
// Of the viewport widgets one pass drew, the first by widget id whose target is "main".
std::optional<UiGameViewport> pick_game_viewport(std::vector<ui::ViewportRecord> viewports);
// The viewport the last built frame chose, if any.
const std::optional<UiGameViewport>& ui_game_viewport(const UIResource& ui);

// What a background shader's material group holds: its block's size in zero bytes and one
// texture slot per texture it declares, by name. Empty for a shader with no group 1 or one
// that does not compile.
struct BackgroundMaterial {
    std::vector<std::byte> uniforms;
    std::vector<std::string> texture_slots;
};
BackgroundMaterial background_material(std::string_view wgsl_source);

}  // namespace vorn::engine
