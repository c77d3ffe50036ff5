#pragma once
// Drawing a post-process effect into targets its base build does not draw: other formats,
// blended over what a target holds, or several targets at once. Several targets take one
// module per effect and target count in which every target receives the effect's colour; the
// targets' blend modes make the difference. Pipelines and modules are built once and kept
// until the effect is built again.

#include "vorn_engine/post_process.hpp"
#include "vorn_engine/shader_scaffold.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>
#include <vorn_render_pass/render_pass.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {

// The property schema an effect's shader is wrapped with.
ShaderPropertySchema post_process_schema(const PostProcessEffect& effect);

// The colour and alpha blending of a target's mode; none for replace.
std::optional<gpu::BlendState> output_blend_state(render_pass::OutputBlend blend);

struct PostTarget {
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;
    render_pass::OutputBlend blend = render_pass::OutputBlend::Replace;
    bool operator==(const PostTarget&) const = default;
};

// "PostProcess Pipeline Variant": `vs_main` and `fs_main` of `module`, one colour target per
// entry with its format and blending, all channels written.
Result<gpu::RenderPipeline> create_pipeline_variant(const gpu::Device& device,
                                                    const gpu::ShaderModule& module,
                                                    const gpu::PipelineLayout& layout,
                                                    const std::vector<PostTarget>& targets);

// The text of the module whose `fs_main` hands an effect's `fragment()` colour to `targets`
// targets, before its includes are expanded. Fails for a source that is not a scaffolded
// post-process shader and for no targets.
Result<std::string> post_mrt_source(const std::string& source, const ShaderPropertySchema& schema,
                                    std::uint32_t targets);

// What a feature pass draws with: a built effect, or the plain copy for "__blit__".
struct PostProgram {
    std::string name;
    std::string source;
    ShaderPropertySchema schema;
    gpu::ShaderModule module;
    gpu::PipelineLayout layout;
    gpu::RenderPipeline base;  // the build for one replaced target in the chain's format
    gpu::BindGroup material;
};
// None when the effect is unknown, failed to build or is not built yet.
std::optional<PostProgram> post_program(PostProcessRenderer& post, const std::string& name);

// The pipeline that draws `program` into `targets`, or why there is none.
struct ProgramPipeline {
    enum class Failure : std::uint8_t { None, Codegen, Module, Pipeline };
    gpu::RenderPipeline pipeline;
    Failure failure = Failure::None;
    std::string error;
};
ProgramPipeline program_pipeline(PostProcessRenderer& post, const gpu::Device& device,
                                 const PostProgram& program,
                                 const std::vector<PostTarget>& targets);

// How many pipeline variants and multi-target modules are kept.
struct PassVariantCounts {
    std::size_t variants = 0, mrt_modules = 0;
};
PassVariantCounts pass_variant_counts(const PostProcessRenderer& post);
// Drops the pipelines and multi-target modules made for a removed effect.
void forget_post_process_variants(PostProcessRenderer& post, const std::string& name);

// One attachment of a feature draw: cleared to opaque black first, or loaded.
struct PostDrawTarget {
    gpu::TextureView view;
    bool load = false;
};
// A fullscreen draw of `program` with `pipeline` from `source` into `targets`, with the engine
// block's resolution, clock and `params` in a uniform of its own. `depth` is the R32Float scene
// depth the effect may read.
Result<void> draw_post_program(PostProcessRenderer& post, const gpu::Device& device,
                               const gpu::CommandEncoder& encoder, const PostProgram& program,
                               const gpu::RenderPipeline& pipeline, const gpu::TextureView& source,
                               const gpu::TextureView& depth,
                               const std::vector<PostDrawTarget>& targets, std::uint32_t width,
                               std::uint32_t height, const std::array<float, 4>& params,
                               const std::string& span);

}  // namespace vorn::engine
