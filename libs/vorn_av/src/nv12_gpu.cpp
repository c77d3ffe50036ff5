#include "vorn_av/nv12_gpu.hpp"

#include <gpu/gpu.hpp>

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <span>

namespace vorn::av {

namespace {

constexpr const char* kShader = R"(
struct Params {
    frame_seed: u32,
    full_range: u32,
    grain: f32,
    pad: u32,
};

@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var luma: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(2) var chroma: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(3) var<uniform> params: Params;

fn hash(x: u32) -> u32 {
    var v = x * 747796405u + 2891336453u;
    v = ((v >> ((v >> 28u) + 4u)) ^ v) * 277803737u;
    return (v >> 22u) ^ v;
}

fn rand01(x: u32) -> f32 {
    return f32(hash(x)) * 2.3283064365386963e-10;
}

fn dither(p: vec2<u32>, c: u32) -> f32 {
    let base = (p.x * 2246822519u) ^ (p.y * 3266489917u) ^ (params.frame_seed * 668265263u) ^
               (c * 374761393u);
    let a = rand01(base);
    let b = rand01(base ^ 0x9e3779b9u);
    return (a + b - 1.0) / 255.0;
}

fn grain(p: vec2<u32>, c: u32, amp: f32) -> f32 {
    if (amp <= 0.0) {
        return 0.0;
    }
    let base = (p.x * 2654435761u) ^ (p.y * 2246822519u) ^ (params.frame_seed * 3266489917u) ^
               (c * 668265263u) ^ 0x85ebca6bu;
    let a = rand01(base);
    let b = rand01(base ^ 0x9e3779b9u);
    return (a + b - 1.0) * amp / 255.0;
}

fn to_y(rgb: vec3<f32>) -> f32 {
    let y = 0.2126 * rgb.r + 0.7152 * rgb.g + 0.0722 * rgb.b;
    if (params.full_range == 1u) {
        return y;
    }
    return (16.0 + 219.0 * y) / 255.0;
}

fn to_uv(rgb: vec3<f32>) -> vec2<f32> {
    let cb = -0.114572 * rgb.r - 0.385428 * rgb.g + 0.5 * rgb.b;
    let cr = 0.5 * rgb.r - 0.454153 * rgb.g - 0.045847 * rgb.b;
    if (params.full_range == 1u) {
        return vec2<f32>((128.0 + 255.0 * cb) / 255.0, (128.0 + 255.0 * cr) / 255.0);
    }
    return vec2<f32>((128.0 + 224.0 * cb) / 255.0, (128.0 + 224.0 * cr) / 255.0);
}

@compute @workgroup_size(8, 8, 1)
fn cs_main(@builtin(global_invocation_id) id: vec3<u32>) {
    // The frame is encoded at the carrier's size; a larger source is cropped at the right and
    // bottom, as the CPU road does.
    let size = textureDimensions(luma);
    let last = textureDimensions(source) - vec2<u32>(1u, 1u);
    let block = id.xy;
    let origin = block * 2u;
    if (origin.x >= size.x || origin.y >= size.y) {
        return;
    }
    var sum = vec3<f32>(0.0, 0.0, 0.0);
    for (var dy = 0u; dy < 2u; dy = dy + 1u) {
        for (var dx = 0u; dx < 2u; dx = dx + 1u) {
            let p = min(origin + vec2<u32>(dx, dy), last);
            let rgb = textureLoad(source, vec2<i32>(p), 0).rgb;
            sum = sum + rgb;
            let at = origin + vec2<u32>(dx, dy);
            if (at.x < size.x && at.y < size.y) {
                let y = to_y(rgb) + dither(at, 0u) + grain(at, 0u, params.grain);
                textureStore(luma, vec2<i32>(at), vec4<f32>(y, 0.0, 0.0, 1.0));
            }
        }
    }
    let uv = to_uv(sum * 0.25);
    let amp = 0.4 * params.grain;
    let u = uv.x + dither(block, 1u) + grain(block, 1u, amp);
    let v = uv.y + dither(block, 2u) + grain(block, 2u, amp);
    textureStore(chroma, vec2<i32>(block), vec4<f32>(u, v, 0.0, 1.0));
}
)";

}  // namespace

