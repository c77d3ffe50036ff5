// Speed of the per-frame bone poses: 100 animated skeletons of 60 joints each, every joint
// driven by a rotation and a translation channel of 30 keyframes, sampled into local, global
// and joint matrices (target: under 2 ms a frame).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "vorn_animation/animation_player.hpp"

namespace {

namespace va = vorn::animation;

constexpr std::size_t kJoints = 60;
constexpr std::size_t kSkeletons = 100;
constexpr std::size_t kKeys = 30;

va::AnimationModel chain() {
    va::AnimationModel model;
    va::ModelSkin skin;
    for (std::size_t i = 0; i < kJoints; ++i) {
        model.rest_locals.push_back(
            glm::translate(glm::mat4(1.0f), {0.0f, i == 0 ? 0.0f : 0.1f, 0.0f}));
        model.parents.push_back(i == 0 ? std::nullopt : std::optional<std::size_t>(i - 1));
        model.order.push_back(i);
        skin.joints.push_back(i);
        skin.inverse_binds.push_back(
            glm::translate(glm::mat4(1.0f), {0.0f, -0.1f * static_cast<float>(i), 0.0f}));
    }
    model.order_valid = true;
    model.skins.push_back(std::move(skin));
    return model;
}

// One clip, loaded once and copied into every player, as the clip library hands it out.
va::NodeAnimation sway() {
    va::NodeAnimation clip{"sway", {}, 1.0f};
    for (std::size_t node = 0; node < kJoints; ++node) {
        std::vector<float> times, rotations, translations;
        for (std::size_t k = 0; k < kKeys; ++k) {
            const float t = static_cast<float>(k) / (kKeys - 1);
            const float angle = 0.2f * std::sin(6.28f * t + static_cast<float>(node));
            times.push_back(t);
            rotations.insert(rotations.end(),
                             {0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)});
            translations.insert(translations.end(), {0.0f, node == 0 ? 0.0f : 0.1f, 0.01f * t});
        }
        clip.channels.push_back({times, std::move(rotations), node, va::ChannelPath::Rotation});
        clip.channels.push_back(
            {std::move(times), std::move(translations), node, va::ChannelPath::Translation});
    }
    return clip;
}

void BM_SampleSkeletons(benchmark::State& state) {
    const va::AnimationModel model = chain();
    const va::NodeAnimation clip = sway();
    std::vector<va::AnimatedObject> objects(kSkeletons);
    for (std::size_t i = 0; i < kSkeletons; ++i) {
        objects[i].model_name = "chain";
        objects[i].player = va::AnimationPlayer::create({clip});
        objects[i].player->time = static_cast<float>(i) / kSkeletons;
    }
    const va::AnimationModelLookup lookup = [&](std::string_view) { return &model; };
    // Held across frames, as the frame loop holds it.
    std::vector<va::ObjectAnimationResult> results;
    for (auto _ : state) {
        for (auto& object : objects)
            object.player->advance(1.0f / 60.0f);
        va::update_animated_objects(objects, {}, lookup, results);
        benchmark::DoNotOptimize(results.data());
    }
}
BENCHMARK(BM_SampleSkeletons)->Unit(benchmark::kMillisecond);

}  // namespace
