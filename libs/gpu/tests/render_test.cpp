/*
 * Draws small triangles and quads into a 40x40 RGBA8 texture and compares chosen pixels with exact
 * or near colours, and also checks that bad recordings and pipeline descriptions are refused with
 * the expected message. The fixture creates the target, its view and an empty pipeline layout
 * afresh for each test. A drawing test builds a pipeline and vertex buffers, records its passes,
 * ends them, and hands the encoder to read_target, which appends a copy, finishes, submits and
 * waits. That uses the encoder up, so a further draw needs a new one.
 */
#include "gpu_test_support.hpp"

namespace gpu::testing {
namespace {

// Tightly packed, 24 bytes: the position takes bytes 0 to 7 and the colour starts at byte 8. The
// pipelines below repeat that 8 as the second attribute's offset and use sizeof(Vertex) as stride,
// so a change of fields must be carried over to them.
struct Vertex {
    float x, y;
    float r, g, b, a;
};

constexpr uint32_t kWidth = 40, kHeight = 40;  // 160-byte rows, padded to 256 in copies

class RenderTest : public GpuTest {
  protected:
    // Builds the shared target once the base class has a device. The target needs CopySrc besides
    // RenderAttachment because read_target copies out of it.
    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) return;
        auto made = create_texture(
            device, {.label = "target",
                     .size = {kWidth, kHeight, 1},
                     .format = TextureFormat::RGBA8Unorm,
                     .usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc});
        ASSERT_TRUE(made) << made.error();
        target = *made;
        target_view = *create_texture_view(target);
        // No bind groups: the triangle shaders take their input from vertex attributes, and the
        // dynamic offset test uses this layout as the one its group does not fit.
        layout = *create_pipeline_layout(device, {"empty layout", {}});
    }

    // Builds the plain triangle pipeline. Without a depth argument it has no depth-stencil state
    // and suits passes with a colour attachment alone. A failed creation is recorded as a test
    // failure and gives back null.
    RenderPipeline pipeline(CullMode cull, std::optional<DepthStencilState> depth = std::nullopt) {
        RenderPipelineDescriptor d;
        d.label = "triangle";
        d.layout = layout;
        d.vertex.module = shader("triangle.vert");
        d.vertex.buffers = {{sizeof(Vertex),
                             VertexStepMode::Vertex,
                             {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x4, 8, 1}}}};
        d.primitive.cull_mode = cull;
        d.depth_stencil = depth;
        d.fragment = FragmentState{shader("triangle.frag"), "main", {{TextureFormat::RGBA8Unorm}}};
        auto made = create_render_pipeline(device, d);
        EXPECT_TRUE(made) << made.error();
        return made ? *made : nullptr;
    }

    // Uploads through the queue, which is why the buffer needs CopyDst as well as Vertex. The list
    // must not be empty, since its length sets the buffer size.
    Buffer vertices(const std::vector<Vertex>& list) {
        Buffer b = buffer(list.size() * sizeof(Vertex), BufferUsage::Vertex | BufferUsage::CopyDst);
        EXPECT_TRUE(queue_write_buffer(queue, b, 0, as_bytes_of(list)));
        return b;
    }

    // Reads the target back through a buffer with 256-byte rows.
    std::vector<uint32_t> read_target(const CommandEncoder& encoder) {
        Buffer readback = buffer(256 * kHeight, BufferUsage::MapRead | BufferUsage::CopyDst);
        // The copy goes into the caller's encoder after its passes, so they must have been ended.
        // The layout is offset 0, 256 bytes per row and 40 rows, which fills the 10240-byte
        // buffer.
        copy_texture_to_buffer(encoder, {target}, {readback, {0, 256, kHeight}},
                               {kWidth, kHeight, 1});
        auto commands = finish(encoder);
        EXPECT_TRUE(commands) << commands.error();
        // An empty result tells the caller that recording failed; tests check for it before they
        // index pixels.
        if (!commands) return {};
        EXPECT_TRUE(queue_submit(queue, *commands));
        auto bytes = read_mapped(readback);
        std::vector<uint32_t> pixels(kWidth * kHeight);
        // Drops the row padding: row y starts at byte y * 256 in the buffer but at element y * 40
        // in the result. Of each 256 bytes, 160 are pixels and 96 are skipped. Row 0 is the top of
        // the image.
        for (uint32_t y = 0; y < kHeight; ++y) {
            std::memcpy(&pixels[y * kWidth], bytes.data() + y * 256, kWidth * 4);
        }
        return pixels;
    }

    Texture target;
    TextureView target_view;
    PipelineLayout layout;
};

