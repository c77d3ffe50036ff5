/*
 * Runs WGSL source through translation, pipeline creation and execution, then compares what the
 * shaders wrote with values worked out on the CPU. Most tests hand the text to
 * create_shader_module_wgsl. The matrix tests also call the translator themselves, because they
 * need to pick the route by which SPIR-V is made. Results come back through storage buffers, or
 * through a copied render target in the triangle test. The last tests check the error text for
 * sources that do not translate and for a feature the device was not made with.
 */
#include <wgsl/wgsl.hpp>

#include "gpu_test_support.hpp"

namespace gpu::testing {
namespace {

// Shared by the tests that pass WGSL text to the device; the fill helper serves the test that runs
// several variants of one shader.
class WgslShaderTest : public GpuTest {
  protected:
    // Runs `text`'s "fill" over 256 values, which must come out as i * 5 + added.
    void fill_and_check(const std::string& text, uint32_t added) {
        auto module = create_shader_module_wgsl(device, "fill", text);
        ASSERT_TRUE(module) << module.error();
        auto group_layout = fill_group_layout();
        auto layout = *create_pipeline_layout(device, {"fill", {group_layout}});
        auto pipeline = create_compute_pipeline(device, {"fill", layout, *module, "fill"});
        ASSERT_TRUE(pipeline) << pipeline.error();
        // The arguments are 256 values, a multiplier of 5 and 4 workgroups. At 64 invocations a
        // group, 4 groups reach all 256 values.
        std::vector<uint32_t> result = run_fill(*pipeline, group_layout, 256, 5, 4);
        ASSERT_EQ(result.size(), 256u);
        // Index 255 must hold 1275 + added. A mismatch returns from this helper alone, so the
        // caller still goes on to its next run.
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(result[i], i * 5 + added);
    }
};

// Fills values up to params.count and leaves the rest alone. The fill test looks for the text "+
// 1u" and replaces it, so that spelling has to stay; if it were gone, std::string::replace would
// throw out_of_range.
constexpr const char* kFill = R"(
struct Params { count: u32, multiplier: u32 }
@group(0) @binding(0) var<storage, read_write> values: array<u32>;
@group(0) @binding(1) var<uniform> params: Params;

@compute @workgroup_size(64)
fn fill(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x < params.count) {
    values[id.x] = id.x * params.multiplier + 1u;
  }
}
)";

// Draws a red triangle in the lower left quarter of clip space, with its right angle at (-1, -1).
// It covers neither the centre nor the top, so an image flipped in y looks different.
constexpr const char* kLowerLeftTriangle = R"(
@vertex
fn vs(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(0.0, -1.0), vec2<f32>(-1.0, 0.0));
  return vec4<f32>(corners[index], 0.5, 1.0);
}

@fragment
fn fs() -> @location(0) vec4<f32> {
  return vec4<f32>(1.0, 0.0, 0.0, 1.0);
}
)";

// Each text runs as its own, whichever was translated before: the same text made again, and
// one differing from it in a constant.
TEST_F(WgslShaderTest, ComputeEntryPointFillsAStorageBuffer) {
    std::string plus_two = kFill;
    plus_two.replace(plus_two.find("+ 1u"), 4, "+ 2u");
    // The third run repeats the first text after a different one, so a result kept from an earlier
    // translation must be matched to the right source.
    const std::pair<std::string, uint32_t> runs[] = {{kFill, 1}, {plus_two, 2}, {kFill, 1}};
    for (const auto& [text, added] : runs) {
        // Adds the constant to failure messages, which tells apart the runs of the two texts.
        SCOPED_TRACE(added);
        fill_and_check(text, added);
    }
}