std::uint32_t nv12_readback_pitch(std::uint32_t plane_width) {
    const std::uint32_t align = gpu::kCopyBytesPerRowAlignment;
    return (plane_width * 4 + align - 1) / align * align;
}

struct GpuNv12Converter::State {
    gpu::Device device;
    gpu::BindGroupLayout group_layout;
    gpu::ComputePipeline pipeline;
    gpu::Buffer params;
    // Per-size objects, remade when the frame size changes.
    std::uint32_t width = 0, height = 0;
    gpu::Texture y_carrier, uv_carrier;
    gpu::TextureView y_view, uv_view;
    gpu::Buffer y_readback, uv_readback;
};

GpuNv12Converter::GpuNv12Converter(std::unique_ptr<State> state) : state_(std::move(state)) {}
GpuNv12Converter::~GpuNv12Converter() = default;

Result<std::unique_ptr<GpuNv12Converter>> GpuNv12Converter::create(const gpu::Device& device) {
    using namespace gpu;
    auto s = std::make_unique<State>();
    s->device = device;
    BindGroupLayoutEntry source{0, ShaderStage::Compute, BindingType::SampledTexture};
    source.sample_type = TextureSampleType::Float;
    BindGroupLayoutEntry luma{1, ShaderStage::Compute, BindingType::StorageTexture};
    luma.storage_access = StorageTextureAccess::WriteOnly;
    luma.storage_format = TextureFormat::RGBA8Unorm;
    BindGroupLayoutEntry chroma = luma;
    chroma.binding = 2;
    BindGroupLayoutEntry uniforms{3, ShaderStage::Compute, BindingType::UniformBuffer};
    auto group_layout = create_bind_group_layout(
        device, {"vorn_av nv12 convert bgl", {source, luma, chroma, uniforms}});
    if (!group_layout) return make_error(group_layout.error());
    s->group_layout = *group_layout;
    auto layout = create_pipeline_layout(device, {"vorn_av nv12 convert layout", {*group_layout}});
    if (!layout) return make_error(layout.error());
    auto module = create_shader_module_wgsl(device, "vorn_av rgb→nv12 shader", kShader);
    if (!module) return make_error(module.error());
    ComputePipelineDescriptor pd{"vorn_av rgb→nv12 pipeline", *layout, *module};
    pd.entry_point = "cs_main";
    auto pipeline = create_compute_pipeline(device, pd);
    if (!pipeline) return make_error(pipeline.error());
    s->pipeline = *pipeline;
    auto params = create_buffer(device, {.label = "vorn_av nv12 dither params",
                                         .size = 16,
                                         .usage = BufferUsage::Uniform | BufferUsage::CopyDst});
    if (!params) return make_error(params.error());
    s->params = *params;
    return std::unique_ptr<GpuNv12Converter>(new GpuNv12Converter(std::move(s)));
}

namespace {

Result<void> make_sized(const gpu::Device& device, std::uint32_t w, std::uint32_t h,
                        const char* carrier_label, const char* readback_label,
                        gpu::Texture& carrier, gpu::TextureView& view, gpu::Buffer& readback) {
    using namespace gpu;
    auto texture =
        create_texture(device, {.label = carrier_label,
                                .size = {w, h, 1},
                                .format = TextureFormat::RGBA8Unorm,
                                .usage = TextureUsage::CopySrc | TextureUsage::StorageBinding});
    if (!texture) return make_error(texture.error());
    auto made_view = create_texture_view(*texture);
    if (!made_view) return make_error(made_view.error());
    auto buffer = create_buffer(device, {.label = readback_label,
                                         .size = std::uint64_t{nv12_readback_pitch(w)} * h,
                                         .usage = BufferUsage::MapRead | BufferUsage::CopyDst});
    if (!buffer) return make_error(buffer.error());
    carrier = *texture;
    view = *made_view;
    readback = *buffer;
    return {};
}

// Maps the buffer, waits for the GPU and packs `channels` bytes of each texel of every row.
Result<std::vector<std::uint8_t>> read_plane(const gpu::Device& device, const gpu::Buffer& buffer,
                                             std::uint32_t texels, std::uint32_t rows,
                                             std::uint32_t channels) {
    std::optional<gpu::MapStatus> status;
    gpu::map_async(buffer, gpu::MapMode::Read, 0, gpu::buffer_size(buffer),
                   [&status](gpu::MapStatus result) { status = result; });
    for (int round = 0; !status && round < 1000; ++round)
        if (!gpu::poll(device, true) && gpu::device_is_lost(device))
            return make_error("device.poll failed while mapping NV12 readback buffer");
    if (!status) return make_error("map_async callback never fired");
    if (*status != gpu::MapStatus::Success) return make_error("map_async reported failure");
    const std::uint32_t pitch = nv12_readback_pitch(texels);
    auto bytes = gpu::mapped_range(buffer, 0, gpu::buffer_size(buffer));
    std::vector<std::uint8_t> plane(std::size_t{texels} * rows * channels);
    if (bytes.size() < std::size_t{pitch} * rows) {
        gpu::unmap(buffer);
        return make_error("map_async reported failure");
    }
    std::uint8_t* out = plane.data();
    for (std::uint32_t r = 0; r < rows; ++r) {
        const auto* row =
            reinterpret_cast<const std::uint8_t*>(bytes.data()) + std::size_t{r} * pitch;
        for (std::uint32_t t = 0; t < texels; ++t)
            for (std::uint32_t c = 0; c < channels; ++c)
                *out++ = row[t * 4 + c];
    }
    gpu::unmap(buffer);
    return plane;
}

}  // namespace

