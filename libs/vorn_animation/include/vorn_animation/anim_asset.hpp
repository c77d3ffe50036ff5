#pragma once
// The stored animation clip: keyframe channels addressed by bone name, in the packed binary
// form that clip files, model import and retargeting exchange, and the readable JSON form
// scripts edit. Decoding validates only the encoding itself; channel lengths and key order are
// for the sampler to tolerate.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"
#include "vorn_animation/node_sampling.hpp"

namespace vorn::animation {

struct AnimAssetChannel {
    std::string target_bone;
    ChannelPath path = ChannelPath::Translation;
    std::vector<float> keyframes_in;   // key times in seconds
    std::vector<float> keyframes_out;  // n floats a key (3 for cubic-spline keys: in, value, out)
    Interpolation interpolation = Interpolation::Linear;

    bool operator==(const AnimAssetChannel&) const = default;
};

struct AnimAsset {
    std::string name;
    float duration = 0.0f;
    std::vector<AnimAssetChannel> channels;
    std::vector<std::string> bone_names;

    bool operator==(const AnimAsset&) const = default;

    static Result<AnimAsset> from_bytes(std::span<const std::uint8_t> bytes);
    static Result<AnimAsset> from_bytes(std::string_view bytes);
    std::vector<std::uint8_t> to_bytes() const;
    // Pretty-printed, two spaces a level; a NaN or infinite float is written as null.
    std::string to_json() const;
};

Result<AnimAsset> anim_asset_from_json(std::string_view text);

}  // namespace vorn::animation