TEST_F(WgslShaderTest, ClipSpaceYPointsUp) {
    auto module = create_shader_module_wgsl(device, "triangle", kLowerLeftTriangle);
    ASSERT_TRUE(module) << module.error();
    // The shaders use no bindings, so the layout has no groups.
    auto layout = *create_pipeline_layout(device, {"empty", {}});
    RenderPipelineDescriptor d{.label = "wgsl triangle", .layout = layout};
    d.vertex = {*module, "vs", {}};
    d.fragment = FragmentState{*module, "fs", {{TextureFormat::RGBA8Unorm}}};
    auto pipeline = create_render_pipeline(device, d);
    ASSERT_TRUE(pipeline) << pipeline.error();
    auto target =
        *create_texture(device, {.label = "target",
                                 .size = {64, 64, 1},
                                 .usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc});
    // A row of 64 four-byte texels is exactly 256 bytes, so the copy needs no padding.
    Buffer readback = buffer(256 * 64, BufferUsage::MapRead | BufferUsage::CopyDst);
    auto encoder = create_command_encoder(device);
    RenderPassDescriptor rp;
    rp.color_attachments = {{*create_texture_view(target)}};
    auto pass = begin_render_pass(encoder, rp);
    pass.set_pipeline(*pipeline);
    pass.draw(3);
    pass.end();
    copy_texture_to_buffer(encoder, {target}, {readback, {0, 256, 64}}, {64, 64, 1});
    ASSERT_TRUE(queue_submit(queue, *finish(encoder)));
    auto bytes = read_mapped(readback);
    ASSERT_EQ(bytes.size(), 256u * 64);
    // Red is the first byte of an RGBA8 texel. Pixel (2, 61) starts at 61 * 256 + 2 * 4 = 15624.
    auto red_at = [&](uint32_t x, uint32_t y) {
        return std::to_integer<int>(bytes[y * 256 + x * 4]);
    };
    // Row 0 is the top of the image. The centre of pixel (2, 61) is at about (-0.92, -0.92) in
    // clip space, inside the triangle, and that of (2, 2) at about (-0.92, 0.92), outside it. If y
    // pointed down, both expectations would fail.
    EXPECT_EQ(red_at(2, 61), 255) << "bottom-left is inside the triangle";
    EXPECT_EQ(red_at(2, 2), 0) << "top-left is outside";
}

// Bone and instance matrices: an array of matrices and a single matrix as whole storage
// buffers, each column copied out by the shader. A block without the matrix layout
// leaves the driver to guess it, and it reads the wrong columns.
constexpr const char* kMatrixColumns = R"(
@group(0) @binding(0) var<storage, read> bones: array<mat4x4<f32>>;
@group(0) @binding(1) var<storage, read> single: mat4x4<f32>;
@group(0) @binding(2) var<storage, read_write> columns: array<vec4<f32>, 12>;

@compute @workgroup_size(1)
fn main() {
  for (var m = 0u; m < 2u; m++) {
    for (var c = 0u; c < 4u; c++) {
      columns[m * 4u + c] = bones[m][c];
    }
  }
  columns[8] = single[0];
  columns[9] = single[1];
  columns[10] = single[2];
  columns[11] = single[3];
}
)";

// Runs the same test once per SPIR-V route, so that both must agree on how matrices lie in storage
// buffers.
class MatrixBuffers : public GpuTest, public ::testing::WithParamInterface<wgsl::SpirvRoute> {};

