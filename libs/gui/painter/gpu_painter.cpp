#include "gui/gpu_painter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gui {
namespace {

constexpr const char* shader = R"(
struct Uniforms {
    screen_points: vec2<f32>,
    dithering: f32,
    pad: f32,
};
@group(0) @binding(0) var<uniform> u: Uniforms;
@group(1) @binding(0) var t: texture_2d<f32>;
@group(1) @binding(1) var s: sampler;

struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
    @location(1) color: vec4<f32>,
};

@vertex
fn vs_main(@location(0) pos: vec2<f32>, @location(1) uv: vec2<f32>, @location(2) color: vec4<f32>) -> VertexOut {
    var out: VertexOut;
    out.position = vec4<f32>(2.0 * pos.x / u.screen_points.x - 1.0, 1.0 - 2.0 * pos.y / u.screen_points.y, 0.0, 1.0);
    out.uv = uv;
    out.color = color;
    return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
    var c = in.color * textureSample(t, s, in.uv);
    // Interleaved gradient noise of half a step hides banding in gradients and shadows.
    let noise = fract(52.9829189 * fract(dot(in.position.xy, vec2<f32>(0.06711056, 0.00583715)))) - 0.5;
    c = vec4<f32>(c.rgb + vec3<f32>(noise * u.dithering / 255.0), c.a);
    return c;
}
)";

uint64_t key_of(TextureId id) {
    return (id.kind == TextureId::Kind::User ? (1ull << 63) : 0) | (id.id & ~(1ull << 63));
}

}  // namespace

GpuPainter::~GpuPainter() = default;

