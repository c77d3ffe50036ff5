// Material names, parents and the warn-once report of unmatched property writes.

#include "vorn_engine/material_registry.hpp"

#include <vorn_log/log.hpp>

#include <fmt/format.h>

#include <mutex>

namespace vorn::engine {
namespace {

std::string_view short_name(std::string_view key) {
    const char separator =
        key.starts_with("@") && key.find('/') == std::string_view::npos ? '.' : '/';
    std::size_t at = key.rfind(separator);
    return at == std::string_view::npos ? key : key.substr(at + 1);
}

}  // namespace

std::optional<std::string> MaterialRegistry::resolve_name(const std::string& name) const {
    if (materials_.contains(name)) return name;
    if (auto alias = aliases_.find(name);
        alias != aliases_.end() && materials_.contains(alias->second))
        return alias->second;
    // Path-like and scoped names match exactly or through an alias only.
    if (name.find('/') != std::string::npos || name.find('@') != std::string::npos)
        return std::nullopt;
    const std::string* plain = nullptr;
    const std::string* scoped = nullptr;
    for (const auto& [key, definition] : materials_) {
        if (short_name(key) != name) continue;
        const bool is_scoped = key.starts_with("@");
        if (!is_scoped && plain == nullptr) plain = &key;
        if (is_scoped && scoped == nullptr) scoped = &key;
    }
    if (plain != nullptr) return *plain;
    if (scoped != nullptr) return *scoped;
    return std::nullopt;
}

const MaterialDefinition* MaterialRegistry::get(const std::string& name) const {
    auto key = resolve_name(name);
    return key ? &materials_.at(*key) : nullptr;
}

MaterialDefinition* MaterialRegistry::lookup(const std::string& name) {
    auto key = resolve_name(name);
    if (!key) return nullptr;
    ++generation_;
    return &materials_.at(*key);
}

Result<void> MaterialRegistry::register_material(MaterialDefinition definition) {
    if (auto existing = materials_.find(definition.name);
        existing != materials_.end() && existing->second.builtin)
        return make_error(fmt::format("Cannot overwrite built-in material '{}'", definition.name));
    std::string key = definition.name;
    materials_.insert_or_assign(std::move(key), std::move(definition));
    ++generation_;
    return {};
}

Result<void> MaterialRegistry::delete_material(const std::string& key) {
    if (auto existing = materials_.find(key);
        existing != materials_.end() && existing->second.builtin)
        return make_error(fmt::format("Cannot delete built-in material '{}'", key));
    materials_.erase(key);
    ++generation_;
    return {};
}

void MaterialRegistry::register_alias(const std::string& alias, const std::string& key) {
    aliases_[alias] = key;
    // An alias changes what a name resolves to, which lookups cached by generation rely on.
    ++generation_;
}

Result<ResolvedMaterial> resolve_with_parents(const MaterialRegistry& registry,
                                              const std::string& name) {
    std::string current = registry.resolve_name(name).value_or(name);
    std::set<std::string> visited;
    std::vector<const MaterialDefinition*> chain;
    while (true) {
        if (visited.contains(current))
            return make_error(
                fmt::format("Cycle detected in material parent chain at '{}'", current));
        auto found = registry.materials().find(current);
        if (found == registry.materials().end())
            return make_error(fmt::format("Material '{}' not found", current));
        visited.insert(current);
        chain.push_back(&found->second);
        if (!found->second.parent) break;
        current = *found->second.parent;
    }
    ResolvedMaterial out;
    out.shader = chain.back()->shader;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const auto& [key, value] : (*it)->properties)
            out.properties[key] = value;
        for (const auto& [key, value] : (*it)->textures)
            out.textures[key] = value;
        for (const auto& [key, value] : (*it)->bindings)
            out.bindings[key] = value;
        out.accumulated_texts.insert(out.accumulated_texts.end(), (*it)->accumulated_texts.begin(),
                                     (*it)->accumulated_texts.end());
    }
    static_cast<MaterialRenderSettings&>(out) = *chain.front();
    return out;
}

void warn_unmatched_set_property(const std::string& material, const std::string& property) {
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock) return;
    std::string key = material;
    key.push_back('\0');
    key += property;
    if (!warned.insert(std::move(key)).second) return;
    VORN_WARN(
        "[material] setProperty('{}', '{}') matched no registered material or alias — the write "
        "was dropped. Materials register under their identity (plus any registered aliases); "
        "check the key with renderer.material.describe(key). Warned once per material+property.",
        material, property);
}

void set_material_texture(MaterialDefinition& definition, const std::string& slot,
                          const std::string& texture) {
    TextureSource source = parse_texture_source(texture);
    auto held = definition.textures.find(slot);
    if (held != definition.textures.end() && held->second == source) return;
    definition.textures.insert_or_assign(slot, std::move(source));
    definition.structure_dirty = true;
}

}  // namespace vorn::engine
