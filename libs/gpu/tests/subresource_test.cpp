// One texture used in different ways at once, subresource by subresource: a mip read while
// the next is written in one dispatch, a mip rendered from the one above it, layers drawn
// through their own views. The layer's own ordering must be enough for the validation
// layer, synchronization checks included, to stay silent, and every result must be exact.

#include "gpu_test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace gpu::testing {
namespace {

// Shared fixture for the tests in this suite, which run with synchronization validation switched
// on. Its helpers build single-subresource views and reader pipelines and copy texels back to the
// CPU. They return values, so they can only record failures with EXPECT; a caller must check what
// it gets before going on.
class SubresourceTest : public GpuTest {
  protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the flag is already set when
    // GpuTest::SetUp runs.
    SubresourceTest() { synchronization_validation = true; }

    // The layer's synchronization checks keep state of their own past the device's end, which
    // LeakSanitizer reports; the same calls run with leak checks in every other suite.
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // LeakSanitizer ignores what this thread allocates from here until the matching enable,
        // and that includes the test body. A leak made by a test in this suite on this thread is
        // therefore not reported here.
        __lsan_disable();
#endif
        GpuTest::SetUp();
    }
    void TearDown() override {
        // The base teardown comes first so that whatever it allocates still falls inside the
        // region without leak checks.
        GpuTest::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        // Balances the disable in SetUp. LeakSanitizer counts these calls per thread and treats an
        // enable without an earlier disable as a fatal error.
        __lsan_enable();
#endif
    }

    // A view of exactly one mip of one layer, so two views of the same texture can take different
    // roles without overlapping. On failure it records the error and returns null, which lets
    // callers use it inline inside a descriptor.
    TextureView view_of(const Texture& texture, uint32_t mip, uint32_t layer = 0,
                        TextureViewDimension dimension = TextureViewDimension::D2) {
        auto view = create_texture_view(texture, {.label = "subresource view",
                                                  .dimension = dimension,
                                                  .base_mip_level = mip,
                                                  .mip_level_count = 1,
                                                  .base_array_layer = layer,
                                                  .array_layer_count = 1});
        // The streamed part is evaluated only when the check fails, so error() is not called on a
        // result that holds a view.
        EXPECT_TRUE(view) << view.error();
        return view ? *view : nullptr;
    }

    // A compute pipeline reading a texture (binding 0) into a storage buffer (binding 1).
    std::pair<BindGroupLayout, std::optional<ComputePipeline>> texture_reader(
        const std::string& label, const char* source, const std::string& entry,
        TextureSampleType sample_type, TextureViewDimension dimension) {
        auto module = create_shader_module_wgsl(device, label, source);
        EXPECT_TRUE(module) << module.error();
        // Hands back an empty optional in place of a pipeline; callers test that optional, not the
        // layout.
        if (!module) return {};
        // The layout is spelled out by hand, so sample_type and dimension must agree with the WGSL
        // declaration: Depth with D2 for texture_depth_2d, Float with D2Array for
        // texture_2d_array<f32>.
        auto layout = *create_bind_group_layout(device, {label,
                                                         {{.binding = 0,
                                                           .visibility = ShaderStage::Compute,
                                                           .type = BindingType::SampledTexture,
                                                           .sample_type = sample_type,
                                                           .view_dimension = dimension},
                                                          {.binding = 1,
                                                           .visibility = ShaderStage::Compute,
                                                           .type = BindingType::StorageBuffer}}});
        auto pipeline = create_compute_pipeline(
            device, {label, *create_pipeline_layout(device, {label, {layout}}), *module, entry});
        EXPECT_TRUE(pipeline) << pipeline.error();
        if (!pipeline) return {layout, std::nullopt};
        return {layout, *pipeline};
    }