vorn::Result<std::unique_ptr<GpuPainter>> GpuPainter::create(const gpu::Device& device,
                                                             gpu::TextureFormat format,
                                                             bool dithering) {
    std::unique_ptr<GpuPainter> p(new GpuPainter);
    p->device_ = device;
    p->queue_ = gpu::device_queue(device);
    p->format_ = format;
    auto module = gpu::create_shader_module_wgsl(device, "gui painter", shader);
    if (!module) return vorn::make_error("gui painter: shader: " + module.error());
    auto ul = gpu::create_bind_group_layout(
        device, {"gui uniforms",
                 {{.binding = 0,
                   .visibility = gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                   .type = gpu::BindingType::UniformBuffer}}});
    auto tl = gpu::create_bind_group_layout(device, {"gui texture",
                                                     {{.binding = 0,
                                                       .visibility = gpu::ShaderStage::Fragment,
                                                       .type = gpu::BindingType::SampledTexture},
                                                      {.binding = 1,
                                                       .visibility = gpu::ShaderStage::Fragment,
                                                       .type = gpu::BindingType::Sampler}}});
    if (!ul || !tl) return vorn::make_error("gui painter: bind group layouts");
    p->uniform_layout_ = *ul;
    p->texture_layout_ = *tl;
    auto layout = gpu::create_pipeline_layout(device, {"gui", {*ul, *tl}});
    if (!layout) return vorn::make_error("gui painter: pipeline layout: " + layout.error());
    gpu::RenderPipelineDescriptor d;
    d.label = "gui painter";
    d.layout = *layout;
    d.vertex.module = *module;
    d.vertex.entry_point = "vs_main";
    d.vertex.buffers = {{sizeof(Vertex),
                         gpu::VertexStepMode::Vertex,
                         {{gpu::VertexFormat::Float32x2, offsetof(Vertex, pos), 0},
                          {gpu::VertexFormat::Float32x2, offsetof(Vertex, uv), 1},
                          {gpu::VertexFormat::Unorm8x4, offsetof(Vertex, color), 2}}}};
    gpu::ColorTargetState target;
    target.format = format;
    // Premultiplied colour over whatever the target holds.
    target.blend = gpu::BlendState{
        {gpu::BlendOperation::Add, gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha},
        {gpu::BlendOperation::Add, gpu::BlendFactor::OneMinusDst, gpu::BlendFactor::One}};
    d.fragment = gpu::FragmentState{*module, "fs_main", {target}};
    auto pipeline = gpu::create_render_pipeline(device, d);
    if (!pipeline) return vorn::make_error("gui painter: pipeline: " + pipeline.error());
    p->pipeline_ = *pipeline;
    auto ub = gpu::create_buffer(
        device, {"gui uniforms", 16, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!ub) return vorn::make_error("gui painter: uniform buffer: " + ub.error());
    p->uniforms_ = *ub;
    auto ug =
        gpu::create_bind_group(device, {"gui uniforms", *ul, {{.binding = 0, .buffer = *ub}}});
    if (!ug) return vorn::make_error("gui painter: uniform bind group: " + ug.error());
    p->uniform_group_ = *ug;
    gpu::SamplerDescriptor lin;
    lin.mag_filter = lin.min_filter = gpu::FilterMode::Linear;
    auto ls = gpu::create_sampler(device, lin);
    auto ns = gpu::create_sampler(device, {});
    if (!ls || !ns) return vorn::make_error("gui painter: samplers");
    p->linear_ = *ls;
    p->nearest_ = *ns;
    p->dithering_on_ = dithering;
    return p;
}

vorn::Result<gpu::BindGroup> GpuPainter::bind(const gpu::TextureView& view,
                                              gpu::FilterMode filter) {
    auto g = gpu::create_bind_group(
        device_,
        {"gui texture",
         texture_layout_,
         {{.binding = 0, .texture_view = view},
          {.binding = 1, .sampler = filter == gpu::FilterMode::Linear ? linear_ : nearest_}}});
    if (!g) return vorn::make_error("gui painter: texture bind group: " + g.error());
    return *g;
}

vorn::Result<void> GpuPainter::set_managed_texture(uint64_t id, const RgbaImage& image,
                                                   gpu::FilterMode filter) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != size_t(image.width) * image.height * 4)
        return vorn::make_error("gui painter: image of the wrong size");
    const auto& limits = gpu::device_limits(device_);
    if (image.width > limits.max_texture_dimension_2d ||
        image.height > limits.max_texture_dimension_2d)
        return vorn::make_error("gui painter: image larger than the device allows");
    Texture& t = textures_[key_of({TextureId::Kind::Managed, id})];
    if (!t.texture || t.width != image.width || t.height != image.height) {
        auto tex = gpu::create_texture(
            device_, {"gui texture",
                      {image.width, image.height, 1},
                      1,
                      1,
                      gpu::TextureDimension::D2,
                      gpu::TextureFormat::RGBA8Unorm,
                      gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
        if (!tex) return vorn::make_error("gui painter: texture: " + tex.error());
        auto view = gpu::create_texture_view(*tex);
        if (!view) return vorn::make_error("gui painter: view: " + view.error());
        auto g = bind(*view, filter);
        if (!g) return vorn::make_error(g.error());
        t = {*view, *tex, *g, image.width, image.height};
    }
    return gpu::queue_write_texture(queue_, {t.texture}, std::as_bytes(std::span(image.pixels)),
                                    {0, image.width * 4, image.height},
                                    {image.width, image.height, 1});
}

vorn::Result<void> GpuPainter::update_font_atlas(const AtlasDelta& d) {
    if (d.empty()) return {};
    Texture* t = nullptr;
    if (auto it = textures_.find(0); it != textures_.end()) t = &it->second;
    if (d.full || !t || t->width != d.atlas_width || t->height != d.atlas_height) {
        // A new texture of the atlas's size; the delta then fills its rows.
        RgbaImage blank{d.atlas_width, d.atlas_height,
                        std::vector<uint8_t>(size_t(d.atlas_width) * d.atlas_height * 4, 0)};
        if (auto r = set_managed_texture(0, blank, gpu::FilterMode::Linear); !r) return r;
        t = &textures_[0];
    }
    if (d.x + d.width > t->width || d.y + d.height > t->height ||
        d.rgba.size() != size_t(d.width) * d.height * 4)
        return vorn::make_error("gui painter: atlas delta outside the atlas");
    return gpu::queue_write_texture(queue_, {t->texture, 0, {d.x, d.y, 0}},
                                    std::as_bytes(std::span(d.rgba)), {0, d.width * 4, d.height},
                                    {d.width, d.height, 1});
}

size_t GpuPainter::texture_bytes() const {
    size_t bytes = 0;
    for (const auto& [key, t] : textures_)
        if (t.texture) bytes += size_t(t.width) * t.height * 4;
    return bytes;
}

bool GpuPainter::has_texture(TextureId id) const {
    return textures_.contains(key_of(id));
}

void GpuPainter::free_texture(TextureId id) {
    textures_.erase(key_of(id));
}

TextureId GpuPainter::register_native_texture(const gpu::TextureView& view,
                                              gpu::FilterMode filter) {
    TextureId id{TextureId::Kind::User, next_user_id_++};
    auto g = bind(view, filter);
    if (g) textures_[key_of(id)] = {view, nullptr, *g, 0, 0};
    return id;
}

bool GpuPainter::update_native_texture(TextureId id, const gpu::TextureView& view,
                                       gpu::FilterMode filter) {
    auto it = textures_.find(key_of(id));
    if (it == textures_.end() || id.kind != TextureId::Kind::User) return false;
    auto g = bind(view, filter);
    if (!g) return false;
    it->second = {view, nullptr, *g, 0, 0};
    return true;
}

bool GpuPainter::set_native_texture(TextureId id, const gpu::TextureView& view,
                                    gpu::FilterMode filter) {
    if (id.kind != TextureId::Kind::User || view == nullptr) return false;
    auto g = bind(view, filter);
    if (!g) return false;
    textures_[key_of(id)] = {view, nullptr, *g, 0, 0};
    return true;
}

vorn::Result<void> GpuPainter::ensure_buffer(gpu::Buffer& buffer, uint64_t size,
                                             gpu::BufferUsage usage, const char* label) {
    size = (size + 3) & ~uint64_t(3);
    if (buffer && gpu::buffer_size(buffer) >= size) return {};
    uint64_t grown = std::max<uint64_t>(size, buffer ? gpu::buffer_size(buffer) * 2 : 65536);
    auto b = gpu::create_buffer(device_, {label, grown, usage | gpu::BufferUsage::CopyDst});
    if (!b) return vorn::make_error(std::string("gui painter: ") + label + ": " + b.error());
    buffer = *b;
    return {};
}

vorn::Result<void> GpuPainter::prepare(const std::vector<ClippedPrimitive>& prims,
                                       uint32_t width_px, uint32_t height_px,
                                       float pixels_per_point) {
    float dithering = dithering_on_ ? 1.0f : 0.0f;
    if (!pipeline_) return vorn::make_error("gui painter: not created");
    if (width_px == 0 || height_px == 0) return vorn::make_error("gui painter: empty target");
    float ppp = clamp_finite(pixels_per_point, 1, 8, 1);
    uint64_t vbytes = 0, ibytes = 0;
    for (const auto& p : prims)
        if (auto* m = std::get_if<Mesh>(&p.primitive)) {
            vbytes += m->vertices.size() * sizeof(Vertex);
            ibytes += m->indices.size() * 4;
        }
    if (auto r = ensure_buffer(vertices_, std::max<uint64_t>(vbytes, 4), gpu::BufferUsage::Vertex,
                               "gui vertices");
        !r)
        return r;
    if (auto r = ensure_buffer(indices_, std::max<uint64_t>(ibytes, 4), gpu::BufferUsage::Index,
                               "gui indices");
        !r)
        return r;
    offsets_.clear();
    uint64_t vo = 0, io = 0;
    for (const auto& p : prims) {
        auto* m = std::get_if<Mesh>(&p.primitive);
        if (!m) continue;
        offsets_.emplace_back(vo, io);
        if (!m->vertices.empty()) {
            if (auto r = gpu::queue_write_buffer(queue_, vertices_, vo,
                                                 std::as_bytes(std::span(m->vertices)));
                !r)
                return r;
            vo += m->vertices.size() * sizeof(Vertex);
        }
        if (!m->indices.empty()) {
            if (auto r = gpu::queue_write_buffer(queue_, indices_, io,
                                                 std::as_bytes(std::span(m->indices)));
                !r)
                return r;
            io += m->indices.size() * 4;
        }
    }
    float u[4] = {width_px / ppp, height_px / ppp, dithering, 0};
    if (auto r = gpu::queue_write_buffer(queue_, uniforms_, 0, std::as_bytes(std::span(u))); !r)
        return r;
    width_ = width_px;
    height_ = height_px;
    ppp_ = ppp;
    dithering_ = dithering;
    return {};
}

void GpuPainter::record(gpu::RenderPassEncoder& pass, const std::vector<ClippedPrimitive>& prims) {
    pass.set_pipeline(pipeline_);
    pass.set_bind_group(0, uniform_group_);
    size_t mesh_index = 0;
    for (const auto& p : prims) {
        // The clip rectangle in pixels, inside the target; nothing is drawn for an empty one.
        float x0 = std::clamp(std::floor(p.clip_rect.x * ppp_), 0.0f, float(width_));
        float y0 = std::clamp(std::floor(p.clip_rect.y * ppp_), 0.0f, float(height_));
        float x1 =
            std::clamp(std::ceil((p.clip_rect.x + p.clip_rect.width) * ppp_), 0.0f, float(width_));
        float y1 = std::clamp(std::ceil((p.clip_rect.y + p.clip_rect.height) * ppp_), 0.0f,
                              float(height_));
        bool visible = x1 > x0 && y1 > y0;
        if (auto* m = std::get_if<Mesh>(&p.primitive)) {
            auto [vo, io] = offsets_[mesh_index++];
            auto tex = textures_.find(key_of(m->texture));
            if (!visible || m->indices.empty() || tex == textures_.end()) continue;
            pass.set_scissor_rect(uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0));
            pass.set_bind_group(1, tex->second.bind_group);
            pass.set_vertex_buffer(0, vertices_, vo);
            pass.set_index_buffer(indices_, gpu::IndexFormat::Uint32, io);
            pass.draw_indexed(uint32_t(m->indices.size()));
        } else if (auto* cb = std::get_if<shape::Callback>(&p.primitive);
                   cb && cb->callback && visible) {
            pass.set_scissor_rect(uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0));
            shape::CallbackInfo info{cb->rect, p.clip_rect, ppp_, &pass};
            (*cb->callback)(info);
            // The callback may have changed the pipeline and bindings.
            pass.set_pipeline(pipeline_);
            pass.set_bind_group(0, uniform_group_);
        }
    }
}

}  // namespace gui
