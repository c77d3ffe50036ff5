#pragma once
// Post-processing of a drawn view: effects written as post-process shaders (one
// `fn fragment(in: PostInput) -> vec4<f32>` over the framework's group 0: the view's colour,
// a copy of its depth, its motion vectors and an engine block), run in priority order over
// two colour targets that take turns as input and output. Scene-layer effects run first, then
// the all-layer effects, the last of which writes the view's own colour; with no all-layer
// effect the result is copied there.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vorn::engine {

// One declared property of an effect, in the kinds of shader property schemas: 0 float,
// 1 float2, 2 float3, 3 float4, 4 int, 5 bool, 6 colour (four floats), 7 range (a float).
struct PostProcessParam {
    std::string name;
    std::uint8_t kind = 0;
    std::array<double, 4> value{};  // components in order; an integer or boolean in the first

    PostProcessParam() = default;
    PostProcessParam(std::string param, float scalar) : name(std::move(param)) {
        value[0] = scalar;
    }
    PostProcessParam(std::string param, std::uint8_t of_kind, std::array<double, 4> values)
        : name(std::move(param)), kind(of_kind), value(values) {}
    bool operator==(const PostProcessParam&) const = default;
};

// The effect's material block as the generated struct lays it out under WGSL's uniform rules
// (a float3 is 16-byte aligned; a following scalar fills its last four bytes), padded to 16
// bytes; 16 bytes of 0 without properties.
std::vector<std::byte> pack_post_process_params(const std::vector<PostProcessParam>& params);

// The function-local array declarations of a post-process module, which cost scratch for every
// covered pixel: statements declared with `var` inside a body that name `array<`.
std::vector<std::string> function_local_arrays(std::string_view module_source);

struct PostProcessEffect {
    std::string name;
    std::string source;                    // the post-process shader
    std::vector<PostProcessParam> params;  // its declared properties, in order
    // Its declared texture properties, in order; each binds the white texture until a texture
    // is set, sampled with the effect's filter and address mode.
    std::vector<std::string> textures;
    gpu::FilterMode filter = gpu::FilterMode::Linear;
    gpu::AddressMode wrap = gpu::AddressMode::ClampToEdge;
    // Texture property -> the texture bound to it (32-bit float formats are sampled with
    // nearest filtering, since they cannot be filtered), and the texture names the scripts
    // set, bound once the texture cache holds them.
    std::map<std::string, std::pair<gpu::TextureView, gpu::TextureFormat>> bound_textures;
    std::map<std::string, std::string> texture_names;
    std::uint32_t priority = 100;
    bool enabled = true;
    bool scene_layer = true;  // else it runs over every layer
    // Made on the first run after it was added. A shader that does not build keeps its error;
    // an effect added again over a working one keeps drawing that one's build meanwhile.
    gpu::RenderPipeline pipeline;
    // The build's module and pipeline layout, from which pipelines for other target formats,
    // blend modes and target counts are made.
    gpu::ShaderModule module;
    gpu::PipelineLayout pipeline_layout;
    gpu::BindGroupLayout material_layout;
    // What the build was made from: the hash of the composed module text and, per texture
    // property, whether its texture is filterable. A changed sampler or texture rebuilds only
    // the material block and bind group while these hold.
    std::uint64_t source_hash = 0;
    std::vector<bool> filterable;
    gpu::Buffer material;
    gpu::BindGroup material_group;
    // The properties (name and kind) the built material block is laid out for.
    std::vector<std::pair<std::string, std::uint8_t>> built_layout;
    std::optional<std::string> error;
    bool compiled = false;
    bool params_dirty = true;
};

struct PostProcessTarget {
    gpu::Texture texture;
    gpu::TextureView view;
};

// The chain's targets at one size, kept while views of that size keep drawing: the main frame
// and camera views of other sizes take turns each frame, and would otherwise remake them all.
struct PostProcessTargetSet {
    PostProcessTarget color_a, color_b, depth_copy;
    std::uint32_t width = 0, height = 0;
    gpu::TextureFormat format = gpu::TextureFormat::Undefined;
    std::uint64_t used_frame = 0;  // the chain's frame count when a view last drew with it
};

// Pipelines of effects for other target lists and the modules writing several targets at once,
// built on first use (post_process_variants.hpp).
struct PostProcessPassVariants;