Result<Nv12Planes> GpuNv12Converter::convert(const gpu::Queue& queue,
                                             const gpu::TextureView& source, std::uint32_t width,
                                             std::uint32_t height,
                                             const Nv12ConvertParams& params) {
    using namespace gpu;
    State& s = *state_;
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0)
        return make_error(fmt::format("NV12 requires even dimensions (got {}x{})", width, height));
    if (s.width != width || s.height != height) {
        s.width = s.height = 0;
        if (auto made = make_sized(s.device, width, height, "vorn_av Y carrier",
                                   "vorn_av Y readback", s.y_carrier, s.y_view, s.y_readback);
            !made)
            return make_error(made.error());
        if (auto made = make_sized(s.device, width / 2, height / 2, "vorn_av UV carrier",
                                   "vorn_av UV readback", s.uv_carrier, s.uv_view, s.uv_readback);
            !made)
            return make_error(made.error());
        s.width = width;
        s.height = height;
    }
    auto encoder = create_command_encoder(s.device, {"vorn_av VideoEncoder::send_frame"});
    std::uint32_t words[4] = {params.frame_seed, params.full_range ? 1u : 0u, 0, 0};
    std::memcpy(&words[2], &params.grain, 4);
    if (auto written = queue_write_buffer(queue, s.params, 0, std::as_bytes(std::span(words)));
        !written)
        return make_error(written.error());
    BindGroupDescriptor bd{"vorn_av nv12 convert bg", s.group_layout, {}};
    bd.entries.push_back({.binding = 0, .texture_view = source});
    bd.entries.push_back({.binding = 1, .texture_view = s.y_view});
    bd.entries.push_back({.binding = 2, .texture_view = s.uv_view});
    bd.entries.push_back({.binding = 3, .buffer = s.params});
    auto group = create_bind_group(s.device, bd);
    if (!group) return make_error(group.error());
    {
        auto pass = begin_compute_pass(encoder, {"vorn_av nv12 convert pass"});
        pass.set_pipeline(s.pipeline);
        pass.set_bind_group(0, *group);
        pass.dispatch_workgroups((width / 2 + 7) / 8, (height / 2 + 7) / 8, 1);
        pass.end();
    }
    copy_texture_to_buffer(encoder, {s.y_carrier},
                           {s.y_readback, {0, nv12_readback_pitch(width), height}},
                           {width, height, 1});
    copy_texture_to_buffer(encoder, {s.uv_carrier},
                           {s.uv_readback, {0, nv12_readback_pitch(width / 2), height / 2}},
                           {width / 2, height / 2, 1});
    auto commands = finish(encoder);
    if (!commands) return make_error(commands.error());
    if (auto submitted = queue_submit(queue, *commands); !submitted)
        return make_error(submitted.error());
    auto y = read_plane(s.device, s.y_readback, width, height, 1);
    if (!y) return make_error(y.error());
    auto uv = read_plane(s.device, s.uv_readback, width / 2, height / 2, 2);
    if (!uv) return make_error(uv.error());
    return Nv12Planes{std::move(*y), std::move(*uv)};
}

}  // namespace vorn::av
