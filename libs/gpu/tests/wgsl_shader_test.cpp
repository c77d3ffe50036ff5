#include "gpu_test_support.h"

namespace gpu::testing {
namespace {

class WgslShaderTest : public GpuTest {};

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

TEST_F(WgslShaderTest, ComputeEntryPointFillsAStorageBuffer) {
  auto module = create_shader_module_wgsl(device, "fill", kFill);
  ASSERT_TRUE(module) << module.error();
  auto group_layout = *create_bind_group_layout(
      device, {"fill", {{0, ShaderStage::Compute, BindingType::StorageBuffer},
                        {1, ShaderStage::Compute, BindingType::UniformBuffer}}});
  auto layout = *create_pipeline_layout(device, {"fill", {group_layout}});
  auto pipeline = create_compute_pipeline(device, {"fill", layout, *module, "fill"});
  ASSERT_TRUE(pipeline) << pipeline.error();

  Buffer values = buffer(256 * 4, BufferUsage::Storage | BufferUsage::CopySrc);
  Buffer params = buffer(16, BufferUsage::Uniform | BufferUsage::CopyDst);
  ASSERT_TRUE(queue_write_buffer(queue, params, 0, as_bytes_of(std::vector<uint32_t>{256, 5, 0, 0})));
  auto group = *create_bind_group(
      device, {"fill", group_layout, {{.binding = 0, .buffer = values}, {.binding = 1, .buffer = params}}});
  auto encoder = create_command_encoder(device);
  auto pass = begin_compute_pass(encoder);
  pass.set_pipeline(*pipeline);
  pass.set_bind_group(0, group);
  pass.dispatch_workgroups(4);
  pass.end();
  ASSERT_TRUE(queue_submit(queue, *finish(encoder)));
  auto bytes = read_buffer(values, 256 * 4);
  ASSERT_EQ(bytes.size(), 256u * 4);
  std::vector<uint32_t> result(256);
  std::memcpy(result.data(), bytes.data(), bytes.size());
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(result[i], i * 5 + 1);
}

TEST_F(WgslShaderTest, ClipSpaceYPointsUp) {
  auto module = create_shader_module_wgsl(device, "triangle", kLowerLeftTriangle);
  ASSERT_TRUE(module) << module.error();
  auto layout = *create_pipeline_layout(device, {"empty", {}});
  RenderPipelineDescriptor d{.label = "wgsl triangle", .layout = layout};
  d.vertex = {*module, "vs", {}};
  d.fragment = FragmentState{*module, "fs", {{TextureFormat::RGBA8Unorm}}};
  auto pipeline = create_render_pipeline(device, d);
  ASSERT_TRUE(pipeline) << pipeline.error();
  auto target = *create_texture(device, {.label = "target", .size = {64, 64, 1},
                                         .usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc});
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
  auto red_at = [&](uint32_t x, uint32_t y) { return std::to_integer<int>(bytes[y * 256 + x * 4]); };
  EXPECT_EQ(red_at(2, 61), 255) << "bottom-left is inside the triangle";
  EXPECT_EQ(red_at(2, 2), 0) << "top-left is outside";
}

TEST_F(WgslShaderTest, TranslationErrorsComeBackAsText) {
  struct Case {
    const char* name;
    const char* source;
  };
  const Case cases[] = {{"syntax", "fn broken( {"},
                        {"types", "@compute @workgroup_size(1) fn f() { let x: u32 = 1.5; }"}};
  for (const Case& c : cases) {
    auto module = create_shader_module_wgsl(device, c.name, c.source);
    ASSERT_FALSE(module) << c.name;
    EXPECT_NE(module.error().find(c.name), std::string::npos) << module.error();
  }
}

}  // namespace
}  // namespace gpu::testing
