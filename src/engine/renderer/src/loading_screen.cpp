#include "vorn_engine/loading_screen.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>
#include "vorn_engine/renderer_state.hpp"

namespace vorn::engine {

std::string_view loading_shader_source() {
    return R"(struct LoadingUniforms {
    frame: u32,
    seed: u32,
    res_x: f32,
    res_y: f32,
}

@group(0) @binding(0) var<uniform> loading: LoadingUniforms;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
    var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0),
                                      vec2<f32>(-1.0, 3.0));
    return vec4<f32>(corners[index], 0.0, 1.0);
}

fn star_hash(seed: vec3<u32>) -> u32 {
    var v = seed;
    v = v + v.yzx * 1664525u;
    v = v ^ (v >> vec3<u32>(16u));
    v = v + v.yzx * 1664525u;
    return v.x ^ v.y ^ v.z;
}

@fragment
fn fs_main(@builtin(position) q: vec4<f32>) -> @location(0) vec4<f32> {
    let n = loading.frame + loading.seed;
    let f = f32(n) * 0.016;
    let t = f * 0.5;
    let k = f * 0.1;
    let s0 = sin(k);
    let s1 = sin(k + 2.09);
    let s2 = sin(k + 4.18);
    let s3 = sin(k + 1.57);
    let s4 = sin(k + 3.66);
    let s5 = sin(k + 5.75);

    let res = vec2<f32>(loading.res_x, loading.res_y);
    let p = (q.xy * 2.0 - res) / res.y;
    let angle = atan2(p.y, p.x) + f * 0.3;
    let r = length(p);
    let tunnel = 1.0 / (r + 0.5);
    let dist = r * 8.0 - t * 2.0;

    let pattern = (sin(dist * 3.0 + angle * 4.0) * 0.5 + 0.5) *
                  (sin(dist * 5.0 - angle * 6.0 + f) * 0.3 + 0.7);
    let rings = (sin(dist * 2.0 + f) * 0.5 + 0.5) * smoothstep(0.3, 0.7, tunnel);
    let plasma = (sin(p.x * 3.0 + f) + sin(p.y * 4.0 + f * 0.7) + sin((p.x + p.y) * 2.0 + f * 1.3)) *
                 0.33 + 0.5;

    let cool = vec3<f32>(0.2, 0.4, 0.8) + vec3<f32>(s0, s1, s2) * 0.3;
    let warm = vec3<f32>(0.8, 0.2, 0.4) + vec3<f32>(s3, s4, s5) * 0.3;
    var colour = mix(cool, warm, pattern * rings * plasma) * tunnel * 1.5 +
                 vec3<f32>(0.1, 0.15, 0.2) * plasma * 0.3;

    let h = star_hash(vec3<u32>(u32(q.x), u32(q.y), n / 10u));
    let u = f32(h) / 4294967296.0;
    colour = colour + vec3<f32>(u * smoothstep(0.98, 1.0, u) * 0.5);
    return vec4<f32>(colour, 1.0);
}
)";
}

namespace {

std::span<const std::byte> uniform_bytes(const LoadingUniform& uniform) {
    return std::as_bytes(std::span<const LoadingUniform>(&uniform, 1));
}

}  // namespace