    // The texels of one mip (and layer) of a 4-byte-per-texel texture.
    std::vector<uint32_t> read_texels(const Texture& texture, uint32_t mip, uint32_t layer,
                                      uint32_t width, uint32_t height) {
        // Rows are 256 bytes apart because WebGPU requires that alignment for texture-to-buffer
        // copies. One row therefore holds at most 64 texels of 4 bytes, which bounds the width
        // this helper can take.
        Buffer readback =
            buffer(256ull * height, BufferUsage::MapRead | BufferUsage::CopyDst, "texels");
        auto encoder = create_command_encoder(device);
        // The z of the origin picks the array layer and the depth of 1 keeps the copy to that
        // layer alone.
        copy_texture_to_buffer(encoder, {texture, mip, {0, 0, layer}}, {readback, {0, 256, height}},
                               {width, height, 1});
        auto commands = finish(encoder);
        EXPECT_TRUE(commands) << commands.error();
        EXPECT_TRUE(queue_submit(queue, *commands));
        auto bytes = read_mapped(readback);
        std::vector<uint32_t> texels(width * height);
        // Drops the row padding. With a width of 4, row 1 is taken from byte 256 and lands at
        // texel 4.
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(&texels[y * width], bytes.data() + y * 256, width * 4);
        return texels;
    }
};

// The Hi-Z reduction: mip i-1 sampled and mip i written as storage by the same dispatch.
constexpr const char* kReduceMax = R"(
@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var target: texture_storage_2d<r32float, write>;

@compute @workgroup_size(4, 4)
fn reduce(@builtin(global_invocation_id) id: vec3<u32>) {
  let size = textureDimensions(target);
  if (id.x >= size.x || id.y >= size.y) { return; }
  let base = vec2<i32>(id.xy) * 2;
  let a = textureLoad(source, base, 0).r;
  let b = textureLoad(source, base + vec2<i32>(1, 0), 0).r;
  let c = textureLoad(source, base + vec2<i32>(0, 1), 0).r;
  let d = textureLoad(source, base + vec2<i32>(1, 1), 0).r;
  textureStore(target, vec2<i32>(id.xy), vec4<f32>(max(max(a, b), max(c, d)), 0.0, 0.0, 1.0));
}
)";

