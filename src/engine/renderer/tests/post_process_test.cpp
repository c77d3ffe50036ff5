// The post-process chain's own rules (material block layout, chain order, the performance scan)
// and effects drawn on the software driver into a four-texel target read back.

#include "vorn_engine/post_process.hpp"
#include "vorn_engine/post_process_variants.hpp"
#include "test_gpu_device.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <gpu/gpu.hpp>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace vorn::engine {
namespace {

// Checks the post-process chain from property packing to drawn texels. Effects are added to a
// PostProcessRenderer, compiled, given targets of the drawn size and then run, in that order; the
// draw tests turn what a shader received into colours and read the first row back. Drawing goes
// through the layer chain in draw, through single passes in run_post_process_effect and
// blit_view_to, or through a looked-up program in draw_post_program. The renderer holds the state
// the tests watch: engine-block pools, pipeline variants, samplers and targets, with the clock
// marking a new frame.
std::vector<float> as_floats(const std::vector<std::byte>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

TEST(PostProcessParams, TheMaterialBlockFollowsTheUniformLayout) {
    struct Case {
        const char* what;
        std::vector<PostProcessParam> params;
        std::vector<float> floats;
    };
    // The second field picks the type: 0 takes one word, 1 two, 2 three and 6 four; 7 is packed
    // like a single float. A float3 fills only 12 of its 16 bytes, so b lands in word 3 and the
    // stray 9 in a does not show. A float2 after a float skips word 1 to start at byte 8. The
    // block ends on a multiple of 16, and an empty list still gives four zero words.
    const std::vector<Case> cases{
        {"no properties", {}, {0, 0, 0, 0}},
        {"a float3 then a float fills its last word",
         {{"a", 2, {1, 2, 3, 9}}, {"b", 0, {4, 0, 0, 0}}},
         {1, 2, 3, 4}},
        {"a float then a float2 aligns to 8",
         {{"a", 0, {1, 0, 0, 0}}, {"b", 1, {2, 3, 0, 0}}},
         {1, 0, 2, 3}},
        {"a float then a colour aligns to 16",
         {{"a", 7, {1, 0, 0, 0}}, {"c", 6, {0.5, 0.25, 0, 1}}},
         {1, 0, 0, 0, 0.5, 0.25, 0, 1}},
        {"a float2 pads the block to 16", {{"a", 1, {5, 6, 0, 0}}}, {5, 6, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(as_floats(pack_post_process_params(c.params)), c.floats) << c.what;

    // Integers saturate to 32 bits; booleans are the word 0 or 1.
    const auto words = pack_post_process_params({{"n", 4, {-7.9, 0, 0, 0}},
                                                 {"big", 4, {1e12, 0, 0, 0}},
                                                 {"on", 5, {0.5, 0, 0, 0}},
                                                 {"off", 5, {0, 0, 0, 0}}});
    ASSERT_EQ(words.size(), 16u);
    // -7.9 is cut toward zero, not rounded down to -8; 1e12 stops at the largest 32-bit integer;
    // 0.5 counts as true because it is not zero.
    std::array<std::int32_t, 4> ints{};
    std::memcpy(ints.data(), words.data(), 16);
    EXPECT_EQ(ints, (std::array<std::int32_t, 4>{-7, 2147483647, 1, 0}));
}

// Lower priorities come first and equal ones keep the order in which they were added: grain at 50
// goes ahead of bloom and vignette at 100. Adding bloom again under the same name replaces it
// rather than making a second entry, and it stays ahead of vignette. At 200 it moves to the end.
TEST(PostProcessChain, EqualPrioritiesKeepTheirFirstOrder) {
    PostProcessRenderer post;
    auto effect = [](const char* name, std::uint32_t priority) {
        PostProcessEffect e;
        e.name = name;
        e.priority = priority;
        return e;
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (const PostProcessEffect& e : post.effects)
            out.push_back(e.name);
        return out;
    };
    add_post_process_effect(post, effect("bloom", 100));
    add_post_process_effect(post, effect("vignette", 100));
    add_post_process_effect(post, effect("grain", 50));
    EXPECT_EQ(names(), (std::vector<std::string>{"grain", "bloom", "vignette"}));
    add_post_process_effect(post, effect("bloom", 100));  // added again: keeps its place
    EXPECT_EQ(names(), (std::vector<std::string>{"grain", "bloom", "vignette"}));
    add_post_process_effect(post, effect("bloom", 200));
    EXPECT_EQ(names(), (std::vector<std::string>{"grain", "vignette", "bloom"}));
}

TEST(PostProcessChain, LocalArraysInsideBodiesAreReported) {
    // One array sits before the function and one after it, both at module scope, and one more is
    // in a comment; none of the three may be reported. That leaves the eight in the body, so the
    // scan has to notice where the body ends.
    std::string source = "var<private> table: array<f32, 4>;\nfn f() -> f32 {\n";
    for (int i = 0; i < 8; ++i)
        source += "    var a" + std::to_string(i) + ": array<f32, 4>; // scratch\n";
    source += "    // var commented: array<f32, 2>;\n    var plain = 1.0;\n    return 0.0;\n}\n";
    source += "var after: array<f32, 2>;\n";
    const auto found = function_local_arrays(source);
    ASSERT_EQ(found.size(), 8u);
    // A finding is the declaration without its indent, semicolon and trailing comment.
    EXPECT_EQ(found[0], "var a0: array<f32, 4>");
    EXPECT_EQ(found[7], "var a7: array<f32, 4>");
}

class PostProcessDrawTest : public test_support::CheckedGpuDeviceTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device);
        auto made = [&](gpu::TextureFormat format, gpu::TextureUsage usage) {
            auto texture = gpu::create_texture(
                device->device,
                {.label = "post test", .size = {kWidth, 1, 1}, .format = format, .usage = usage});
            EXPECT_TRUE(texture) << texture.error();
            return *texture;
        };
        using gpu::TextureUsage;
        // Kept as a member because draw copies it back; CopySrc is what permits that.
        output = made(gpu::TextureFormat::RGBA8Unorm,
                      TextureUsage::RenderAttachment | TextureUsage::CopySrc);
        const auto depth = made(gpu::TextureFormat::Depth32Float,
                                TextureUsage::RenderAttachment | TextureUsage::TextureBinding);
        const auto motion = made(gpu::TextureFormat::RG16Float, TextureUsage::TextureBinding);
        view.depth = *gpu::create_texture_view(depth, {.aspect = gpu::TextureAspect::DepthOnly});
        view.motion = *gpu::create_texture_view(motion);
        output_view = *gpu::create_texture_view(output);
    }

    // The body has to return the colour itself, as it is wrapped in the fragment function.
    // scene_layer is false to match the false that draw passes to run_post_process_layer. The
    // priority is left alone, so effects made here run in the order they were added.
    static PostProcessEffect effect(std::string name, std::string body,
                                    std::vector<PostProcessParam> params) {
        PostProcessEffect e;
        e.name = std::move(name);
        e.source = "fn fragment(in: PostInput) -> vec4<f32> { " + body + " }\n";
        e.params = std::move(params);
        e.scene_layer = false;
        return e;
    }

    // Builds what is not built, runs the all-layer chain into the output and reads texel 0.
    std::array<std::uint8_t, 4> draw() {
        // Compiling comes before the run so that an effect added or changed since the last draw
        // takes part in it.
        compile_post_process_effects(post, device->device, gpu::TextureFormat::RGBA8Unorm);
        EXPECT_TRUE(ensure_post_process_targets(post, device->device, kWidth, 1,
                                                gpu::TextureFormat::RGBA8Unorm));
        auto encoder = gpu::create_command_encoder(device->device);
        EXPECT_TRUE(run_post_process_layer(post, device->device, device->queue, encoder, false,
                                           view, output_view));
        const auto row = read_first_row(encoder, output, kWidth);
        std::array<std::uint8_t, 4> texel{};
        // A failed read gives a short row, and the size check before the copy keeps the texel at
        // zeros instead of reading past the end.
        EXPECT_EQ(row.size(), kWidth * 4);
        if (row.size() >= 4) std::memcpy(texel.data(), row.data(), 4);
        return texel;
    }

    static constexpr std::uint32_t kWidth = 4;
    PostProcessRenderer post;
    PostProcessView view;
    gpu::Texture output;
    gpu::TextureView output_view;
};

// The block is shift in words 0 to 2, gain in word 3 and tint in words 4 to 7. If the packing and
// the generated struct disagreed, a channel would take a neighbour's value. 0.5 is written as 128
// and 0.25 as 64.
TEST_F(PostProcessDrawTest, VectorPropertiesReachTheShaderInTheirDeclaredTypes) {
    // A float3 followed by a float and a colour: the block must match the generated struct.
    add_post_process_effect(post, effect("mix",
                                         "return vec4<f32>(material.shift.x, material.gain, "
                                         "material.tint.b, material.tint.a);",
                                         {{"shift", 2, {1, 0, 0, 0}},
                                          {"gain", 0, {0.5, 0, 0, 0}},
                                          {"tint", 6, {0, 0, 0.25, 1}}}));
    EXPECT_EQ(draw(), (std::array<std::uint8_t, 4>{255, 128, 64, 255}));
    EXPECT_FALSE(post.effects[0].error);

    // Only the value changes here: blue goes from 64 to 255 and the other channels stay.
    ASSERT_TRUE(set_post_process_param(post, "mix", "tint", {0, 0, 1, 1}));
    EXPECT_EQ(draw(), (std::array<std::uint8_t, 4>{255, 128, 255, 255}));
}

// Draws outside a view recorded into one encoder each read their own size, however many there
// are; the pool starts again with each frame.
TEST_F(PostProcessDrawTest, DrawsSharingAnEncoderEachReadTheirOwnEngineBlock) {
    add_post_process_effect(post, effect("size", "return vec4<f32>(engine.resolution.x / 255.0, "
                                                 "engine.resolution.y / 255.0, 0.0, 1.0);",
                                         {}));
    compile_post_process_effects(post, device->device, gpu::TextureFormat::RGBA8Unorm);
    ASSERT_TRUE(post.effects[0].pipeline);
    ASSERT_TRUE(ensure_post_process_targets(post, device->device, kWidth, 1,
                                            gpu::TextureFormat::RGBA8Unorm));
    // Taken only now, because ensure_post_process_targets makes or swaps the texture behind it.
    const gpu::TextureView input = post.color_a.view;
    std::vector<gpu::Texture> outputs;
    auto encoder = gpu::create_command_encoder(device->device);
    // The three draws share one submit. A buffer written through the queue holds its last value by
    // the time the encoder runs, so with one shared block they would all read 12 x 22. With their
    // own blocks they read 10 x 20, 11 x 21 and 12 x 22.
    for (std::uint32_t i = 0; i < 3; ++i) {
        auto texture = gpu::create_texture(
            device->device,
            {.label = "post pool test",
             .size = {kWidth, 1, 1},
             .format = gpu::TextureFormat::RGBA8Unorm,
             .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
        ASSERT_TRUE(texture);
        outputs.push_back(*texture);
        // The size each draw says it has; the texel read is the first either way.
        auto ran = run_post_process_effect(post, device->device, device->queue, encoder,
                                           post.effects[0], input,
                                           *gpu::create_texture_view(*texture), 10 + i, 20 + i);
        ASSERT_TRUE(ran) << ran.error();
    }
    EXPECT_EQ(post.exec_uniforms.size(), 3u);
    auto commands = gpu::finish(encoder);
    ASSERT_TRUE(commands);
    ASSERT_TRUE(gpu::queue_submit(device->queue, *commands));
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto row =
            read_first_row(gpu::create_command_encoder(device->device), outputs[i], kWidth);
        ASSERT_EQ(row.size(), kWidth * 4);
        EXPECT_EQ(row[0], 10 + i) << i;
        EXPECT_EQ(row[1], 20 + i) << i;
    }
    // The clock sets the next slot back to 0 but keeps the three buffers, so the draw below takes
    // slot 0 again.
    advance_post_process_clock(post, 1.0);
    EXPECT_EQ(post.exec_uniform_next, 0u);
    auto again = gpu::create_command_encoder(device->device);
    ASSERT_TRUE(run_post_process_effect(post, device->device, device->queue, again,
                                        post.effects[0], input,
                                        *gpu::create_texture_view(outputs[0]), 1, 1));
    EXPECT_EQ(post.exec_uniforms.size(), 3u) << "a new frame reuses the pool";
    (void)gpu::finish(again);
}

// Draws outside a view, whether a blit or a script's feature pass, read the frame camera's
// matrices as the renderer last set them, the far plane as their depth and no motion, each
// through its own slot of the frame's engine-block ring.
TEST_F(PostProcessDrawTest, DrawsOutsideAViewReadTheFrameCameraTheFarPlaneAndNoMotion) {
    add_post_process_effect(
        post, effect("camera",
                     "let still = vorn_scene_depth(in.uv) == 0.0 && "
                     "all(vorn_scene_motion(in.uv) == vec2<f32>(0.0));\n"
                     "return vec4<f32>(engine.view_proj[0][0] / 255.0, "
                     "engine.prev_view_proj[0][0] / 255.0, engine.inv_view_proj[2][2] * 30.0 / "
                     "255.0, select(0.5, 1.0, still));",
                     {}));
    compile_post_process_effects(post, device->device, gpu::TextureFormat::RGBA8Unorm);
    ASSERT_TRUE(ensure_post_process_targets(post, device->device, kWidth, 1,
                                            gpu::TextureFormat::RGBA8Unorm));
    const std::optional<PostProgram> program = post_program(post, "camera");
    ASSERT_TRUE(program);
    auto diagonal = [](float x, float y, float z) {
        return std::array<float, 16>{x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
    };
    // The diagonal values give each channel its own source: 40 and 100 come straight from the
    // current and previous matrices, and the inverse of 0.5 is 2, which the shader multiplies by
    // 30 to get 60. Alpha is 1 only when depth reads 0, the far plane here, and motion is zero.
    set_camera_matrices(post, diagonal(40, 60, 0.5f), diagonal(100, 1, 1));
    EXPECT_EQ(post.inv_view_proj, diagonal(0.025f, 1.0f / 60, 2));

    auto second = gpu::create_texture(
        device->device, {.label = "post camera test",
                         .size = {kWidth, 1, 1},
                         .format = gpu::TextureFormat::RGBA8Unorm,
                         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
    ASSERT_TRUE(second);
    advance_post_process_clock(post, 1.0);
    auto encoder = gpu::create_command_encoder(device->device);
    // Both passes go into one encoder with the frame's matrices set before them, by two routes
    // that have to give the same texel.
    ASSERT_TRUE(blit_view_to(post, "camera", device->device, device->queue, encoder,
                             post.color_a.view, output_view, kWidth, 1, {},
                             gpu::TextureFormat::RGBA8Unorm, false));
    ASSERT_TRUE(draw_post_program(post, device->device, encoder, *program, program->base,
                                  post.color_a.view, post.far_depth_view,
                                  {{*gpu::create_texture_view(*second), false}}, kWidth, 1, {},
                                  "post.camera"));
    EXPECT_EQ(post.exec_uniform_next, 2u) << "one slot of the ring each";
    auto commands = gpu::finish(encoder);
    ASSERT_TRUE(commands);
    ASSERT_TRUE(gpu::queue_submit(device->queue, *commands));
    const std::vector<std::uint8_t> expected{40, 100, 60, 255};
    for (const gpu::Texture& texture : {output, *second}) {
        const auto row =
            read_first_row(gpu::create_command_encoder(device->device), texture, kWidth);
        ASSERT_EQ(row.size(), kWidth * 4);
        EXPECT_EQ(std::vector<std::uint8_t>(row.begin(), row.begin() + 4), expected);
    }

    // A camera without a usable projection has no inverse: it reads as zero, not as NaN.
    set_camera_matrices(post, {}, {});
    EXPECT_EQ(post.inv_view_proj, (std::array<float, 16>{}));
    advance_post_process_clock(post, 2.0);
    EXPECT_EQ(post.exec_uniform_next, 0u);
    EXPECT_EQ(post.exec_uniforms.size(), 2u);
}

// Any built effect into any view: other formats and the alpha blend get a pipeline of their
// own, built once; a name that never built draws nothing and says so.
TEST_F(PostProcessDrawTest, BlitViewToDrawsAnEffectIntoAnyFormatAndBlend) {
    add_post_process_effect(post, effect("tint", "return material.tint;", {{"tint", 6, {0, 1, 0, 1}}}));
    add_post_process_effect(post, effect("half_red", "return vec4<f32>(1.0, 0.0, 0.0, 0.5);", {}));
    add_post_process_effect(post, effect("params", "return engine.params;", {}));
    compile_post_process_effects(post, device->device, gpu::TextureFormat::RGBA8Unorm);
    ASSERT_TRUE(ensure_post_process_targets(post, device->device, kWidth, 1,
                                            gpu::TextureFormat::RGBA8Unorm));
    std::vector<std::string> warnings;
    // Other levels can pass through the listener too, so it keeps warnings alone and the test can
    // compare the whole list below.
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.level == "WARN") warnings.push_back(entry.message);
    });
    auto make = [&](gpu::TextureFormat format) {
        auto texture = gpu::create_texture(
            device->device,
            {.label = "blit test",
             .size = {kWidth, 1, 1},
             .format = format,
             .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
        EXPECT_TRUE(texture);
        return *texture;
    };
    const gpu::TextureView source = post.color_a.view;
    // Each blit gets its own encoder and its row is read back before the next one starts, so later
    // blits draw over what earlier ones left in the target.
    auto blit = [&](const char* name, const gpu::Texture& target, gpu::TextureFormat format,
                    bool blend, std::array<float, 4> params = {}) {
        auto encoder = gpu::create_command_encoder(device->device);
        auto drawn = blit_view_to(post, name, device->device, device->queue, encoder, source,
                                  *gpu::create_texture_view(target), kWidth, 1, params, format,
                                  blend);
        EXPECT_TRUE(drawn) << drawn.error();
        return read_first_row(encoder, target, kWidth);
    };
    const gpu::Texture colour = make(gpu::TextureFormat::RGBA8Unorm);
    EXPECT_EQ(blit("tint", colour, gpu::TextureFormat::RGBA8Unorm, false),
              (std::vector<std::uint8_t>{0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255,
                                         0, 255}));
    EXPECT_EQ(pass_variant_counts(post).variants, 0u) << "the effect's own pipeline draws its own format";
    // Over what the target holds: half red over green.
    auto blended = blit("half_red", colour, gpu::TextureFormat::RGBA8Unorm, true);
    // The target still holds the green of the blit before. Half red over it gives 1 x 0.5 = 0.5
    // red and 1 x (1 - 0.5) = 0.5 green, and the alpha comes out whole. The colour is multiplied
    // by its alpha while blending, so the shader must return it unmultiplied.
    ASSERT_EQ(blended.size(), kWidth * 4);
    EXPECT_NEAR(blended[0], 128, 1);
    EXPECT_NEAR(blended[1], 128, 1);
    EXPECT_EQ(blended[2], 0);
    EXPECT_EQ(blended[3], 255);
    EXPECT_EQ(pass_variant_counts(post).variants, 1u);

    const gpu::Texture single = make(gpu::TextureFormat::R32Float);
    // R32Float also takes 4 bytes per texel, so the row has the same length, but the bytes are one
    // float. The second pass shows that the count stays at 2: one variant for half_red with
    // blending, one for params in this format.
    for (int pass = 0; pass < 2; ++pass) {
        const auto row = blit("params", single, gpu::TextureFormat::R32Float, false,
                              {0.25f, 0.5f, 0.0f, 1.0f});
        ASSERT_EQ(row.size(), kWidth * 4);
        float red = 0.0f;
        std::memcpy(&red, row.data(), 4);
        EXPECT_EQ(red, 0.25f) << "the params reach the effect";
        EXPECT_EQ(pass_variant_counts(post).variants, 2u) << "built once, then reused";
    }

    // An unknown name is not an error: the call succeeds, logs a warning and draws nothing. It
    // still moves the slot on by one, so slots cannot be counted by what was drawn.
    const std::size_t slot = post.exec_uniform_next;
    auto encoder = gpu::create_command_encoder(device->device);
    EXPECT_TRUE(blit_view_to(post, "never_built", device->device, device->queue, encoder, source,
                             *gpu::create_texture_view(colour), kWidth, 1, {},
                             gpu::TextureFormat::RGBA8Unorm, false));
    EXPECT_EQ(warnings, std::vector<std::string>{"[renderpass] blit_view_to: effect 'never_built' "
                                                 "not compiled — pass skipped"});
    EXPECT_EQ(post.exec_uniform_next, slot + 1) << "the skipped draw still took its block";
    (void)gpu::finish(encoder);
    // The listener refers to the local warnings, so it is removed before the test ends.
    log::set_log_listener(nullptr);

    // A new build of the effect replaces the pipelines made from the old one.
    add_post_process_effect(post, effect("params", "return engine.params * 0.5;", {}));
    compile_post_process_effects(post, device->device, gpu::TextureFormat::RGBA8Unorm);
    // 0.25 x 0.5 = 0.125 can come only from the new source. The count stays at 2 because the old
    // variant of params is replaced, not kept next to the new one.
    const auto rebuilt = blit("params", single, gpu::TextureFormat::R32Float, false,
                              {0.25f, 0.5f, 0.0f, 1.0f});
    ASSERT_EQ(rebuilt.size(), kWidth * 4);
    float red = 0.0f;
    std::memcpy(&red, rebuilt.data(), 4);
    EXPECT_EQ(red, 0.125f) << "the new build draws, not the old one's variant";
    EXPECT_EQ(pass_variant_counts(post).variants, 2u);
    // A removed effect leaves none of its pipelines behind; the others keep theirs.
    forget_post_process_variants(post, "params");
    // What is left is the blended variant of half_red.
    EXPECT_EQ(pass_variant_counts(post).variants, 1u);
}

// A build that fails must not disturb the one on screen. The broken edit also changes tint to red
// and adds gain, yet green is still drawn, so the kept version goes on with its own values as well
// as its own pipeline. The edit is stored in the same entry with its error, and a later edit that
// builds clears it.
TEST_F(PostProcessDrawTest, ABrokenEditKeepsTheWorkingVersionOnScreen) {
    add_post_process_effect(post,
                            effect("tint", "return material.tint;", {{"tint", 6, {0, 1, 0, 1}}}));
    EXPECT_EQ(draw(), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));

    add_post_process_effect(post, effect("tint", "return material.missing;",
                                         {{"tint", 6, {1, 0, 0, 1}}, {"gain", 0, {0, 0, 0, 0}}}));
    EXPECT_EQ(draw(), (std::array<std::uint8_t, 4>{0, 255, 0, 255})) << "the last good build";
    ASSERT_EQ(post.effects.size(), 1u);
    EXPECT_TRUE(post.effects[0].error);

    // Once the edit builds, it replaces the kept version.
    add_post_process_effect(post, effect("tint", "return material.tint * material.gain;",
                                         {{"tint", 6, {1, 0, 0, 1}}, {"gain", 0, {1, 0, 0, 0}}}));
    EXPECT_EQ(draw(), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_FALSE(post.effects[0].error);
}

TEST_F(PostProcessDrawTest, ATextureWithoutATextureSetSamplesWhite) {
    // The shader reaches a texture by its listed name and the sampler by that name with _sampler
    // after it. White times a gain of 0.5 gives 128 in all four channels, alpha included.
    auto masked =
        effect("masked", "return textureSample(mask, mask_sampler, in.uv) * material.gain;",
               {{"gain", 0, {0.5, 0, 0, 0}}});
    masked.textures = {"mask"};
    add_post_process_effect(post, std::move(masked));
    EXPECT_EQ(draw(), (std::array<std::uint8_t, 4>{128, 128, 128, 128}));
    EXPECT_FALSE(post.effects[0].error);
    const PostProcessEffect before = post.effects[0];

    // Another sampler rebuilds the effect's bindings only; the effect keeps drawing.
    ASSERT_TRUE(set_post_process_sampler(post, "masked", gpu::FilterMode::Nearest,
                                         gpu::AddressMode::Repeat));
    EXPECT_FALSE(set_post_process_sampler(post, "nothing", gpu::FilterMode::Nearest,
                                          gpu::AddressMode::Repeat));
    EXPECT_EQ(draw(), (std::array<std::uint8_t, 4>{128, 128, 128, 128}));
    EXPECT_TRUE(post.effects[0].module == before.module) << "the module is not built again";
    EXPECT_TRUE(post.effects[0].pipeline == before.pipeline);
    EXPECT_FALSE(post.effects[0].material_group == before.material_group);
    EXPECT_EQ(post.user_samplers.size(), 3u) << "linear and nearest clamped, nearest repeating";
    EXPECT_TRUE(post.user_samplers.contains({gpu::FilterMode::Nearest, gpu::AddressMode::Repeat}));
}

// 32-bit float textures cannot be filtered by default in WebGPU, so the binding has to be declared
// unfilterable and paired with a nearest sampler. That changes the layouts and the pipeline but
// not the shader text, which is why the module survives and the pipeline does not.
TEST_F(PostProcessDrawTest, AFloatTextureIsBoundUnfilteredWithANearestSampler) {
    auto masked = effect("masked", "return textureSample(mask, mask_sampler, in.uv);", {});
    masked.textures = {"mask"};
    add_post_process_effect(post, std::move(masked));
    auto texture = gpu::create_texture(
        device->device, {.label = "float mask",
                         .size = {1, 1, 1},
                         .format = gpu::TextureFormat::R32Float,
                         .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
    ASSERT_TRUE(texture);
    const float quarter = 0.25f;
    // One texel of one 4-byte float: offset 0, 4 bytes per row, one row.
    ASSERT_TRUE(gpu::queue_write_texture(
        device->queue, {*texture}, std::as_bytes(std::span(&quarter, 1)), {0, 4, 1}, {1, 1, 1}));
    auto bound = gpu::create_texture_view(*texture);
    ASSERT_TRUE(bound);
    // A texture name the effect does not list is refused, and the draw still shows white.
    EXPECT_FALSE(set_post_process_texture(post, "masked", "nope",
                                          std::pair{*bound, gpu::TextureFormat::R32Float}));
    EXPECT_EQ(draw(), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    const PostProcessEffect white = post.effects[0];
    ASSERT_TRUE(set_post_process_texture(post, "masked", "mask",
                                         std::pair{*bound, gpu::TextureFormat::R32Float}));
    // A single-channel texture reads as (r, 0, 0, 1), so 0.25 gives 64, 0, 0, 255.
    EXPECT_EQ(draw(), (std::array<std::uint8_t, 4>{64, 0, 0, 255}));
    EXPECT_FALSE(post.effects[0].error);
    // Another filterability takes new layouts and a new pipeline over the same module.
    EXPECT_TRUE(post.effects[0].module == white.module);
    EXPECT_FALSE(post.effects[0].pipeline == white.pipeline);
    EXPECT_EQ(post.effects[0].filterable, std::vector<bool>{false});
    EXPECT_TRUE(
        post.user_samplers.contains({gpu::FilterMode::Nearest, gpu::AddressMode::ClampToEdge}));

    // Passing no texture takes the binding back to the white default.
    ASSERT_TRUE(set_post_process_texture(post, "masked", "mask", std::nullopt));
    EXPECT_EQ(draw(), (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << "white again";
}

// The chain's targets are kept per size: a size drawn again takes its set back, the same size
// does nothing, an empty size is 1 x 1, and a size no view drew for a while is dropped.
TEST_F(PostProcessDrawTest, TargetsAreKeptPerSizeWhileViewsOfThatSizeDraw) {
    constexpr auto kFormat = gpu::TextureFormat::RGBA8Unorm;
    // Returns the view of color_a, which stands for the whole set when two calls are compared.
    auto ensure = [&](std::uint32_t width, std::uint32_t height) {
        auto made = ensure_post_process_targets(post, device->device, width, height, kFormat);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return post.color_a.view;
    };
    struct Step {
        std::uint32_t width, height;
        std::uint64_t generation;  // sets made so far
        std::uint32_t kept_width, kept_height;
    };
    // The generation goes up only when a set is made. Going back to 1280 x 720 leaves it at 2,
    // since that set was put aside and not freed, and 0 x 0 makes the third set as 1 x 1.
    const std::vector<Step> steps{
        {1280, 720, 1, 1280, 720}, {1280, 720, 1, 1280, 720}, {1281, 720, 2, 1281, 720},
        {1280, 720, 2, 1280, 720}, {1281, 720, 2, 1281, 720}, {0, 0, 3, 1, 1},
    };
    for (const Step& step : steps) {
        ensure(step.width, step.height);
        EXPECT_EQ(post.targets_generation, step.generation) << step.width << "x" << step.height;
        EXPECT_EQ(post.width, step.kept_width);
        EXPECT_EQ(post.height, step.kept_height);
        for (const PostProcessTarget* target : {&post.color_a, &post.color_b, &post.depth_copy})
            EXPECT_EQ(gpu::texture_descriptor(target->texture).size.width, step.kept_width);
    }
    const gpu::TextureView wide = ensure(1281, 720);
    EXPECT_EQ(ensure(1, 1), ensure(1, 1));
    EXPECT_EQ(ensure(1281, 720), wide) << "taken back, not made again";
    EXPECT_EQ(post.targets_generation, 3u);

    // Sizes drawn no more are let go.
    for (int tick = 0; tick < 300; ++tick)
        advance_post_process_clock(post, tick);
    // The 300 ticks age the sets that no call asks for. 1281 x 720 was current before them and is
    // asked for again, so it is still there; 1 x 1 had been put aside and has to be made anew, as
    // the fourth set.
    ensure(1281, 720);
    EXPECT_TRUE(post.other_targets.empty());
    ensure(1, 1);
    EXPECT_EQ(post.targets_generation, 4u) << "made again after it was dropped";
    // Ten new sizes in a row, 2 to 11, with no ticks between them: here the bound on the number of
    // sets has to hold, not their age.
    for (std::uint32_t size = 2; size < 12; ++size)
        ensure(size, size);
    EXPECT_LE(post.other_targets.size(), 4u) << "only the last few sizes are kept";
}

// Each effect of a layer reads an engine block of its own, and the pool only grows.
TEST_F(PostProcessDrawTest, EachEffectOfALayerHasItsOwnEngineBlock) {
    for (const char* name : {"one", "two", "three"})
        add_post_process_effect(post, effect(name, "return vorn_sample_scene(in.uv);", {}));
    draw();
    for (const PostProcessEffect& effect : post.effects)
        EXPECT_FALSE(effect.error);
    EXPECT_EQ(post.pass_uniforms.size(), 3u);
    // Dropping to one effect leaves three buffers in the pool; the comparison below shows that the
    // first two are separate buffers and not one shared.
    post.effects.resize(1);
    draw();
    EXPECT_EQ(post.pass_uniforms.size(), 3u);
    EXPECT_FALSE(post.pass_uniforms[0] == post.pass_uniforms[1]);
}

}  // namespace
}  // namespace vorn::engine
