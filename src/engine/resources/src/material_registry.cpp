// The run-time side of the material registry: materials scripts register, their aliases and
// parent chains. Built-in materials are known by name only and cannot be replaced.

#include <algorithm>
#include <charconv>
#include <set>

#include "vorn_engine/world_resources.hpp"

namespace vorn::engine {

namespace {

// Parent chains are short; a bound keeps a corrupt chain from running away even without a
// repeated name.
constexpr std::size_t kMaxParentDepth = 64;

}  // namespace

// Writing an equal value leaves properties_changed alone, so only a new key or a different value
// raises it.
void ScriptMaterial::set_property(const std::string& key, MaterialPropertyValue value) {
    auto [it, inserted] = properties.try_emplace(key, value);
    if (!inserted) {
        if (it->second == value) return;
        it->second = value;
    }
    properties_changed = true;
}

bool MaterialRegistryResource::is_builtin(std::string_view name) const {
    return std::find(materials.begin(), materials.end(), name) != materials.end();
}

ScriptMaterial* MaterialRegistryResource::get(std::string_view name) {
    auto it = definitions.find(std::string(name));
    return it == definitions.end() ? nullptr : &it->second;
}

// A registered name wins over an alias of the same text. An alias is followed one step only: its
// target must be a registered name, not another alias.
ScriptMaterial* MaterialRegistryResource::lookup(std::string_view name_or_alias) {
    if (auto* found = get(name_or_alias)) return found;
    auto alias = aliases.find(std::string(name_or_alias));
    return alias == aliases.end() ? nullptr : get(alias->second);
}

// Returns the error text on refusal and nullopt on success. Registering a known name again
// replaces its definition.
std::optional<std::string> MaterialRegistryResource::register_material(ScriptMaterial material) {
    if (is_builtin(material.name))
        return "Cannot overwrite built-in material '" + material.name + "'";
    if (material.parent) {
        parents[material.name] = *material.parent;
    } else {
        // A new definition without a parent must also drop the link its predecessor left in
        // parents.
        parents.erase(material.name);
    }
    std::string name = material.name;
    definitions.insert_or_assign(std::move(name), std::move(material));
    return std::nullopt;
}

// Collects the chain from the named material up to its root, then applies it from the root down,
// so the nearest definition wins: a parent's 0.5 under a child's 0.2 for the same key gives 0.2.
// Failure returns the message instead of a material.
std::variant<ScriptMaterial, std::string> MaterialRegistryResource::resolve(
    std::string_view name) const {
    std::vector<const ScriptMaterial*> chain;
    std::set<std::string> seen;
    std::string current(name);
    for (;;) {
        // A chain A, B, A stops at the second A. A chain that already holds 64 definitions stops
        // at the next name with the same message.
        if (!seen.insert(current).second || chain.size() >= kMaxParentDepth)
            return "Cycle detected in material parent chain at '" + current + "'";
        auto it = definitions.find(current);
        if (it == definitions.end()) {
            if (!is_builtin(current)) return "Material '" + current + "' not found";
            break;  // a built-in ends the chain; its values live with the renderer
        }
        chain.push_back(&it->second);
        if (!it->second.parent) break;
        current = *it->second.parent;
    }
    ScriptMaterial resolved;
    resolved.name = std::string(name);
    // The shader comes from the named material alone and is not inherited. For a built-in name the
    // chain is empty and the result carries only the name.
    if (!chain.empty()) resolved.shader = chain.front()->shader;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const auto& [key, value] : (*it)->properties)
            resolved.properties[key] = value;
        for (const auto& [slot, reference] : (*it)->textures)
            resolved.textures[slot] = reference;
    }
    return resolved;
}

// Reads three or four comma-separated numbers after the prefix: "color:1, 0.5, 0" gives {1, 0.5,
// 0, 1}. Values are not clamped.
std::optional<std::array<float, 4>> solid_color_of_texture_reference(std::string_view reference) {
    constexpr std::string_view kPrefix = "color:";
    if (reference.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view rest = reference.substr(kPrefix.size());
    std::array<float, 4> color{0, 0, 0, 1};
    std::size_t count = 0;
    while (!rest.empty()) {
        if (count == 4) return std::nullopt;
        const std::size_t comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        // std::from_chars skips no leading blanks, and trailing ones would fail the full-length
        // test below.
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ')
            part.remove_suffix(1);
        float value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The whole part must be a number, so "0.5x" and an empty part are both refused.
        if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
        color[count++] = value;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Alpha may be left out and stays 1, but fewer than three channels are refused.
    if (count < 3) return std::nullopt;
    return color;
}

}  // namespace vorn::engine
