#include "vorn_engine/ui_textures.hpp"

#include "ui_paint_state.hpp"

#include <vorn_engine/renderer.hpp>
#include <vorn_engine/renderer_state.hpp>
#include <vorn_engine/texture_cache.hpp>
#include <vorn_ui/game_ui.hpp>
#include <vorn_ui/lua_ui.hpp>
#include <vorn_ui_protocol/props.hpp>
#include <vorn_ui_protocol/style.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace vorn::engine {

namespace {

UiPaintState& paint_of(UIResource& ui) {
    if (!ui.paint) ui.paint = std::make_shared<UiPaintState>();
    return *ui.paint;
}

void gather_names(const ui_protocol::Widget& widget, std::vector<std::string>& out) {
    if (widget.widget_type.tag == ui_protocol::WidgetKindTag::Image)
        if (auto src = ui_protocol::widget_prop_str(widget.props, "src"); src && !src->empty())
            out.emplace_back(*src);
    if (auto image = ui_protocol::style_background_image(widget.inline_style.properties);
        image && !image->empty())
        out.emplace_back(*image);
    for (const ui_protocol::Widget& child : widget.children)
        gather_names(child, out);
}

// Round to the nearest whole pixel, at least 1, saturating.
std::uint32_t target_side(float extent) {
    const float rounded = std::round(extent);
    if (!(rounded >= 1.0f)) return 1;
    if (rounded >= float(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

}  // namespace

std::uint64_t register_ui_texture(UIResource& ui, const std::string& name,
                                  const gpu::TextureView& view, std::uint32_t width,
                                  std::uint32_t height, gpu::FilterMode filter) {
    UiPaintState& paint = paint_of(ui);
    auto [it, inserted] = paint.textures.try_emplace(name);
    UiTextureRecord& record = it->second;
    if (!inserted && record.view == view && record.filter == filter && record.width == width &&
        record.height == height)
        return record.id;
    if (inserted) {
        record.id = paint.next_texture_id++;
        game_ui_of(ui).ui_dirty = true;
    }
    record.view = view;
    record.filter = filter;
    record.width = width;
    record.height = height;
    paint.textures_changed = true;
    game_ui_of(ui).lua_ui().media.named[name] = {{gui::TextureId::Kind::User, record.id},
                                                 {float(width), float(height)}};
    return record.id;
}

bool unregister_ui_texture(UIResource& ui, const std::string& name) {
    if (!ui.paint || ui.paint->textures.erase(name) == 0) return false;
    ui.paint->textures_changed = true;
    ui::GameUI& game = game_ui_of(ui);
    game.lua_ui().media.named.erase(name);
    game.ui_dirty = true;
    return true;
}

std::optional<std::uint64_t> ui_texture_id(const UIResource& ui, std::string_view name) {
    if (!ui.paint) return std::nullopt;
    auto found = ui.paint->textures.find(std::string(name));
    if (found == ui.paint->textures.end()) return std::nullopt;
    return found->second.id;
}

UiTextureName ui_texture_name(std::string_view referenced) {
    constexpr std::string_view asset = "asset:", runtime = "runtime:";
    if (referenced.starts_with(asset))
        return {std::string(referenced.substr(asset.size())), std::string(referenced)};
    if (referenced.starts_with(runtime)) return {std::string(referenced), std::string(referenced)};
    return {std::string(referenced), std::string(asset) + std::string(referenced)};
}

const std::vector<std::string>& ui_referenced_textures(UIResource& ui) {
    UiPaintState& paint = paint_of(ui);
    const ui::LuaUI& lua = game_ui_of(ui).lua_ui();
    std::vector<const ui::ScreenRecord*> screens;
    for (const auto& [name, screen] : lua.screens())
        if (screen.root) screens.push_back(&screen);
    std::sort(screens.begin(), screens.end(),
              [](const auto* a, const auto* b) { return a->name < b->name; });
    std::vector<const void*> trees;
    trees.reserve(screens.size());
    for (const ui::ScreenRecord* screen : screens)
        trees.push_back(screen->root.get());
    if (trees == paint.referenced_from) return paint.referenced;
    std::vector<std::string> names;
    for (const ui::ScreenRecord* screen : screens)
        gather_names(screen->root->root, names);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    paint.referenced = std::move(names);
    paint.referenced_from = std::move(trees);
    return paint.referenced;
}

void register_frame_textures(UIResource& ui, Renderer* renderer, TextureCacheResource* textures) {
    UiPaintState& paint = paint_of(ui);
    if (textures == nullptr) return;
    std::vector<std::string> targets;
    targets.reserve(textures->offscreen_targets.size());
    for (const auto& [name, target] : textures->offscreen_targets) {
        if (!target.color_view) continue;
        register_ui_texture(ui, name, target.color_view, target.width, target.height);
        targets.push_back(name);
    }
    std::sort(targets.begin(), targets.end());
    // A target that was released is no longer drawn: its widgets show it missing.
    for (const std::string& name : paint.render_target_names)
        if (!std::binary_search(targets.begin(), targets.end(), name))
            unregister_ui_texture(ui, name);
    paint.render_target_names = std::move(targets);

    RendererState* state = renderer != nullptr ? renderer->state.get() : nullptr;
    for (const std::string& referenced : ui_referenced_textures(ui)) {
        const UiTextureName name = ui_texture_name(referenced);
        const TextureCacheEntry* entry = textures->cache.get(name.key);
        // A "default:" or "color:" name that cannot be made never can: it is tried (and
        // warned about) once.
        if (entry == nullptr && state != nullptr &&
            (name.key.starts_with("default:") || name.key.starts_with("color:")) &&
            !paint.unmakeable.contains(name.key)) {
            if (!textures->cache.get_or_create_default(name.key, false, state->device,
                                                       state->queue))
                paint.unmakeable.insert(name.key);
            entry = textures->cache.get(name.key);
        }
        if (entry == nullptr || !entry->view) {
            // Not a texture of the world: a file the image cache loads, by the text given.
            if (paint.images && !referenced.starts_with("asset:") &&
                !referenced.starts_with("runtime:") && !paint.textures.contains(referenced))
                paint.images->request(referenced);
            continue;
        }
        register_ui_texture(
            ui, name.ui_name, entry->view, entry->width, entry->height,
            entry->linear_filter ? gpu::FilterMode::Linear : gpu::FilterMode::Nearest);
    }
}

void install_ui_image_cache(UIResource& ui, UiImageLoader load) {
    UiPaintState& paint = paint_of(ui);
    if (!paint.images) paint.images = std::make_unique<asset_loader::UiImageCache>(std::move(load));
}

asset_loader::UiImageCache* ui_image_cache(UIResource& ui) {
    return ui.paint ? ui.paint->images.get() : nullptr;
}

bool poll_ui_images(UIResource& ui) {
    if (!ui.paint || !ui.paint->images) return false;
    UiPaintState& paint = *ui.paint;
    asset_loader::UiImageCache& cache = *paint.images;
    const bool arrived = cache.poll();
    ui::UiMedia& media = game_ui_of(ui).lua_ui().media;
    if (arrived) {
        for (const auto& [source, id] : cache.textures()) {
            const auto& image = cache.images().at(source);
            media.images[source] = {{gui::TextureId::Kind::Managed, id},
                                    {float(image->width), float(image->height)}};
        }
    }
    media.failed_sources = cache.failed_unbound();
    return arrived;
}

std::optional<UiGameViewport> pick_game_viewport(std::vector<ui::ViewportRecord> viewports) {
    std::sort(viewports.begin(), viewports.end(),
              [](const auto& a, const auto& b) { return a.widget_id < b.widget_id; });
    for (const ui::ViewportRecord& v : viewports) {
        if (!v.render_target.empty() && v.render_target != "main") continue;
        UiGameViewport out;
        out.widget = v.widget_id;
        out.target = "main";
        out.rect = {v.rect.x, v.rect.y, v.rect.x + v.rect.width, v.rect.y + v.rect.height};
        out.width = target_side(v.rect.width);
        out.height = target_side(v.rect.height);
        return out;
    }
    return std::nullopt;
}

const std::optional<UiGameViewport>& ui_game_viewport(const UIResource& ui) {
    static const std::optional<UiGameViewport> none;
    return ui.paint ? ui.paint->game_viewport : none;
}

}  // namespace vorn::engine