// Four dispatches take the image from 16 x 16 to 1 x 1, each depending on the one before. A level
// that read its source too early would lose the planted maximum, and every later level would lose
// it as well.
TEST_F(SubresourceTest, MipChainReducedWithTheMipAboveSampledAndTheMipBelowStored) {
    // Five mips is the full chain for 16: 16, 8, 4, 2, 1.
    constexpr uint32_t kSize = 16, kMips = 5;
    // Both binding usages are needed because mips 1 to 3 are each written as storage and then
    // sampled. CopyDst serves the seed upload and CopySrc serves read_texels.
    auto pyramid = *create_texture(
        device, {.label = "pyramid",
                 .size = {kSize, kSize, 1},
                 .mip_level_count = kMips,
                 .format = TextureFormat::R32Float,
                 .usage = TextureUsage::TextureBinding | TextureUsage::StorageBinding |
                          TextureUsage::CopySrc | TextureUsage::CopyDst});
    std::vector<float> seed(kSize * kSize);
    // The remainder keeps the background between 0 and 250, well below the 1000 planted next, so
    // the maximum cannot be confused with it.
    for (uint32_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<float>((i * 37) % 251);
    // Row 5, column 11, which is index 91.
    seed[5 * kSize + 11] = 1000.0f;  // the one maximum must reach the 1 x 1 mip
    // The upload rows are tightly packed at 64 bytes; queue writes do not need the 256-byte row
    // alignment of encoder copies.
    ASSERT_TRUE(queue_write_texture(queue, {pyramid}, as_bytes_of(seed), {0, kSize * 4, kSize},
                                    {kSize, kSize, 1}));

    auto module = create_shader_module_wgsl(device, "reduce", kReduceMax);
    ASSERT_TRUE(module) << module.error();
    // R32Float is not filterable by default in WebGPU, hence UnfilterableFloat. The shader uses
    // textureLoad without a sampler, so it needs no filtering. The storage format and access must
    // match the r32float and write of the WGSL declaration.
    auto group_layout =
        *create_bind_group_layout(device, {"reduce",
                                           {{.binding = 0,
                                             .visibility = ShaderStage::Compute,
                                             .type = BindingType::SampledTexture,
                                             .sample_type = TextureSampleType::UnfilterableFloat},
                                            {.binding = 1,
                                             .visibility = ShaderStage::Compute,
                                             .type = BindingType::StorageTexture,
                                             .storage_access = StorageTextureAccess::WriteOnly,
                                             .storage_format = TextureFormat::R32Float}}});
    auto layout = *create_pipeline_layout(device, {"reduce", {group_layout}});
    auto pipeline = create_compute_pipeline(device, {"reduce", layout, *module, "reduce"});
    ASSERT_TRUE(pipeline) << pipeline.error();

    // Every level in one encoder, each in its own pass: the ordering between levels is the
    // layer's to provide.
    auto encoder = create_command_encoder(device);
    // Starts at 1 because mip 0 holds the seed and is only read.
    for (uint32_t mip = 1; mip < kMips; ++mip) {
        // One bind group holds the same texture as sampled and as storage. This is valid only
        // because the two views cover different mips, so usage has to be tracked per subresource
        // and not per texture.
        auto group =
            create_bind_group(device, {"reduce level",
                                       group_layout,
                                       {{.binding = 0, .texture_view = view_of(pyramid, mip - 1)},
                                        {.binding = 1, .texture_view = view_of(pyramid, mip)}}});
        ASSERT_TRUE(group) << group.error();
        auto pass = begin_compute_pass(encoder);
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, *group);
        uint32_t size = kSize >> mip;
        // Rounds up to whole 4 x 4 workgroups: size 8 gives 2 per axis, and sizes 4, 2 and 1 give
        // 1. At size 2 a group still runs 16 invocations, and the bounds test in the shader drops
        // the 12 that lie outside the target.
        pass.dispatch_workgroups((size + 3) / 4, (size + 3) / 4);
        pass.end();
    }
    auto commands = finish(encoder);
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_submit(queue, *commands));

    for (uint32_t mip = 1; mip < kMips; ++mip) {
        uint32_t size = kSize >> mip;
        // The helper returns raw 32-bit words, which here are the bits of the R32Float values.
        auto texels = read_texels(pyramid, mip, 0, size, size);
        // The cell holding (11, 5) at this level carries the maximum.
        uint32_t x = 11 >> mip, y = 5 >> mip;
        // The shifts undo the doubling in the shader. At mip 1 the cell is (5, 2), which reads
        // columns 10 to 11 and rows 4 to 5; the following mips give (2, 1), (1, 0) and (0, 0).
        float top = 0;
        std::memcpy(&top, &texels[y * size + x], 4);
        // Taking a maximum passes a value on without arithmetic, so exact equality is the right
        // comparison.
        EXPECT_EQ(top, 1000.0f) << "mip " << mip;
    }
}

// Each mip of a colour chain rendered from the one above it through per-mip views.
constexpr const char* kHalve = R"(
@group(0) @binding(0) var source: texture_2d<f32>;

@vertex
fn vs(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  let uv = vec2<f32>(f32((index << 1u) & 2u), f32(index & 2u));
  return vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
}

@fragment
fn fs(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
  let base = vec2<i32>(position.xy) * 2;
  let a = textureLoad(source, base, 0);
  let b = textureLoad(source, base + vec2<i32>(1, 1), 0);
  return (a + b) * 0.5;
}
)";

// The pipeline drawing kHalve into an RGBA8 target, with its one-texture group layout.
std::pair<BindGroupLayout, std::optional<RenderPipeline>> halve_pipeline(const Device& device) {
    auto module = create_shader_module_wgsl(device, "halve", kHalve);
    EXPECT_TRUE(module) << module.error();
    if (!module) return {};
    // Only the fragment stage reads the texture. UnfilterableFloat also accepts the filterable
    // RGBA8 format and is enough for textureLoad.
    auto group_layout = *create_bind_group_layout(
        device, {"halve",
                 {{.binding = 0,
                   .visibility = ShaderStage::Fragment,
                   .type = BindingType::SampledTexture,
                   .sample_type = TextureSampleType::UnfilterableFloat}}});
    RenderPipelineDescriptor d{
        .label = "halve", .layout = *create_pipeline_layout(device, {"halve", {group_layout}})};
    // No vertex buffers are needed: the shader turns indices 0, 1 and 2 into (-1, -1), (3, -1) and
    // (-1, 3), a single triangle that covers the whole target.
    d.vertex = {*module, "vs", {}};
    // The target format must equal that of each attachment drawn with this pipeline, so the
    // textures in both tests using it are RGBA8Unorm.
    d.fragment = FragmentState{*module, "fs", {{TextureFormat::RGBA8Unorm}}};
    auto pipeline = create_render_pipeline(device, d);
    EXPECT_TRUE(pipeline) << pipeline.error();
    if (!pipeline) return {group_layout, std::nullopt};
    return {group_layout, *pipeline};
}