struct PostProcessRenderer {
    std::vector<PostProcessEffect> effects;  // by priority, then by when they were added
    // "PostProcess Color A", "PostProcess Color B" and "PostProcess Depth Copy (R32Float)".
    PostProcessTarget color_a, color_b, depth_copy;
    std::uint32_t width = 0, height = 0;
    // The sets of the other sizes drawn lately; the one in use is the fields above.
    std::vector<PostProcessTargetSet> other_targets;
    std::uint64_t targets_generation = 0;  // moved on whenever a set of targets is made
    gpu::TextureFormat format = gpu::TextureFormat::Undefined;
    gpu::BindGroupLayout engine_layout, material_layout, depth_layout;
    gpu::PipelineLayout layout;
    gpu::ShaderModule copy_module;
    gpu::RenderPipeline copy_pipeline, depth_pipeline;
    gpu::Sampler sampler;
    gpu::Buffer engine;  // "PostProcess Blit Uniform Buffer": the copy's engine block
    // One engine block per effect of a layer: the j-th effect of a chain reads buffer j.
    std::vector<gpu::Buffer> pass_uniforms;
    // The engine blocks of the draws made outside a view, one buffer each per frame: queue
    // writes all land before the encoder runs, so draws sharing one buffer would all read the
    // last block written. `exec_uniform_next` starts again at 0 each frame.
    std::vector<gpu::Buffer> exec_uniforms;
    std::size_t exec_uniform_next = 0;
    // What draws outside a view read in place of a depth and motion of their own: the far
    // plane (0.0 under reversed depth) and no motion.
    gpu::Texture far_depth, dummy_motion;
    gpu::TextureView far_depth_view, dummy_motion_view;
    gpu::Sampler blit_sampler;  // "PostProcess Blit Sampler (Linear/Clamp)"
    // The frame camera's matrices (column-major), which draws outside a view read.
    std::array<float, 16> view_proj{}, prev_view_proj{}, inv_view_proj{};
    gpu::BindGroup empty_material;
    gpu::Texture default_white;  // "PostProcess Default White Texture"
    gpu::TextureView default_white_view;
    // One sampler per (filter, address mode), shared by every effect.
    std::map<std::pair<gpu::FilterMode, gpu::AddressMode>, gpu::Sampler> user_samplers;
    std::shared_ptr<PostProcessPassVariants> pass_variants;
    bool current_is_a = true;  // which colour target holds the latest result
    // Set while the UI draws a backdrop filter: the scene then goes through the chain's targets
    // so that what lies behind the panels can be kept from colour target A.
    bool backdrop_active = false;
    double previous_time = 0, time = 0;
    std::uint64_t frame_count = 0;
};

// The author source of the plain copy ("__blit__"): the scene colour as it is.
const char* post_process_copy_source();

// Writes the effect's parameter values to its material uniform when they changed.
Result<void> upload_post_process_params(const gpu::Queue& queue, PostProcessEffect& effect);

// Adds the effect, replacing one of the same name.
void add_post_process_effect(PostProcessRenderer& post, PostProcessEffect effect);
// Sets the filter and address mode of a named effect's texture samplers and rebuilds it; false
// for an unknown effect.
bool set_post_process_sampler(PostProcessRenderer& post, const std::string& effect,
                              gpu::FilterMode filter, gpu::AddressMode wrap);
// Binds a texture to a declared texture property (none: back to white) and rebuilds the
// effect; false for an unknown effect or property.
bool set_post_process_texture(
    PostProcessRenderer& post, const std::string& effect, const std::string& prop,
    std::optional<std::pair<gpu::TextureView, gpu::TextureFormat>> texture);
// Sets a parameter of a named effect (its first component, or all of them); false when the
// effect or the parameter is not there.
bool set_post_process_param(PostProcessRenderer& post, const std::string& effect,
                            const std::string& param, float value);
bool set_post_process_param(PostProcessRenderer& post, const std::string& effect,
                            const std::string& param, const std::array<double, 4>& value);
PostProcessEffect* find_post_process_effect(PostProcessRenderer& post, const std::string& name);
bool any_post_process_enabled(const PostProcessRenderer& post);
bool any_all_layer_effect(const PostProcessRenderer& post);
// An effect is enabled, or the UI's backdrop needs the chain's targets.
bool post_processing_active(const PostProcessRenderer& post);