TEST_P(MatrixBuffers, ReadBackEveryColumn) {
    // Translation is done by hand here so that the route can be passed in. The finished words then
    // enter through the SPIR-V entry point.
    auto translated = wgsl::compile_wgsl(kMatrixColumns);
    ASSERT_TRUE(translated) << translated.error().text();
    auto words = wgsl::generate_spirv(*translated, "main", GetParam());
    ASSERT_TRUE(words) << words.error().text();
    auto module = create_shader_module_spirv(device, {"matrix columns", *words});
    ASSERT_TRUE(module) << module.error();
    auto group_layout = *create_bind_group_layout(
        device, {"matrices",
                 {{0, ShaderStage::Compute, BindingType::ReadOnlyStorageBuffer},
                  {1, ShaderStage::Compute, BindingType::ReadOnlyStorageBuffer},
                  {2, ShaderStage::Compute, BindingType::StorageBuffer}}});
    auto pipeline = create_compute_pipeline(
        device,
        {"matrix columns", *create_pipeline_layout(device, {"matrices", {group_layout}}), *module});
    ASSERT_TRUE(pipeline) << pipeline.error();

    // Element (matrix m, column c, row r) holds 100 m + 10 c + r; the single matrix is m = 5.
    auto matrices = [](std::initializer_list<int> which) {
        // Values are pushed column by column with the row changing fastest, the order in which
        // WGSL stores a matrix. In matrices({0, 1}), matrix 1, column 2, row 3 is 123 and sits at
        // index 16 + 8 + 3 = 27.
        std::vector<float> values;
        for (int m : which) {
            for (int c = 0; c < 4; ++c) {
                for (int r = 0; r < 4; ++r)
                    values.push_back(static_cast<float>(100 * m + 10 * c + r));
            }
        }
        return values;
    };
    // A mat4x4 of floats takes 64 bytes, so bones holds two. The output has 12 columns of 16
    // bytes: eight from bones and four from single.
    Buffer bones = buffer(2 * 64, BufferUsage::Storage | BufferUsage::CopyDst);
    Buffer single = buffer(64, BufferUsage::Storage | BufferUsage::CopyDst);
    Buffer columns = buffer(12 * 16, BufferUsage::Storage | BufferUsage::CopySrc);
    ASSERT_TRUE(queue_write_buffer(queue, bones, 0, as_bytes_of(matrices({0, 1}))));
    ASSERT_TRUE(queue_write_buffer(queue, single, 0, as_bytes_of(matrices({5}))));
    auto group = *create_bind_group(device, {"matrices",
                                             group_layout,
                                             {{.binding = 0, .buffer = bones},
                                              {.binding = 1, .buffer = single},
                                              {.binding = 2, .buffer = columns}}});
    auto encoder = create_command_encoder(device);
    auto pass = begin_compute_pass(encoder);
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups(1);
    pass.end();
    ASSERT_TRUE(queue_submit(queue, *finish(encoder)));
    auto bytes = read_buffer(columns, 12 * 16);
    ASSERT_EQ(bytes.size(), 12u * 16);
    std::vector<float> got(12 * 4);
    std::memcpy(got.data(), bytes.data(), bytes.size());
    // Slots 0 to 7 come from bones and 8 to 11 from the single matrix. Slot 6 is matrix 1, column
    // 2, so it holds 120 to 123; slot 10 is matrix 5, column 2, so it holds 520 to 523. A wrong
    // stride or a transposed matrix changes these numbers.
    for (int slot = 0; slot < 12; ++slot) {
        int m = slot < 8 ? slot / 4 : 5;
        int c = slot % 4;
        for (int r = 0; r < 4; ++r) {
            EXPECT_EQ(got[slot * 4 + r], static_cast<float>(100 * m + 10 * c + r))
                << "matrix " << m << " column " << c << " row " << r;
        }
    }
}

// The last argument names the two instances after their routes; googletest would otherwise number
// them.
INSTANTIATE_TEST_SUITE_P(Routes, MatrixBuffers,
                         ::testing::Values(wgsl::SpirvRoute::Direct, wgsl::SpirvRoute::ThroughGlsl),
                         [](const ::testing::TestParamInfo<wgsl::SpirvRoute>& info) {
                             return info.param == wgsl::SpirvRoute::Direct ? "Direct"
                                                                           : "ThroughGlsl";
                         });

// A mat3x2 in a uniform: its columns are 8 bytes apart, which uniform buffers allow only
// with the standard layout that device creation turns on.
constexpr const char* kNarrowMatrixUniform = R"(
struct Params { transform: mat3x2<f32>, offset: vec2<f32> }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read_write> columns: array<vec2<f32>, 4>;

@compute @workgroup_size(1)
fn main() {
  columns[0] = params.transform[0];
  columns[1] = params.transform[1];
  columns[2] = params.transform[2];
  columns[3] = params.offset;
}
)";