constexpr uint32_t kRed = 0xFF0000FF;  // RGBA8 bytes read as little-endian u32
constexpr uint32_t kBlue = 0xFFFF0000;
// The clear value 0.2 becomes 0.2 * 255 = 51 = 0x33 in red, green and blue, with full alpha. It
// must change together with clear_pass.
constexpr uint32_t kGreyClear = 0xFF333333;

// One colour attachment without a resolve target, cleared to grey and stored. Tests that need
// loading, resolving or depth take this descriptor and alter it.
RenderPassDescriptor clear_pass(const TextureView& view) {
    RenderPassDescriptor pass;
    pass.color_attachments = {{view, nullptr, LoadOp::Clear, StoreOp::Store, {0.2, 0.2, 0.2, 1.0}}};
    return pass;
}

// Lower-left triangle in y-up clip space, counter-clockwise.
const std::vector<Vertex> kLowerLeftCcw = {
    {-1, -1, 1, 0, 0, 1}, {0, -1, 1, 0, 0, 1}, {-1, 0, 1, 0, 0, 1}};
// The same three corners with the last two swapped: it covers the same pixels but winds the other
// way.
const std::vector<Vertex> kLowerLeftCw = {
    {-1, -1, 1, 0, 0, 1}, {-1, 0, 1, 0, 0, 1}, {0, -1, 1, 0, 0, 1}};

TEST_F(RenderTest, TriangleLandsInTheLowerLeftAndTheClearColourElsewhere) {
    auto p = pipeline(CullMode::None);
    Buffer vb = vertices(kLowerLeftCcw);
    auto encoder = create_command_encoder(device, {"triangle"});
    auto pass = begin_render_pass(encoder, clear_pass(target_view));
    pass.set_pipeline(p);
    pass.set_vertex_buffer(0, vb);
    pass.draw(3);
    pass.end();
    auto pixels = read_target(encoder);
    ASSERT_EQ(pixels.size(), kWidth * kHeight);
    // Column 2, row 37 has its centre at clip position (-0.875, -0.875). The triangle's slanted
    // edge is x + y = -1, and -1.75 lies well inside it, so edge rules do not matter. The probes
    // stay a few pixels away from the borders for the same reason.
    EXPECT_EQ(pixels[(kHeight - 3) * kWidth + 2], kRed) << "bottom-left pixel";
    EXPECT_EQ(pixels[2 * kWidth + 2], kGreyClear) << "top-left pixel";
    EXPECT_EQ(pixels[(kHeight - 3) * kWidth + kWidth - 3], kGreyClear) << "bottom-right pixel";
}

TEST_F(RenderTest, BackFaceCullingFollowsCounterClockwiseFrontFaces) {
    struct Case {
        const char* name;
        const std::vector<Vertex>* vertices;
        uint32_t expected;
    };
    const Case cases[] = {{"counter-clockwise is drawn", &kLowerLeftCcw, kRed},
                          {"clockwise is culled", &kLowerLeftCw, kGreyClear}};
    // One pipeline serves both cases, so winding is the sole difference between them. The front
    // face is left at the descriptor's default, which this test pins as counter-clockwise.
    auto p = pipeline(CullMode::Back);
    for (const Case& c : cases) {
        Buffer vb = vertices(*c.vertices);
        auto encoder = create_command_encoder(device);
        auto pass = begin_render_pass(encoder, clear_pass(target_view));
        pass.set_pipeline(p);
        pass.set_vertex_buffer(0, vb);
        pass.draw(3);
        pass.end();
        auto pixels = read_target(encoder);
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(pixels[(kHeight - 3) * kWidth + 2], c.expected) << c.name;
    }
}

