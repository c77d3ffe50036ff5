// libFuzzer entry point for the GLB reader. Whatever reads must be safe to play: every clip is
// sampled onto the file's own nodes at a few times, including the awkward ones. Built by CMake
// wherever the compiler offers -fsanitize=fuzzer:
//
//   ./vorn_animation_glb_fuzz -max_len=8192
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "vorn_animation/animation_player.hpp"
#include "vorn_animation/loaded_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace va = vorn::animation;
    auto model = va::parse_glb(std::span<const std::uint8_t>(data, size));
    if (!model.ok()) return 0;
    va::AnimationModel rig;
    for (const auto& node : model->nodes) {
        rig.rest_locals.push_back(node.local.value_or(glm::mat4(1.0f)));
        rig.parents.push_back(node.parent);
    }
    rig.skins = model->skins;
    const va::AnimationModelLookup lookup = [&](std::string_view) { return &rig; };
    for (const auto& clip : model->animations) {
        va::AnimatedObject object;
        object.model_name = "rig";
        object.player = va::AnimationPlayer::create({va::node_animation(clip)});
        object.player->set_root_node({0, 0, 0}, 0);
        for (float time : {-1.0f, 0.0f, 0.37f, 1e9f, std::numeric_limits<float>::quiet_NaN()}) {
            object.player->time = time;
            (void)va::update_animated_objects({&object, 1}, {}, lookup);
        }
    }
    return 0;
}
