#pragma once
// The UI drawn over a finished frame: the GUI's meshes recorded into a pass that keeps what the
// frame already holds. One GPU painter per colour format the UI is drawn into; the font atlas is
// kept on the CPU as well, so a painter made later starts with every glyph.

#include <cstdint>
#include <memory>
#include <vector>

#include <gpu/gpu.hpp>
#include <gui/tessellate.hpp>
#include <gui/text.hpp>

#include "result/result.hpp"

namespace gui {
class GpuPainter;
}

namespace vorn::ui {

class UiOverlay {
  public:
    UiOverlay();
    ~UiOverlay();
    UiOverlay(UiOverlay&&) noexcept;
    UiOverlay& operator=(UiOverlay&&) noexcept;

    // Takes a change of the font atlas (applied to every painter, and to the CPU copy).
    void update_atlas(const gui::AtlasDelta& delta);
    // Records `primitives` over `target` (size in pixels) with the encoder.
    Result<void> paint(const gpu::Device& device, const gpu::CommandEncoder& encoder,
                       const gpu::TextureView& target, gpu::TextureFormat format,
                       std::uint32_t width, std::uint32_t height, float pixels_per_point,
                       const std::vector<gui::ClippedPrimitive>& primitives);
    std::size_t painter_count() const { return painters_.size(); }

  private:
    // Painters by format; a handful at most (the window's and a capture's).
    static constexpr std::size_t max_painters = 4;
    std::vector<std::unique_ptr<gui::GpuPainter>> painters_;
    gui::AtlasDelta atlas_;  // the whole atlas, as a full delta
};

}  // namespace vorn::ui
