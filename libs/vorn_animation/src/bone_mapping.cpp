#include "vorn_animation/bone_mapping.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <vorn_log/log.hpp>

namespace vorn::animation {
namespace {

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

constexpr std::string_view kPrefixes[] = {
    "mixamorig:", "mixamorig_", "armature_", "armature:", "skeleton_",
    "skeleton:",  "root_",      "bip01_",    "bip01 ",    "bip_",
    "bone_",      "j_",         "jnt_",      "def_",      "deform_"};

struct SuffixRule {
    std::string_view ending;
    std::string_view replacement;
};
constexpr SuffixRule kSuffixes[] = {{"_r", "r"},       {".r", "r"},    {"_l", "l"},
                                    {".l", "l"},       {".x", "x"},    {"_jnt", "jnt"},
                                    {"_bone", "bone"}, {"_def", "def"}};

}  // namespace

std::string normalize_bone_name(std::string_view name) {
    std::string text(name);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view prefix : kPrefixes)
        if (text.starts_with(prefix)) {
            text.erase(0, prefix.size());
            break;
        }
    for (const SuffixRule& rule : kSuffixes)
        if (text.ends_with(rule.ending)) {
            text.resize(text.size() - rule.ending.size());
            text += rule.replacement;
            break;
        }
    std::erase_if(text, [](char c) { return c == '_' || c == ' ' || c == '-'; });
    return text;
}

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

BoneMapping map_bones(const SkeletonData& source, const SkeletonData& target) {
    BoneMapping mapping;
    const std::size_t n = source.bone_names.size(), m = target.bone_names.size();
    mapping.source_to_target.assign(n, std::nullopt);
    mapping.target_to_source.assign(m, std::nullopt);
    mapping.scales.assign(n, 1.0f);
    mapping.scores.assign(n, 0.0f);
    mapping.source_hash = skeleton_hash(source);
    mapping.target_hash = skeleton_hash(target);
    std::vector<std::string> target_names;
    target_names.reserve(m);
    for (const std::string& name : target.bone_names)
        target_names.push_back(normalize_bone_name(name));
    std::size_t mapped = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = normalize_bone_name(source.bone_names[i]);
        for (std::size_t j = 0; j < m; ++j) {
            if (mapping.target_to_source[j] || target_names[j] != name) continue;
            mapping.source_to_target[i] = j;
            mapping.target_to_source[j] = i;
            mapping.scores[i] = 1.0f;
            ++mapped;
            break;
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!mapping.source_to_target[i])
            VORN_LOG_TYPED(vorn::log::RecordLevel::Warn, "UNKNOWN",
                           "⚠️ Unmapped bone '{}' (normalized: '{}') - no matches found in "
                           "target skeleton",
                           source.bone_names[i], normalize_bone_name(source.bone_names[i]));
    VORN_LOG_TYPED(vorn::log::RecordLevel::Info, "UNKNOWN",
                   "✅ Bone mapping complete: {}/{} source bones mapped", mapped, n);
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