Result<void> create_loading_screen(RendererState& state, gpu::TextureFormat format,
                                   std::uint32_t width, std::uint32_t height) {
    LoadingScreen& screen = state.loading_screen;
    auto module = gpu::create_shader_module_wgsl(state.device, "Loading Shader",
                                                 std::string(loading_shader_source()));
    if (!module) {
        // Engine programs are fixed text: a failure is a defective build.
        VORN_ERROR("Shader compilation failed for '{}': {}", "Loading Shader", module.error());
        return make_error("shader compilation failed: " + module.error());
    }
    screen.module = *module;
    auto buffer =
        gpu::create_buffer(state.device, {"Loading Uniform Buffer", sizeof(LoadingUniform),
                                          gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!buffer) return make_error(buffer.error());
    screen.uniform_buffer = *buffer;
    screen.written = {0, 0, static_cast<float>(width), static_cast<float>(height)};
    if (auto w = gpu::queue_write_buffer(state.queue, screen.uniform_buffer, 0,
                                         uniform_bytes(screen.written));
        !w)
        return make_error(w.error());
    auto layout = gpu::create_bind_group_layout(state.device,
                                                {"Loading Bind Group Layout",
                                                 {{.binding = 0,
                                                   .visibility = gpu::ShaderStage::Fragment,
                                                   .type = gpu::BindingType::UniformBuffer,
                                                   .min_binding_size = sizeof(LoadingUniform)}}});
    if (!layout) return make_error(layout.error());
    screen.layout = *layout;
    auto group = gpu::create_bind_group(
        state.device,
        {"Loading Bind Group", screen.layout, {{.binding = 0, .buffer = screen.uniform_buffer}}});
    if (!group) return make_error(group.error());
    screen.bind_group = *group;
    auto pipeline_layout =
        gpu::create_pipeline_layout(state.device, {"Loading Pipeline Layout", {screen.layout}});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    screen.pipeline_layout = *pipeline_layout;
    screen.format = format;
    return {};
}

namespace {

// Made by the first loading frame: most renderers never show the screen, and the software
// driver compiles every pipeline to machine code. A failure is returned once; later frames
// show nothing, as a screen without its pipeline always has.
Result<void> ensure_loading_pipeline(const gpu::Device& device, LoadingScreen& screen) {
    if (screen.pipeline || screen.pipeline_failed || !screen.module) return {};
    gpu::RenderPipelineDescriptor d;
    d.label = "Loading Pipeline";
    d.layout = screen.pipeline_layout;
    d.vertex = {screen.module, "vs_main", {}};
    d.fragment = gpu::FragmentState{screen.module, "fs_main", {{screen.format}}};
    auto pipeline = gpu::create_render_pipeline(device, d);
    if (!pipeline) {
        screen.pipeline_failed = true;
        return make_error("Loading Pipeline: " + pipeline.error());
    }
    screen.pipeline = *pipeline;
    return {};
}

}  // namespace

bool loading_screen_due(const LoadingScreen& screen, bool gui_output) {
    if (gui_output || !screen.loading_start_frame) return false;
    const std::uint32_t start = *screen.loading_start_frame;
    const std::uint32_t passed = screen.loading_frame > start ? screen.loading_frame - start : 0;
    return passed < screen.loading_hold_frames;
}

void start_loading_screen(Renderer& renderer, std::uint32_t seed) {
    if (!renderer.state) return;
    LoadingScreen& screen = renderer.state->loading_screen;
    screen.loading_start_frame = screen.loading_frame;
    screen.loading_seed = seed;
}

Result<bool> draw_loading_screen(RendererState& state, const gpu::TextureView& target, bool direct,
                                 bool gui_output) {
    LoadingScreen& screen = state.loading_screen;
    if (!loading_screen_due(screen, gui_output)) {
        screen.loading_shown = false;
        return false;
    }
    if (auto made = ensure_loading_pipeline(state.device, screen); !made)
        return make_error(made.error());
    if (!screen.loading_shown) {
        VORN_DEBUG("Render: showing loading screen");
        screen.loading_shown = true;
    }
    auto encoder = gpu::create_command_encoder(state.device, {"Loading Encoder"});
    // The animation and the hold both count loading frames, so the screen ends after the hold.
    ++screen.loading_frame;
    if (screen.pipeline) {
        const LoadingUniform uniform{screen.loading_frame, screen.loading_seed,
                                     static_cast<float>(state.width),
                                     static_cast<float>(state.height)};
        if (!(uniform == screen.written)) {
            if (auto w = gpu::queue_write_buffer(state.queue, screen.uniform_buffer, 0,
                                                 uniform_bytes(uniform));
                !w)
                return make_error(w.error());
            screen.written = uniform;
        }
        screen.last_draw = LoadingScreen::Draw{screen.loading_frame, state.width, state.height};
        gpu::RenderPassDescriptor d;
        d.label = "Loading Pass";
        d.color_attachments = {
            {target, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 1}}};
        auto pass = gpu::begin_render_pass(encoder, d);
        pass.set_pipeline(screen.pipeline);
        pass.set_bind_group(0, screen.bind_group);
        pass.draw(3, 1);
        pass.end();
    }
    auto commands = gpu::finish(encoder);
    if (!commands) return make_error(commands.error());
    if (auto submitted = gpu::queue_submit(state.queue, *commands); !submitted)
        return make_error(submitted.error());
    // Outside Direct mode the frame goes on to the cursor and the GUI, and every loading
    // frame is announced again.
    if (!direct) screen.loading_shown = false;
    return true;
}

}  // namespace vorn::engine