// Takes the scripts' post-process changes (add, remove, setEnabled, setProperty) and applies
// them to the chain, then reports the chain with each effect's build error back to them; how
// many changes were applied.
// A texture set by name is bound once `textures` holds that name.
class TextureCache;
std::size_t apply_script_post_process(PostProcessRenderer& post,
                                      const TextureCache* textures = nullptr);

// The clock of the effects' engine block.
void advance_post_process_clock(PostProcessRenderer& post, double now);
// Keeps the frame camera's view-projection and the previous frame's, and the inverse of the
// first; a singular matrix leaves the inverse at zero.
void set_camera_matrices(PostProcessRenderer& post, const std::array<float, 16>& view_proj,
                         const std::array<float, 16>& prev_view_proj);
// The matrices kept by `set_camera_matrices`, for draws outside a view.
struct PostProcessView;
PostProcessView camera_post_view(const PostProcessRenderer& post);
// The next engine block buffer of the frame's ring (`label` names one made here): every draw
// recorded into one encoder reads a block of its own.
Result<gpu::Buffer> take_exec_uniform(PostProcessRenderer& post, const gpu::Device& device,
                                      const char* label);
// Builds the effects that are not built yet.
void compile_post_process_effects(PostProcessRenderer& post, const gpu::Device& device,
                                  gpu::TextureFormat format);
// The two colour targets and the depth copy, at this size and colour format: the set kept for
// that size when there is one, else a new one. Sets no view drew with in the last frames are
// dropped.
Result<void> ensure_post_process_targets(PostProcessRenderer& post, const gpu::Device& device,
                                         std::uint32_t width, std::uint32_t height,
                                         gpu::TextureFormat format);

// At least `count` engine block buffers for the effects of one layer.
Result<void> ensure_pass_uniforms(PostProcessRenderer& post, const gpu::Device& device,
                                  std::size_t count);

// What one view hands the effects.
struct PostProcessView {
    gpu::TextureView depth;   // the view's depth (32-bit float)
    gpu::TextureView motion;  // its motion vectors
    std::array<float, 16> view_proj{}, prev_view_proj{}, inv_view_proj{};
};
// The engine block every post-process draw reads: resolution, clock, the view's three matrices
// and the draw's parameters.
std::array<float, 60> post_engine_block(const PostProcessRenderer& post, std::uint32_t width,
                                        std::uint32_t height, const PostProcessView& view,
                                        const std::array<float, 4>& params);
// The depth copy, then the enabled effects of the layer, reading colour target A first. The
// scene layer always ends in A (an odd count is copied back), so what draws over the scene
// finds it there. The last all-layer effect writes `output`; with no all-layer effect the copy
// of A does (`output` empty: the result stays in A). Effects that failed to build are skipped.
Result<void> run_post_process_layer(PostProcessRenderer& post, const gpu::Device& device,
                                    const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                                    bool scene_layer, const PostProcessView& view,
                                    const gpu::TextureView& output);

// One effect, enabled or not, from `input` into `output` (both width x height, `output` in the
// chain's colour format): for what is filtered outside a view, such as the UI's backdrop.
Result<void> run_post_process_effect(PostProcessRenderer& post, const gpu::Device& device,
                                     const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                                     PostProcessEffect& effect, const gpu::TextureView& input,
                                     const gpu::TextureView& output, std::uint32_t width,
                                     std::uint32_t height);
// The same with the plain copy of `input` in place of an effect.
Result<void> run_post_process_copy(PostProcessRenderer& post, const gpu::Device& device,
                                   const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                                   const gpu::TextureView& input, const gpu::TextureView& output,
                                   std::uint32_t width, std::uint32_t height);

// Draws a built effect ("__blit__": the copy) from `source` into `target`, of any format,
// replacing it or (with `blend`) blending over it by alpha; the effect reads `params` as its
// engine block's params and the size as at least 1 x 1. An effect that is not built is skipped
// with a warning.
Result<void> blit_view_to(PostProcessRenderer& post, const std::string& effect_name,
                          const gpu::Device& device, const gpu::Queue& queue,
                          const gpu::CommandEncoder& encoder, const gpu::TextureView& source,
                          const gpu::TextureView& target, std::uint32_t width, std::uint32_t height,
                          const std::array<float, 4>& params, gpu::TextureFormat target_format,
                          bool blend);

}  // namespace vorn::engine
