/*
 * Pure helpers that the rest of the engine feeds with plain values: matrix building, JSON text,
 * text splitting, colour parsing and the picking of library entries. Matrices are flat arrays of
 * sixteen floats in column-major order, so element (row, column) sits at column * 4 + row. Both
 * component definition builders pass their entries through one path parser, so they agree on what
 * counts as a component folder. The change detector for world matrices keeps its memory in a map
 * owned by the caller, and must be given the same map on every call. The two render counters are
 * the one piece of mutable state held here.
 */
#include "vorn_engine/engine_helpers.hpp"

#include <siphash/siphash.hpp>
#include <vorn_log/crash.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace vorn::engine {
namespace {

Vec3 sub(Vec3 a, Vec3 b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
float dot(Vec3 a, Vec3 b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The vector must have a non-zero length, since the length is the divisor. For look_at_matrix this
// means that eye and target must differ and that up must not be parallel to the line between them.
Vec3 normalize(Vec3 v) {
    float length = std::sqrt(dot(v, v));
    return {v[0] / length, v[1] / length, v[2] / length};
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Accepts decimal digits with at most one leading '+', and yields nothing for an empty value, a
// lone '+', a '-', a space or a number above 255. "+7" and "007" both give 7.
std::optional<std::uint8_t> channel_value(std::string_view value) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    unsigned number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps the number at 255 or less before the next
        // multiplication, so a digit string of any length cannot overflow.
        if (number > 255) return std::nullopt;  // leading zeros never reach here
    }
    return static_cast<std::uint8_t>(number);
}

// Writes folder only when it returns true. The slash is part of the ending, so a bare "init.luau"
// does not match, while "/init.luau" matches with an empty folder.
bool ends_with_init_script(std::string_view file, std::string_view& folder) {
    for (std::string_view ending : {"/init.luau", "/init.lua"}) {
        if (file.size() >= ending.size() && file.substr(file.size() - ending.size()) == ending) {
            folder = file.substr(0, file.size() - ending.size());
            return true;
        }
    }
    return false;
}

// "<dir>/<name>.component/init.luau" -> name; nothing for any other shape.
std::optional<std::string> component_name_of(std::string_view file) {
    std::string_view folder;
    if (!ends_with_init_script(file, folder) || folder.empty()) return std::nullopt;
    // Only the last folder matters: "widgets/Button.component" is cut to "Button.component" before
    // the suffix test.
    if (auto slash = folder.rfind('/'); slash != std::string_view::npos)
        folder = folder.substr(slash + 1);
    constexpr std::string_view suffix = ".component";
    // The <= also turns away a folder called exactly ".component", so a returned name is never
    // empty.
    if (folder.size() <= suffix.size() || folder.substr(folder.size() - suffix.size()) != suffix)
        return std::nullopt;
    return std::string(folder.substr(0, folder.size() - suffix.size()));
}

std::atomic<std::uint32_t> g_render_counter_first{0};
std::atomic<std::uint32_t> g_render_counter_second{0};

constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

// Builds a right-handed view matrix in which the camera looks along -Z. The last column moves the
// eye to the origin: with the eye at (0, 0, 5) looking at the origin, f is (0, 0, -1) and dot(f,
// eye) gives a z translation of -5.
Mat4 look_at_matrix(Vec3 eye, Vec3 target, Vec3 up) {
    Vec3 f = normalize(sub(target, eye));
    Vec3 s = normalize(cross(f, up));
    // s and f are already perpendicular unit vectors, so their cross product has unit length and
    // needs no normalising. It replaces the given up, which need not be perpendicular to f.
    Vec3 u = cross(s, f);
    return {s[0], u[0], -f[0], 0, s[1],         u[1],         -f[1],       0,
            s[2], u[2], -f[2], 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
}

// The near plane is fixed at 0.1 and both axes share the scale h, which fits a square target.
// Depth runs from 0 to 1: at z = -0.1 the terms -0.1 * r and 0.1 * r cancel, and at z = -far both
// clip z and w equal far. far must not be 0.1, or the divisor is zero.
Mat4 square_perspective_matrix(float fov_y_radians, float far) {
    float h = std::cos(fov_y_radians / 2) / std::sin(fov_y_radians / 2);
    float r = far / (0.1f - far);
    return {h, 0, 0, 0, 0, h, 0, 0, 0, 0, r, -1, 0, 0, 0.1f * r, 0};
}

std::optional<std::vector<Mat4>> matrices_from_float_lists(
    const std::vector<std::vector<float>>& lists) {
    std::vector<Mat4> matrices;
    matrices.reserve(lists.size());
    for (const auto& list : lists) {
        // One list of the wrong length discards the whole result, so callers never get a partial
        // set whose indexes have shifted.
        if (list.size() != 16) return std::nullopt;
        Mat4 m;
        std::copy(list.begin(), list.end(), m.begin());
        matrices.push_back(m);
    }
    return matrices;
}

// Multiplies per axis, drops the sign and raises anything smaller than 0.001 to that floor, so (0,
// 2, -3) times (1, 1, 1) becomes (0.001, 2, 3).
Vec3 floored_scale_product(Vec3 a, Vec3 b) {
    Vec3 out;
    for (int i = 0; i < 3; ++i)
        out[i] = std::max(std::fabs(a[i] * b[i]), 0.001f);
    return out;
}

std::string bools_to_json_array(bool a, bool b, bool c) {
    return nlohmann::json::array({a, b, c}).dump();
}

std::string strings_to_json_array(const std::vector<std::string>& strings) {
    // Invalid UTF-8 is replaced rather than thrown: the globals must always publish.
    return nlohmann::json(strings).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<LibraryComponentDefinition> library_component_definitions(
    const std::vector<LibraryTextEntry>& entries) {
    std::vector<LibraryComponentDefinition> out;
    for (const auto& entry : entries) {
        // rfind with position 0 is a prefix test, so "component" and "component:ui" pass but
        // "components" does not.
        if (entry.kind != "component" && entry.kind.rfind("component:", 0) != 0) continue;
        if (auto name = component_name_of(entry.file))
            out.push_back({std::move(*name), entry.text, entry.file,
                           entry.file.rfind("components/", 0) == 0});
    }
    return out;
}

// Keeps the order of the aliases. When several entries share a key the first one supplies the
// text, and an alias whose target has no entry is left out, so the result can be shorter than the
// input.
std::vector<std::pair<std::string, std::string>> resolve_library_aliases(
    const std::vector<LibraryAlias>& aliases, const std::vector<LibraryTextEntry>& entries) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& alias : aliases) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const auto& e) { return e.key == alias.target; });
        if (it != entries.end()) out.emplace_back(alias.alias, it->text);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> chosen_library_entries(
    const std::map<std::string, std::size_t>& choice, const std::vector<std::string>& keys,
    const std::vector<std::string>& texts) {
    std::vector<std::pair<std::string, std::string>> out;
    // Walking the map yields the result in the order of its keys. The name that is returned comes
    // from the keys table at the chosen index, and the map key serves for ordering and for the
    // panic message.
    for (const auto& [key, index] : choice) {
        if (index >= keys.size() || index >= texts.size())
            log::panic("library entry index " + std::to_string(index) + " of " + key +
                       " is outside the compiled tables");
        out.emplace_back(keys[index], texts[index]);
    }
    return out;
}

std::vector<std::string> split_trimmed_nonempty(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // With <= a separator at the very end still gives one last, empty piece, which is then
    // dropped. For "a,b" start goes 0, 2, 4 and the loop ends because 4 is past the size of 3.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        while (!piece.empty() && is_space(piece.front()))
            piece.remove_prefix(1);
        while (!piece.empty() && is_space(piece.back()))
            piece.remove_suffix(1);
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
        // Advanced before the continue below, otherwise a piece without '=' would be read again
        // forever.
        start = end + 1;
        auto equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = piece.substr(0, equals);
        // The value is all that follows the first '=', so "g=2=3" yields "2=3", which is
        // malformed.
        auto value = channel_value(piece.substr(equals + 1));
        if (key == "r")
            r = value;
        else if (key == "g")
            g = value;
        else if (key == "b")
            b = value;
        else if (key == "a")
            a = value;
    }
    // Red, green and blue must each be present with a valid last value. Alpha is lenient: absent
    // or malformed, it becomes 255.
    if (!r || !*r || !g || !*g || !b || !*b) return std::nullopt;
    return Rgba8{**r, **g, **b, a && *a ? **a : std::uint8_t{255}};
}

