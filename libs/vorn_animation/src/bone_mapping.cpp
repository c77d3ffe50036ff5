/*
 * Matches the bones of two skeletons and rewrites an animation clip made for one so that it plays
 * on the other. The mapping is built in three passes, from canonical roles through equal names to
 * similar names, and each accepted pair also gets a length scale. Retargeting then follows each
 * channel from its node to a source bone, through the mapping to a target bone, and converts the
 * values with the help of both rest poses. Names, parents, bind matrices and nodes are parallel
 * arrays joined by the bone index, so a mapping only fits skeletons with the bone order it was
 * built from.
 */
#include "vorn_animation/bone_mapping.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>
#include <transform_checks/transform_checks.hpp>
#include <vorn_log/log.hpp>

namespace vorn::animation {
namespace {

bool contains_stretch(const std::string& normalised) {
    return normalised.find("stretch") != std::string::npos;
}

// FNV-1a, 64 bits: fixed by its definition, so a stored hash stays valid across runs.
struct Fnv {
    std::uint64_t value = 0xcbf29ce484222325ull;
    void bytes(const void* data, std::size_t size) {
        const auto* at = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            value ^= at[i];
            value *= 0x100000001b3ull;
        }
    }
    // Feeds the low byte first, so the hash does not depend on the machine's byte order.
    void number(std::uint64_t n) {
        unsigned char little[8];
        for (int i = 0; i < 8; ++i)
            little[i] = static_cast<unsigned char>(n >> (8 * i));
        bytes(little, 8);
    }
};

}  // namespace

std::uint64_t skeleton_hash(const SkeletonData& skeleton) {
    Fnv hash;
    hash.number(skeleton.bone_names.size());
    for (const std::string& raw : skeleton.bone_names) {
        const std::string name = normalize_bone_name(raw);
        // The length goes in before the text so that the names "ab", "c" and "a", "bc" give
        // different input.
        hash.number(name.size());
        hash.bytes(name.data(), name.size());
    }
    // Sign extension makes a parent of -1 hash as eight 0xFF bytes.
    for (std::int32_t parent : skeleton.parent_indices)
        hash.number(static_cast<std::uint64_t>(static_cast<std::int64_t>(parent)));
    return hash.value;
}

// Bind globals, when present, are the sole source, even for a bone beyond their end. Otherwise the
// position is the translation column of the inverted inverse bind matrix.
std::optional<glm::vec3> bone_rest_position(const SkeletonData& skeleton, std::size_t bone) {
    if (skeleton.bind_globals) {
        if (bone >= skeleton.bind_globals->size()) return std::nullopt;
        return glm::vec3((*skeleton.bind_globals)[bone][3]);
    }
    if (bone >= skeleton.inverse_binds.size()) return std::nullopt;
    return glm::vec3(glm::inverse(skeleton.inverse_binds[bone])[3]);
}

// Distance at rest to the farthest direct child. A leaf, or a bone without a rest position, gives
// 0, which record_bone_match treats as unknown.
float bone_length(const SkeletonData& skeleton, std::size_t bone) {
    const auto start = bone_rest_position(skeleton, bone);
    if (!start) return 0.0f;
    float longest = 0.0f;
    for (std::size_t child = 0; child < skeleton.parent_indices.size(); ++child) {
        if (skeleton.parent_indices[child] < 0 ||
            static_cast<std::size_t>(skeleton.parent_indices[child]) != bone)
            continue;
        if (const auto end = bone_rest_position(skeleton, child))
            longest = std::max(longest, glm::length(*end - *start));
    }
    return longest;
}

