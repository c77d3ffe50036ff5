// libFuzzer entry point for the stored clip's two readers: clip files and script buffers are
// outside input. Whatever decodes must encode and decode again to the same clip, and its JSON
// must read back whenever its floats are finite. Built by CMake wherever the compiler offers
// -fsanitize=fuzzer:
//
//   ./vorn_animation_anim_asset_fuzz -max_len=4096
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "vorn_animation/anim_asset.hpp"

namespace {

bool all_finite(const vorn::animation::AnimAsset& clip) {
    if (!std::isfinite(clip.duration)) return false;
    for (const auto& channel : clip.channels) {
        for (float value : channel.keyframes_in)
            if (!std::isfinite(value)) return false;
        for (float value : channel.keyframes_out)
            if (!std::isfinite(value)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace va = vorn::animation;
    (void)va::anim_asset_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
    auto clip = va::AnimAsset::from_bytes(std::span(data, size));
    if (!clip.ok()) return 0;
    const auto bytes = clip->to_bytes();
    auto again = va::AnimAsset::from_bytes(bytes);
    if (!again.ok() || again->to_bytes() != bytes) std::abort();
    if (all_finite(*clip)) {
        auto read = va::anim_asset_from_json(clip->to_json());
        if (!read.ok() || read->to_bytes() != bytes) std::abort();
    }
    return 0;
}
