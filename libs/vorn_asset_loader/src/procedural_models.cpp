#include "vorn_asset_loader/procedural_models.hpp"

#include <array>
#include <charconv>
#include <mutex>
#include <shared_mutex>

namespace vorn::asset_loader {
namespace {

constexpr std::array<std::string_view, 7> kPrimitiveNames = {
    "cube", "sphere", "plane", "cylinder", "capsule", "ground_quad", "ground_hex"};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<std::uint32_t> channel(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 255)
        return std::nullopt;
    return value;
}

struct BuilderSlot {
    std::shared_mutex mutex;
    ProceduralModelBuilder builder;
};

BuilderSlot& builder_slot() {
    static BuilderSlot slot;
    return slot;
}

}  // namespace

std::string_view strip_procedural_scheme(std::string_view url) {
    for (std::string_view scheme :
         {std::string_view("procedural://"), std::string_view("primitives://")})
        if (starts_with(url, scheme)) return url.substr(scheme.size());
    return url;
}

bool is_procedural_model_url(std::string_view url) {
    url = strip_procedural_scheme(url);
    if (starts_with(url, "foliage/") || starts_with(url, "tree/")) return true;
    for (std::string_view name : kPrimitiveNames) {
        if (!starts_with(url, name)) continue;
        if (url.size() == name.size() || url[name.size()] == '?' || url[name.size()] == '/')
            return true;
    }
    return false;
}

ProceduralKind procedural_kind(std::string_view url) {
    const std::string_view path = url.substr(0, url.find('?'));
    if (starts_with(path, "foliage/") && !trimmed(path.substr(8)).empty())
        return ProceduralKind::Foliage;
    if (starts_with(url, "ground_quad")) return ProceduralKind::GroundQuad;
    if (starts_with(url, "ground_hex")) return ProceduralKind::GroundHex;
    if (url == "sphere") return ProceduralKind::Sphere;
    if (url == "plane") return ProceduralKind::Plane;
    if (url == "cylinder") return ProceduralKind::Cylinder;
    if (url == "capsule") return ProceduralKind::Capsule;
    return ProceduralKind::Cube;
}

std::uint32_t ground_color_from_url(std::string_view url) {
    constexpr std::uint32_t kDefault = 0xFF808080u;
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) return kDefault;
    std::string_view query = url.substr(question + 1);
    // Each key's last occurrence counts, even when its value is not a number.
    std::array<std::optional<std::string_view>, 4> values;  // r, g, b, a
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos) {
            const std::string_view key = pair.substr(0, eq);
            constexpr std::string_view kKeys = "rgba";
            if (key.size() == 1 && kKeys.find(key[0]) != std::string_view::npos)
                values[kKeys.find(key[0])] = pair.substr(eq + 1);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    std::array<std::uint32_t, 4> rgba{0, 0, 0, 255};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!values[i]) {
            if (i < 3) return kDefault;
            continue;
        }
        const auto parsed = channel(*values[i]);
        if (!parsed) {
            if (i < 3) return kDefault;
            continue;
        }
        rgba[i] = *parsed;
    }
    return rgba[0] | (rgba[1] << 8) | (rgba[2] << 16) | (rgba[3] << 24);
}

std::string normalize_preset_name(std::string_view name) {
    std::string out(trimmed(name));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '-' || c == ' ') c = '_';
    }
    return out;
}

void set_procedural_model_builder(ProceduralModelBuilder builder) {
    BuilderSlot& slot = builder_slot();
    std::unique_lock lock(slot.mutex);
    slot.builder = std::move(builder);
}

std::optional<assimp::ImportedModel> build_procedural_model(ProceduralKind kind,
                                                            std::uint32_t color) {
    ProceduralModelBuilder builder;
    {
        BuilderSlot& slot = builder_slot();
        std::shared_lock lock(slot.mutex);
        builder = slot.builder;
    }
    if (!builder) return std::nullopt;
    return builder(kind, color);
}

}  // namespace vorn::asset_loader
