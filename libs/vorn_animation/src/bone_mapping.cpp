#include "vorn_animation/bone_mapping.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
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
        hash.number(name.size());
        hash.bytes(name.data(), name.size());
    }
    for (std::int32_t parent : skeleton.parent_indices)
        hash.number(static_cast<std::uint64_t>(static_cast<std::int64_t>(parent)));
    return hash.value;
}

std::optional<glm::vec3> bone_rest_position(const SkeletonData& skeleton, std::size_t bone) {
    if (skeleton.bind_globals) {
        if (bone >= skeleton.bind_globals->size()) return std::nullopt;
        return glm::vec3((*skeleton.bind_globals)[bone][3]);
    }
    if (bone >= skeleton.inverse_binds.size()) return std::nullopt;
    return glm::vec3(glm::inverse(skeleton.inverse_binds[bone])[3]);
}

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

void record_bone_match(BoneMapping& mapping, std::vector<bool>& target_used, std::size_t source,
                       std::size_t target, float score, const SkeletonData& source_skeleton,
                       const SkeletonData& target_skeleton) {
    mapping.source_to_target[source] = target;
    mapping.target_to_source[target] = source;
    target_used[target] = true;
    mapping.scores[source] = score;
    const float ls = bone_length(source_skeleton, source);
    const float lt = bone_length(target_skeleton, target);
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
            if (!(score > 0.8f)) continue;
            const int target_kind = kind(target_names[j]);
            candidates.push_back({i, j, score, source_kind == target_kind, target_kind == 1});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) {
                         if (x.kinds_agree != y.kinds_agree) return x.kinds_agree;
                         if (x.target_stretch != y.target_stretch) return x.target_stretch;
                         return x.score > y.score;
                     });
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

vorn::Result<NodeAnimation> retarget_clip(const NodeAnimation& clip, const BoneMapping& mapping,
                                          const SkeletonData& source, const SkeletonData& target) {
    if (clip.channels.empty()) return vorn::make_error("Source animation has no channels");
    NodeAnimation out;
    out.name = clip.name;
    out.duration = clip.duration;
    for (const NodeChannel& channel : clip.channels) {
        auto bone = source.bone_by_node.find(channel.node);
        if (bone == source.bone_by_node.end() || bone->second >= mapping.source_to_target.size())
            continue;
        const auto partner = mapping.source_to_target[bone->second];
        if (!partner || *partner >= target.node_indices.size()) continue;
        NodeChannel moved = channel;
        moved.node = static_cast<std::size_t>(target.node_indices[*partner]);
        out.channels.push_back(std::move(moved));
    }
    if (out.channels.empty()) return vorn::make_error("No valid bone mapping could be created");
    return out;
}

}  // namespace vorn::animation