TEST_F(RenderTest, LoadedAttachmentBlendsWithTheNextPass) {
    RenderPipelineDescriptor d;
    d.label = "blended";
    d.layout = layout;
    d.vertex.module = shader("triangle.vert");
    d.vertex.buffers = {{sizeof(Vertex),
                         VertexStepMode::Vertex,
                         {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x4, 8, 1}}}};
    // Source times its alpha plus destination times one minus that alpha, used for colour and
    // alpha alike.
    BlendComponent over{BlendOperation::Add, BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha};
    d.fragment = FragmentState{
        shader("triangle.frag"), "main", {{TextureFormat::RGBA8Unorm, BlendState{over, over}}}};
    auto p = create_render_pipeline(device, d);
    ASSERT_TRUE(p) << p.error();
    std::vector<Vertex> half_red = kLowerLeftCcw;
    for (Vertex& v : half_red)
        v.a = 0.5f;
    Buffer vb = vertices(half_red);
    auto encoder = create_command_encoder(device);
    // An empty pass still performs its clear and store, which gives the second pass a known grey
    // to load.
    begin_render_pass(encoder, clear_pass(target_view)).end();
    RenderPassDescriptor second = clear_pass(target_view);
    second.color_attachments[0].load_op = LoadOp::Load;
    second.color_attachments[0].clear_value = {0, 0, 0, 1};  // ignored when loading
    auto pass = begin_render_pass(encoder, second);
    pass.set_pipeline(*p);
    pass.set_vertex_buffer(0, vb);
    pass.draw(3);
    pass.end();
    auto pixels = read_target(encoder);
    ASSERT_FALSE(pixels.empty());
    uint32_t blended = pixels[(kHeight - 3) * kWidth + 2];
    // 0.5 * red + 0.5 * the grey the first pass left (0.2).
    EXPECT_NEAR(double(blended & 0xFF), 0.6 * 255, 2);
    // Red is the lowest byte and green the next. The triangle has no green, so half of the 0.2
    // grey remains: 0.1 * 255 = 25.5. The tolerance of 2 absorbs rounding to 8 bits.
    EXPECT_NEAR(double((blended >> 8) & 0xFF), 0.1 * 255, 2);
    // Had the second pass applied its clear value, this pixel outside the triangle would be opaque
    // black.
    EXPECT_EQ(pixels[2 * kWidth + 2], kGreyClear) << "loaded, not cleared";
}

TEST_F(RenderTest, DepthTestKeepsTheNearerTriangle) {
    auto depth_texture = create_texture(device, {.label = "depth",
                                                 .size = {kWidth, kHeight, 1},
                                                 .format = TextureFormat::Depth32Float,
                                                 .usage = TextureUsage::RenderAttachment});
    ASSERT_TRUE(depth_texture) << depth_texture.error();
    auto depth_view = *create_texture_view(*depth_texture);
    // Depth writes are on, since red must leave its 0.5 behind for blue to fail against: 0.5 is
    // not less than 0.5.
    DepthStencilState depth{TextureFormat::Depth32Float, true, CompareFunction::Less};
    auto p = pipeline(CullMode::None, depth);
    // Both triangles sit at depth 0.5 from the shader; the first one drawn wins
    // under "less", so the later blue one must not overwrite it.
    std::vector<Vertex> red = kLowerLeftCcw;
    std::vector<Vertex> blue = kLowerLeftCcw;
    for (Vertex& v : blue)
        v = {v.x, v.y, 0, 0, 1, 1};
    Buffer red_vb = vertices(red), blue_vb = vertices(blue);
    auto encoder = create_command_encoder(device);
    RenderPassDescriptor d = clear_pass(target_view);
    // The remaining fields keep their defaults. The test relies on them clearing depth to more
    // than 0.5, or red itself would be rejected.
    d.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth_view};
    auto pass = begin_render_pass(encoder, d);
    pass.set_pipeline(p);
    pass.set_vertex_buffer(0, red_vb);
    pass.draw(3);
    pass.set_vertex_buffer(0, blue_vb);
    pass.draw(3);
    pass.end();
    auto pixels = read_target(encoder);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels[(kHeight - 3) * kWidth + 2], kRed);
}

