#pragma once
// A pass a script adds to one frame: which hook of the frame it runs at, in which order, and the
// frame images, render targets, textures and buffers it reads and writes by name. The script API
// builds these from the table a script describes a pass with; the renderer runs them at their hooks
// and forgets them after the frame.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::render_pass {

// The frame's hook points, in frame order.
enum class RenderPassPhase : std::uint8_t {
    AfterDepthPrepass,
    AfterShadows,
    AfterSky,
    AfterOpaque,
    AfterOpaqueLit,
    AfterTransparent,
    AfterLighting,
    AfterScenePost,
    AfterUi,
    AfterPost,
};
inline constexpr std::size_t kRenderPassPhaseCount = 10;

// "AfterOpaque": the name messages print.
const char* render_pass_phase_name(RenderPassPhase phase);
// "afterOpaque", "afterUI", ...: the name a pass table's `phase` holds; exact.
std::optional<RenderPassPhase> parse_render_pass_phase(std::string_view script_name);

// The frame's own images a pass names as "@scene.<name>".
enum class SceneTarget : std::uint8_t {
    Color,
    Depth,
    Motion,
    Normal,
    Albedo,
    Mr,
    Emissive,
    Lights,
    Ao
};
inline constexpr std::size_t kSceneTargetCount = 9;
// "color", "depth", ..., "ao".
const char* scene_target_name(SceneTarget target);
std::optional<SceneTarget> parse_scene_target(std::string_view name);
// The variant name of the debug form: "Color", "Lights".
const char* scene_target_variant(SceneTarget target);

// What one declared input names.
struct PassInputSource {
    enum class Kind : std::uint8_t { Scene, FrameCamera, Texture, Rt } kind = Kind::Rt;
    SceneTarget scene = SceneTarget::Color;  // Scene
    std::string name;                        // Texture: the asset guid; Rt: the target's name

    bool operator==(const PassInputSource&) const = default;
};
// "@scene.<known target>", "@frame.camera", "@texture.<guid>"; any other text names a render
// target, so a misspelt scene target fails later as a missing target.
PassInputSource parse_pass_input_source(std::string_view text);
// "Scene(Color)", "Frame(Camera)", "Texture(\"<guid>\")", "Rt(\"<name>\")".
std::string describe_pass_input_source(const PassInputSource& source);

enum class OutputBlend : std::uint8_t { Replace, Alpha, Additive, Under };
std::optional<OutputBlend> parse_output_blend(std::string_view name);

// One entry of a pass writing several targets at once.
struct PassOutput {
    std::optional<SceneTarget> scene;  // else `name` is a render target's
    std::string name;
    OutputBlend blend = OutputBlend::Replace;
};

enum class PassKind : std::uint8_t { Fragment, Compute, Geometry, Draw, Splat };

struct ScriptRenderPass {
    PassKind kind = PassKind::Fragment;
    // A fragment pass's post-process effect (none: a plain copy), a compute pass's shader.
    std::optional<std::string> effect;
    RenderPassPhase phase = RenderPassPhase::AfterOpaque;
    std::int32_t order = 0;
    std::vector<std::pair<std::string, PassInputSource>> inputs;  // declaration order
    std::optional<std::string> output;                            // one render target
    bool blend = false;
    std::vector<PassOutput> outputs;
    std::array<float, 4> params{};
    std::optional<std::int32_t> debug_channel;
    // Compute passes: slot -> "@scene.<target>" or a render target's name; slot -> buffer name.
    std::vector<std::pair<std::string, std::string>> storage;
    std::vector<std::pair<std::string, std::string>> buffers;
    std::optional<std::array<std::uint32_t, 3>> dispatch;
    // Geometry passes: which of the frame's objects are drawn again ("@geometry.opaque",
    // "@geometry.transparent", "@geometry.all"), and, when not empty, only those whose owning
    // entity is listed.
    std::optional<std::string> geometry;
    std::vector<std::string> select;
    // The render layers the pass belongs to: it draws only in views whose camera sees one.
    std::optional<std::uint32_t> render_layer;
};

// What scripts enqueued since the frame last took them. Shared between the script thread and
// the render stage.
void queue_script_render_pass(ScriptRenderPass pass);
std::vector<ScriptRenderPass> take_script_render_passes();

}  // namespace vorn::render_pass