// Writes both directions of the pair and marks the target taken. The mapping stays one to one only
// if the caller has checked that both bones are free, and its vectors must already be sized for
// the two skeletons.
void record_bone_match(BoneMapping& mapping, std::vector<bool>& target_used, std::size_t source,
                       std::size_t target, float score, const SkeletonData& source_skeleton,
                       const SkeletonData& target_skeleton) {
    mapping.source_to_target[source] = target;
    mapping.target_to_source[target] = source;
    target_used[target] = true;
    mapping.scores[source] = score;
    const float ls = bone_length(source_skeleton, source);
    const float lt = bone_length(target_skeleton, target);
    // A source length of 0.2 and a target length of 0.4 give 2. Lengths up to 0.001 count as
    // unknown and leave the scale at 1, and a ratio such as 50 is clamped to 10.
    float scale = ls > 0.001f && lt > 0.001f ? lt / ls : 1.0f;
    if (!std::isfinite(scale)) scale = 1.0f;
    scale = std::clamp(scale, 0.1f, 10.0f);
    mapping.scales[source] = scale;
    auto name_of = [](const SkeletonData& s, std::size_t i) {
        return i < s.bone_names.size() ? std::string_view(s.bone_names[i]) : "?";
    };
    VORN_LOG_TYPED(vorn::log::RecordLevel::Debug, "UNKNOWN",
                   "🔗 Mapped '{}' -> '{}' (score: {:.2f}, scale: {:.2f}){}",
                   name_of(source_skeleton, source), name_of(target_skeleton, target), score, scale,
                   score <= 0.7f ? " [lower confidence]" : "");
}

// A bone taken in one pass is closed to the later ones, so the order of the passes settles
// conflicts. Unmapped source bones keep no target, scale 1 and score 0.
BoneMapping map_bones(const SkeletonData& source, const SkeletonData& target) {
    BoneMapping mapping;
    const std::size_t n = source.bone_names.size(), m = target.bone_names.size();
    mapping.source_to_target.assign(n, std::nullopt);
    mapping.target_to_source.assign(m, std::nullopt);
    mapping.scales.assign(n, 1.0f);
    mapping.scores.assign(n, 0.0f);
    std::vector<bool> used(m, false);
    auto record = [&](std::size_t i, std::size_t j, float score) {
        record_bone_match(mapping, used, i, j, score, source, target);
    };

    // Pass 1: canonical roles. A helper bone gives its role up to a later proper bone.
    std::map<std::string, std::size_t> by_role;
    for (std::size_t j = 0; j < m; ++j) {
        const auto role = canonical_bone_name(target.bone_names[j]);
        if (!role) continue;
        auto [at, inserted] = by_role.emplace(*role, j);
        if (!inserted && is_helper_bone(target.bone_names[at->second]) &&
            !is_helper_bone(target.bone_names[j]))
            at->second = j;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto role = canonical_bone_name(source.bone_names[i]);
        if (!role) continue;
        auto found = by_role.find(*role);
        // Source bones claim in index order: of two with the same role, the first gets the target
        // and the second falls through to the name passes.
        if (found != by_role.end() && !used[found->second]) record(i, found->second, 0.98f);
    }

    // Pass 2: equal normalised names.
    std::vector<std::string> target_names;
    target_names.reserve(m);
    for (const std::string& name : target.bone_names)
        target_names.push_back(normalize_bone_name(name));
    for (std::size_t i = 0; i < n; ++i) {
        if (mapping.source_to_target[i]) continue;
        const std::string name = normalize_bone_name(source.bone_names[i]);
        // Duplicate names pair up in order, as each equal source bone takes the first target still
        // free.
        for (std::size_t j = 0; j < m; ++j)
            if (!used[j] && target_names[j] == name) {
                record(i, j, 1.0f);
                break;
            }
    }

    // Pass 3: similar names, bones of the same kind (stretch, twist, plain) first.
    auto kind = [](const std::string& normalised) {
        if (contains_stretch(normalised)) return 1;
        if (normalised.find("twist") != std::string::npos) return 2;
        return 0;
    };
    // Pairs are collected before any is accepted, so the choice is made across all bones and not
    // source by source.
    struct Candidate {
        std::size_t source, target;
        float score;
        bool kinds_agree, target_stretch;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < n; ++i) {
        if (mapping.source_to_target[i]) continue;
        const int source_kind = kind(normalize_bone_name(source.bone_names[i]));
        for (std::size_t j = 0; j < m; ++j) {
            if (used[j]) continue;
            const float score = bone_name_similarity(source.bone_names[i], target.bone_names[j]);
            // Exactly 0.8 does not qualify. The negated test also rejects NaN, which would break
            // the ordering the sort relies on.
            if (!(score > 0.8f)) continue;
            const int target_kind = kind(target_names[j]);
            candidates.push_back({i, j, score, source_kind == target_kind, target_kind == 1});
        }
    }
    // Agreement of kind outranks score: a pair at 0.82 of the same kind goes before one at 0.95 of
    // different kinds. Next come stretch targets, then higher scores, and the stable sort keeps
    // index order for ties.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) {
                         if (x.kinds_agree != y.kinds_agree) return x.kinds_agree;
                         if (x.target_stretch != y.target_stretch) return x.target_stretch;
                         return x.score > y.score;
                     });
    // Both ends are checked again because an earlier candidate may have taken either.
    for (const Candidate& c : candidates)
        if (!mapping.source_to_target[c.source] && !used[c.target])
            record(c.source, c.target, c.score);

    // Report what stayed unmapped, with the nearest name when there is one.
    std::size_t helpers = 0, mapped = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (mapping.source_to_target[i]) {
            ++mapped;
            continue;
        }
        const std::string& name = source.bone_names[i];
        const std::string normalised = normalize_bone_name(name);
        const bool helper = is_helper_bone(name);
        std::optional<std::size_t> best;
        float best_score = 0.0f;
        for (std::size_t j = 0; j < m; ++j) {
            const float score = bone_name_similarity(name, target.bone_names[j]);
            if (score > best_score) {
                best_score = score;
                best = j;
            }
        }
        // Helpers are logged quietly one by one and summed up in a single warning after the loop.
        const auto level = helper ? vorn::log::RecordLevel::Debug : vorn::log::RecordLevel::Warn;
        const char* what = helper ? "Unmapped helper bone" : "Unmapped bone";
        if (!best)
            VORN_LOG_TYPED(
                level, "UNKNOWN",
                "⚠️ {} '{}' (normalized: '{}') - no matches found in target skeleton", what,
                name, normalised);
        else
            VORN_LOG_TYPED(level, "UNKNOWN",
                           "⚠️ {} '{}' (normalized: '{}') - best match: '{}' (score: {:.2f}, "
                           "below threshold 0.80)",
                           what, name, normalised, target.bone_names[*best], best_score);
        helpers += helper ? 1 : 0;
    }
    if (helpers > 0)
        VORN_LOG_TYPED(vorn::log::RecordLevel::Warn, "UNKNOWN",
                       "⚠️ {} helper/control bones were unmapped (stretch/twist/base/axis "
                       "helpers). This is usually ok.",
                       helpers);
    VORN_LOG_TYPED(vorn::log::RecordLevel::Info, "UNKNOWN",
                   "✅ Bone mapping complete: {}/{} source bones mapped", mapped, n);
    mapping.source_hash = skeleton_hash(source);
    mapping.target_hash = skeleton_hash(target);
    return mapping;
}

