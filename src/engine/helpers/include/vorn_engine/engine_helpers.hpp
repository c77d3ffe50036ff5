#pragma once
// Small stateless helpers that the systems of several subsystems share: camera matrices,
// a collider scale guard, JSON arrays for the script globals, steps of the library
// loaders and the colour of procedural ground requests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

using Vec3 = std::array<float, 3>;
using Mat4 = std::array<float, 16>;  // column-major

// ---- Matrices ------------------------------------------------------------------------

// Right-handed view matrix looking from eye at target.
Mat4 look_at_matrix(Vec3 eye, Vec3 target, Vec3 up);
// Right-handed, depth 0 to 1, aspect 1, near plane 0.1.
Mat4 square_perspective_matrix(float fov_y_radians, float far);
// Each list of exactly 16 floats in column-major order; nothing when any list has
// another length.
std::optional<std::vector<Mat4>> matrices_from_float_lists(
    const std::vector<std::vector<float>>& lists);

// Component-wise max(|a * b|, 0.001), so that no collider extent becomes 0 or negative.
Vec3 floored_scale_product(Vec3 a, Vec3 b);

// ---- JSON for the script globals (compact JSON text) ---------------------------------

std::string bools_to_json_array(bool a, bool b, bool c);
std::string strings_to_json_array(const std::vector<std::string>& strings);

// ---- Library loader steps ------------------------------------------------------------

struct LibraryTextEntry {
    std::string key;
    std::string kind;
    std::string file;
    std::string text;
};

struct LibraryComponentDefinition {
    std::string name;
    std::string source;
    std::string file;
    bool in_components_folder = false;  // the file begins with "components/"
};

// Entries of kind "component" or "component:..." whose file is ".../<name>.component/init.luau"
// (or init.lua) with a non-empty name.
std::vector<LibraryComponentDefinition> library_component_definitions(
    const std::vector<LibraryTextEntry>& entries);

struct LibraryAlias {
    std::string alias;
    std::string target;
};
// For each alias in order, the text of the first entry whose key is its target; aliases
// without one are skipped.
std::vector<std::pair<std::string, std::string>> resolve_library_aliases(
    const std::vector<LibraryAlias>& aliases, const std::vector<LibraryTextEntry>& entries);

// For each (key, index) of the choice map, (keys[index], texts[index]). An index outside
// either list is an internal fault and ends the process.
std::vector<std::pair<std::string, std::string>> chosen_library_entries(
    const std::map<std::string, std::size_t>& choice, const std::vector<std::string>& keys,
    const std::vector<std::string>& texts);

// The development loader's view of one library file.
struct DevLibraryEntry {
    std::string key;
    std::string kind;
    std::string second_name;  // another name the module answers to, or empty
    std::string file;
    std::optional<std::string> source;
    bool flagged = false;
};

// The string pairs the development loader registers, each list in entry order.
struct DevLibraryPairs {
    std::vector<std::pair<std::string, std::string>>
        file_sources;  // (file, source): flagged, with source
    std::vector<std::pair<std::string, std::string>>
        key_sources;  // (key, source): flagged, with source
    std::vector<std::pair<std::string_view, std::string_view>>
        key_source_views;  // the same, borrowed
    std::vector<std::pair<std::string, std::string>>
        second_names;  // (key, second name): non-empty second
    std::vector<std::pair<std::string, std::string>> key_files;  // (key, file): flag clear
};
// The views in key_source_views borrow from `entries`, which must outlive them.
DevLibraryPairs dev_library_entry_pairs(const std::vector<DevLibraryEntry>& entries);

// The development loader's component definitions: kind exactly "component", with source.
std::vector<LibraryComponentDefinition> dev_library_component_definitions(
    const std::vector<DevLibraryEntry>& entries);

// ---- World matrices for the ragdoll sync ---------------------------------------------

// One entity of the physics query as the ragdoll sync sees it.
struct WorldMatrixItem {
    std::uint64_t entity = 0;
    bool excluded = false;   // the item's optional flag is set
    std::uint64_t link = 0;  // 0: no link, passed over
    Mat4 matrix{};           // the entity's world matrix
};

// The entities whose composed matrix (entity matrix x attachment, the identity without
// one) or link changed since they were last yielded, with that matrix. `remembered` keeps a
// SipHash-1-3 (keys 0) of the link and the matrix bits per entity between calls.
std::vector<std::pair<std::uint64_t, Mat4>> changed_world_matrices(
    const std::vector<WorldMatrixItem>& items,
    const std::function<std::optional<Mat4>(std::uint64_t)>& attachment,
    std::map<std::uint64_t, std::uint64_t>& remembered);

Mat4 multiply(const Mat4& a, const Mat4& b);

// ---- Renderer statistics -------------------------------------------------------------

// The renderer's two process-wide statistics counters, as the renderer last stored them.
std::pair<std::uint32_t, std::uint32_t> render_counter_pair();
void store_render_counters(std::uint32_t first, std::uint32_t second);

// ---- Text ----------------------------------------------------------------------------

// The pieces of `text` split at `separator`, white space trimmed, empty pieces left out.
std::vector<std::string> split_trimmed_nonempty(std::string_view text, char separator);

struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba8&) const = default;
};
// The colour of a request path's query "?r=..&g=..&b=..[&a=..]": the last occurrence of a
// key decides; r, g and b must be well-formed (digits, optionally after one "+", at most
// 255); a malformed or absent a reads 255.
std::optional<Rgba8> rgba_from_query(std::string_view path);

}  // namespace vorn::engine