TEST_F(RenderTest, DynamicOffsetsSelectEachDrawsObjectData) {
    BindGroupLayoutEntry entry{0, ShaderStage::Vertex, BindingType::UniformBuffer};
    // The offset is then supplied with set_bind_group, so one group can serve several objects in
    // the same buffer.
    entry.has_dynamic_offset = true;
    auto group_layout = *create_bind_group_layout(device, {"objects", {entry}});
    RenderPipelineDescriptor d{
        .label = "quads", .layout = *create_pipeline_layout(device, {"objects", {group_layout}})};
    // The vertices carry a position alone, 8 bytes each; placement and colour come from the
    // uniform data.
    d.vertex = {shader("offset_quad.vert"),
                "main",
                {{8, VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}}}}};
    // As a strip, the four corners (0,0), (1,0), (0,1), (1,1) form two triangles that make up the
    // unit square.
    d.primitive.topology = PrimitiveTopology::TriangleStrip;
    d.fragment = FragmentState{shader("triangle.frag"), "main", {{TextureFormat::RGBA8Unorm}}};
    auto p = create_render_pipeline(device, d);
    ASSERT_TRUE(p) << p.error();
    Buffer quad = buffer(32, BufferUsage::Vertex | BufferUsage::CopyDst);
    ASSERT_TRUE(queue_write_buffer(queue, quad, 0,
                                   as_bytes_of(std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1})));
    // Object 0 fills the lower-left quadrant in red, object 1 the upper-right in blue.
    std::vector<float> objects(128, 0.0f);
    float* first = &objects[0];
    float* second = &objects[64];
    // Floats 0 to 3 place the quad, corner then extent, and floats 4 to 7 are its colour. Corner
    // (-1, -1) with extent 1 reaches to the centre of the target.
    first[0] = -1, first[1] = -1, first[2] = 1, first[3] = 1, first[4] = 1, first[7] = 1;
    second[0] = 0, second[1] = 0, second[2] = 1, second[3] = 1, second[6] = 1, second[7] = 1;
    Buffer object_buffer = buffer(512, BufferUsage::Uniform | BufferUsage::CopyDst);
    ASSERT_TRUE(queue_write_buffer(queue, object_buffer, 0, as_bytes_of(objects)));
    // The bound size of 32 covers one object. Without it there would be no fixed window for the
    // offset to move: at 256 it spans bytes 256 to 287.
    auto group = create_bind_group(
        device, {"objects", group_layout, {{.binding = 0, .buffer = object_buffer, .size = 32}}});
    ASSERT_TRUE(group) << group.error();

    auto encoder = create_command_encoder(device);
    auto pass = begin_render_pass(encoder, clear_pass(target_view));
    pass.set_pipeline(*p);
    pass.set_vertex_buffer(0, quad);
    for (uint32_t offset : {0u, 256u}) {
        pass.set_bind_group(0, *group, {&offset, 1});
        pass.draw(4);
    }
    pass.end();
    auto pixels = read_target(encoder);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels[(kHeight - 3) * kWidth + 2], kRed);
    EXPECT_EQ(pixels[2 * kWidth + kWidth - 3], kBlue);
    EXPECT_EQ(pixels[2 * kWidth + 2], kGreyClear);

    // 128 + 32 would fit in the buffer, so that case fails on alignment alone. 512 is a multiple
    // of 256 but leaves no room for the 32 bytes.
    for (uint32_t bad : {128u, 512u}) {  // unaligned; past the buffer
        auto e = create_command_encoder(device);
        auto bad_pass = begin_render_pass(e, clear_pass(target_view));
        bad_pass.set_bind_group(0, *group, {&bad, 1});
        bad_pass.end();
        EXPECT_FALSE(finish(e)) << "offset " << bad;
    }
    auto e = create_command_encoder(device);
    auto no_offsets = begin_render_pass(e, clear_pass(target_view));
    no_offsets.set_bind_group(0, *group);
    no_offsets.end();
    EXPECT_FALSE(finish(e)) << "a dynamic binding needs its offset";

    // Setting the bound group again still checks its new offsets, and once a pipeline of
    // another layout is set, whether it fits that layout.
    const RenderPipeline no_groups = pipeline(CullMode::None);
    struct Rebind {
        const char* name;
        bool other_pipeline;
        uint32_t second_offset;
        const char* expected;
    };
    // The first bind uses a valid offset, so a refusal must come from the second. The last case
    // repeats the very same group and offset; what changed in between is the pipeline, so skipping
    // a seemingly redundant bind would miss the mismatch.
    for (const Rebind& c : {Rebind{"bad offset", false, 128, "dynamic offset 128"},
                            Rebind{"offset past the buffer", false, 512, "dynamic offset 512"},
                            Rebind{"other layout", true, 256, "does not match the pipeline"}}) {
        auto rebind = create_command_encoder(device);
        auto pass = begin_render_pass(rebind, clear_pass(target_view));
        pass.set_pipeline(*p);
        const uint32_t good = 256;
        pass.set_bind_group(0, *group, {&good, 1});
        if (c.other_pipeline) pass.set_pipeline(no_groups);
        pass.set_bind_group(0, *group, {&c.second_offset, 1});
        pass.end();
        auto commands = finish(rebind);
        ASSERT_FALSE(commands) << c.name;
        // Matching the message makes sure the recording was refused for the intended reason and
        // not for another one.
        EXPECT_NE(commands.error().find(c.expected), std::string::npos)
            << c.name << ": " << commands.error();
    }
}

