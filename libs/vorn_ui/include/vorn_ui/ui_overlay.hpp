#pragma once
// The UI drawn over a finished frame: the GUI's meshes recorded into a pass that keeps what the
// frame already holds. The painter lives in the render-target cache's overlay entry for the
// target's size (a resized target frees the entry of the old size); the font atlas is kept on
// the CPU as well, so a painter made later starts with every glyph.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gpu/gpu.hpp>
#include <gui/svg.hpp>
#include <gui/tessellate.hpp>
#include <gui/text.hpp>

#include "result/result.hpp"

namespace gui {
class RenderTargetCache;
struct RenderTargetEntry;
}  // namespace gui

namespace vorn::ui {

class GameUI;

// One widget of a screen drawn alone into a texture the caller owns.
struct WindowTarget {
    std::string screen, window;  // the screen's name, the widget's id
    const gpu::TextureView* target = nullptr;
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;
    std::uint32_t width = 0, height = 0;  // pixels
    float pixels_per_point = 1;           // not above 0 (or NaN): 1
    gui::Vec2 offset;                     // points the drawing moves inside the target
    bool clear = true;                    // else drawn over what the target holds
};

// A whole screen, shown or not, drawn into a texture the caller owns, which it clears first.
struct ScreenTarget {
    std::string screen;
    const gpu::TextureView* target = nullptr;
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;
    std::uint32_t width = 0, height = 0;  // pixels
};
// Pixels per point of a screen drawn into a target `width` pixels wide: one up to 1280 pixels,
// growing with the width, at most 8.
float screen_target_pixels_per_point(std::uint32_t width);

// The visible screens whose render-layer mask shares a bit with `layer_mask`, drawn over what a
// texture the caller owns already holds, laid out at the main UI's width in points.
struct LayerTarget {
    const gpu::TextureView* target = nullptr;
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;
    std::uint32_t width = 0, height = 0;  // pixels
    std::uint32_t layer_mask = 0xFFFFFFFFu;
};

// The most (screen, window) pairs kept drawable at once; the least recently used leaves.
inline constexpr std::size_t max_window_captures = 32;
// The most layer-overlay painters kept, one per target size and format; likewise.
inline constexpr std::size_t max_layer_targets = 16;

class UiOverlay {
  public:
    UiOverlay();
    ~UiOverlay();
    UiOverlay(UiOverlay&&) noexcept;
    UiOverlay& operator=(UiOverlay&&) noexcept;

    // Takes a change of the font atlas (applied to every painter, and to the CPU copy).
    void update_atlas(const gui::AtlasDelta& delta);
    // The images the UI made itself (its SVG rasters), by managed texture id: each painter
    // uploads the ones it lacks; those no longer listed are freed from the current painter.
    void set_images(
        std::unordered_map<std::uint64_t, std::shared_ptr<const gui::RgbaImage>> images);
    // Views others own (render targets, cached textures, background outputs), by user texture
    // id: the current painter is re-pointed at once and a painter made later registers them all;
    // ids no longer listed are freed from the current painter.
    struct NativeTexture {
        gpu::TextureView view;
        gpu::FilterMode filter = gpu::FilterMode::Linear;
    };
    void set_native_textures(std::unordered_map<std::uint64_t, NativeTexture> textures);
    // Records `primitives` over `target` (size in pixels) with the encoder.
    Result<void> paint(const gpu::Device& device, const gpu::CommandEncoder& encoder,
                       const gpu::TextureView& target, gpu::TextureFormat format,
                       std::uint32_t width, std::uint32_t height, float pixels_per_point,
                       const std::vector<gui::ClippedPrimitive>& primitives);
    // Entries of the render-target cache the overlay keeps (one per target size in use).
    std::size_t painter_count() const;

    // Draws the window into its target with a GUI context and painter of its own, kept for the
    // pair between calls (scroll offsets and open sections stay); true when the paint was
    // submitted. Run after the main UI frame of the same frame.
    bool render_window_to_target(GameUI& ui, const gpu::Device& device, const gpu::Queue& queue,
                                 const WindowTarget& request);
    std::size_t window_capture_count() const;
    // Draws the screen with a GUI context of its own, kept for the screen's name for the life
    // of the overlay (a context's first draw runs a pass more, so sizes settle); false when
    // nothing was submitted: no such screen or tree (silently), an empty target, a failed paint.
    bool render_screen_to_target(GameUI& ui, const gpu::Device& device, const gpu::Queue& queue,
                                 const ScreenTarget& request);
    // How many GUI passes the screen's target drawings ran in all.
    std::uint64_t screen_target_passes(const std::string& screen) const;
    // Draws the screens the request's mask selects in a second GUI pass of their own; false when
    // nothing was submitted (no screen matched, an empty target, or the paint failed, logged).
    bool render_layers_to_target(GameUI& ui, const gpu::Device& device, const gpu::Queue& queue,
                                 const LayerTarget& request);
    // Painters the layer pass keeps, one per target size and format.
    std::size_t layer_target_count() const;

  private:
    struct Submission {
        const gpu::TextureView& target;
        gpu::TextureFormat format;
        std::uint32_t width, height;
        float pixels_per_point;
        bool clear;
        const char* pass_label;
        const char* log_prefix;
        const char* encoder_label = "";
    };
    // Brings the entry's painter up to the atlas and images, then records and submits.
    bool submit_gui(gui::RenderTargetEntry& entry, std::uint64_t& atlas_version,
                    const gpu::Device& device, const gpu::Queue& queue,
                    const std::vector<gui::ClippedPrimitive>& primitives, const Submission& to);
    std::unique_ptr<gui::RenderTargetCache> targets_;
    // The entry the last paint drew with; later atlas changes go to its painter at once.
    gui::RenderTargetEntry* current_ = nullptr;
    gui::AtlasDelta atlas_;  // the whole atlas, as a full delta
    std::unordered_map<std::uint64_t, std::shared_ptr<const gui::RgbaImage>> images_;
    std::unordered_map<std::uint64_t, NativeTexture> natives_;
    std::uint64_t atlas_version_ = 0;  // bumped with every change of the atlas
    struct Captures;
    std::unique_ptr<Captures> captures_;
};

}  // namespace vorn::ui