// Mips 1 to 4 are each a colour attachment in one pass and a sampled texture in the next, all
// within one encoder. The clear colour reaches the last mip only if each pass sees the finished
// output of the one before.
TEST_F(SubresourceTest, MipRenderedFromTheMipAboveThroughPerMipViews) {
    constexpr uint32_t kSize = 32, kMips = 6;
    auto chain = *create_texture(
        device, {.label = "colour chain",
                 .size = {kSize, kSize, 1},
                 .mip_level_count = kMips,
                 .format = TextureFormat::RGBA8Unorm,
                 .usage = TextureUsage::TextureBinding | TextureUsage::RenderAttachment |
                          TextureUsage::CopySrc | TextureUsage::CopyDst});
    auto [group_layout, pipeline] = halve_pipeline(device);
    // halve_pipeline only records its failures, so the test has to stop here before the optional
    // is dereferenced.
    ASSERT_TRUE(pipeline);

    auto encoder = create_command_encoder(device);
    // Mip 0 is drawn by a clear: the first use of the texture is as an attachment.
    RenderPassDescriptor clear;
    clear.color_attachments = {{view_of(chain, 0),
                                nullptr,
                                LoadOp::Clear,
                                StoreOp::Store,
                                {0.0, 128.0 / 255.0, 1.0, 1.0}}};
    // A pass without draws still performs its load and store operations, which is all that mip 0
    // needs.
    begin_render_pass(encoder, clear).end();
    for (uint32_t mip = 1; mip < kMips; ++mip) {
        auto group =
            create_bind_group(device, {"halve level",
                                       group_layout,
                                       {{.binding = 0, .texture_view = view_of(chain, mip - 1)}}});
        ASSERT_TRUE(group) << group.error();
        RenderPassDescriptor rp;
        // The triangle covers every pixel, so the clear value does not survive in the result.
        rp.color_attachments = {{view_of(chain, mip), nullptr, LoadOp::Clear}};
        auto pass = begin_render_pass(encoder, rp);
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, *group);
        pass.draw(3);
        pass.end();
    }
    auto commands = finish(encoder);
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_submit(queue, *commands));

    // The image is a single colour, and averaging two equal texels gives the same value back:
    // 128/255 is stored as 128 again at each of the five steps.
    auto last = read_texels(chain, kMips - 1, 0, 1, 1);
    EXPECT_EQ(last[0], 0xFFFF8000u) << std::hex << last[0];  // (0, 128, 255, 255) little-endian
}