// World-space rest rotation as a unit quaternion, from the bind global or, if that does not cover
// the bone, from the inverted inverse bind matrix. With neither, the result is identity.
glm::quat rest_rotation(const SkeletonData& skeleton, std::size_t bone) {
    glm::mat4 world(1.0f);
    if (skeleton.bind_globals && bone < skeleton.bind_globals->size())
        world = (*skeleton.bind_globals)[bone];
    else if (bone < skeleton.inverse_binds.size())
        world = glm::inverse(skeleton.inverse_binds[bone]);
    const glm::quat q = transform_checks::decompose_transform_matrix(world).rotation;
    const float length2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    const bool finite =
        std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
    // A degenerate matrix can yield NaN or a near-zero quaternion, and dividing by its length
    // would spread that into every key.
    if (!finite || !(length2 > 1e-12f)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    return q / std::sqrt(length2);
}

glm::quat parent_rest_rotation(const SkeletonData& skeleton, std::size_t bone) {
    if (bone >= skeleton.parent_indices.size() || skeleton.parent_indices[bone] < 0)
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    return rest_rotation(skeleton, static_cast<std::size_t>(skeleton.parent_indices[bone]));
}

// The same rotation written with w near -1 returns false, which only costs the callers a
// multiplication they could have skipped.
bool is_identity_rotation(const glm::quat& q) {
    return std::fabs(q.x) <= 1e-6f && std::fabs(q.y) <= 1e-6f && std::fabs(q.z) <= 1e-6f &&
           std::fabs(q.w - 1.0f) <= 1e-6f;
}

namespace {

// Expects x, y, z, w and appends exactly four floats in either case, so later keys stay aligned.
// The normalized count includes quaternions that already had unit length.
void push_normalized_rotation(const float* q, std::vector<float>& out, std::size_t& normalized,
                              std::size_t& replaced) {
    const float length2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    const bool finite =
        std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
    if (finite && length2 > 0.0f) {
        const float length = std::sqrt(length2);
        for (int k = 0; k < 4; ++k)
            out.push_back(q[k] / length);
        ++normalized;
    } else {
        out.insert(out.end(), {0.0f, 0.0f, 0.0f, 1.0f});
        ++replaced;
    }
}

// Turning and scaling are linear, so cubic spline tangents take the same treatment as values and
// the interpolation does not matter here. With an identity turn and scale 2, (0, 1, 0) becomes (0,
// 2, 0).
std::vector<float> retarget_translations(const std::vector<float>& values, const glm::quat& pre,
                                         float scale) {
    std::vector<float> out = values;
    const bool rotate = !is_identity_rotation(pre);
    for (std::size_t at = 0; at + 3 <= out.size(); at += 3) {
        glm::vec3 v(out[at], out[at + 1], out[at + 2]);
        if (rotate) v = pre * v;
        v *= scale;
        out[at] = v.x;
        out[at + 1] = v.y;
        out[at + 2] = v.z;
    }
    return out;
}

std::vector<float> retarget_rotations(const std::vector<float>& values, const glm::quat& pre,
                                      const glm::quat& post, Interpolation interpolation) {
    std::vector<float> turned = values;
    if (!is_identity_rotation(pre) || !is_identity_rotation(post)) {
        for (std::size_t at = 0; at + 4 <= turned.size(); at += 4) {
            // The glm constructor takes w first, while the stored order is x, y, z, w.
            const glm::quat q =
                glm::quat(turned[at + 3], turned[at], turned[at + 1], turned[at + 2]);
            const glm::quat r = (pre * q) * post;
            turned[at] = r.x;
            turned[at + 1] = r.y;
            turned[at + 2] = r.z;
            turned[at + 3] = r.w;
        }
    }
    // A cubic spline key holds in-tangent, value and out-tangent, four floats each.
    const std::size_t key = interpolation == Interpolation::CubicSpline ? 12 : 4;
    std::vector<float> out;
    out.reserve(turned.size());
    std::size_t normalized = 0, replaced = 0, at = 0;
    for (; at + key <= turned.size(); at += key) {
        if (key == 12) {
            // Tangents are rates of change, not rotations, so forcing them to unit length would
            // bend the curve.
            out.insert(out.end(), turned.begin() + at, turned.begin() + at + 4);
            push_normalized_rotation(turned.data() + at + 4, out, normalized, replaced);
            out.insert(out.end(), turned.begin() + at + 8, turned.begin() + at + 12);
        } else {
            push_normalized_rotation(turned.data() + at, out, normalized, replaced);
        }
    }
    // Floats after the last whole key are kept, so the size never changes: 10 linear floats give
    // two keys and two copied floats.
    out.insert(out.end(), turned.begin() + at, turned.end());
    if (normalized > 0)
        VORN_LOG_TYPED(vorn::log::RecordLevel::Debug, "ANIMATION",
                       "✅ Normalized {} quaternions during retargeting", normalized);
    if (replaced > 0)
        VORN_LOG_TYPED(vorn::log::RecordLevel::Warn, "ANIMATION",
                       "⚠️ Replaced {} invalid quaternions with identity during retargeting",
                       replaced);
    return out;
}

// Rest poses play no part here. Each zero, negative or non-finite component is replaced on its
// own, so (2, 0, 1) becomes (2, 1, 1).
std::vector<float> repaired_scales(const std::vector<float>& values, Interpolation interpolation) {
    std::vector<float> out = values;
    const bool cubic = interpolation == Interpolation::CubicSpline;
    // The value sits in the middle of a nine-float cubic key, so checks start at offset 3;
    // tangents may rightly be zero or negative.
    const std::size_t key = cubic ? 9 : 3, first = cubic ? 3 : 0;
    std::size_t replaced = 0;
    for (std::size_t at = 0; at + key <= out.size(); at += key)
        for (std::size_t k = first; k < first + 3; ++k)
            if (!(std::isfinite(out[at + k]) && out[at + k] > 0.0f)) {
                out[at + k] = 1.0f;
                ++replaced;
            }
    if (replaced > 0)
        VORN_LOG_TYPED(vorn::log::RecordLevel::Warn, "ANIMATION",
                       "⚠️ Replaced {} invalid scale values with 1.0 during retargeting",
                       replaced);
    return out;
}

}  // namespace

// Fails only for a clip without channels or a mapping without pairs. Channels that find no target
// are dropped one by one, so a successful result may hold fewer channels, or none, which is only
// logged.
vorn::Result<NodeAnimation> retarget_anim_asset(const NodeAnimation& clip,
                                                const BoneMapping& mapping,
                                                const SkeletonData& source,
                                                const SkeletonData& target) {
    if (clip.channels.empty()) return vorn::make_error("Source animation has no channels");
    if (std::none_of(mapping.source_to_target.begin(), mapping.source_to_target.end(),
                     [](const auto& t) { return t.has_value(); }))
        return vorn::make_error("No valid bone mapping could be created");
    NodeAnimation out;
    out.name = clip.name + "_retargeted";
    out.duration = clip.duration;
    for (const NodeChannel& channel : clip.channels) {
        // Channels refer to nodes but the mapping uses bone indices; the position found in
        // node_indices is the bone index. Channels for nodes that are not bones are dropped.
        const auto bone = std::find(source.node_indices.begin(), source.node_indices.end(),
                                    static_cast<unsigned long long>(channel.node));
        if (bone == source.node_indices.end()) continue;
        const std::size_t s = static_cast<std::size_t>(bone - source.node_indices.begin());
        if (s >= mapping.source_to_target.size() || !mapping.source_to_target[s]) continue;
        const std::size_t t = *mapping.source_to_target[s];
        // Only a root moves the whole body; other bones keep their own rest offsets.
        if (channel.path == ChannelPath::Translation &&
            !(t < target.parent_indices.size() && target.parent_indices[t] < 0))
            continue;
        NodeChannel moved = channel;
        if (t < target.node_indices.size())
            moved.node = static_cast<std::size_t>(target.node_indices[t]);
        const float scale = s < mapping.scales.size() ? mapping.scales[s] : 1.0f;
        // Write Ps, Pt for the parents' rest rotations and Rs, Rt for the bones' own. A source key
        // at rest, q = inverse(Ps) * Rs, becomes inverse(Pt) * Ps * q * inverse(Rs) * Rt =
        // inverse(Pt) * Rt, the target's own local rest, so the two rest poses coincide. The
        // conjugate serves as inverse because both helpers return unit quaternions.
        const glm::quat pre =
            glm::conjugate(parent_rest_rotation(target, t)) * parent_rest_rotation(source, s);
        const glm::quat post = glm::conjugate(rest_rotation(source, s)) * rest_rotation(target, t);
        switch (channel.path) {
            case ChannelPath::Translation:
                moved.values = retarget_translations(channel.values.list(), pre, scale);
                break;
            case ChannelPath::Rotation:
                moved.values =
                    retarget_rotations(channel.values.list(), pre, post, channel.interpolation);
                break;
            case ChannelPath::Scale:
                moved.values = repaired_scales(channel.values.list(), channel.interpolation);
                break;
        }
        out.channels.push_back(std::move(moved));
    }
    if (out.channels.empty())
        VORN_LOG_TYPED(vorn::log::RecordLevel::Warn, "ANIMATION",
                       "⚠️ Warning: No channels were retargeted");
    else
        VORN_LOG_TYPED(vorn::log::RecordLevel::Debug, "ANIMATION",
                       "✅ Retargeted {}/{} animation channels", out.channels.size(),
                       clip.channels.size());
    return out;
}

}  // namespace vorn::animation
