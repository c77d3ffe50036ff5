#include "vorn_asset_loader/procedural_trees.hpp"
#include "vorn_asset_loader/procedural_models.hpp"

#include <vorn_log/log.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>

namespace vorn::asset_loader {
namespace {

using Json = nlohmann::json;

constexpr float kPi = 3.14159265358979323846f;

struct Quat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

TreeVector add(TreeVector a, TreeVector b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
TreeVector sub(TreeVector a, TreeVector b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
TreeVector scale(TreeVector a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float dot(TreeVector a, TreeVector b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
TreeVector cross(TreeVector a, TreeVector b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
TreeVector normalized(TreeVector a) {
    const float length = std::sqrt(dot(a, a));
    return length > 0.0f ? scale(a, 1.0f / length) : a;
}

Quat mul(Quat a, Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
float qdot(Quat a, Quat b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
Quat qnormalized(Quat q) {
    const float length = std::sqrt(qdot(q, q));
    if (!(length > 0.0f)) return Quat{};
    return {q.x / length, q.y / length, q.z / length, q.w / length};
}
Quat axis_angle(TreeVector axis, float angle) {
    const float s = std::sin(angle * 0.5f);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f)};
}
Quat from_euler(TreeVector e) {
    return mul(mul(axis_angle({1, 0, 0}, e.x), axis_angle({0, 1, 0}, e.y)),
               axis_angle({0, 0, 1}, e.z));
}
TreeVector rotate(Quat q, TreeVector v) {
    const TreeVector u{q.x, q.y, q.z};
    const TreeVector t = scale(cross(u, v), 2.0f);
    return add(add(v, scale(t, q.w)), cross(u, t));
}
TreeVector to_euler(Quat q) {
    const float m = std::clamp(2.0f * (q.x * q.z + q.w * q.y), -1.0f, 1.0f);
    TreeVector e;
    e.y = std::asin(m);
    if (!std::isfinite(e.y)) e.y = 0.0f;
    if (std::fabs(m) < 0.9999999f) {
        e.x = std::atan2(-(2.0f * q.y * q.z - 2.0f * q.x * q.w),
                         1.0f - 2.0f * (q.x * q.x + q.y * q.y));
        e.z = std::atan2(-(2.0f * q.x * q.y - 2.0f * q.w * q.z),
                         1.0f - 2.0f * (q.y * q.y + q.z * q.z));
    } else {
        e.x =
            std::atan2(2.0f * q.y * q.z + 2.0f * q.x * q.w, 1.0f - 2.0f * (q.x * q.x + q.z * q.z));
        e.z = 0.0f;
    }
    return e;
}
// The turn that takes the up axis onto the unit direction `d`.
Quat arc_from_up(TreeVector d) {
    const TreeVector up{0, 1, 0};
    const float cosine = dot(up, d);
    if (cosine > 0.99999976f) return Quat{};
    if (cosine < -0.99999976f) return Quat{1.0f, 0.0f, 0.0f, 0.0f};
    const TreeVector axis = cross(up, d);
    return qnormalized({axis.x, axis.y, axis.z, 1.0f + cosine});
}
Quat slerp(Quat p, Quat q, float s) {
    float cosine = qdot(p, q);
    if (cosine < 0.0f) {
        q = {-q.x, -q.y, -q.z, -q.w};
        cosine = -cosine;
    }
    if (cosine > 0.9999999f)
        return qnormalized({p.x + (q.x - p.x) * s, p.y + (q.y - p.y) * s, p.z + (q.z - p.z) * s,
                            p.w + (q.w - p.w) * s});
    const float angle = std::acos(cosine);
    const float sine = std::sin(angle);
    const float a = std::sin((1.0f - s) * angle) / sine;
    const float b = std::sin(s * angle) / sine;
    return {p.x * a + q.x * b, p.y * a + q.y * b, p.z * a + q.z * b, p.w * a + q.w * b};
}
Quat turn_towards(Quat q, Quat target, float step) {
    if (!(step > 0.0f)) return q;
    const float angle = 2.0f * std::acos(std::min(1.0f, std::fabs(qdot(q, target))));
    if (!(angle >= 0.000001f)) return q;
    return slerp(q, target, std::min(1.0f, step / angle));
}

float radians(float degrees) {
    return degrees * kPi / 180.0f;
}

struct TreeBranch {
    TreeVector origin;
    TreeVector orientation;
    float length = 0.0f;
    float radius = 0.0f;
    std::uint32_t level = 0;
    std::uint32_t sections = 0;
    std::uint32_t segments = 0;
};

struct TreeSection {
    TreeVector origin;
    TreeVector orientation;
    float radius = 0.0f;
};

// A point between two recorded sections, `t` (0 base, 1 tip) along the branch; the
// orientation runs the other way, from the later section towards the earlier.
struct SectionPoint {
    TreeVector origin;
    Quat orientation;
    float alpha = 0.0f;
    const TreeSection* a = nullptr;
    const TreeSection* b = nullptr;
};
SectionPoint point_along(const std::vector<TreeSection>& sections, float t) {
    const float last = static_cast<float>(sections.size() - 1);
    // A child start outside 0..1 would pick a section past either end.
    const float raw = std::floor(t * last);
    const std::size_t index =
        raw > 0.0f ? std::min(static_cast<std::size_t>(std::min(raw, last)), sections.size() - 1)
                   : 0;
    SectionPoint point;
    point.a = &sections[index];
    point.b = index + 1 < sections.size() ? &sections[index + 1] : point.a;
    point.alpha = (t - static_cast<float>(index) / last) * last;
    point.origin = add(point.a->origin, scale(sub(point.b->origin, point.a->origin), point.alpha));
    point.orientation =
        slerp(from_euler(point.b->orientation), from_euler(point.a->orientation), point.alpha);
    return point;
}

// The nearest point of the trellis bars to `o`, when it pulls the branch at all, with the pull.
std::optional<std::pair<TreeVector, float>> trellis_pull(const TrellisOptions& trellis,
                                                         TreeVector o) {
    const TreeVector p = trellis.position;
    const float left = p.x - trellis.width / 2.0f;
    const float right = p.x + trellis.width / 2.0f;
    const float top = p.y + trellis.height;
    const float cy = std::clamp(o.y, p.y, std::max(p.y, top));
    const float cx = std::clamp(o.x, left, std::max(left, right));
    const float sy = std::clamp(p.y + std::round((cy - p.y) / trellis.spacing) * trellis.spacing,
                                p.y, std::max(p.y, top));
    const float sx = std::clamp(left + std::round((cx - left) / trellis.spacing) * trellis.spacing,
                                left, std::max(left, right));
    const TreeVector vertical{sx, cy, p.z};
    const TreeVector horizontal{cx, sy, p.z};
    const TreeVector to_vertical = sub(vertical, o);
    const TreeVector to_horizontal = sub(horizontal, o);
    const bool use_horizontal = dot(to_horizontal, to_horizontal) < dot(to_vertical, to_vertical);
    const TreeVector target = use_horizontal ? horizontal : vertical;
    const TreeVector offset = sub(target, o);
    const float distance = std::sqrt(dot(offset, offset));
    if (!(distance >= 0.001f && distance <= trellis.max_distance)) return std::nullopt;
    const float pull = 1.0f - std::pow(distance / trellis.max_distance, trellis.falloff);
    return std::pair{scale(offset, 1.0f / distance), pull * trellis.strength};
}

void push_vertex(TreeGeometry& geometry, TreeVector position, TreeVector normal, float u, float v) {
    geometry.positions.push_back({position.x, position.y, position.z});
    geometry.normals.push_back({normal.x, normal.y, normal.z});
    geometry.uvs.push_back({u, v});
}

class TreeGrower {
  public:
    explicit TreeGrower(const TreeOptions& options) : options_(options), random_(options.seed) {}

    TreeGeometries grow() {
        const BranchOptions& branch = options_.branch;
        queue_.push_back({{},
                          {},
                          branch.length.at(0),
                          branch.radius.at(0),
                          0,
                          branch.sections.count_at(0),
                          branch.segments.count_at(0)});
        while (!queue_.empty()) {
            TreeBranch next = queue_.front();
            queue_.pop_front();
            build(next);
        }
        return std::move(out_);
    }

  private:
    bool evergreen() const { return options_.type == TreeType::Evergreen; }

    void build(const TreeBranch& b) {
        // A level the options leave without sections or segments has no tube to build.
        if (b.sections == 0 || b.segments == 0) return;
        const BranchOptions& branch = options_.branch;
        const std::uint32_t last_level = branch.levels;
        const std::uint32_t level = b.level;
        const float sections = static_cast<float>(b.sections);
        const float segments = static_cast<float>(b.segments);
        float section_length = b.length / sections;
        if (!evergreen() && last_level > 1) section_length /= static_cast<float>(last_level - 1);

        TreeGeometry& bark = out_.bark;
        const auto first_vertex = static_cast<std::uint32_t>(bark.positions.size());
        TreeVector origin = b.origin;
        TreeVector orientation = b.orientation;
        std::vector<TreeSection> recorded;
        recorded.reserve(b.sections + 1);
        for (std::uint32_t i = 0; i <= b.sections; ++i) {
            const float along = static_cast<float>(i) / sections;
            float ring_radius;
            if (i == b.sections && level == last_level)
                ring_radius = 0.001f;
            else if (evergreen())
                ring_radius = b.radius * (1.0f - along);
            else
                ring_radius = b.radius * (1.0f - branch.taper.at(level) * along);

            const Quat rotation = from_euler(orientation);
            const float v = (i % 2 == 1) ? 1.0f : 0.0f;
            for (std::uint32_t j = 0; j < b.segments; ++j) {
                const float angle = 2.0f * kPi * static_cast<float>(j) / segments;
                const float c = std::cos(angle);
                const float s = std::sin(angle);
                push_vertex(bark,
                            add(origin, rotate(rotation, {c * ring_radius, 0.0f, s * ring_radius})),
                            normalized(rotate(rotation, {c, 0.0f, s})),
                            static_cast<float>(j) / segments, v);
            }
            // The seam: the ring's first vertex again, at the far edge of the texture.
            const std::size_t ring_start = bark.positions.size() - b.segments;
            bark.positions.push_back(bark.positions[ring_start]);
            bark.normals.push_back(bark.normals[ring_start]);
            bark.uvs.push_back({1.0f, v});

            recorded.push_back({origin, orientation, ring_radius});
            origin = add(origin, rotate(rotation, {0.0f, section_length, 0.0f}));

            const float g =
                std::max(1.0f, 1.0f / std::sqrt(ring_radius)) * branch.gnarliness.at(level);
            orientation.x += random_.next(g, -g);
            orientation.z += random_.next(g, -g);

            Quat q = mul(from_euler(orientation), axis_angle({0, 1, 0}, branch.twist.at(level)));
            TreeVector direction = branch.force_direction;
            direction = dot(direction, direction) > 0.0f ? normalized(direction)
                                                         : TreeVector{0.0f, 1.0f, 0.0f};
            q = turn_towards(q, arc_from_up(direction), branch.force_strength / ring_radius);
            if (options_.trellis.enabled) {
                if (auto pull = trellis_pull(options_.trellis, origin))
                    q = turn_towards(q, arc_from_up(pull->first), pull->second / ring_radius);
            }
            orientation = to_euler(q);
        }

        const std::uint32_t ring = b.segments + 1;
        for (std::uint32_t i = 0; i < b.sections; ++i) {
            for (std::uint32_t j = 0; j < b.segments; ++j) {
                const std::uint32_t a = first_vertex + i * ring + j;
                bark.indices.insert(bark.indices.end(),
                                    {a, a + ring, a + 1, a + 1, a + ring, a + ring + 1});
            }
        }

        if (!evergreen()) {
            const TreeSection& tip = recorded.back();
            if (level < last_level)
                queue_.push_back({tip.origin, tip.orientation, branch.length.at(level + 1),
                                  tip.radius, level + 1, b.sections, b.segments});
            else
                generate_leaf(options_, random_, tip.origin, tip.orientation, out_.leaves);
        }

        if (level == last_level)
            add_leaves(recorded);
        else
            add_children(recorded, level);
    }

    void add_leaves(const std::vector<TreeSection>& recorded) {
        const LeafOptions& leaves = options_.leaves;
        if (recorded.size() < 2 || leaves.count == 0) return;
        const float offset = random_.next();
        const float count = static_cast<float>(leaves.count);
        for (std::uint32_t k = 0; k < leaves.count; ++k) {
            const float t = random_.next(1.0f, leaves.start);
            const SectionPoint point = point_along(recorded, t);
            const Quat turn =
                mul(axis_angle({0, 1, 0}, 2.0f * kPi * (static_cast<float>(k) / count + offset)),
                    axis_angle({1, 0, 0}, radians(leaves.angle)));
            generate_leaf(options_, random_, point.origin, to_euler(mul(point.orientation, turn)),
                          out_.leaves);
        }
    }

    void add_children(const std::vector<TreeSection>& recorded, std::uint32_t level) {
        const BranchOptions& branch = options_.branch;
        const std::uint32_t children = branch.children.count_at(level);
        if (recorded.size() < 2 || children == 0) return;
        const std::uint32_t child_level = level + 1;
        const float offset = random_.next();
        for (std::uint32_t k = 0; k < children; ++k) {
            const float t = random_.next(1.0f, branch.start.at(child_level));
            const SectionPoint point = point_along(recorded, t);
            const Quat turn =
                mul(axis_angle({0, 1, 0},
                               2.0f * kPi *
                                   (static_cast<float>(k) / static_cast<float>(children) + offset)),
                    axis_angle({1, 0, 0}, radians(branch.angle.at(child_level))));
            const float radius =
                branch.radius.at(child_level) *
                ((1.0f - point.alpha) * point.a->radius + point.alpha * point.b->radius);
            float length = branch.length.at(child_level);
            if (evergreen()) length *= 1.0f - t;
            queue_.push_back({point.origin, to_euler(mul(point.orientation, turn)), length, radius,
                              child_level, branch.sections.count_at(child_level),
                              branch.segments.count_at(child_level)});
        }
    }

    const TreeOptions& options_;
    TreeRandom random_;
    std::deque<TreeBranch> queue_;
    TreeGeometries out_;
};

// --- The JSON form ---------------------------------------------------------------------------

// A known key whose value has the wrong kind.
struct BadOptions {};

void read(const Json& object, const char* key, float& out) {
    if (auto it = object.find(key); it != object.end()) {
        if (!it->is_number()) throw BadOptions{};
        out = it->get<float>();
    }
}
void read(const Json& object, const char* key, bool& out) {
    if (auto it = object.find(key); it != object.end()) out = it->get<bool>();
}
void read(const Json& object, const char* key, std::string& out) {
    if (auto it = object.find(key); it != object.end()) out = it->get<std::string>();
}
void read(const Json& object, const char* key, std::uint32_t& out) {
    if (auto it = object.find(key); it != object.end()) {
        if (!it->is_number_unsigned() ||
            it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            throw BadOptions{};
        out = it->get<std::uint32_t>();
    }
}
void read(const Json& object, const char* key, TreeVector& out) {
    if (auto it = object.find(key); it != object.end()) {
        if (!it->is_object()) throw BadOptions{};
        read(*it, "x", out.x);
        read(*it, "y", out.y);
        read(*it, "z", out.z);
    }
}
void read(const Json& object, const char* key, TreeLevels& out) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (!it->is_object()) throw BadOptions{};
    out.values.clear();
    for (const auto& [name, value] : it->items()) {
        std::uint32_t level = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), level);
        if (error != std::errc{} || end != name.data() + name.size()) continue;
        if (!value.is_number()) throw BadOptions{};
        out.values[level] = value.get<float>();
    }
}
const Json& section(const Json& object, const char* key) {
    static const Json empty = Json::object();
    auto it = object.find(key);
    if (it == object.end()) return empty;
    if (!it->is_object()) throw BadOptions{};
    return *it;
}

TreeOptions options_from(const Json& root) {
    if (!root.is_object()) throw BadOptions{};
    TreeOptions options;
    read(root, "seed", options.seed);
    std::string type = "deciduous";
    read(root, "type", type);
    if (type == "evergreen")
        options.type = TreeType::Evergreen;
    else if (type == "deciduous")
        options.type = TreeType::Deciduous;
    else
        throw BadOptions{};

    const Json& bark = section(root, "bark");
    read(bark, "type", options.bark.type);
    read(bark, "tint", options.bark.tint);
    read(bark, "flatShading", options.bark.flat_shading);
    read(bark, "textured", options.bark.textured);
    const Json& texture_scale = section(bark, "textureScale");
    read(texture_scale, "x", options.bark.texture_scale_x);
    read(texture_scale, "y", options.bark.texture_scale_y);

    const Json& branch = section(root, "branch");
    BranchOptions& b = options.branch;
    read(branch, "levels", b.levels);
    read(branch, "angle", b.angle);
    read(branch, "children", b.children);
    read(branch, "gnarliness", b.gnarliness);
    read(branch, "length", b.length);
    read(branch, "radius", b.radius);
    read(branch, "sections", b.sections);
    read(branch, "segments", b.segments);
    read(branch, "start", b.start);
    read(branch, "taper", b.taper);
    read(branch, "twist", b.twist);
    const Json& force = section(branch, "force");
    read(force, "direction", b.force_direction);
    read(force, "strength", b.force_strength);

    const Json& leaves = section(root, "leaves");
    LeafOptions& l = options.leaves;
    read(leaves, "type", l.type);
    read(leaves, "billboard", l.billboard);
    read(leaves, "angle", l.angle);
    read(leaves, "count", l.count);
    read(leaves, "start", l.start);
    read(leaves, "size", l.size);
    read(leaves, "sizeVariance", l.size_variance);
    read(leaves, "tint", l.tint);
    read(leaves, "alphaTest", l.alpha_test);

    const Json& trellis = section(root, "trellis");
    TrellisOptions& t = options.trellis;
    read(trellis, "enabled", t.enabled);
    read(trellis, "position", t.position);
    read(trellis, "width", t.width);
    read(trellis, "height", t.height);
    read(trellis, "spacing", t.spacing);
    const Json& pull = section(trellis, "force");
    read(pull, "strength", t.strength);
    read(pull, "maxDistance", t.max_distance);
    read(pull, "falloff", t.falloff);
    read(trellis, "cylinderRadius", t.cylinder_radius);
    read(trellis, "visible", t.visible);
    read(trellis, "color", t.color);
    return options;
}

// --- The presets ------------------------------------------------------------------------------

// The branch shape a family of presets shares; per level 0..3 (angle and start from level 1,
// children up to level 2).
struct PresetShape {
    double angle[4], children[4], gnarliness[4], length[4], radius[4], sections[4], segments[4],
        start[4], taper[4], twist[4];
    double force_strength, texture_x, texture_y, leaf_angle, leaf_start, size_variance;
};

constexpr PresetShape kAsh = {
    .angle = {0, 48, 75, 60},
    .children = {10, 3, 3, 0},
    .gnarliness = {0.11, 0.09, 0.05, 0.09},
    .length = {23.87, 18, 5.59, 4.6},
    .radius = {0.81, 0.56, 0.76, 0.7},
    .sections = {12, 10, 10, 10},
    .segments = {8, 6, 4, 3},
    .start = {0, 0.53, 0.33, 0},
    .taper = {0.7, 0.7, 0.7, 0.7},
    .twist = {0.3, -0.07, 0, 0},
    .force_strength = -0.02,
    .texture_x = 0.5,
    .texture_y = 5,
    .leaf_angle = 55,
    .leaf_start = 0,
    .size_variance = 0.717,
};
constexpr PresetShape kAspen = {
    .angle = {0, 30, 40, 40},
    .children = {8, 4, 0, 0},
    .gnarliness = {0.05, 0.1, 0.1, 0},
    .length = {30, 10, 4, 2},
    .radius = {0.6, 0.4, 0.5, 0.5},
    .sections = {12, 8, 6, 4},
    .segments = {8, 5, 3, 3},
    .start = {0, 0.4, 0.3, 0.3},
    .taper = {0.7, 0.7, 0.7, 0.7},
    .twist = {0, 0, 0, 0},
    .force_strength = 0.01,
    .texture_x = 1,
    .texture_y = 1,
    .leaf_angle = 30,
    .leaf_start = 0,
    .size_variance = 0.7,
};
constexpr PresetShape kBush = {
    .angle = {0, 60, 50, 40},
    .children = {8, 4, 3, 0},
    .gnarliness = {0.2, 0.2, 0.1, 0.1},
    .length = {4, 5, 3, 2},
    .radius = {0.5, 0.6, 0.6, 0.6},
    .sections = {6, 6, 4, 4},
    .segments = {6, 5, 3, 3},
    .start = {0, 0.2, 0.3, 0.3},
    .taper = {0.7, 0.7, 0.7, 0.7},
    .twist = {0, 0, 0, 0},
    .force_strength = 0,
    .texture_x = 0.5,
    .texture_y = 2,
    .leaf_angle = 45,
    .leaf_start = 0,
    .size_variance = 0.7,
};
constexpr PresetShape kOak = {
    .angle = {0, 60, 50, 45},
    .children = {7, 4, 3, 0},
    .gnarliness = {0.15, 0.2, 0.25, 0.1},
    .length = {20, 14, 6, 3},
    .radius = {1.2, 0.6, 0.6, 0.6},
    .sections = {12, 10, 8, 6},
    .segments = {8, 6, 4, 3},
    .start = {0, 0.4, 0.3, 0.2},
    .taper = {0.7, 0.7, 0.7, 0.7},
    .twist = {0.1, 0, 0, 0},
    .force_strength = 0.01,
    .texture_x = 0.5,
    .texture_y = 5,
    .leaf_angle = 60,
    .leaf_start = 0,
    .size_variance = 0.7,
};
constexpr PresetShape kPine = {
    .angle = {0, 110, 40, 40},
    .children = {40, 0, 0, 0},
    .gnarliness = {0.02, 0.05, 0, 0},
    .length = {30, 10, 2, 2},
    .radius = {1, 0.35, 0.5, 0.5},
    .sections = {16, 6, 4, 4},
    .segments = {8, 4, 3, 3},
    .start = {0, 0.25, 0.3, 0.3},
    .taper = {0.9, 0.9, 0.9, 0.9},
    .twist = {0, 0, 0, 0},
    .force_strength = -0.005,
    .texture_x = 0.5,
    .texture_y = 2,
    .leaf_angle = 20,
    .leaf_start = 0,
    .size_variance = 0.5,
};

struct PresetRow {
    std::string_view name;
    std::uint32_t seed;
    bool evergreen;
    std::string_view bark;
    std::uint32_t bark_tint;
    std::uint32_t levels;
    std::string_view leaf;
    std::string_view billboard;
    std::uint32_t count;
    double size;
    std::uint32_t leaf_tint;
    bool trellis;
    const PresetShape* shape;
    double scale;  // of the branch lengths and radii
};

constexpr PresetRow kPresets[] = {
    {"Ash Small", 26867, false, "oak", 0xCECCBE, 2, "ash", "double", 30, 2.05, 0xFFFFFF, false,
     &kAsh, 1.0},
    {"Ash Medium", 36330, false, "oak", 0xCECCBE, 3, "ash", "double", 16, 2.67, 0xFFFFFF, false,
     &kAsh, 1.25},
    {"Ash Large", 29919, false, "oak", 0xCECCBE, 3, "ash", "double", 10, 4.62, 0xFFFFFF, false,
     &kAsh, 1.6},
    {"Aspen Small", 36330, false, "birch", 0xFFFFFF, 2, "aspen", "double", 13, 2.5, 0xFFFA62, false,
     &kAspen, 0.7},
    {"Aspen Medium", 18020, false, "birch", 0xFFFFFF, 2, "aspen", "double", 11, 2.5, 0xFFFA62,
     false, &kAspen, 1.0},
    {"Aspen Large", 30631, false, "birch", 0xFFFFFF, 2, "aspen", "double", 20, 3.4782608695652173,
     0xFCFF26, false, &kAspen, 1.4},
    {"Bush 1", 45590, false, "oak", 0xCECCBE, 3, "ash", "double", 12, 2.4456521739130435, 0xE0FFD5,
     false, &kBush, 1.0},
    {"Bush 2", 45590, false, "oak", 0xCECCBE, 2, "aspen", "double", 7, 2.4456521739130435, 0xE0FFD5,
     false, &kBush, 1.0},
    {"Bush 3", 31343, true, "oak", 0xCECCBE, 3, "pine", "double", 3, 3.0434782608695654, 0x9DC3FF,
     false, &kBush, 1.0},
    {"Oak Small", 30895, false, "oak", 0xFFF3D1, 3, "oak", "double", 14, 1.38, 0xD5D5CD, false,
     &kOak, 0.6},
    {"Oak Medium", 35729, false, "oak", 0xFFF3D1, 3, "oak", "double", 18, 2.5, 0xD5D5CD, false,
     &kOak, 1.0},
    {"Oak Large", 23399, false, "oak", 0xFFF3D1, 3, "oak", "double", 10, 4.5, 0xD5D5CD, false,
     &kOak, 1.4},
    {"Pine Small", 11744, true, "pine", 0xFFFFFF, 1, "pine", "double", 21, 0.965, 0xFFFFFF, false,
     &kPine, 0.5},
    {"Pine Medium", 13977, true, "pine", 0xFFFFFF, 1, "pine", "double", 30, 1.435, 0xFFFFFF, false,
     &kPine, 0.75},
    {"Pine Large", 44166, true, "pine", 0xFFFFFF, 1, "pine", "double", 18, 2.608695652173913,
     0xFFFFFF, false, &kPine, 1.0},
    {"Trellis", 41563, false, "oak", 0xFFFFFF, 3, "ash", "single", 13, 1.7, 0xE7FFD6, true, &kAsh,
     0.8},
};

Json levels(const double (&values)[4], int first, int last, double factor = 1.0) {
    Json out = Json::object();
    for (int level = first; level <= last; ++level)
        out[std::to_string(level)] = factor == 1.0 ? values[level] : values[level] * factor;
    return out;
}

std::string preset_document(const PresetRow& row) {
    const PresetShape& shape = *row.shape;
    Json trellis = {{"enabled", false}};
    if (row.trellis)
        trellis = {{"enabled", true},
                   {"position", {{"x", 0}, {"y", 0}, {"z", 1.3}}},
                   {"width", 20},
                   {"height", 32},
                   {"spacing", 4},
                   {"force", {{"strength", 0.014}, {"maxDistance", 18.2}, {"falloff", 1.3}}},
                   {"cylinderRadius", 0.08},
                   {"visible", true},
                   {"color", 5519173}};
    const Json document = {
        {"seed", row.seed},
        {"type", row.evergreen ? "evergreen" : "deciduous"},
        {"bark",
         {{"type", row.bark},
          {"tint", row.bark_tint},
          {"flatShading", false},
          {"textured", true},
          {"textureScale", {{"x", shape.texture_x}, {"y", shape.texture_y}}}}},
        {"branch",
         {{"levels", row.levels},
          {"angle", levels(shape.angle, 1, 3)},
          {"children", levels(shape.children, 0, 2)},
          {"force",
           {{"direction", {{"x", 0}, {"y", 1}, {"z", 0}}}, {"strength", shape.force_strength}}},
          {"gnarliness", levels(shape.gnarliness, 0, 3)},
          {"length", levels(shape.length, 0, 3, row.scale)},
          {"radius", levels(shape.radius, 0, 3, row.scale)},
          {"sections", levels(shape.sections, 0, 3)},
          {"segments", levels(shape.segments, 0, 3)},
          {"start", levels(shape.start, 1, 3)},
          {"taper", levels(shape.taper, 0, 3)},
          {"twist", levels(shape.twist, 0, 3)}}},
        {"leaves",
         {{"type", row.leaf},
          {"billboard", row.billboard},
          {"angle", shape.leaf_angle},
          {"count", row.count},
          {"start", shape.leaf_start},
          {"size", row.size},
          {"sizeVariance", shape.size_variance},
          {"tint", row.leaf_tint},
          {"alphaTest", 0.5}}},
        {"trellis", trellis}};
    return document.dump();
}

std::string_view procedural_trees_trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

assimp::ImportedMesh tree_mesh(const TreeGeometry& geometry, std::uint32_t tint) {
    assimp::ImportedMesh mesh;
    mesh.vertices.reserve(geometry.positions.size());
    for (std::size_t i = 0; i < geometry.positions.size(); ++i) {
        assimp::ImportedVertex vertex;
        vertex.position = geometry.positions[i];
        vertex.normal = i < geometry.normals.size() ? geometry.normals[i]
                                                    : std::array<float, 3>{0.0f, 1.0f, 0.0f};
        vertex.uv = i < geometry.uvs.size() ? geometry.uvs[i] : std::array<float, 2>{};
        mesh.vertices.push_back(vertex);
    }
    mesh.indices = geometry.indices;
    mesh.index_count = static_cast<std::uint32_t>(mesh.indices.size());
    mesh.textures.emplace(
        "albedo", assimp::texture_from_rgba8(
                      1, 1,
                      {static_cast<std::uint8_t>(tint >> 16), static_cast<std::uint8_t>(tint >> 8),
                       static_cast<std::uint8_t>(tint), 255}));
    return mesh;
}

}  // namespace

float TreeLevels::at(std::uint32_t level) const {
    auto it = values.find(level);
    return it == values.end() ? 0.0f : it->second;
}

std::uint32_t TreeLevels::count_at(std::uint32_t level) const {
    const float value = at(level);
    if (!(value > 0.0f)) return 0;
    if (value >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

BranchOptions::BranchOptions() {
    angle.values = {{1, 70.0f}, {2, 60.0f}, {3, 60.0f}};
    children.values = {{0, 7.0f}, {1, 7.0f}, {2, 5.0f}};
    gnarliness.values = {{0, 0.15f}, {1, 0.2f}, {2, 0.3f}, {3, 0.02f}};
    length.values = {{0, 20.0f}, {1, 20.0f}, {2, 10.0f}, {3, 1.0f}};
    radius.values = {{0, 1.5f}, {1, 0.7f}, {2, 0.7f}, {3, 0.7f}};
    sections.values = {{0, 12.0f}, {1, 10.0f}, {2, 8.0f}, {3, 6.0f}};
    segments.values = {{0, 8.0f}, {1, 6.0f}, {2, 4.0f}, {3, 3.0f}};
    start.values = {{1, 0.4f}, {2, 0.3f}, {3, 0.3f}};
    taper.values = {{0, 0.7f}, {1, 0.7f}, {2, 0.7f}, {3, 0.7f}};
    twist.values = {{0, 0.0f}, {1, 0.0f}, {2, 0.0f}, {3, 0.0f}};
}

std::optional<TreeOptions> parse_tree_options(std::string_view json) {
    const Json root = Json::parse(json, nullptr, false);
    if (root.is_discarded()) return std::nullopt;
    try {
        return options_from(root);
    } catch (const Json::exception&) {
        return std::nullopt;
    } catch (const BadOptions&) {
        return std::nullopt;
    }
}

TreeRandom::TreeRandom(std::uint32_t seed) : w_(seed + 123456789u), z_(987654321u - seed) {}

float TreeRandom::next(float hi, float lo) {
    z_ = 36969u * (z_ & 0xFFFFu) + (z_ >> 16);
    w_ = 18000u * (w_ & 0xFFFFu) + (w_ >> 16);
    const std::uint32_t bits = ((z_ & 0xFFFFu) << 16) | (w_ & 0xFFFFu);
    const double r = static_cast<double>(bits) / 4294967296.0;
    const float span = hi - lo;
    return static_cast<float>(static_cast<double>(lo) + static_cast<double>(span) * r);
}

TreeGeometries generate_tree(const TreeOptions& options) {
    return TreeGrower(options).grow();
}

void generate_leaf(const TreeOptions& options, TreeRandom& random, TreeVector origin,
                   TreeVector orientation, TreeGeometry& leaves) {
    const LeafOptions& leaf = options.leaves;
    const float size = leaf.size * (1.0f + random.next(leaf.size_variance, -leaf.size_variance));
    const Quat rotation = from_euler(orientation);
    const TreeVector normal = normalized(rotate(rotation, {0.0f, 0.0f, 1.0f}));
    const auto quad = [&](float turn) {
        const auto h = static_cast<std::uint32_t>(leaves.positions.size());
        const Quat about_up = axis_angle({0, 1, 0}, turn);
        const std::array<std::pair<TreeVector, std::array<float, 2>>, 4> corners = {{
            {{-size / 2.0f, size, 0.0f}, {0.0f, 1.0f}},
            {{-size / 2.0f, 0.0f, 0.0f}, {0.0f, 0.0f}},
            {{size / 2.0f, 0.0f, 0.0f}, {1.0f, 0.0f}},
            {{size / 2.0f, size, 0.0f}, {1.0f, 1.0f}},
        }};
        for (const auto& [corner, uv] : corners)
            push_vertex(leaves, add(origin, rotate(rotation, rotate(about_up, corner))), normal,
                        uv[0], uv[1]);
        leaves.indices.insert(leaves.indices.end(), {h, h + 1, h + 2, h, h + 2, h + 3});
    };
    quad(0.0f);
    if (leaf.billboard == "double") quad(1.5707964f);
}

const std::array<std::string_view, 16>& foliage_preset_names() {
    static const std::array<std::string_view, 16> names = [] {
        std::array<std::string_view, 16> out;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = kPresets[i].name;
        return out;
    }();
    return names;
}

std::optional<std::string> foliage_preset_document(std::string_view name) {
    static const std::map<std::string, std::string, std::less<>> documents = [] {
        std::map<std::string, std::string, std::less<>> out;
        for (const PresetRow& row : kPresets)
            out.emplace(std::string(row.name), preset_document(row));
        return out;
    }();
    auto it = documents.find(name);
    if (it == documents.end()) return std::nullopt;
    return it->second;
}

FoliageRequest parse_foliage_url(std::string_view url) {
    const std::size_t mark = url.find('?');
    std::string_view path = url.substr(0, mark);
    std::string_view query =
        mark == std::string_view::npos ? std::string_view{} : url.substr(mark + 1);
    FoliageRequest request;
    if (path.starts_with("foliage/")) path.remove_prefix(8);
    request.preset = std::string(procedural_trees_trimmed(path));
    while (!request.seed && !query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (!pair.starts_with("seed=")) continue;
        const std::string_view value = pair.substr(5);
        std::uint32_t seed = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seed);
        if (error == std::errc{} && end == value.data() + value.size() && !value.empty())
            request.seed = seed;
    }
    return request;
}

TreeOptions foliage_options(const FoliageRequest& request) {
    const std::string wanted = normalize_preset_name(request.preset);
    std::optional<std::string_view> preset;
    for (std::string_view name : foliage_preset_names())
        if (normalize_preset_name(name) == wanted) {
            preset = name;
            break;
        }
    TreeOptions options;
    if (!preset) {
        VORN_WARN("[process_data_requests] Unknown foliage preset '{}', using defaults",
                  request.preset);
    } else if (auto document = foliage_preset_document(*preset)) {
        options = parse_tree_options(*document).value_or(TreeOptions{});
    }
    if (request.seed) options.seed = *request.seed;
    return options;
}

assimp::ImportedModel tree_model(const TreeOptions& options) {
    const TreeGeometries tree = generate_tree(options);
    assimp::ImportedModel model;
    model.node_locals.push_back(assimp::identity_mat4());
    model.node_parents.push_back(std::nullopt);
    model.node_names.emplace_back("root");
    const auto add = [&](const TreeGeometry& geometry, std::uint32_t tint) {
        if (geometry.positions.empty() || geometry.indices.empty()) return;
        model.meshes.push_back(tree_mesh(geometry, tint));
        model.mesh_nodes.push_back(0);
    };
    add(tree.bark, options.bark.tint);
    add(tree.leaves, options.leaves.tint);
    return model;
}

}  // namespace vorn::asset_loader