TEST_F(RenderTest, MultisampledAttachmentResolvesIntoTheTarget) {
    // The format is left at its default, which has to agree with the pipeline's RGBA8Unorm and
    // with the target it resolves into.
    auto msaa = create_texture(device, {.label = "msaa",
                                        .size = {kWidth, kHeight, 1},
                                        .sample_count = 4,
                                        .usage = TextureUsage::RenderAttachment});
    ASSERT_TRUE(msaa) << msaa.error();
    RenderPipelineDescriptor d;
    d.label = "msaa triangle";
    d.layout = layout;
    d.vertex.module = shader("triangle.vert");
    d.vertex.buffers = {{sizeof(Vertex),
                         VertexStepMode::Vertex,
                         {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x4, 8, 1}}}};
    // Must equal the attachment's sample count of 4.
    d.multisample.count = 4;
    d.fragment = FragmentState{shader("triangle.frag"), "main", {{TextureFormat::RGBA8Unorm}}};
    auto p = create_render_pipeline(device, d);
    ASSERT_TRUE(p) << p.error();
    Buffer vb = vertices(kLowerLeftCcw);
    auto encoder = create_command_encoder(device);
    RenderPassDescriptor rp = clear_pass(*create_texture_view(*msaa));
    rp.color_attachments[0].resolve_target = target_view;
    // The samples themselves may be dropped after the pass, because the resolved target is what
    // gets read.
    rp.color_attachments[0].store_op = StoreOp::Discard;
    auto pass = begin_render_pass(encoder, rp);
    pass.set_pipeline(*p);
    pass.set_vertex_buffer(0, vb);
    pass.draw(3);
    pass.end();
    auto pixels = read_target(encoder);
    ASSERT_FALSE(pixels.empty());
    // This pixel lies fully inside the triangle, so its four samples agree and the average is
    // exact red, not an edge blend.
    EXPECT_EQ(pixels[(kHeight - 3) * kWidth + 2], kRed);
    EXPECT_EQ(pixels[2 * kWidth + 2], kGreyClear);
}