// A pass that samples the very mip it renders to has no layout that serves both uses.
TEST_F(SubresourceTest, PassSamplingItsOwnAttachmentIsRefused) {
    // Two mips make the sampled view wider than the attachment, so the conflict is a partial
    // overlap. The label matters too, since the expected message quotes it.
    auto texture = *create_texture(
        device, {.label = "feedback",
                 .size = {8, 8, 1},
                 .mip_level_count = 2,
                 .format = TextureFormat::RGBA8Unorm,
                 .usage = TextureUsage::TextureBinding | TextureUsage::RenderAttachment});
    auto [group_layout, pipeline] = halve_pipeline(device);
    ASSERT_TRUE(pipeline);
    // The whole texture sampled; only mip 0 is the attachment, and that is enough.
    auto whole = create_texture_view(texture, {.label = "whole", .base_mip_level = 0});
    ASSERT_TRUE(whole) << whole.error();
    // Creating the group succeeds, because sampling the texture is legal in itself. The conflict
    // arises only once a pass also attaches mip 0.
    auto group = *create_bind_group(
        device, {"feedback", group_layout, {{.binding = 0, .texture_view = *whole}}});

    auto encoder = create_command_encoder(device);
    RenderPassDescriptor rp;
    rp.color_attachments = {{view_of(texture, 0), nullptr, LoadOp::Clear}};
    auto pass = begin_render_pass(encoder, rp);
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, group);
    pass.draw(3);
    pass.end();
    auto commands = finish(encoder);
    // The refusal surfaces when the encoder is finished, not at the draw, and nothing is
    // submitted.
    ASSERT_FALSE(commands);
    // Matches a part of the message, so the text around it may change while the texture label and
    // the reason must stay.
    EXPECT_NE(commands.error().find("texture 'feedback' is used in conflicting ways"),
              std::string::npos)
        << commands.error();
}

// Command buffers may be submitted in another order than they were recorded in: the one
// recorded first reads back what the one recorded second draws, and runs after it.
TEST_F(SubresourceTest, CommandBuffersSubmittedOutOfRecordingOrderAgreeOnLayouts) {
    auto texture =
        *create_texture(device, {.label = "target",
                                 .size = {4, 4, 1},
                                 .format = TextureFormat::RGBA8Unorm,
                                 .usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc});
    Buffer readback = buffer(256 * 4, BufferUsage::MapRead | BufferUsage::CopyDst, "texels");
    // When this copy is recorded nothing has yet been drawn to the texture. The layout the copy
    // starts from must therefore follow from submission order, not from recording order.
    auto reader = create_command_encoder(device);
    copy_texture_to_buffer(reader, {texture, 0, {0, 0, 0}}, {readback, {0, 256, 4}}, {4, 4, 1});
    auto read = finish(reader);
    ASSERT_TRUE(read) << read.error();

    auto drawer = create_command_encoder(device);
    RenderPassDescriptor rp;
    rp.color_attachments = {
        {view_of(texture, 0), nullptr, LoadOp::Clear, StoreOp::Store, {1.0, 0.0, 0.0, 1.0}}};
    begin_render_pass(drawer, rp).end();
    auto draw = finish(drawer);
    ASSERT_TRUE(draw) << draw.error();

    // The list order is the execution order, so the draw runs before the copy although it was
    // recorded after it.
    ASSERT_TRUE(queue_submit(queue, std::vector<CommandBuffer>{*draw, *read}));
    auto bytes = read_mapped(readback);
    uint32_t texel = 0;
    // Byte 780 is row 3, column 3, the last texel of the 4 x 4 image.
    std::memcpy(&texel, bytes.data() + 256 * 3 + 12, 4);
    // Opaque red is stored as the bytes FF 00 00 FF, which read as this word in little-endian
    // order.
    EXPECT_EQ(texel, 0xFF0000FFu) << std::hex << texel;
}

// A depth attachment written by one pass and read by the next dispatch, as a shadow map or
// a depth pyramid is: the depth moves from its attachment layout to its read-only one.
constexpr const char* kReadDepth = R"(
@group(0) @binding(0) var depth: texture_depth_2d;
@group(0) @binding(1) var<storage, read_write> read: array<f32, 2>;

@compute @workgroup_size(1)
fn main() {
  read[0] = textureLoad(depth, vec2<i32>(0, 0), 0);
  read[1] = textureLoad(depth, vec2<i32>(3, 3), 0);
}
)";

