#pragma once
// Model requests that name a generated model instead of a file: the primitive solids, the
// ground tiles with a colour in their query, and foliage. The request step recognises them
// and asks the installed builder, so a procedural model reaches the rest of the engine as an
// imported model, like a fetched one.

#include <vorn_assimp/imported_model.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::asset_loader {

enum class ProceduralKind : std::uint8_t {
    Cube,
    Sphere,
    Plane,
    Cylinder,
    Capsule,
    GroundQuad,
    GroundHex,
    Foliage,  // "foliage/<preset>"
};

// The URL without a leading "procedural://" or "primitives://".
std::string_view strip_procedural_scheme(std::string_view url);
// After the scheme: a primitive name alone or followed by "?" or "/", or "foliage/" or "tree/"
// and anything.
bool is_procedural_model_url(std::string_view url);
// What a procedural URL (scheme removed) builds: a ground tile by its prefix, the other
// primitives only by their bare name, a foliage preset when one is named; anything else the
// unit cube.
ProceduralKind procedural_kind(std::string_view url);
// The query's r, g and b (0..255, all three needed) and a (default 255), the last of a key
// winning, packed 0xAABBGGRR; 0xFF808080 without a valid colour.
std::uint32_t ground_color_from_url(std::string_view url);
// Trimmed, lower-cased, "-" and " " as "_": "Ash Small", "ash-small" and "ASH SMALL" match.
std::string normalize_preset_name(std::string_view name);

// Builds the model of a kind (with the ground colour for the ground tiles); nothing when it
// cannot. The engine installs one; requests fail while none is installed.
using ProceduralModelBuilder =
    std::function<std::optional<assimp::ImportedModel>(ProceduralKind, std::uint32_t color)>;
void set_procedural_model_builder(ProceduralModelBuilder builder);
std::optional<assimp::ImportedModel> build_procedural_model(ProceduralKind kind,
                                                            std::uint32_t color);

}  // namespace vorn::asset_loader