TEST_F(RenderTest, StencilMasksTheSecondDrawToTheFirstOnesShape) {
    auto stencil_texture = create_texture(device, {.label = "depth-stencil",
                                                   .size = {kWidth, kHeight, 1},
                                                   .format = TextureFormat::Depth24PlusStencil8,
                                                   .usage = TextureUsage::RenderAttachment});
    ASSERT_TRUE(stencil_texture) << stencil_texture.error();
    // Builds a pipeline that differs in stencil comparison, in what happens on a pass, and in
    // colour writes. Depth is neither written nor able to reject, so stencil alone decides. Front
    // and back faces share one state, which makes winding irrelevant.
    auto mark = [&](CompareFunction compare, StencilOperation pass_op, ColorWrite writes) {
        DepthStencilState ds{TextureFormat::Depth24PlusStencil8, false, CompareFunction::Always};
        ds.stencil_front =
            ds.stencil_back = {compare, StencilOperation::Keep, StencilOperation::Keep, pass_op};
        RenderPipelineDescriptor d;
        d.label = "stencil";
        d.layout = layout;
        d.vertex.module = shader("triangle.vert");
        d.vertex.buffers = {{sizeof(Vertex),
                             VertexStepMode::Vertex,
                             {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x4, 8, 1}}}};
        d.depth_stencil = ds;
        d.fragment = FragmentState{
            shader("triangle.frag"), "main", {{TextureFormat::RGBA8Unorm, std::nullopt, writes}}};
        auto made = create_render_pipeline(device, d);
        EXPECT_TRUE(made) << made.error();
        return made ? *made : nullptr;
    };
    // The first pipeline stamps the reference value wherever it draws and leaves colour untouched.
    // The second draws where the stored value equals the reference and keeps the stencil as it is.
    auto write_stencil = mark(CompareFunction::Always, StencilOperation::Replace, ColorWrite::None);
    auto test_stencil = mark(CompareFunction::Equal, StencilOperation::Keep, ColorWrite::All);
    ASSERT_TRUE(write_stencil && test_stencil);
    Buffer small = vertices(kLowerLeftCcw);
    // A blue triangle over the whole target; only the marked lower-left part shows.
    Buffer large = vertices({{-1, -1, 0, 0, 1, 1}, {3, -1, 0, 0, 1, 1}, {-1, 3, 0, 0, 1, 1}});
    auto encoder = create_command_encoder(device);
    RenderPassDescriptor d = clear_pass(target_view);
    d.depth_stencil_attachment =
        RenderPassDepthStencilAttachment{*create_texture_view(*stencil_texture)};
    auto pass = begin_render_pass(encoder, d);
    // Set once for both draws: the first writes 1 and the second compares with 1. The test counts
    // on the attachment starting from a different stencil value.
    pass.set_stencil_reference(1);
    pass.set_pipeline(write_stencil);
    pass.set_vertex_buffer(0, small);
    pass.draw(3);
    pass.set_pipeline(test_stencil);
    pass.set_vertex_buffer(0, large);
    pass.draw(3);
    pass.end();
    auto pixels = read_target(encoder);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels[(kHeight - 3) * kWidth + 2], kBlue) << "inside the stencil mark";
    // The large triangle does reach this pixel, at about (0.875, 0.875), so grey here shows that
    // the stencil test rejected it.
    EXPECT_EQ(pixels[2 * kWidth + kWidth - 3], kGreyClear) << "outside it";
}

