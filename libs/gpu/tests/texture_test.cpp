/*
 * Checks textures by moving known bytes through them and comparing what comes back, and by asking
 * for objects that must be refused. Data enters through queue writes or render passes and leaves
 * through a copy into a mappable buffer, which read_texture turns into tightly packed bytes. The
 * drawing and depth tests go further and bind a texture to a shader along with a sampler. The
 * refusal tests mostly use tables of descriptors and print the name of the case that was wrongly
 * accepted.
 */
#include "gpu_test_support.hpp"

namespace gpu::testing {
namespace {

// Adds texture readback to the shared GPU fixture, whose device, queue and buffer helpers the
// tests use directly.
class TextureTest : public GpuTest {
  protected:
    // Reads one mip level and layer back through a buffer with 256-byte rows,
    // returning tightly packed texels.
    std::vector<std::byte> read_texture(const Texture& texture, uint32_t mip, uint32_t layer,
                                        uint32_t width, uint32_t height) {
        // The block size serves as bytes per texel, which holds for formats whose blocks are a
        // single texel.
        uint32_t texel = format_info(texture_descriptor(texture).format).block_size;
        // Rows are fixed at 256 bytes, so width times texel size must not exceed 256. The widest
        // row read in these tests is 5 RGBA32Float texels, 80 bytes.
        Buffer readback = buffer(256 * height, BufferUsage::MapRead | BufferUsage::CopyDst);
        auto encoder = create_command_encoder(device);
        // The layer goes in as the z origin, and a depth of 1 limits the copy to that layer.
        copy_texture_to_buffer(encoder, {texture, mip, {0, 0, layer}}, {readback, {0, 256, height}},
                               {width, height, 1});
        auto commands = finish(encoder);
        EXPECT_TRUE(commands) << commands.error();
        // ASSERT macros cannot be used in a function that returns a value, so a failed recording
        // yields an empty vector, which then fails the caller's comparison.
        if (!commands) return {};
        EXPECT_TRUE(queue_submit(queue, *commands));
        auto padded = read_mapped(readback);
        std::vector<std::byte> tight(size_t{width} * height * texel);
        // Drops the padding row by row. For 5 texels of 4 bytes, row 1 is read from offset 256 and
        // stored at offset 20.
        for (uint32_t y = 0; y < height; ++y) {
            std::memcpy(&tight[size_t{y} * width * texel], padded.data() + size_t{y} * 256,
                        width * texel);
        }
        return tight;
    }
};

// Builds repeatable test bytes: each is 7 more than the one before, modulo 256. Seed 11 gives 11,
// 18, 25 and so on. As 7 is odd, no value repeats within 256 bytes, so shifted or swapped rows
// show up in a comparison.
std::vector<std::byte> pattern(size_t size, uint8_t seed) {
    std::vector<std::byte> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = std::byte(uint8_t(seed + i * 7));
    return bytes;
}

TEST_F(TextureTest, EveryRendererFormatRoundTripsThroughQueueWritesAndCopies) {
    const TextureFormat formats[] = {
        TextureFormat::R8Unorm,        TextureFormat::RG8Unorm,   TextureFormat::RGBA8Unorm,
        TextureFormat::RGBA8UnormSrgb, TextureFormat::BGRA8Unorm, TextureFormat::RGBA16Float,
        TextureFormat::RGBA32Float,    TextureFormat::R32Float,   TextureFormat::R32Uint};
    // A small odd size makes rows that are not multiples of 256: 5 bytes for R8Unorm, 80 for
    // RGBA32Float. The write passes them tightly packed, while the readback pads them.
    constexpr uint32_t kWidth = 5, kHeight = 3;
    for (TextureFormat format : formats) {
        uint32_t texel = format_info(format).block_size;
        auto texture =
            create_texture(device, {.label = "round trip",
                                    .size = {kWidth, kHeight, 1},
                                    .format = format,
                                    .usage = TextureUsage::CopyDst | TextureUsage::CopySrc});
        ASSERT_TRUE(texture) << texture.error();
        // Copies are bit-exact, so any byte pattern must come back unchanged.
        auto bytes = pattern(kWidth * kHeight * texel, uint8_t(format) * 3);
        ASSERT_TRUE(queue_write_texture(queue, {*texture}, bytes, {0, kWidth * texel, kHeight},
                                        {kWidth, kHeight, 1}));
        EXPECT_EQ(read_texture(*texture, 0, 0, kWidth, kHeight), bytes) << "format " << int(format);
    }
}

// A 16 by 16 texture with three levels has sizes 16, 8 and 4, so level 2 is 4 by 4 texels and one
// layer of it takes 64 bytes in rows of 16. Both layers are written before either is read, with
// different seeds, so a write that ignored the layer would overwrite the other's data and be
// noticed.
TEST_F(TextureTest, WritesAndCopiesAddressOneMipLevelOfOneLayer) {
    auto texture =
        *create_texture(device, {.label = "mips",
                                 .size = {16, 16, 2},
                                 .mip_level_count = 3,
                                 .usage = TextureUsage::CopyDst | TextureUsage::CopySrc});
    auto layer1_mip2 = pattern(4 * 4 * 4, 11);
    auto layer0_mip2 = pattern(4 * 4 * 4, 99);
    ASSERT_TRUE(
        queue_write_texture(queue, {texture, 2, {0, 0, 1}}, layer1_mip2, {0, 16, 4}, {4, 4, 1}));
    ASSERT_TRUE(
        queue_write_texture(queue, {texture, 2, {0, 0, 0}}, layer0_mip2, {0, 16, 4}, {4, 4, 1}));
    EXPECT_EQ(read_texture(texture, 2, 1, 4, 4), layer1_mip2);
    EXPECT_EQ(read_texture(texture, 2, 0, 4, 4), layer0_mip2);
    // With three levels the valid indices are 0 to 2.
    EXPECT_FALSE(queue_write_texture(queue, {texture, 3}, layer0_mip2, {0, 16, 4}, {4, 4, 1}))
        << "mip level past the count";
    // Starting at x = 1, a width of 4 reaches 5 on a level that is 4 texels wide.
    EXPECT_FALSE(
        queue_write_texture(queue, {texture, 2, {1, 0, 0}}, layer0_mip2, {0, 16, 4}, {4, 4, 1}))
        << "region past the mip's edge";
}

TEST_F(TextureTest, SampledTextureDrawsThroughABindGroup) {
    constexpr uint32_t kSize = 4;
    auto source =
        *create_texture(device, {.label = "source",
                                 .size = {kSize, kSize, 1},
                                 .usage = TextureUsage::TextureBinding | TextureUsage::CopyDst});
    auto texels = pattern(kSize * kSize * 4, 40);
    // Alpha is every fourth byte, starting at offset 3. Making it opaque in the source also makes
    // it opaque in the expected result, as the same vector is compared with the target at the end.
    for (size_t i = 3; i < texels.size(); i += 4)
        texels[i] = std::byte{255};
    ASSERT_TRUE(
        queue_write_texture(queue, {source}, texels, {0, kSize * 4, kSize}, {kSize, kSize, 1}));
    // The target has the size of the source, so each pixel should receive exactly one texel and
    // the results can be compared byte for byte.
    auto target =
        *create_texture(device, {.label = "target",
                                 .size = {kSize, kSize, 1},
                                 .usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc});
    // Asking for an anisotropy of 16 must neither fail nor blend neighbouring texels, as the exact
    // comparison below would show.
    auto sampler = create_sampler(device, {.label = "nearest", .max_anisotropy = 16});
    ASSERT_TRUE(sampler) << sampler.error();
    auto group_layout =
        *create_bind_group_layout(device, {"sampled",
                                           {{0, ShaderStage::Fragment, BindingType::SampledTexture},
                                            {1, ShaderStage::Fragment, BindingType::Sampler}}});
    auto view = *create_texture_view(source);
    auto group = create_bind_group(
        device, {"sampled",
                 group_layout,
                 {{.binding = 0, .texture_view = view}, {.binding = 1, .sampler = *sampler}}});
    ASSERT_TRUE(group) << group.error();
    RenderPipelineDescriptor d{.label = "blit",
                               .layout = *create_pipeline_layout(device, {"blit", {group_layout}})};
    d.vertex.module = shader("fullscreen.vert");
    d.fragment = FragmentState{shader("sample.frag"), "main", {{TextureFormat::RGBA8Unorm}}};
    auto pipeline = create_render_pipeline(device, d);
    ASSERT_TRUE(pipeline) << pipeline.error();

    auto encoder = create_command_encoder(device);
    RenderPassDescriptor rp;
    rp.color_attachments = {{*create_texture_view(target)}};
    auto pass = begin_render_pass(encoder, rp);
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *group);
    // No vertex buffer is set, so the vertex shader has to produce the three corners itself. The
    // triangle must cover the whole target, because every pixel is compared.
    pass.draw(3);
    pass.end();
    ASSERT_TRUE(queue_submit(queue, *finish(encoder)));
    EXPECT_EQ(read_texture(target, 0, 0, kSize, kSize), texels);