TEST_F(WgslShaderTest, NarrowMatrixUniformReadsItsColumns) {
    // The WGSL entry point (direct route, told of the device's layout by the GPU layer),
    // and the GLSL route asked for directly.
    auto through_wgsl = create_shader_module_wgsl(device, "narrow matrix", kNarrowMatrixUniform);
    ASSERT_TRUE(through_wgsl) << through_wgsl.error();
    auto translated = wgsl::compile_wgsl(kNarrowMatrixUniform);
    ASSERT_TRUE(translated) << translated.error().text();
    // The translator knows nothing of the device on this path, so it must be told that the
    // standard uniform layout is available.
    auto words = wgsl::generate_spirv(*translated, "main", wgsl::SpirvRoute::ThroughGlsl,
                                      {.uniform_buffer_standard_layout = true});
    ASSERT_TRUE(words) << words.error().text();
    auto through_glsl = create_shader_module_spirv(device, {"narrow matrix through GLSL", *words});
    ASSERT_TRUE(through_glsl) << through_glsl.error();

    auto group_layout = *create_bind_group_layout(
        device, {"narrow",
                 {{0, ShaderStage::Compute, BindingType::UniformBuffer},
                  {1, ShaderStage::Compute, BindingType::StorageBuffer}}});
    auto layout = *create_pipeline_layout(device, {"narrow", {group_layout}});
    // WGSL layout: three 8-byte columns, then the vec2 at offset 24; 32 bytes in all.
    Buffer params = buffer(32, BufferUsage::Uniform | BufferUsage::CopyDst);
    // The columns are (1, 2), (3, 4) and (5, 6), and the offset is (7, 8). If columns were taken
    // to be 16 bytes apart, the second would be read as (5, 6).
    ASSERT_TRUE(queue_write_buffer(queue, params, 0,
                                   as_bytes_of(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8})));
    // Both modules read the same params buffer, but each writes to a columns buffer of its own, so
    // the second run cannot pass on what the first one left behind.
    for (const ShaderModule& module : {*through_wgsl, *through_glsl}) {
        auto pipeline = create_compute_pipeline(device, {"narrow", layout, module});
        ASSERT_TRUE(pipeline) << pipeline.error();
        Buffer columns = buffer(32, BufferUsage::Storage | BufferUsage::CopySrc);
        auto group = *create_bind_group(
            device, {"narrow",
                     group_layout,
                     {{.binding = 0, .buffer = params}, {.binding = 1, .buffer = columns}}});
        auto encoder = create_command_encoder(device);
        auto pass = begin_compute_pass(encoder);
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, group);
        pass.dispatch_workgroups(1);
        pass.end();
        ASSERT_TRUE(queue_submit(queue, *finish(encoder)));
        auto bytes = read_buffer(columns, 32);
        ASSERT_EQ(bytes.size(), 32u);
        std::vector<float> got(8);
        std::memcpy(got.data(), bytes.data(), bytes.size());
        // The shader copies the values without arithmetic, so exact comparison of floats is sound
        // here.
        EXPECT_EQ(got, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
}

TEST_F(WgslShaderTest, TranslationErrorsComeBackAsText) {
    struct Case {
        const char* name;
        const char* source;
    };
    // The first source fails to parse. The second parses, but 1.5 cannot initialise a u32, so it
    // fails in type checking.
    const Case cases[] = {{"syntax", "fn broken( {"},
                          {"types", "@compute @workgroup_size(1) fn f() { let x: u32 = 1.5; }"}};
    // Twice, under other names the second time: each failure names its own module.
    for (const char* prefix : {"", "again "}) {
        for (const Case& c : cases) {
            const std::string name = std::string(prefix) + c.name;
            auto module = create_shader_module_wgsl(device, name, c.source);
            // The assertion has to come first, since the error text is read right after it.
            ASSERT_FALSE(module) << name;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The translator's own message after the prefix is left unchecked and may change
            // freely.
            EXPECT_EQ(module.error().rfind("shader module '" + name + "': ", 0), 0u)
                << module.error();
        }
    }
}

// The translator accepts ray queries whatever the device; the device without them must
// refuse the module instead of handing its driver SPIR-V it was not made for.
TEST_F(WgslShaderTest, RayQueryShadersNeedADeviceMadeWithRayQueries) {
    // Uses the ray query types and built-ins in otherwise ordinary compute code, so that
    // translation succeeds and the refusal has to come from the device check.
    constexpr const char* kTrace = R"(
enable ray_query;
@group(0) @binding(0) var scene: acceleration_structure;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn trace() {
  var q: ray_query;
  rayQueryInitialize(&q, scene, RayDesc(4u, 0xFFu, 0.0, 10.0, vec3(0.0), vec3(0.0, 0.0, 1.0)));
  while (rayQueryProceed(&q)) {}
  out[0] = rayQueryGetCommittedIntersection(&q).t;
}
)";
    // The refusal can only be seen on a device without the feature, so the test skips when it is
    // present.
    if (has(device_features(device), Feature::RayQuery)) GTEST_SKIP() << "the device has them";
    auto module = create_shader_module_wgsl(device, "trace", kTrace);
    ASSERT_FALSE(module);
    // The whole message is compared, including the module name, so changing its wording means
    // changing this test too.
    EXPECT_EQ(module.error(),
              "shader module 'trace' uses ray queries, which this device was not made with");
}

}  // namespace
}  // namespace gpu::testing