DevLibraryPairs dev_library_entry_pairs(const std::vector<DevLibraryEntry>& entries) {
    DevLibraryPairs pairs;
    for (const auto& entry : entries) {
        // A flagged entry without a source adds nothing to the source lists and, being flagged,
        // nothing to key_files either; only its second name can still be recorded.
        if (entry.flagged && entry.source) {
            pairs.file_sources.emplace_back(entry.file, *entry.source);
            pairs.key_sources.emplace_back(entry.key, *entry.source);
            pairs.key_source_views.emplace_back(entry.key, *entry.source);
        }
        if (!entry.second_name.empty())
            pairs.second_names.emplace_back(entry.key, entry.second_name);
        if (!entry.flagged) pairs.key_files.emplace_back(entry.key, entry.file);
    }
    return pairs;
}

std::vector<LibraryComponentDefinition> dev_library_component_definitions(
    const std::vector<DevLibraryEntry>& entries) {
    std::vector<LibraryComponentDefinition> out;
    for (const auto& entry : entries) {
        // Stricter than library_component_definitions: the kind must be exactly "component", so
        // "component:x" is passed over.
        if (entry.kind != "component" || !entry.source) continue;
        if (auto name = component_name_of(entry.file))
            out.push_back({std::move(*name), *entry.source, entry.file,
                           entry.file.rfind("components/", 0) == 0});
    }
    return out;
}

