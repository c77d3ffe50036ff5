#include "gui/render_target_cache.hpp"

#include <algorithm>

namespace gui {

TextureTable TextureRegistry::update(GpuPainter& painter,
                                     std::span<const NativeTextureSource> sources) {
    std::unordered_map<std::string_view, const NativeTextureSource*> wanted;
    for (const NativeTextureSource& s : sources)
        wanted.insert_or_assign(s.name, &s);
    std::erase_if(handles_, [&](const auto& h) {
        if (wanted.contains(h.first)) return false;
        painter.free_texture(h.second);
        return true;
    });
    TextureTable table;
    for (const NativeTextureSource& s : sources) {
        auto it = handles_.find(s.name);
        // A handle the painter no longer knows (freed elsewhere) is registered again.
        if (it != handles_.end() && !painter.update_native_texture(it->second, s.view, s.filter)) {
            painter.free_texture(it->second);
            handles_.erase(it);
            it = handles_.end();
        }
        if (it == handles_.end())
            it = handles_.emplace(s.name, painter.register_native_texture(s.view, s.filter)).first;
        table.insert_or_assign(s.name, it->second);
    }
    return table;
}

TextureTable TextureRegistry::update_images(GpuPainter& painter,
                                            std::span<const ImageSource> sources,
                                            std::vector<std::string>* errors) {
    std::unordered_map<std::string_view, const RgbaImage*> wanted;
    for (const ImageSource& s : sources)
        if (s.image) wanted.insert_or_assign(s.name, s.image);
    std::erase_if(handles_, [&](const auto& h) {
        if (wanted.contains(h.first)) return false;
        painter.free_texture(h.second);
        return true;
    });
    TextureTable table;
    for (const auto& [name, image] : wanted) {
        auto it = handles_.find(std::string(name));
        if (it == handles_.end()) {
            const TextureId id{TextureId::Kind::Managed, next_id_};
            if (auto r = painter.set_managed_texture(id.id, *image, gpu::FilterMode::Linear); !r) {
                painter.free_texture(id);
                if (errors) errors->push_back(std::string(name) + ": " + r.error());
                continue;
            }
            ++next_id_;
            it = handles_.emplace(std::string(name), id).first;
        }
        table.insert_or_assign(it->first, it->second);
    }
    return table;
}

void TextureRegistry::release(GpuPainter& painter) {
    for (const auto& [name, id] : handles_)
        painter.free_texture(id);
    handles_.clear();
}

RenderTargetCache::RenderTargetCache(RenderTargetCacheLimits limits) : limits_(limits) {
    limits_.max_entries = std::max<size_t>(limits_.max_entries, 1);
}

RenderTargetCache::~RenderTargetCache() = default;

std::string RenderTargetCache::overlay_key(uint32_t width, uint32_t height) {
    return "__ui_overlay_" + std::to_string(width) + "x" + std::to_string(height);
}

vorn::Result<RenderTargetEntry*> RenderTargetCache::create(const gpu::Device& device,
                                                           std::string_view key,
                                                           gpu::TextureFormat format,
                                                           uint32_t width, uint32_t height) {
    auto painter = GpuPainter::create(device, format);
    if (!painter) return vorn::make_error(painter.error());
    auto e = std::make_unique<RenderTargetEntry>();
    e->label = "rt_" + std::string(key);
    e->painter = std::move(*painter);
    e->context = std::make_unique<Context>();
    e->width = width;
    e->height = height;
    e->last_used = ++clock_;
    RenderTargetEntry* made = e.get();
    // The old entry's painter goes with it, and its textures with the painter.
    entries_.insert_or_assign(std::string(key), std::move(e));
    evict_while(made, &RenderTargetCache::over_count);
    return made;
}

vorn::Result<RenderTargetEntry*> RenderTargetCache::entry(const gpu::Device& device,
                                                          std::string_view key,
                                                          gpu::TextureFormat format, uint32_t width,
                                                          uint32_t height) {
    RenderTargetEntry* e = find(key);
    if (!e) return create(device, key, format, width, height);
    if (!e->painter || e->painter->format() != format) {
        auto painter = GpuPainter::create(device, format);
        if (!painter) return vorn::make_error(painter.error());
        for (TextureRegistry* r : {&e->backgrounds, &e->cameras, &e->named, &e->images})
            r->forget();
        e->painter = std::move(*painter);
    }
    e->width = width;
    e->height = height;
    return e;
}

vorn::Result<RenderTargetEntry*> RenderTargetCache::overlay(const gpu::Device& device,
                                                            gpu::TextureFormat format,
                                                            uint32_t width, uint32_t height) {
    const std::string key = overlay_key(width, height);
    std::erase_if(entries_, [&](const auto& e) {
        return e.first.starts_with("__ui_overlay_") && e.first != key;
    });
    return entry(device, key, format, width, height);
}

RenderTargetEntry* RenderTargetCache::find(std::string_view key) {
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return nullptr;
    it->second->last_used = ++clock_;
    return it->second.get();
}

bool RenderTargetCache::erase(std::string_view key) {
    return entries_.erase(std::string(key)) > 0;
}

void RenderTargetCache::clear() {
    entries_.clear();
}

void RenderTargetCache::trim(const RenderTargetEntry* keep) {
    evict_while(keep, &RenderTargetCache::over_bytes);
}

size_t RenderTargetCache::bytes() const {
    size_t total = 0;
    for (const auto& [key, e] : entries_)
        total += e->bytes();
    return total;
}

void RenderTargetCache::evict_while(const RenderTargetEntry* keep,
                                    bool (RenderTargetCache::*over)() const) {
    while ((this->*over)()) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.get() != keep &&
                (oldest == entries_.end() || it->second->last_used < oldest->second->last_used))
                oldest = it;
        if (oldest == entries_.end()) return;  // only `keep` is left
        entries_.erase(oldest);
    }
}

}  // namespace gui