TEST_F(SubresourceTest, DepthClearedByAPassIsReadByTheNextDispatch) {
    auto depth = *create_texture(
        device, {.label = "depth",
                 .size = {4, 4, 1},
                 .format = TextureFormat::Depth32Float,
                 .usage = TextureUsage::TextureBinding | TextureUsage::RenderAttachment});
    auto [layout, pipeline] = texture_reader("read depth", kReadDepth, "main",
                                             TextureSampleType::Depth, TextureViewDimension::D2);
    ASSERT_TRUE(pipeline);
    Buffer read = buffer(8, BufferUsage::Storage | BufferUsage::CopySrc, "read depth");
    // The group refers to the view, not to its contents, so it can be made before the depth is
    // written.
    auto group = *create_bind_group(device, {"read depth",
                                             layout,
                                             {{.binding = 0, .texture_view = view_of(depth, 0)},
                                              {.binding = 1, .buffer = read}}});

    auto encoder = create_command_encoder(device);
    RenderPassDescriptor rp;
    // A depth-only pass with no draws; the clear alone writes the value. 0.25 is exact in a 32-bit
    // float, which allows the equality checks at the end.
    rp.depth_stencil_attachment =
        RenderPassDepthStencilAttachment{.view = view_of(depth, 0), .depth_clear_value = 0.25f};
    begin_render_pass(encoder, rp).end();
    // Recorded in the same encoder as the clear, so the layout change has to happen between two
    // passes of one command buffer.
    auto pass = begin_compute_pass(encoder);
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups(1);
    pass.end();
    auto commands = finish(encoder);
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_submit(queue, *commands));

    auto bytes = read_buffer(read, 8);
    float values[2];
    std::memcpy(values, bytes.data(), 8);
    // The two values come from opposite corners, (0, 0) and (3, 3).
    EXPECT_EQ(values[0], 0.25f);
    EXPECT_EQ(values[1], 0.25f);
}

// Array layers as attachments one by one, then the whole array read as one view.
constexpr const char* kLayerColour = R"(
struct Colour { value: vec4<f32> }
@group(0) @binding(0) var<uniform> colour: Colour;

@vertex
fn vs(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  let uv = vec2<f32>(f32((index << 1u) & 2u), f32(index & 2u));
  return vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
}

@fragment
fn fs() -> @location(0) vec4<f32> {
  return colour.value;
}
)";

// Takes one texel from each layer. The 3 is written out in the array size and in the loop, so it
// must change together with kLayers in the test.
constexpr const char* kGatherLayers = R"(
@group(0) @binding(0) var layers: texture_2d_array<f32>;
@group(0) @binding(1) var<storage, read_write> gathered: array<vec4<f32>, 3>;

@compute @workgroup_size(1)
fn gather() {
  for (var i = 0; i < 3; i++) {
    gathered[i] = textureLoad(layers, vec2<i32>(2, 2), i, 0);
  }
}
)";