// Recording calls report nothing themselves; the mistake is kept by the encoder and comes back as
// the error of finish. Such errors must not also reach the uncaptured handler, because the
// fixture's TearDown turns whatever arrives there into a failure.
TEST_F(RenderTest, RecordingMistakesSurfaceAtFinish) {
    auto p = pipeline(CullMode::None);
    Buffer vb = vertices(kLowerLeftCcw);
    Buffer not_vertex = buffer(64, BufferUsage::Uniform);
    Buffer indices = buffer(12, BufferUsage::Index);
    // 8x8 against the 40x40 target, for the case with mismatched attachment sizes.
    auto other_target = *create_texture(device, {.label = "small",
                                                 .size = {8, 8, 1},
                                                 .format = TextureFormat::RGBA8Unorm,
                                                 .usage = TextureUsage::RenderAttachment});
    auto other_view = *create_texture_view(other_target);
    struct Case {
        const char* name;
        std::function<void(const CommandEncoder&)> record;
        const char* expected;
    };
    const Case cases[] = {
        {"draw without a pipeline",
         [&](const CommandEncoder& e) {
             auto pass = begin_render_pass(e, clear_pass(target_view));
             pass.draw(3);
             pass.end();
         },
         "draw without a pipeline"},
        {"missing vertex buffer",
         [&](const CommandEncoder& e) {
             auto pass = begin_render_pass(e, clear_pass(target_view));
             pass.set_pipeline(p);
             // The pipeline declares a vertex buffer in slot 0, and nothing has been bound there.
             pass.draw(3);
             pass.end();
         },
         "vertex buffer"},
        {"buffer without the vertex usage",
         [&](const CommandEncoder& e) {
             auto pass = begin_render_pass(e, clear_pass(target_view));
             pass.set_vertex_buffer(0, not_vertex);
             pass.end();
         },
         "Vertex usage"},
        {"attachments of different sizes",
         [&](const CommandEncoder& e) {
             RenderPassDescriptor d = clear_pass(target_view);
             // Copies the first attachment and swaps its view, so that size is what sets the two
             // apart.
             d.color_attachments.push_back(d.color_attachments[0]);
             d.color_attachments[1].view = other_view;
             auto pass = begin_render_pass(e, d);
             pass.end();
         },
         "differ in size"},
        {"indices past the index buffer",
         [&](const CommandEncoder& e) {
             auto pass = begin_render_pass(e, clear_pass(target_view));
             pass.set_pipeline(p);
             pass.set_vertex_buffer(0, vb);
             pass.set_index_buffer(indices, IndexFormat::Uint16);  // six indices
             // Six indices starting at index 1 end at 7, one past the six the buffer holds. The
             // count alone would fit, so the check has to include the first index.
             pass.draw_indexed(6, 1, 1);
             pass.end();
         },
         "past the end of the index buffer"},
        {"viewport of NaN",
         [&](const CommandEncoder& e) {
             auto pass = begin_render_pass(e, clear_pass(target_view));
             // The width is NaN, for which ordered comparisons are false; a check such as "width <
             // 0" would let it through.
             pass.set_viewport(0, 0, std::nanf(""), 4, 0, 1);
             pass.end();
         },
         "bad viewport"},
        {"pass left open",
         [&](const CommandEncoder& e) { begin_render_pass(e, clear_pass(target_view)); },
         "still open"},
        {"copy inside a pass",
         [&](const CommandEncoder& e) {
             auto pass = begin_render_pass(e, clear_pass(target_view));
             // While a pass is being recorded the encoder takes no commands of its own, and ending
             // the pass afterwards does not undo the mistake.
             copy_buffer_to_buffer(e, vb, 0, vb, 0, 4);
             pass.end();
         },
         "outside the encoder's open state"},
    };
    for (const Case& c : cases) {
        // A new encoder per case keeps one case's error out of the next.
        auto encoder = create_command_encoder(device, {c.name});
        c.record(encoder);
        auto commands = finish(encoder);
        ASSERT_FALSE(commands) << c.name;
        EXPECT_NE(commands.error().find(c.expected), std::string::npos)
            << c.name << ": " << commands.error();
    }
}

TEST_F(RenderTest, PipelineCreationRejectsBadDescriptions) {
    auto vert = shader("triangle.vert");
    auto frag = shader("triangle.frag");
    // Gives a description without mistakes, so the single change a case makes is the reason for
    // its refusal.
    auto base = [&] {
        RenderPipelineDescriptor d;
        d.layout = layout;
        d.vertex.module = vert;
        d.fragment = FragmentState{frag, "main", {{TextureFormat::RGBA8Unorm}}};
        return d;
    };
    struct Case {
        const char* name;
        std::function<void(RenderPipelineDescriptor&)> change;
        const char* expected;
    };
    // The swapped-module case shows that entry points are looked up by stage as well as by name:
    // the fragment module has a "main", but not a vertex one. Errors come back from creation
    // itself, before a pipeline is used.
    const Case cases[] = {
        {"no layout", [](auto& d) { d.layout = nullptr; }, "layout is required"},
        {"missing entry point", [](auto& d) { d.vertex.entry_point = "nope"; }, "entry point"},
        {"fragment entry in the vertex slot", [&](auto& d) { d.vertex.module = frag; },
         "entry point"},
        {"depth format as colour",
         [](auto& d) { d.fragment->targets[0].format = TextureFormat::Depth32Float; },
         "not a colour attachment"},
        {"colour format as depth",
         [](auto& d) { d.depth_stencil = DepthStencilState{TextureFormat::RGBA8Unorm}; },
         "not a depth format"},
        {"odd sample count", [](auto& d) { d.multisample.count = 3; }, "sample count"},
    };
    for (const Case& c : cases) {
        // Starts again from the base for each case, so changes do not add up.
        RenderPipelineDescriptor d = base();
        c.change(d);
        auto made = create_render_pipeline(device, d);
        ASSERT_FALSE(made) << c.name;
        EXPECT_NE(made.error().find(c.expected), std::string::npos)
            << c.name << ": " << made.error();
    }
}

}  // namespace
}  // namespace gpu::testing