    auto comparison =
        *create_sampler(device, {.label = "shadow", .compare = CompareFunction::Less});
    // The layout and view are the ones accepted above; the sampler alone differs, so it must be
    // the reason for the refusal.
    EXPECT_FALSE(create_bind_group(
        device, {"mixed",
                 group_layout,
                 {{.binding = 0, .texture_view = view}, {.binding = 1, .sampler = comparison}}}))
        << "a comparison sampler in an ordinary sampler slot";
}

TEST_F(TextureTest, ComparisonSamplerComparesAgainstStoredDepth) {
    auto depth = *create_texture(
        device, {.label = "shadow map",
                 .size = {8, 8, 1},
                 .format = TextureFormat::Depth32Float,
                 .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding});
    auto depth_view = *create_texture_view(depth);
    auto encoder = create_command_encoder(device);
    RenderPassDescriptor clear;
    // The pass has no colour attachment and no draws; it just fills the depth texture with 0.5. It
    // is recorded in the same encoder as the compute pass, ahead of it, so the probe reads the
    // cleared values.
    clear.depth_stencil_attachment =
        RenderPassDepthStencilAttachment{.view = depth_view, .depth_clear_value = 0.5f};
    begin_render_pass(encoder, clear).end();

    BindGroupLayoutEntry texture_entry{0, ShaderStage::Compute, BindingType::SampledTexture};
    // Depth has to be declared as the sample type here, since the entry is bound to a depth view
    // and used with a comparison sampler.
    texture_entry.sample_type = TextureSampleType::Depth;
    auto group_layout = *create_bind_group_layout(
        device, {"probe",
                 {texture_entry,
                  {1, ShaderStage::Compute, BindingType::ComparisonSampler},
                  {2, ShaderStage::Compute, BindingType::StorageBuffer}}});
    auto pipeline = create_compute_pipeline(
        device, {"probe", *create_pipeline_layout(device, {"probe", {group_layout}}),
                 shader("shadow_probe.comp")});
    ASSERT_TRUE(pipeline) << pipeline.error();
    auto sampler = *create_sampler(device, {.label = "shadow", .compare = CompareFunction::Less});
    // Room for two floats, one for each comparison the probe makes.
    Buffer results = buffer(8, BufferUsage::Storage | BufferUsage::CopySrc);
    auto group = create_bind_group(device, {"probe",
                                            group_layout,
                                            {{.binding = 0, .texture_view = depth_view},
                                             {.binding = 1, .sampler = sampler},
                                             {.binding = 2, .buffer = results}}});
    ASSERT_TRUE(group) << group.error();
    auto pass = begin_compute_pass(encoder);
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *group);
    pass.dispatch_workgroups(1);
    pass.end();
    ASSERT_TRUE(queue_submit(queue, *finish(encoder)));
    auto bytes = read_buffer(results, 8);
    float values[2];
    std::memcpy(values, bytes.data(), 8);
    // With Less the result is 1 when the reference value is below the stored depth, and 0
    // otherwise.
    EXPECT_EQ(values[0], 1.0f) << "0.25 is less than the stored 0.5";
    EXPECT_EQ(values[1], 0.0f) << "0.75 is not";
}

