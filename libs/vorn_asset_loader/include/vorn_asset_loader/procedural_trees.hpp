#pragma once
// Procedural trees: the tree options and their JSON form, the seeded random sequence, the
// generator that grows bark tubes and leaf quads from them, and the foliage presets a model
// request names ("foliage/Oak Large?seed=7"). One set of options and one seed always give the
// same geometry.

#include <vorn_assimp/imported_model.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::asset_loader {

enum class TreeType : std::uint8_t { Deciduous, Evergreen };

struct TreeVector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// A value per branch level; a level that is missing reads as 0.
struct TreeLevels {
    std::map<std::uint32_t, float> values;
    float at(std::uint32_t level) const;
    // As a count: 0 for a missing, negative or non-finite value.
    std::uint32_t count_at(std::uint32_t level) const;
};

struct BarkOptions {
    std::string type = "oak";
    std::uint32_t tint = 0xFFFFFF;  // 0xRRGGBB
    bool flat_shading = false;
    bool textured = true;
    float texture_scale_x = 1.0f;
    float texture_scale_y = 1.0f;
};

struct BranchOptions {
    std::uint32_t levels = 3;  // the last level
    TreeLevels angle;          // degrees between a child of the level and its parent
    TreeLevels children;
    TreeLevels gnarliness;
    TreeLevels length;
    TreeLevels radius;
    TreeLevels sections;
    TreeLevels segments;
    TreeLevels start;
    TreeLevels taper;
    TreeLevels twist;
    TreeVector force_direction{0.0f, 1.0f, 0.0f};
    float force_strength = 0.01f;
    BranchOptions();
};

struct LeafOptions {
    std::string type = "oak";
    std::string billboard = "double";  // or "single"
    float angle = 10.0f;
    std::uint32_t count = 1;
    float start = 0.0f;
    float size = 2.5f;
    float size_variance = 0.7f;
    std::uint32_t tint = 0xFFFFFF;
    float alpha_test = 0.5f;
};

struct TrellisOptions {
    bool enabled = false;
    TreeVector position{0.0f, 0.0f, -2.0f};
    float width = 10.0f;
    float height = 20.0f;
    float spacing = 2.0f;
    float strength = 0.02f;
    float max_distance = 3.0f;
    float falloff = 1.0f;
    float cylinder_radius = 0.05f;
    bool visible = false;
    std::uint32_t color = 0x543D2B;
};

struct TreeOptions {
    std::uint32_t seed = 0;
    TreeType type = TreeType::Deciduous;
    BarkOptions bark;
    BranchOptions branch;
    LeafOptions leaves;
    TrellisOptions trellis;
};

// The JSON form ("seed", "type", "bark", "branch", "leaves", "trellis"); a key left out keeps
// its default. Nothing when the text is not JSON or a known key holds the wrong kind of value.
std::optional<TreeOptions> parse_tree_options(std::string_view json);

// Two 16-bit multiply-with-carry generators seeded from one word.
class TreeRandom {
  public:
    explicit TreeRandom(std::uint32_t seed);
    // A value between `lo` and `hi` (hi excluded); the plain draw is between 0 and 1.
    float next(float hi = 1.0f, float lo = 0.0f);

  private:
    std::uint32_t w_;
    std::uint32_t z_;
};

struct TreeGeometry {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::uint32_t> indices;
};

struct TreeGeometries {
    TreeGeometry bark;
    TreeGeometry leaves;
};

// Grows the tree the options describe, from their seed.
TreeGeometries generate_tree(const TreeOptions& options);
// Adds one leaf (two crossed quads for a "double" billboard) at `origin`, turned by the Euler
// angles `orientation` (radians, X then Y then Z); draws its size from `random`.
void generate_leaf(const TreeOptions& options, TreeRandom& random, TreeVector origin,
                   TreeVector orientation, TreeGeometry& leaves);

// The foliage presets in lookup order, and the options document of one by its exact name.
const std::array<std::string_view, 16>& foliage_preset_names();
std::optional<std::string> foliage_preset_document(std::string_view name);

// What a foliage URL ("foliage/<preset>?seed=<n>", scheme removed) asks for.
struct FoliageRequest {
    std::string preset;                 // as requested, trimmed
    std::optional<std::uint32_t> seed;  // the first "seed=" of the query that parses
};
FoliageRequest parse_foliage_url(std::string_view url);
// The options a request names: its preset's (the defaults for an unknown preset, with a
// warning, or a document that does not parse), with the query's seed over the preset's.
TreeOptions foliage_options(const FoliageRequest& request);
// The tree as a model: one node "root", a bark mesh and a leaf mesh (each only when it has
// geometry), each with a 1 x 1 "albedo" texture of its tint.
assimp::ImportedModel tree_model(const TreeOptions& options);

}  // namespace vorn::asset_loader