// Three passes each write one layer, then a single dispatch reads all three through one view. That
// read must wait for every one of the passes, not just the last.
TEST_F(SubresourceTest, LayersDrawnThroughLayerViewsThenReadAsOneArray) {
    constexpr uint32_t kLayers = 3;
    auto array = *create_texture(
        device, {.label = "layers",
                 .size = {8, 8, kLayers},
                 .format = TextureFormat::RGBA8Unorm,
                 .usage = TextureUsage::TextureBinding | TextureUsage::RenderAttachment});
    auto draw_module = create_shader_module_wgsl(device, "layer colour", kLayerColour);
    ASSERT_TRUE(draw_module) << draw_module.error();
    auto colour_layout = *create_bind_group_layout(
        device, {"colour", {{0, ShaderStage::Fragment, BindingType::UniformBuffer}}});
    RenderPipelineDescriptor d{
        .label = "layer colour",
        .layout = *create_pipeline_layout(device, {"colour", {colour_layout}})};
    d.vertex = {*draw_module, "vs", {}};
    d.fragment = FragmentState{*draw_module, "fs", {{TextureFormat::RGBA8Unorm}}};
    auto draw = create_render_pipeline(device, d);
    ASSERT_TRUE(draw) << draw.error();

    auto [gather_layout, gather] = texture_reader(
        "gather", kGatherLayers, "gather", TextureSampleType::Float, TextureViewDimension::D2Array);
    ASSERT_TRUE(gather);

    // Channels of 0 and 1 survive 8-bit storage exactly, and a different colour per layer exposes
    // layers that are swapped or overwritten.
    const std::vector<std::vector<float>> colours = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    auto encoder = create_command_encoder(device);
    for (uint32_t layer = 0; layer < kLayers; ++layer) {
        // Each layer needs its own buffer. Queue writes take effect before the commands submitted
        // later, so one shared buffer would hold the last colour for all three draws.
        Buffer uniform = buffer(16, BufferUsage::Uniform | BufferUsage::CopyDst, "layer colour");
        ASSERT_TRUE(queue_write_buffer(queue, uniform, 0, as_bytes_of(colours[layer])));
        // The buffer and the group leave scope before the submit, so the test relies on the
        // recorded commands keeping them alive.
        auto group = *create_bind_group(
            device, {"colour", colour_layout, {{.binding = 0, .buffer = uniform}}});
        RenderPassDescriptor rp;
        rp.color_attachments = {{view_of(array, 0, layer), nullptr, LoadOp::Clear}};
        auto pass = begin_render_pass(encoder, rp);
        pass.set_pipeline(*draw);
        pass.set_bind_group(0, group);
        pass.draw(3);
        pass.end();
    }
    // Three vec4<f32> of 16 bytes each, the size of the array the shader declares.
    Buffer gathered = buffer(3 * 16, BufferUsage::Storage | BufferUsage::CopySrc, "gathered");
    // The dimension is given explicitly because the shader declares a texture_2d_array and the
    // bind group layout asks for D2Array.
    auto whole = create_texture_view(array, {.dimension = TextureViewDimension::D2Array});
    ASSERT_TRUE(whole) << whole.error();
    auto group = *create_bind_group(
        device, {"gather",
                 gather_layout,
                 {{.binding = 0, .texture_view = *whole}, {.binding = 1, .buffer = gathered}}});
    auto pass = begin_compute_pass(encoder);
    pass.set_pipeline(*gather);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups(1);
    pass.end();
    auto commands = finish(encoder);
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_submit(queue, *commands));

    auto bytes = read_buffer(gathered, 3 * 16);
    std::vector<float> got(12);
    std::memcpy(got.data(), bytes.data(), bytes.size());
    // Channel c of a layer sits at layer * 4 + c, so the green of layer 1 is element 5 and must be
    // 1.
    for (uint32_t layer = 0; layer < kLayers; ++layer) {
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(got[layer * 4 + c], colours[layer][c])
                << "layer " << layer << " channel " << c;
    }
}

// Compares the limits first, then shows that the higher one can be used by building layouts with
// 16 storage buffers, twice the WebGPU default of 8. No GPU work is submitted.
TEST_F(SubresourceTest, DeviceTakesTheAdaptersStorageBufferLimitNotTheWebDefault) {
    // Group 0 of the renderer alone holds more than 8 storage buffers in the fragment stage.
    EXPECT_EQ(device_limits(device).max_storage_buffers_per_shader_stage,
              adapter_limits(adapter).max_storage_buffers_per_shader_stage);
    std::vector<BindGroupLayoutEntry> entries;
    // Visible to both stages, so all 16 count against the limit of each. They are read-only
    // because WebGPU does not allow writable storage buffers in the vertex stage.
    for (uint32_t binding = 0; binding < 16; ++binding)
        entries.push_back({.binding = binding,
                           .visibility = ShaderStage::Fragment | ShaderStage::Vertex,
                           .type = BindingType::ReadOnlyStorageBuffer});
    // Placed after the comparison of limits, so that check still runs on adapters too small for
    // the rest.
    if (adapter_limits(adapter).max_storage_buffers_per_shader_stage < 16)
        GTEST_SKIP() << "the adapter offers fewer than 16 storage buffers per stage";
    auto layout = create_bind_group_layout(device, {"sixteen storage buffers", entries});
    ASSERT_TRUE(layout) << layout.error();
    // The limit applies again to a pipeline layout, over the sum of its groups, so this is a check
    // of its own.
    auto pipeline_layout = create_pipeline_layout(device, {"sixteen", {*layout}});
    EXPECT_TRUE(pipeline_layout) << pipeline_layout.error();
}

}  // namespace
}  // namespace gpu::testing
