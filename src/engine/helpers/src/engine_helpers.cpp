#include "vorn_engine/engine_helpers.hpp"

#include <vorn_log/crash.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace vorn::engine {
namespace {

Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(Vec3 a, Vec3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
Vec3 normalize(Vec3 v) {
  float length = std::sqrt(dot(v, v));
  return {v[0] / length, v[1] / length, v[2] / length};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::uint8_t> channel_value(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  unsigned number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 255) return std::nullopt;  // leading zeros never reach here
  }
  return static_cast<std::uint8_t>(number);
}

}  // namespace

Mat4 look_at_matrix(Vec3 eye, Vec3 target, Vec3 up) {
  Vec3 f = normalize(sub(target, eye));
  Vec3 s = normalize(cross(f, up));
  Vec3 u = cross(s, f);
  return {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
}

Mat4 square_perspective_matrix(float fov_y_radians, float far) {
  float h = std::cos(fov_y_radians / 2) / std::sin(fov_y_radians / 2);
  float r = far / (0.1f - far);
  return {h, 0, 0, 0, 0, h, 0, 0, 0, 0, r, -1, 0, 0, 0.1f * r, 0};
}

std::optional<std::vector<Mat4>> matrices_from_float_lists(const std::vector<std::vector<float>>& lists) {
  std::vector<Mat4> matrices;
  matrices.reserve(lists.size());
  for (const auto& list : lists) {
    if (list.size() != 16) return std::nullopt;
    Mat4 m;
    std::copy(list.begin(), list.end(), m.begin());
    matrices.push_back(m);
  }
  return matrices;
}

Vec3 floored_scale_product(Vec3 a, Vec3 b) {
  Vec3 out;
  for (int i = 0; i < 3; ++i) out[i] = std::max(std::fabs(a[i] * b[i]), 0.001f);
  return out;
}

std::string bools_to_json_array(bool a, bool b, bool c) { return nlohmann::json::array({a, b, c}).dump(); }

std::string strings_to_json_array(const std::vector<std::string>& strings) {
  // Invalid UTF-8 is replaced rather than thrown: the globals must always publish.
  return nlohmann::json(strings).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<LibraryComponentDefinition> library_component_definitions(const std::vector<LibraryTextEntry>& entries) {
  std::vector<LibraryComponentDefinition> out;
  for (const auto& entry : entries) {
    if (entry.kind != "component" && entry.kind.rfind("component:", 0) != 0) continue;
    std::string_view file = entry.file;
    std::string_view folder;
    for (std::string_view ending : {"/init.luau", "/init.lua"}) {
      if (file.size() >= ending.size() && file.substr(file.size() - ending.size()) == ending) {
        folder = file.substr(0, file.size() - ending.size());
        break;
      }
    }
    if (folder.empty()) continue;
    if (auto slash = folder.rfind('/'); slash != std::string_view::npos) folder = folder.substr(slash + 1);
    constexpr std::string_view suffix = ".component";
    if (folder.size() <= suffix.size() || folder.substr(folder.size() - suffix.size()) != suffix) continue;
    std::string name(folder.substr(0, folder.size() - suffix.size()));
    out.push_back({std::move(name), entry.text, entry.file, entry.file.rfind("components/", 0) == 0});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> resolve_library_aliases(const std::vector<LibraryAlias>& aliases,
                                                                         const std::vector<LibraryTextEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& alias : aliases) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.key == alias.target; });
    if (it != entries.end()) out.emplace_back(alias.alias, it->text);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> chosen_library_entries(
    const std::map<std::string, std::size_t>& choice, const std::vector<std::string>& keys,
    const std::vector<std::string>& texts) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, index] : choice) {
    if (index >= keys.size() || index >= texts.size())
      log::panic("library entry index " + std::to_string(index) + " of " + key + " is outside the compiled tables");
    out.emplace_back(keys[index], texts[index]);
  }
  return out;
}

std::vector<std::string> split_trimmed_nonempty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) pieces.emplace_back(piece);
    start = end + 1;
  }
  return pieces;
}

std::optional<Rgba8> rgba_from_query(std::string_view path) {
  auto question = path.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = path.substr(question + 1);
  // Per channel: whether it occurred, and its last value (nothing when malformed).
  std::optional<std::optional<std::uint8_t>> r, g, b, a;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    auto equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = piece.substr(0, equals);
    auto value = channel_value(piece.substr(equals + 1));
    if (key == "r") r = value;
    else if (key == "g") g = value;
    else if (key == "b") b = value;
    else if (key == "a") a = value;
  }
  if (!r || !*r || !g || !*g || !b || !*b) return std::nullopt;
  return Rgba8{**r, **g, **b, a && *a ? **a : std::uint8_t{255}};
}

}  // namespace vorn::engine