// Computes a * b for column vectors, so b is applied first and a second.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + row] * b[column * 4 + k];
            out[column * 4 + row] = sum;
        }
    return out;
}

std::vector<std::pair<std::uint64_t, Mat4>> changed_world_matrices(
    const std::vector<WorldMatrixItem>& items,
    const std::function<std::optional<Mat4>(std::uint64_t)>& attachment,
    std::map<std::uint64_t, std::uint64_t>& remembered) {
    std::vector<std::pair<std::uint64_t, Mat4>> changed;
    for (const WorldMatrixItem& item : items) {
        // Skipped items leave their remembered digest alone, so one that comes back unchanged is
        // not reported again.
        if (item.excluded || item.link == 0) continue;
        std::optional<Mat4> attached = attachment ? attachment(item.entity) : std::nullopt;
        Mat4 composed = multiply(item.matrix, attached.value_or(kIdentity));
        hash::SipHasher13 hash(0, 0);
        // The link is part of the digest, so a new link reports the entity even when its matrix
        // stayed the same.
        hash.write_le(item.link, 8);
        for (float value : composed) {
            std::uint32_t bits;
            // Hashes the exact bits of each float, so a switch from 0.0 to -0.0 counts as a change
            // although the two compare equal.
            std::memcpy(&bits, &value, sizeof bits);
            hash.write_le(bits, 4);
        }
        std::uint64_t digest = hash.finish();
        // try_emplace leaves an existing digest untouched, which is what allows the comparison
        // with the previous call; a new entity is always reported.
        auto [it, fresh] = remembered.try_emplace(item.entity, digest);
        if (!fresh && it->second == digest) continue;
        it->second = digest;
        changed.emplace_back(item.entity, composed);
    }
    return changed;
}

// The counters are loaded one after the other, so a pair read during a store can hold a new first
// and an old second value. Relaxed order also means that neither value says anything about other
// memory.
std::pair<std::uint32_t, std::uint32_t> render_counter_pair() {
    return {g_render_counter_first.load(std::memory_order_relaxed),
            g_render_counter_second.load(std::memory_order_relaxed)};
}

void store_render_counters(std::uint32_t first, std::uint32_t second) {
    g_render_counter_first.store(first, std::memory_order_relaxed);
    g_render_counter_second.store(second, std::memory_order_relaxed);
}

}  // namespace vorn::engine
