#pragma once
// Small stateless helpers that the systems of several subsystems share: camera matrices,
// a collider scale guard, JSON arrays for the script globals, steps of the library
// loaders and the colour of procedural ground requests.

#include <array>
#include <cstddef>
#include <cstdint>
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
std::optional<std::vector<Mat4>> matrices_from_float_lists(const std::vector<std::vector<float>>& lists);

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
std::vector<LibraryComponentDefinition> library_component_definitions(const std::vector<LibraryTextEntry>& entries);

struct LibraryAlias {
  std::string alias;
  std::string target;
};
// For each alias in order, the text of the first entry whose key is its target; aliases
// without one are skipped.
std::vector<std::pair<std::string, std::string>> resolve_library_aliases(const std::vector<LibraryAlias>& aliases,
                                                                         const std::vector<LibraryTextEntry>& entries);

// For each (key, index) of the choice map, (keys[index], texts[index]). An index outside
// either list is an internal fault and ends the process.
std::vector<std::pair<std::string, std::string>> chosen_library_entries(
    const std::map<std::string, std::size_t>& choice, const std::vector<std::string>& keys,
    const std::vector<std::string>& texts);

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
