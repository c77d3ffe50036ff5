// The screen framework: standalone fullscreen visuals (UI backgrounds) with a small engine
// block of their own.

struct ScreenEngineData {
    time: f32,
    scroll: f32,
    resolution: vec2<f32>,
    mouse: vec2<f32>,
    velocity: f32,
    _pad: f32,
}

struct ScreenInput {
    @builtin(position) frag_coord: vec4<f32>,
    @location(0) uv: vec2<f32>,
}

@group(0) @binding(0) var<uniform> engine: ScreenEngineData;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> ScreenInput {
    let x = f32(index & 1u) * 4.0 - 1.0;
    let y = f32(index & 2u) * 2.0 - 1.0;
    var out: ScreenInput;
    out.frag_coord = vec4<f32>(x, y, 0.0, 1.0);
    out.uv = vec2<f32>((x + 1.0) / 2.0, (1.0 - y) / 2.0);
    return out;
}
