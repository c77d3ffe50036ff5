/*
 * Translates the pass vocabulary between text and enums, and holds the list of passes waiting for
 * the frame. Enum values index the name tables directly, while the table parsers scan the same
 * rows and cast the matching index back, so row order has to equal enumerator order. An
 * out-of-range value prints as "?" and unknown text gives nullopt, except for input sources, where
 * it becomes a render target name. Queueing and taking share one mutex-guarded vector.
 */
#include "vorn_render_pass/render_pass.hpp"

#include <iterator>
#include <mutex>

namespace vorn::render_pass {

namespace {

// Both spellings are stored because one can't be derived from the other by lowering the first
// letter: "AfterUi" pairs with "afterUI".
struct PhaseNames {
    const char* name;
    const char* script;
};
// Row i belongs to the enumerator with value i. The size is fixed by the count constant, so a
// forgotten row still compiles and leaves null pointers that the parser would compare as strings.
constexpr PhaseNames kPhases[kRenderPassPhaseCount] = {
    {"AfterDepthPrepass", "afterDepthPrepass"},
    {"AfterShadows", "afterShadows"},
    {"AfterSky", "afterSky"},
    {"AfterOpaque", "afterOpaque"},
    {"AfterOpaqueLit", "afterOpaqueLit"},
    {"AfterTransparent", "afterTransparent"},
    {"AfterLighting", "afterLighting"},
    {"AfterScenePost", "afterScenePost"},
    {"AfterUi", "afterUI"},
    {"AfterPost", "afterPost"},
};

constexpr PhaseNames kTargets[kSceneTargetCount] = {
    {"Color", "color"},       {"Depth", "depth"},   {"Motion", "motion"},
    {"Normal", "normal"},     {"Albedo", "albedo"}, {"Mr", "mr"},
    {"Emissive", "emissive"}, {"Lights", "lights"}, {"Ao", "ao"},
};

constexpr const char* kSplatChannels[] = {"depth", "thickness", "sprite", "gaussian"};

struct Queued {
    std::mutex mutex;
    std::vector<ScriptRenderPass> passes;
};
// The local static is built on first use, so a caller doesn't depend on the initialisation order
// of other globals.
Queued& queued() {
    static Queued q;
    return q;
}

}  // namespace

const char* render_pass_phase_name(RenderPassPhase phase) {
    const auto i = static_cast<std::size_t>(phase);
    return i < kRenderPassPhaseCount ? kPhases[i].name : "?";
}

std::optional<RenderPassPhase> parse_render_pass_phase(std::string_view script_name) {
    for (std::size_t i = 0; i < kRenderPassPhaseCount; ++i)
        if (script_name == kPhases[i].script) return static_cast<RenderPassPhase>(i);
    return std::nullopt;
}

const char* scene_target_name(SceneTarget target) {
    const auto i = static_cast<std::size_t>(target);
    return i < kSceneTargetCount ? kTargets[i].script : "?";
}

const char* scene_target_variant(SceneTarget target) {
    const auto i = static_cast<std::size_t>(target);
    return i < kSceneTargetCount ? kTargets[i].name : "?";
}

std::optional<SceneTarget> parse_scene_target(std::string_view name) {
    for (std::size_t i = 0; i < kSceneTargetCount; ++i)
        if (name == kTargets[i].script) return static_cast<SceneTarget>(i);
    return std::nullopt;
}

const char* splat_channel_name(SplatChannel channel) {
    const auto i = static_cast<std::size_t>(channel);
    return i < std::size(kSplatChannels) ? kSplatChannels[i] : "?";
}

std::optional<SplatChannel> parse_splat_channel(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kSplatChannels); ++i)
        if (name == kSplatChannels[i]) return static_cast<SplatChannel>(i);
    return std::nullopt;
}

PassInputSource parse_pass_input_source(std::string_view text) {
    using K = PassInputSource::Kind;
    constexpr std::string_view kScene = "@scene.", kTexture = "@texture.";
    // An unknown target falls through instead of failing: "@scene.colour" matches none of the
    // later tests either and ends as an Rt whose name is the whole text, prefix included.
    if (text.starts_with(kScene))
        if (auto target = parse_scene_target(text.substr(kScene.size())))
            return {K::Scene, *target, {}};
    if (text == "@frame.camera") return {K::FrameCamera, SceneTarget::Color, {}};
    // Only the prefix is removed: "@texture.ab12" gives the name "ab12", and "@texture." alone
    // gives an empty name.
    if (text.starts_with(kTexture))
        return {K::Texture, SceneTarget::Color, std::string(text.substr(kTexture.size()))};
    return {K::Rt, SceneTarget::Color, std::string(text)};
}

std::string describe_pass_input_source(const PassInputSource& source) {
    using K = PassInputSource::Kind;
    switch (source.kind) {
        case K::Scene:
            return std::string("Scene(") + scene_target_variant(source.scene) + ")";
        case K::FrameCamera:
            return "Frame(Camera)";
        case K::Texture:
            return "Texture(\"" + source.name + "\")";
        case K::Rt:
            // Rt leaves the switch for the final return, which also gives a kind outside the enum
            // a printable result.
            break;
    }
    return "Rt(\"" + source.name + "\")";
}

std::optional<OutputBlend> parse_output_blend(std::string_view name) {
    if (name == "replace") return OutputBlend::Replace;
    if (name == "alpha") return OutputBlend::Alpha;
    if (name == "additive") return OutputBlend::Additive;
    if (name == "under") return OutputBlend::Under;
    return std::nullopt;
}

void queue_script_render_pass(ScriptRenderPass pass) {
    std::lock_guard lock(queued().mutex);
    // The pass is moved in, so its strings and vectors aren't copied while the lock is held.
    queued().passes.push_back(std::move(pass));
}

std::vector<ScriptRenderPass> take_script_render_passes() {
    std::lock_guard lock(queued().mutex);
    // The exchange hands over the whole list in queue order and leaves an empty one under the same
    // lock. A pass queued afterwards waits for the next take, and a take with nothing queued
    // returns an empty vector.
    return std::exchange(queued().passes, {});
}

}  // namespace vorn::render_pass
