#include "vorn_ui/ui_overlay.hpp"

#include <gui/gpu_painter.hpp>
#include <gui/render_target_cache.hpp>

#include <algorithm>
#include <cstring>

namespace vorn::ui {

void UiOverlay::update_atlas(const gui::AtlasDelta& delta) {
    if (delta.empty()) return;
    ++atlas_version_;
    if (current_ != nullptr && current_->painter) (void)current_->painter->update_font_atlas(delta);
    if (delta.full) {
        atlas_ = delta;
        atlas_.full = true;
        return;
    }
    if (atlas_.rgba.empty()) return;
    // Copy the region into the CPU atlas, row by row, within its bounds.
    const std::uint32_t w = atlas_.width, h = atlas_.height;
    for (std::uint32_t row = 0; row < delta.height && delta.y + row < h; ++row) {
        const std::uint32_t count = std::min(delta.width, w > delta.x ? w - delta.x : 0u);
        if (count == 0) break;
        std::memcpy(&atlas_.rgba[(std::size_t(delta.y + row) * w + delta.x) * 4],
                    &delta.rgba[std::size_t(row) * delta.width * 4], std::size_t(count) * 4);
    }
}

void UiOverlay::set_images(
    std::unordered_map<std::uint64_t, std::shared_ptr<const gui::RgbaImage>> images) {
    if (current_ != nullptr && current_->painter)
        for (const auto& [id, image] : images_)
            if (!images.contains(id))
                current_->painter->free_texture({gui::TextureId::Kind::Managed, id});
    images_ = std::move(images);
}

void UiOverlay::set_native_textures(std::unordered_map<std::uint64_t, NativeTexture> textures) {
    if (current_ != nullptr && current_->painter) {
        gui::GpuPainter& painter = *current_->painter;
        for (const auto& [id, texture] : natives_)
            if (!textures.contains(id)) painter.free_texture({gui::TextureId::Kind::User, id});
        for (const auto& [id, texture] : textures) {
            auto known = natives_.find(id);
            if (known == natives_.end() || known->second.view != texture.view ||
                known->second.filter != texture.filter)
                painter.set_native_texture({gui::TextureId::Kind::User, id}, texture.view,
                                           texture.filter);
        }
    }
    natives_ = std::move(textures);
}

std::size_t UiOverlay::painter_count() const {
    return targets_ ? targets_->size() : 0;
}

Result<void> UiOverlay::paint(const gpu::Device& device, const gpu::CommandEncoder& encoder,
                              const gpu::TextureView& target, gpu::TextureFormat format,
                              std::uint32_t width, std::uint32_t height, float pixels_per_point,
                              const std::vector<gui::ClippedPrimitive>& primitives) {
    if (primitives.empty() || width == 0 || height == 0) return {};
    if (!targets_) targets_ = std::make_unique<gui::RenderTargetCache>();
    auto entry = targets_->overlay(device, format, width, height);
    if (!entry) return make_error("UI overlay painter: " + entry.error());
    current_ = *entry;
    gui::GpuPainter* painter = current_->painter.get();
    // A painter new to this size or format has no textures yet: it starts with the whole atlas.
    if (painter->texture_count() == 0 && !atlas_.rgba.empty())
        if (auto loaded = painter->update_font_atlas(atlas_); !loaded)
            return make_error("UI overlay atlas: " + loaded.error());
    for (const auto& [id, image] : images_) {
        const gui::TextureId texture{gui::TextureId::Kind::Managed, id};
        if (image && !painter->has_texture(texture))
            if (auto uploaded = painter->set_managed_texture(id, *image, gpu::FilterMode::Linear);
                !uploaded)
                return make_error("UI overlay image: " + uploaded.error());
    }
    for (const auto& [id, native] : natives_)
        if (const gui::TextureId texture{gui::TextureId::Kind::User, id};
            !painter->has_texture(texture))
            painter->set_native_texture(texture, native.view, native.filter);
    if (auto prepared = painter->prepare(primitives, width, height, pixels_per_point); !prepared)
        return make_error("UI overlay: " + prepared.error());
    gpu::RenderPassDescriptor rp;
    rp.label = "UI Overlay";
    rp.color_attachments.push_back({target, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}});
    auto pass = gpu::begin_render_pass(encoder, rp);
    painter->record(pass, primitives);
    pass.end();
    return {};
}

}  // namespace vorn::ui
