#pragma once
// The vertex stage the renderer's fullscreen passes share: one triangle covering the target,
// its uv running from the top left.

#include <string>
#include <string_view>

namespace vorn::engine {

inline constexpr std::string_view kFullscreenVertexWgsl = R"wgsl(
struct FullscreenOut {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
}

@vertex
fn vs_fullscreen(@builtin(vertex_index) index: u32) -> FullscreenOut {
    let uv = vec2<f32>(f32((index << 1u) & 2u), f32(index & 2u));
    var out: FullscreenOut;
    out.position = vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
    out.uv = vec2<f32>(uv.x, 1.0 - uv.y);
    return out;
}
)wgsl";

// A fullscreen shader: `bindings`, the shared vertex stage, then `fragment`.
inline std::string fullscreen_shader(std::string_view bindings, std::string_view fragment) {
    std::string source(bindings);
    source += kFullscreenVertexWgsl;
    source += fragment;
    return source;
}

}  // namespace vorn::engine