TEST_F(TextureTest, CreationRejectsImpossibleTextures) {
    struct Case {
        const char* name;
        TextureDescriptor descriptor;
    };
    // Each entry breaks one rule. A 4 by 4 texture has levels of 4, 2 and 1, so three is the limit
    // and four is refused. The multisampled case asks for two levels, which the size would allow,
    // so the sample count is what rules them out.
    const Case cases[] = {
        {"empty size", {.size = {0, 4, 1}, .usage = TextureUsage::CopyDst}},
        {"no usage", {.size = {4, 4, 1}}},
        {"too many mip levels",
         {.size = {4, 4, 1}, .mip_level_count = 4, .usage = TextureUsage::CopyDst}},
        {"undefined format",
         {.size = {4, 4, 1}, .format = TextureFormat::Undefined, .usage = TextureUsage::CopyDst}},
        {"storage sRGB",
         {.size = {4, 4, 1},
          .format = TextureFormat::RGBA8UnormSrgb,
          .usage = TextureUsage::StorageBinding}},
        {"multisampled with mips",
         {.size = {4, 4, 1},
          .mip_level_count = 2,
          .sample_count = 4,
          .usage = TextureUsage::RenderAttachment}},
        {"larger than the device allows",
         {.size = {1u << 20, 4, 1}, .usage = TextureUsage::CopyDst}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(create_texture(device, c.descriptor)) << c.name;
    // Comparisons with NaN are false, so a plain test for minimum above maximum would let this one
    // through.
    EXPECT_FALSE(create_sampler(device, {.label = "nan", .lod_min_clamp = std::nanf("")}));
    EXPECT_FALSE(
        create_sampler(device, {.label = "inverted", .lod_min_clamp = 4, .lod_max_clamp = 1}));
    EXPECT_FALSE(create_sampler(device, {.label = "no anisotropy", .max_anisotropy = 0}));
}

TEST_F(TextureTest, ViewsMustFitTheirTexture) {
    // Six square layers are what one cube needs, so this texture can serve both the plain view and
    // the cube view.
    auto array = *create_texture(device, {.label = "array",
                                          .size = {8, 8, 6},
                                          .mip_level_count = 2,
                                          .usage = TextureUsage::TextureBinding});
    // This one also has six layers, so its 16 by 8 shape is what must get the cube view refused.
    auto wide = *create_texture(
        device, {.label = "wide", .size = {16, 8, 6}, .usage = TextureUsage::TextureBinding});
    auto view = create_texture_view(array);
    ASSERT_TRUE(view) << view.error();
    auto cube = create_texture_view(array, {.dimension = TextureViewDimension::Cube});
    EXPECT_TRUE(cube) << cube.error();
    struct Case {
        const char* name;
        Texture texture;
        TextureViewDescriptor descriptor;
    };
    // The valid levels are 0 and 1 and the valid layers 0 to 5. In the wrapping cases 1 + ~0u is 0
    // in 32 bits, so a check on the plain sum would accept them. Layers 4 to 6 run one past the
    // end. The two layers of the 2D case do exist, but such a view covers a single layer.
    const Case cases[] = {
        {"mip past the end", array, {.base_mip_level = 2}},
        {"mip count that wraps around", array, {.base_mip_level = 1, .mip_level_count = ~0u}},
        {"layer count that wraps around", array, {.base_array_layer = 1, .array_layer_count = ~0u}},
        {"too many layers", array, {.base_array_layer = 4, .array_layer_count = 3}},
        {"cube of a non-square texture", wide, {.dimension = TextureViewDimension::Cube}},
        {"2D view of several layers",
         array,
         {.dimension = TextureViewDimension::D2, .array_layer_count = 2}},
        {"depth aspect of a colour texture", array, {.aspect = TextureAspect::DepthOnly}},
        {"another format", array, {.format = TextureFormat::R32Float}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(create_texture_view(c.texture, c.descriptor)) << c.name;
}

}  // namespace
}  // namespace gpu::testing
