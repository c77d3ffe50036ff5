// Translated shaders drawn by the GPU layer on the machine's adapter (the software
// driver in CI), with pixels read back: the translation must mean what the source says.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "gpu/gpu.hpp"
#include "wgsl/wgsl.hpp"

namespace {

constexpr uint32_t kSize = 64;

class Render : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Keeping the software driver loaded stops LeakSanitizer from reporting its allocations.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    }

    void SetUp() override {
        auto instance_made =
            gpu::create_instance({.application_name = "wgsl_tests", .validation = true});
        ASSERT_TRUE(instance_made) << instance_made.error();
        instance = *instance_made;
        auto adapter = gpu::request_adapter(instance);
        ASSERT_TRUE(adapter) << adapter.error();
        auto made = gpu::request_device(*adapter, {.label = "wgsl render test"});
        ASSERT_TRUE(made) << made.error();
        device = *made;
        queue = gpu::device_queue(device);
        gpu::set_uncaptured_error_handler(
            device, [this](gpu::ErrorKind, const std::string& m) { errors.push_back(m); });
    }

    void TearDown() override {
        if (device) gpu::poll(device, true);
        for (const std::string& e : errors)
            ADD_FAILURE() << "GPU error: " << e;
    }

    // Draws one fullscreen triangle with the given module and bind group 0, and returns
    // the RGBA8 pixels of the 64 x 64 target, rows of 256 bytes.
    std::vector<std::byte> draw(const gpu::ShaderModule& module, const char* vertex,
                                const char* fragment, const gpu::BindGroupLayout& layout,
                                const gpu::BindGroup& group) {
        return draw(module, module, vertex, fragment, layout, group);
    }

    std::vector<std::byte> draw(const gpu::ShaderModule& vertex_module,
                                const gpu::ShaderModule& module, const char* vertex,
                                const char* fragment, const gpu::BindGroupLayout& layout,
                                const gpu::BindGroup& group) {
        auto pipeline_layout = gpu::create_pipeline_layout(device, {"layout", {layout}});
        EXPECT_TRUE(pipeline_layout) << pipeline_layout.error();
        gpu::RenderPipelineDescriptor d{.label = "translated", .layout = *pipeline_layout};
        d.vertex = {vertex_module, vertex, {}};
        d.fragment = gpu::FragmentState{module, fragment, {{gpu::TextureFormat::RGBA8Unorm}}};
        auto pipeline = gpu::create_render_pipeline(device, d);
        EXPECT_TRUE(pipeline) << pipeline.error();
        if (!pipeline) return {};
        auto target = *gpu::create_texture(
            device, {.label = "target",
                     .size = {kSize, kSize, 1},
                     .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
        auto readback = *gpu::create_buffer(
            device,
            {"readback", 256 * kSize, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        auto encoder = gpu::create_command_encoder(device);
        gpu::RenderPassDescriptor rp;
        rp.color_attachments = {{*gpu::create_texture_view(target)}};
        auto pass = gpu::begin_render_pass(encoder, rp);
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, group);
        pass.draw(3);
        pass.end();
        gpu::copy_texture_to_buffer(encoder, {target}, {readback, {0, 256, kSize}},
                                    {kSize, kSize, 1});
        auto commands = gpu::finish(encoder);
        EXPECT_TRUE(commands) << commands.error();
        EXPECT_TRUE(gpu::queue_submit(queue, *commands));
        bool mapped = false;
        gpu::map_async(readback, gpu::MapMode::Read, 0, 0,
                       [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
        gpu::poll(device, true);
        EXPECT_TRUE(mapped);
        auto range = gpu::mapped_range(readback, 0, 0);
        std::vector<std::byte> bytes(range.begin(), range.end());
        gpu::unmap(readback);
        return bytes;
    }

    static std::array<int, 4> pixel(const std::vector<std::byte>& bytes, uint32_t x, uint32_t y) {
        std::array<int, 4> p{};
        for (int c = 0; c < 4; ++c)
            p[c] = std::to_integer<int>(bytes[y * 256 + x * 4 + c]);
        return p;
    }

    // Draws a fullscreen-triangle module with a 2 x 1 RGBA texture (left texel, right
    // texel) and a nearest sampler at the given bindings of group 0.
    std::vector<std::byte> draw_textured(const gpu::ShaderModule& module, uint32_t texture_binding,
                                         uint32_t sampler_binding,
                                         const std::array<uint8_t, 8>& texels) {
        auto texture = *gpu::create_texture(
            device, {.label = "image",
                     .size = {2, 1, 1},
                     .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
        EXPECT_TRUE(gpu::queue_write_texture(queue, {texture}, std::as_bytes(std::span(texels)),
                                             {0, 8, 1}, {2, 1, 1}));
        auto sampler = *gpu::create_sampler(device, {"nearest"});
        auto layout = *gpu::create_bind_group_layout(
            device,
            {"group",
             {{texture_binding, gpu::ShaderStage::Fragment, gpu::BindingType::SampledTexture},
              {sampler_binding, gpu::ShaderStage::Fragment, gpu::BindingType::Sampler}}});
        auto group = *gpu::create_bind_group(
            device,
            {"group",
             layout,
             {{.binding = texture_binding, .texture_view = *gpu::create_texture_view(texture)},
              {.binding = sampler_binding, .sampler = sampler}}});
        return draw(module, "vertexMain", "fragmentMain", layout, group);
    }

    gpu::Buffer uniform_buffer(const std::vector<float>& values) {
        auto b = *gpu::create_buffer(
            device,
            {"uniforms", values.size() * 4, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
        EXPECT_TRUE(
            gpu::queue_write_buffer(queue, b, 0, std::as_bytes(std::span<const float>(values))));
        return b;
    }

    gpu::Instance instance;
    gpu::Device device;
    gpu::Queue queue;
    std::vector<std::string> errors;
};

// A vec3 followed by an f32 shares one 16-byte slot; a texture is sampled per half of the
// screen; a loop over a constant array and a switch pick the blue channel.
constexpr const char* kWgsl = R"(
struct Params {
  tint: vec3<f32>,
  strength: f32,
  mode: u32,
}

struct VsOut {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
}

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var image: texture_2d<f32>;
@group(0) @binding(2) var image_sampler: sampler;

const WEIGHTS = array<f32, 4>(0.125, 0.125, 0.25, 0.5);

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VsOut {
  let p = vec2(f32(index & 1u) * 4.0 - 1.0, f32(index >> 1u) * 4.0 - 1.0);
  var out: VsOut;
  out.position = vec4(p, 0.0, 1.0);
  out.uv = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
  return out;
}

fn blue(mode: u32) -> f32 {
  var total = 0.0;
  for (var i = 0; i < 4; i++) { total += WEIGHTS[i]; }
  switch mode {
    case 1u: { return total * 0.5; }
    default: { return 0.0; }
  }
}

@fragment
fn fs_main(in: VsOut) -> @location(0) vec4<f32> {
  let texel = textureSample(image, image_sampler, in.uv);
  return vec4(texel.rg * params.tint.xy * params.strength, blue(params.mode), 1.0);
}
)";

class RenderRoutes : public Render, public testing::WithParamInterface<wgsl::SpirvRoute> {
  protected:
    // Runs entry point `main` of a compute shader once, with `inputs` at binding 0 (read-only)
    // and two zeroed result buffers at bindings 1 (16 words) and 2 (8 words); returns the
    // 24 result words.
    std::vector<int32_t> compute(const char* source, const std::vector<int32_t>& inputs) {
        auto translated = wgsl::compile_wgsl(source);
        EXPECT_TRUE(translated) << translated.error().text();
        if (!translated) return {};
        auto words = wgsl::generate_spirv(*translated, "main", GetParam());
        EXPECT_TRUE(words) << words.error().text();
        if (!words) return {};
        auto module = gpu::create_shader_module_spirv(device, {"compute", *words});
        EXPECT_TRUE(module) << module.error();
        auto storage = [&](size_t bytes, const char* label) {
            auto b =
                *gpu::create_buffer(device, {label, bytes,
                                             gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst |
                                                 gpu::BufferUsage::CopySrc});
            std::vector<int32_t> zeros(bytes / 4, 0);
            EXPECT_TRUE(gpu::queue_write_buffer(queue, b, 0,
                                                std::as_bytes(std::span<const int32_t>(zeros))));
            return b;
        };
        auto input = storage(inputs.size() * 4, "inputs");
        EXPECT_TRUE(gpu::queue_write_buffer(queue, input, 0,
                                            std::as_bytes(std::span<const int32_t>(inputs))));
        auto out_i = storage(16 * 4, "signed results");
        auto out_u = storage(8 * 4, "unsigned results");
        auto layout = *gpu::create_bind_group_layout(
            device, {"group",
                     {{0, gpu::ShaderStage::Compute, gpu::BindingType::ReadOnlyStorageBuffer},
                      {1, gpu::ShaderStage::Compute, gpu::BindingType::StorageBuffer},
                      {2, gpu::ShaderStage::Compute, gpu::BindingType::StorageBuffer}}});
        auto group = *gpu::create_bind_group(device, {"group",
                                                      layout,
                                                      {{.binding = 0, .buffer = input},
                                                       {.binding = 1, .buffer = out_i},
                                                       {.binding = 2, .buffer = out_u}}});
        auto pipeline_layout = *gpu::create_pipeline_layout(device, {"layout", {layout}});
        auto pipeline = gpu::create_compute_pipeline(device, {"compute", pipeline_layout, *module});
        EXPECT_TRUE(pipeline) << pipeline.error();
        if (!pipeline) return {};
        auto readback = *gpu::create_buffer(
            device, {"readback", 24 * 4, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        auto encoder = gpu::create_command_encoder(device);
        auto pass = gpu::begin_compute_pass(encoder);
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, group);
        pass.dispatch_workgroups(1);
        pass.end();
        gpu::copy_buffer_to_buffer(encoder, out_i, 0, readback, 0, 16 * 4);
        gpu::copy_buffer_to_buffer(encoder, out_u, 0, readback, 16 * 4, 8 * 4);
        auto commands = gpu::finish(encoder);
        EXPECT_TRUE(commands) << commands.error();
        EXPECT_TRUE(gpu::queue_submit(queue, *commands));
        bool mapped = false;
        gpu::map_async(readback, gpu::MapMode::Read, 0, 0,
                       [&](gpu::MapStatus st) { mapped = st == gpu::MapStatus::Success; });
        gpu::poll(device, true);
        EXPECT_TRUE(mapped);
        if (!mapped) return {};
        auto range = gpu::mapped_range(readback, 0, 0);
        std::vector<int32_t> got(24);
        std::memcpy(got.data(), range.data(), got.size() * 4);
        gpu::unmap(readback);
        return got;
    }
};

// Both routes to SPIR-V must draw the same picture.
TEST_P(RenderRoutes, WgslShaderDrawsWhatItSays) {
    auto translated = wgsl::compile_wgsl(kWgsl);
    ASSERT_TRUE(translated) << translated.error().text();
    auto module_for = [&](const char* entry) {
        auto words = wgsl::generate_spirv(*translated, entry, GetParam());
        EXPECT_TRUE(words) << words.error().text();
        auto made = gpu::create_shader_module_spirv(device, {entry, *words});
        EXPECT_TRUE(made) << made.error();
        return *made;
    };
    gpu::ShaderModule vertex_module = module_for("vs_main");
    gpu::ShaderModule fragment_module = module_for("fs_main");
    // Left texel red, right texel green.
    auto texture = *gpu::create_texture(
        device, {.label = "image",
                 .size = {2, 1, 1},
                 .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
    const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255};
    ASSERT_TRUE(gpu::queue_write_texture(queue, {texture}, std::as_bytes(std::span(texels)),
                                         {0, 8, 1}, {2, 1, 1}));
    auto sampler = *gpu::create_sampler(device, {"nearest"});
    uint32_t mode = 1;
    float mode_bits;
    std::memcpy(&mode_bits, &mode, 4);
    auto params =
        uniform_buffer({1.0f, 0.5f, 0.0f, 1.0f, mode_bits, 0, 0, 0});  // tint, strength, mode
    auto layout = *gpu::create_bind_group_layout(
        device, {"group",
                 {{0, gpu::ShaderStage::Fragment, gpu::BindingType::UniformBuffer},
                  {1, gpu::ShaderStage::Fragment, gpu::BindingType::SampledTexture},
                  {2, gpu::ShaderStage::Fragment, gpu::BindingType::Sampler}}});
    auto group = *gpu::create_bind_group(
        device, {"group",
                 layout,
                 {{.binding = 0, .buffer = params},
                  {.binding = 1, .texture_view = *gpu::create_texture_view(texture)},
                  {.binding = 2, .sampler = sampler}}});
    auto pixels = draw(vertex_module, fragment_module, "main", "main", layout, group);
    ASSERT_EQ(pixels.size(), 256u * kSize);
    EXPECT_EQ(pixel(pixels, 8, 32), (std::array<int, 4>{255, 0, 128, 255}));
    EXPECT_EQ(pixel(pixels, 56, 32), (std::array<int, 4>{0, 128, 128, 255}));
}

INSTANTIATE_TEST_SUITE_P(Routes, RenderRoutes,
                         testing::Values(wgsl::SpirvRoute::Direct, wgsl::SpirvRoute::ThroughGlsl),
                         [](const testing::TestParamInfo<wgsl::SpirvRoute>& info) {
                             return info.param == wgsl::SpirvRoute::Direct ? "Direct"
                                                                           : "ThroughGlsl";
                         });

// Operations that SPIR-V and GLSL leave undefined but the shader language defines: integer
// division and remainder by zero and of the most negative value by -1, over-wide shifts,
// and out-of-range indices of arrays, vectors and runtime-sized buffers.
constexpr const char* kDefinedResults = R"(
struct Inputs {
  a: array<i32, 8>,
  b: array<i32, 8>,
  ua: array<u32, 4>,
  ub: array<u32, 4>,
  idx: array<i32, 4>,
}

@group(0) @binding(0) var<storage, read> input: Inputs;
@group(0) @binding(1) var<storage, read_write> out_i: array<i32>;
@group(0) @binding(2) var<storage, read_write> out_u: array<u32>;

@compute @workgroup_size(1)
fn main() {
  out_i[0] = input.a[0] / input.b[0];
  out_i[1] = input.a[0] % input.b[0];
  out_i[2] = input.a[1] / input.b[1];
  out_i[3] = input.a[1] % input.b[1];
  out_i[4] = input.a[2] / input.b[2];
  out_i[5] = input.a[2] % input.b[2];
  let q = vec2<i32>(input.a[0], input.a[1]) / vec2<i32>(input.b[0], input.b[1]);
  out_i[6] = q.x;
  out_i[7] = q.y;
  var c = input.a[0];
  c /= input.b[0];
  out_i[8] = c;
  out_i[9] = input.a[4] >> input.ub[1];
  var local = array<i32, 3>(10, 20, 30);
  out_i[10] = local[input.idx[0]];
  out_i[11] = local[input.idx[1]];
  out_i[12] = input.a[input.idx[3]];
  let v = vec3<i32>(1, 2, 3);
  out_i[13] = v[input.idx[0]];
  out_u[0] = input.ua[0] / input.ub[0];
  out_u[1] = input.ua[0] % input.ub[0];
  out_u[2] = input.ua[1] << input.ub[1];
  out_u[3] = input.ua[1] >> input.ub[1];
  out_u[input.idx[2]] = 77u;
}
)";

TEST_P(RenderRoutes, OperationsUndefinedInSpirvGiveTheLanguagesResults) {
    constexpr int32_t kMin = INT32_MIN;
    std::vector<int32_t> got = compute(kDefinedResults, {7, -7, kMin, 0,  -16, 0, 0, 99,  // a
                                                         0, 2,  -1,   0,  0,   0, 0, 0,   // b
                                                         9, 1,  0,    0,      // ua (as bits)
                                                         0, 33, 0,    0,      // ub
                                                         5, -1, 1000, 100});  // idx
    ASSERT_EQ(got.size(), 24u);
    struct Case {
        const char* what;
        size_t slot;
        int64_t want;
    };
    const Case cases[] = {
        {"7 / 0", 0, 7},
        {"7 % 0", 1, 0},
        {"-7 / 2 truncates", 2, -3},
        {"-7 % 2 takes the dividend's sign", 3, -1},
        {"min / -1", 4, kMin},
        {"min % -1", 5, 0},
        {"vector lane divided by 0", 6, 7},
        {"vector lane divided by 2", 7, -3},
        {"compound /= 0", 8, 7},
        {"-16 >> 33 shifts by 1", 9, -8},
        {"local array index 5 of 3", 10, 30},
        {"local array index -1", 11, 30},
        {"buffer array index 100 of 8", 12, 99},
        {"vector index 5 of 3", 13, 3},
        {"9u / 0u", 16, 9},
        {"9u % 0u", 17, 0},
        {"1u << 33u", 18, 2},
        {"1u >> 33u", 19, 0},
        {"runtime array write past the end lands on the last element", 23, 77},
    };
    for (const Case& c : cases)
        EXPECT_EQ(got[c.slot], c.want) << c.what;
}

// The built-ins whose results are structs: computed at run time and folded as constants.
constexpr const char* kStructResults = R"(
@group(0) @binding(0) var<storage, read> input: array<i32, 4>;
@group(0) @binding(1) var<storage, read_write> out_i: array<i32>;
@group(0) @binding(2) var<storage, read_write> out_u: array<atomic<u32>>;

@compute @workgroup_size(1)
fn main() {
  let m = modf(f32(input[0]) / 4.0);
  out_i[0] = i32(m.fract * 100.0);
  out_i[1] = i32(m.whole);
  let f = frexp(f32(input[1]));
  out_i[2] = i32(f.fract * 100.0);
  out_i[3] = f.exp;
  let first = atomicCompareExchangeWeak(&out_u[0], 0u, 5u);
  let second = atomicCompareExchangeWeak(&out_u[0], 0u, 9u);
  out_i[4] = i32(first.old_value);
  out_i[5] = select(0, 1, first.exchanged);
  out_i[6] = i32(second.old_value);
  out_i[7] = select(0, 1, second.exchanged);
  const c = modf(2.75);
  out_i[8] = i32(c.whole);
  out_i[9] = i32(c.fract * 100.0);
  const d = frexp(vec2(8.0, 0.5));
  out_i[10] = d.exp.x;
  out_i[11] = d.exp.y;
  let v = modf(vec2<f32>(f32(input[0]) / 4.0, 1.25));
  out_i[12] = i32(v.whole.x);
  out_i[13] = i32(v.fract.y * 100.0);
}
)";

TEST_P(RenderRoutes, StructResultBuiltinsComputeWhatTheySay) {
    std::vector<int32_t> got = compute(kStructResults, {-10, 12, 0, 0});
    ASSERT_EQ(got.size(), 24u);
    const std::pair<const char*, int32_t> want[] = {
        {"modf(-2.5).fract", -50},        {"modf(-2.5).whole", -2},
        {"frexp(12).fract", 75},          {"frexp(12).exp", 4},
        {"first exchange old value", 0},  {"first exchange happened", 1},
        {"second exchange old value", 5}, {"second exchange refused", 0},
        {"constant modf whole", 2},       {"constant modf fract", 75},
        {"constant frexp(8).exp", 4},     {"constant frexp(0.5).exp", 0},
        {"vector modf whole", -2},        {"vector modf fract", 25}};
    for (size_t i = 0; i < std::size(want); ++i)
        EXPECT_EQ(got[i], want[i].second) << want[i].first;
    EXPECT_EQ(got[16], 5) << "the atomic keeps the first exchange's value";
}

// Integer built-ins computed at run time from buffer values, so nothing folds: integer
// dot, abs of unsigned, scalar any/all, the 4 x 8-bit packing family, and overrides
// computed from other overrides.
constexpr const char* kIntegerBuiltins = R"(
override base: i32 = 3;
override doubled = base * 2;
override scale: f32 = 1.5;
override scaled = scale * 4.0;

@group(0) @binding(0) var<storage, read> input: array<i32, 8>;
@group(0) @binding(1) var<storage, read_write> out_i: array<i32>;
@group(0) @binding(2) var<storage, read_write> out_u: array<u32>;

@compute @workgroup_size(1)
fn main() {
  let v = vec3<i32>(input[0], input[1], input[2]);
  out_i[0] = dot(v, vec3<i32>(1, 10, 100));
  out_u[0] = dot(vec2<u32>(u32(input[3]), 2u), vec2<u32>(3u, 5u));
  out_u[1] = abs(u32(input[3]));
  out_i[1] = select(0, 1, any(input[0] < 0)) + select(0, 10, all(input[1] > 0));
  let lanes = vec4<i32>(input[0], input[1], input[2], input[4]);
  out_u[2] = pack4xI8(lanes);
  out_u[3] = pack4xI8Clamp(lanes);
  out_u[4] = pack4xU8(bitcast<vec4<u32>>(lanes));
  out_u[5] = pack4xU8Clamp(bitcast<vec4<u32>>(lanes));
  let word = bitcast<u32>(input[5]);
  let signed_lanes = unpack4xI8(word);
  let unsigned_lanes = unpack4xU8(word);
  out_i[2] = signed_lanes.x;
  out_i[3] = signed_lanes.y;
  out_i[4] = signed_lanes.z;
  out_i[5] = signed_lanes.w;
  out_u[6] = unsigned_lanes.y;
  out_u[7] = unsigned_lanes.w;
  out_i[6] = dot4I8Packed(word, bitcast<u32>(input[6]));
  out_i[7] = bitcast<i32>(dot4U8Packed(word, bitcast<u32>(input[6])));
  out_i[8] = doubled + input[7];
  out_i[9] = i32(scaled) + input[7];
}
)";

TEST_P(RenderRoutes, IntegerBuiltinsComputeWhatTheySay) {
    // input: 0..2 vector lanes, 3 an unsigned value, 4 a fourth lane, 5 and 6 packed words, 7 zero.
    std::vector<int32_t> got = compute(
        kIntegerBuiltins, {-2, 300, 7, 9, -129, static_cast<int32_t>(0x807fff01u), 0x01020304, 0});
    ASSERT_EQ(got.size(), 24u);
    const size_t u = 16;  // the unsigned results follow the 16 signed ones
    struct Case {
        const char* what;
        size_t slot;
        uint32_t want;
    };
    const Case cases[] = {
        {"integer dot", 0, static_cast<uint32_t>(-2 + 3000 + 700)},
        {"unsigned dot", u + 0, 9 * 3 + 2 * 5},
        {"abs of unsigned", u + 1, 9},
        {"scalar any and all", 1, 11},
        {"pack4xI8 keeps the low bytes", u + 2, 0x7f072cfeu},
        {"pack4xI8Clamp", u + 3, 0x80077ffeu},
        {"pack4xU8", u + 4, 0x7f072cfeu},
        {"pack4xU8Clamp", u + 5, 0xff07ffffu},
        {"unpack4xI8 lane 0", 2, 1},
        {"unpack4xI8 lane 1", 3, static_cast<uint32_t>(-1)},
        {"unpack4xI8 lane 2", 4, 127},
        {"unpack4xI8 lane 3", 5, static_cast<uint32_t>(-128)},
        {"unpack4xU8 lane 1", u + 6, 255},
        {"unpack4xU8 lane 3", u + 7, 128},
        {"dot4I8Packed", 6, static_cast<uint32_t>(4 - 3 + 254 - 128)},
        {"dot4U8Packed", 7, 4 + 765 + 254 + 128},
        {"integer override from an override", 8, 6},
        {"float override from an override", 9, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(got[c.slot]), c.want) << c.what;
}

// GLSL in the image-function shape (mainImage), translated to WGSL, then given a fullscreen vertex
// stage.
constexpr const char* kGlsl = R"(#version 450
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 fragColor;
layout(set = 0, binding = 0) uniform Uniforms {
  float iTime;
  float _scroll;
  vec2 iResolution;
};
void mainImage(out vec4 color, in vec2 fragCoord) {
  vec2 uv = fragCoord / iResolution;
  color = vec4(uv.x < 0.5 ? 1.0 : 0.0, iTime, mod(-0.25, 1.0), 1.0);
}
void main() {
  mainImage(fragColor, v_uv * iResolution);
}
)";

constexpr const char* kFullscreenPrelude = R"(
struct ScreenVertexOutput {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
}

@vertex
fn vertexMain(@builtin(vertex_index) index: u32) -> ScreenVertexOutput {
  var corners = array<vec2<f32>, 3>(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  let p = corners[index];
  var out: ScreenVertexOutput;
  out.position = vec4(p, 0.0, 1.0);
  out.uv = p * 0.5 + 0.5;
  return out;
}
)";

TEST_F(Render, GlslFragmentTranslatedThroughWgslDrawsWhatItSays) {
    auto translated = wgsl::parse_glsl(kGlsl, wgsl::Stage::Fragment);
    ASSERT_TRUE(translated) << translated.error().text();
    ASSERT_TRUE(wgsl::validate(*translated));
    std::string text = wgsl::write_wgsl(*translated);
    text.replace(text.find("fn main("), 8, "fn fragmentMain(");
    text = kFullscreenPrelude + text;
    auto module = gpu::create_shader_module_wgsl(device, "glsl", text);
    ASSERT_TRUE(module) << module.error() << "\n" << text;
    auto params = uniform_buffer({0.5f, 0.0f, float(kSize), float(kSize)});
    auto layout = *gpu::create_bind_group_layout(
        device, {"group", {{0, gpu::ShaderStage::Fragment, gpu::BindingType::UniformBuffer}}});
    auto group =
        *gpu::create_bind_group(device, {"group", layout, {{.binding = 0, .buffer = params}}});
    auto pixels = draw(*module, "vertexMain", "fragmentMain", layout, group);
    ASSERT_EQ(pixels.size(), 256u * kSize);
    // mod() floors like GLSL: mod(-0.25, 1.0) is 0.75.
    EXPECT_EQ(pixel(pixels, 8, 32), (std::array<int, 4>{255, 128, 191, 255}));
    EXPECT_EQ(pixel(pixels, 56, 32), (std::array<int, 4>{0, 128, 191, 255}));
}

// GLSL features WGSL lacks, lowered by the translator: a helper taking a combined
// sampler, a switch case falling through into the next, and inverse().
constexpr const char* kGlslLowered = R"(#version 450
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 fragColor;
layout(set = 0, binding = 1) uniform sampler2D image;
vec4 fetch(sampler2D s, vec2 uv) { return texture(s, uv); }
float picked(int mode) {
  float v = 0.0;
  switch (mode) {
    case 0: v += 0.25;
    case 1: v += 0.25; break;
    default: v = 1.0;
  }
  return v;
}
void main() {
  mat3 m = mat3(2.0, 0.0, 0.0, 0.0, 4.0, 0.0, 1.0, 0.0, 1.0);
  vec3 p = inverse(m) * vec3(1.0);
  fragColor = vec4(fetch(image, v_uv).r, p.y, picked(0) + p.x, 1.0);
}
)";

TEST_F(Render, GlslSamplerParametersFallThroughAndInverseDrawWhatTheySay) {
    auto translated = wgsl::parse_glsl(kGlslLowered, wgsl::Stage::Fragment);
    ASSERT_TRUE(translated) << translated.error().text();
    ASSERT_TRUE(wgsl::validate(*translated));
    std::string text = wgsl::write_wgsl(*translated);
    text.replace(text.find("fn main("), 8, "fn fragmentMain(");
    text = kFullscreenPrelude + text;
    auto module = gpu::create_shader_module_wgsl(device, "glsl", text);
    ASSERT_TRUE(module) << module.error() << "\n" << text;
    auto pixels = draw_textured(*module, 1, 101, {255, 0, 0, 255, 0, 0, 0, 255});  // red, black
    ASSERT_EQ(pixels.size(), 256u * kSize);
    // inverse(m) * (1,1,1) is (0, 0.25, 1); case 0 runs on into case 1: 0.5.
    EXPECT_EQ(pixel(pixels, 8, 32), (std::array<int, 4>{255, 64, 128, 255}));
    EXPECT_EQ(pixel(pixels, 56, 32), (std::array<int, 4>{0, 64, 128, 255}));
}

// Video frames arrive as external textures, bound here as plain RGBA textures.
constexpr const char* kExternal = R"(
@group(0) @binding(0) var frame: texture_external;
@group(0) @binding(1) var frame_sampler: sampler;

@fragment
fn fragmentMain(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
  let size = textureDimensions(frame);
  let right = textureLoad(frame, vec2<u32>(size.x - 1u, 0u));
  let sampled = textureSampleBaseClampToEdge(frame, frame_sampler, uv);
  return vec4(sampled.r, right.g, f32(size.x) / 4.0, 1.0);
}
)";

TEST_F(Render, ExternalTexturesSampleAndLoadAsRgbaFrames) {
    std::string text = std::string(kFullscreenPrelude) + kExternal;
    auto module = gpu::create_shader_module_wgsl(device, "external", text);
    ASSERT_TRUE(module) << module.error();
    auto pixels = draw_textured(*module, 0, 1, {255, 0, 0, 255, 0, 255, 0, 255});  // red, green
    ASSERT_EQ(pixels.size(), 256u * kSize);
    EXPECT_EQ(pixel(pixels, 8, 32), (std::array<int, 4>{255, 255, 128, 255}));
    EXPECT_EQ(pixel(pixels, 56, 32), (std::array<int, 4>{0, 255, 128, 255}));
}

}  // namespace
