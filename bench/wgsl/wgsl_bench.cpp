// Translating a 2,000-line shader: parsing with validation, writing WGSL back, and the
// whole way to SPIR-V for one entry point (targets: TranslateToSpirv under 2 ms, ParseOnly
// well under 1 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "wgsl/wgsl.hpp"

namespace {

// About 2,000 lines: a header of bindings and structs, then blocks of helper functions
// in the style of the engine's shading code, all reached from one fragment entry point.
std::string large_shader() {
    std::string s = R"(struct Light {
  position: vec3<f32>,
  radius: f32,
  color: vec3<f32>,
  intensity: f32,
}

struct Frame {
  view_proj: mat4x4<f32>,
  camera: vec3<f32>,
  time: f32,
  light_count: u32,
  flags: u32,
  exposure: f32,
  pad: f32,
}

@group(0) @binding(0) var<uniform> frame: Frame;
@group(0) @binding(1) var<storage, read> lights: array<Light>;
@group(0) @binding(2) var albedo: texture_2d<f32>;
@group(0) @binding(3) var albedo_sampler: sampler;

const PI = 3.14159265;
)";
    const int blocks = 80;
    for (int i = 0; i < blocks; ++i) {
        std::string n = std::to_string(i);
        s += R"(
fn attenuation_N(distance: f32, radius: f32) -> f32 {
  let ratio = saturate(1.0 - pow(distance / max(radius, 0.0001), 4.0));
  return ratio * ratio / (distance * distance + 1.0);
}

fn shade_N(position: vec3<f32>, normal: vec3<f32>, uv: vec2<f32>) -> vec3<f32> {
  var total = vec3<f32>(0.0);
  let base = textureSampleLevel(albedo, albedo_sampler, uv * f32(N + 1), 0.0).rgb;
  for (var i = 0u; i < min(frame.light_count, 4u); i++) {
    let light = lights[i];
    let to_light = light.position - position;
    let d = length(to_light);
    let l = to_light / max(d, 0.0001);
    let n_dot_l = max(dot(normal, l), 0.0);
    total += base * light.color * light.intensity * n_dot_l * attenuation_N(d, light.radius) / PI;
  }
  switch frame.flags & 3u {
    case 1u: { total = total * 0.5; }
    case 2u, 3u: { total = vec3(dot(total, vec3(0.299, 0.587, 0.114))); }
    default: {}
  }
  return total * frame.exposure;
}
)";
        for (size_t p = s.find("_N"); p != std::string::npos; p = s.find("_N", p))
            s.replace(p, 2, "_" + n);
        for (size_t p = s.find("(N + 1)"); p != std::string::npos; p = s.find("(N + 1)", p))
            s.replace(p, 7, "(" + n + " + 1)");
    }
    s += "\n@fragment\nfn fs_main(@location(0) position: vec3<f32>, @location(1) normal: "
         "vec3<f32>, @location(2) uv: vec2<f32>)"
         " -> @location(0) vec4<f32> {\n  var color = vec3<f32>(0.0);\n";
    for (int i = 0; i < blocks; ++i)
        s += "  color += shade_" + std::to_string(i) + "(position, normal, uv);\n";
    s += "  return vec4(color, 1.0);\n}\n";
    return s;
}

const std::string& shader() {
    static const std::string text = large_shader();
    return text;
}

void ParseAndValidate(benchmark::State& state) {
    for (auto _ : state) {
        auto module = wgsl::compile_wgsl(shader());
        if (!module) state.SkipWithError(module.error().text().c_str());
        benchmark::DoNotOptimize(module);
    }
    state.counters["lines"] =
        static_cast<double>(std::count(shader().begin(), shader().end(), '\n'));
}
BENCHMARK(ParseAndValidate)->Unit(benchmark::kMillisecond);

void WriteWgsl(benchmark::State& state) {
    auto module = wgsl::compile_wgsl(shader());
    for (auto _ : state)
        benchmark::DoNotOptimize(wgsl::write_wgsl(*module));
}
BENCHMARK(WriteWgsl)->Unit(benchmark::kMillisecond);

void GenerateGlsl(benchmark::State& state) {
    auto module = wgsl::compile_wgsl(shader());
    for (auto _ : state)
        benchmark::DoNotOptimize(wgsl::generate_glsl(*module, "fs_main"));
}
BENCHMARK(GenerateGlsl)->Unit(benchmark::kMillisecond);

// The whole translation: WGSL text to validated module to SPIR-V. glslang builds its
// built-in symbol tables on first use, once per process: that is left out.
void TranslateToSpirv(benchmark::State& state) {
    (void)wgsl::generate_spirv(*wgsl::compile_wgsl(shader()), "fs_main");
    for (auto _ : state) {
        auto module = wgsl::compile_wgsl(shader());
        auto spirv = wgsl::generate_spirv(*module, "fs_main");
        if (!spirv) state.SkipWithError(spirv.error().text().c_str());
        benchmark::DoNotOptimize(spirv);
    }
}
BENCHMARK(TranslateToSpirv)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void ParseOnly(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(wgsl::parse_wgsl(shader()));
}
BENCHMARK(ParseOnly)->Unit(benchmark::kMillisecond);

void ValidateOnly(benchmark::State& state) {
    auto parsed = wgsl::parse_wgsl(shader());
    for (auto _ : state) {
        wgsl::Module copy = *parsed;
        benchmark::DoNotOptimize(wgsl::validate(copy));
    }
}
BENCHMARK(ValidateOnly)->Unit(benchmark::kMillisecond);
}  // namespace

namespace {
// The fixed cost of the glslang route, measured on a tiny shader.
void TranslateTinyToSpirv(benchmark::State& state) {
    const char* tiny = "@fragment fn fs() -> @location(0) vec4<f32> { return vec4(1.0); }";
    auto module = wgsl::compile_wgsl(tiny);
    (void)wgsl::generate_spirv(*module, "fs");
    for (auto _ : state)
        benchmark::DoNotOptimize(wgsl::generate_spirv(*module, "fs"));
}
BENCHMARK(TranslateTinyToSpirv)->Unit(benchmark::kMillisecond);
}  // namespace

namespace {
void WriteSpirvDirect(benchmark::State& state) {
    auto module = wgsl::compile_wgsl(shader());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            wgsl::generate_spirv(*module, "fs_main", wgsl::SpirvRoute::Direct));
}
BENCHMARK(WriteSpirvDirect)->Unit(benchmark::kMillisecond);
}  // namespace
