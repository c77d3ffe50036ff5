// Point-light shadow slots, cube faces, face uniforms, the caster program that writes linear
// distance, and the per-slot content hash that lets an unchanged slot keep its faces.

#include "vorn_engine/point_shadows.hpp"
#include "caster_wgsl.hpp"
#include "renderer_internal.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/skinning_prepass.hpp"

#include <siphash/siphash.hpp>
#include <vorn_log/log.hpp>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorn::engine {
namespace {

// Lays out 96 bytes under WGSL alignment rules: the matrix at 0, model_params at 64, light_pos at
// 80 and far_radius at 92. point_face_uniform_bytes fills these offsets by float index, so both
// must change together. In model_params, x is the mesh scale, y the first visibility index and z a
// flag that switches the visibility test on.
constexpr std::string_view kPointShadowUniform = R"(
struct PointFaceUniform {
    view_proj: mat4x4<f32>,
    model_params: vec3<f32>,
    _pad0: f32,
    light_pos: vec3<f32>,
    far_radius: f32,
}

@group(0) @binding(0) var<uniform> face: PointFaceUniform;
)";

// An instance whose visibility entry is 0 has every vertex placed at clip z = -1 with w = 1. That
// lies outside the 0..w depth range, so its triangles are clipped and draw nothing. The fragment
// stage replaces projected depth with distance divided by far_radius: with a radius of 10, a
// surface 2.5 units away stores 0.25 whichever face it lands on.
constexpr std::string_view kPointShadowRest = R"(
struct CasterOutput {
    @builtin(position) clip: vec4<f32>,
    @location(0) world: vec3<f32>,
}

@vertex
fn vs_main(input: CasterInput, @builtin(instance_index) instance: u32) -> CasterOutput {
    var out: CasterOutput;
    if (face.model_params.z > 0.5 &&
        gpu_visibility[u32(face.model_params.y) + instance] == 0u) {
        out.clip = vec4<f32>(0.0, 0.0, -1.0, 1.0);
        out.world = face.light_pos;
        return out;
    }
    let local = vec4<f32>(input.position * face.model_params.x, 1.0);
    let model = node_transforms[instance_offsets[instance].node_offset + input.node_index] * local;
    let world = object_transforms[instance] * model;
    out.clip = face.view_proj * world;
    out.world = world.xyz;
    return out;
}

// One distance metric for all six faces, the one receivers compare against.
@fragment
fn fs_main(in: CasterOutput) -> @builtin(frag_depth) f32 {
    return clamp(length(in.world - face.light_pos) / max(face.far_radius, 0.0001), 0.0, 1.0);
}
)";

// One cube face's camera orientation. The two vectors must not be parallel, because lookAtRH
// builds its side axis from their cross product; this is why the two vertical faces take a Z axis
// as up while the others use -Y.
struct FaceBasis {
    glm::vec3 direction;
    glm::vec3 up;
};
// The order and bases the receivers' face choice assumes.
constexpr std::array<FaceBasis, kPointShadowFaceCount> kFaces = {{
    {{1, 0, 0}, {0, -1, 0}},
    {{-1, 0, 0}, {0, -1, 0}},
    {{0, 1, 0}, {0, 0, 1}},
    {{0, -1, 0}, {0, 0, -1}},
    {{0, 0, 1}, {0, -1, 0}},
    {{0, 0, -1}, {0, -1, 0}},
}};

// Builds the caster pipeline for one vertex pool. Pools differ only in their vertex buffer layout;
// the shader module and bind group layout are shared, so one bind group works with whichever pool
// is drawn.
Result<gpu::RenderPipeline> point_caster_pipeline(const RendererState& state,
                                                  const gpu::ShaderModule& module,
                                                  const gpu::BindGroupLayout& layout,
                                                  VertexPool pool) {
    auto pipeline_layout =
        gpu::create_pipeline_layout(state.device, {"Point Shadow Pipeline Layout", {layout}});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    gpu::RenderPipelineDescriptor d;
    d.label = "Point Shadow Pipeline";
    d.layout = *pipeline_layout;
    d.vertex = {module, "vs_main", {vertex_pool_layout(pool)}};
    // The target list is empty because the pass has no colour output; the fragment stage exists
    // only to write depth.
    d.fragment = gpu::FragmentState{module, "fs_main", {}};
    d.primitive.cull_mode = gpu::CullMode::Back;
    // Less keeps the nearest surface, since the depth being compared is the linear distance from
    // fs_main. Both stencil masks are 0 because Depth24Plus has no stencil aspect.
    d.depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::Depth24Plus,
                                             .depth_write_enabled = true,
                                             .depth_compare = gpu::CompareFunction::Less,
                                             .stencil_read_mask = 0,
                                             .stencil_write_mask = 0,
                                             .depth_bias = 4,
                                             .depth_bias_slope_scale = 4.0f};
    return gpu::create_render_pipeline(state.device, d);
}

// Half the diagonal of the mesh's box at the object's scale; 0 without a box.
float bound_radius(const RendererState& state, const RenderObjectInfo& object) {
    // A radius of 0 makes the range test in point_shadow_content_hash treat the object as a single
    // point at its world position.
    if (!object.mesh_guid) return 0.0f;
    auto found = state.gpu_meshes.find(*object.mesh_guid);
    if (found == state.gpu_meshes.end() || !found->second.local_bounds) return 0.0f;
    const auto& [lo, hi] = *found->second.local_bounds;
    const glm::mat4 world = glm::make_mat4(object.world.data());
    // The length of each of the first three matrix columns is the scale along that local axis,
    // with rotation dropping out. A unit box scaled by (2, 1, 1) has extent (2, 1, 1), diagonal
    // about 2.45 and radius about 1.22.
    glm::vec3 extent{};
    for (int axis = 0; axis < 3; ++axis)
        extent[axis] = (hi[axis] - lo[axis]) * glm::length(glm::vec3(world[axis]));
    return glm::length(extent) * 0.5f;
}

}  // namespace

// Returns one entry per light, in input order, with -1 for no shadow. Three casting lights of
// kinds 0, 1, 0 give 0, -1, 1: a light of another kind uses up no slot.
PointShadowSlots assign_point_shadow_slots(std::span<const ShadowLight> lights) {
    PointShadowSlots out;
    out.slots.reserve(lights.size());
    std::int32_t next = 0;
    for (const ShadowLight& light : lights) {
        if (light.kind != 0 || !light.casts_shadows) {
            out.slots.push_back(-1);
        } else if (next < static_cast<std::int32_t>(kMaxPointShadowSlots)) {
            out.slots.push_back(next++);
        } else {
            // Only a point light that asked for a shadow and found the pool full counts as
            // overflow; lights rejected by the first branch do not.
            out.slots.push_back(-1);
            ++out.overflow;
        }
    }
    return out;
}

// Same scheme as the point version, but kinds 1 and 2 draw from one shared counter, so a spot and
// an area light never receive the same slot index.
PointShadowSlots assign_spot_shadow_slots(std::span<const ShadowLight> lights) {
    PointShadowSlots out;
    out.slots.reserve(lights.size());
    std::int32_t next = 0;
    for (const ShadowLight& light : lights) {
        if ((light.kind != 1 && light.kind != 2) || !light.casts_shadows) {
            out.slots.push_back(-1);
        } else if (next < static_cast<std::int32_t>(kSpotShadowSlots)) {
            out.slots.push_back(next++);
        } else {
            out.slots.push_back(-1);
            ++out.overflow;
        }
    }
    return out;
}

// Builds the column-major view-projection for a spot light (kind 1) or an area light (kind 2). The
// cone only shapes the spot frustum; an area light ignores outer_cone_cos and uses a fixed angle.
std::array<float, 16> spot_shadow_view_proj(std::uint32_t kind,
                                            const std::array<float, 3>& position,
                                            const std::array<float, 3>& direction, float radius,
                                            float outer_cone_cos) {
    const bool area = kind == 2;
    glm::vec3 d = glm::make_vec3(direction.data());
    // Normalizing a near-zero vector would put NaN into the whole matrix, so a direction shorter
    // than 1e-4 falls back to an axis that depends on the light kind.
    if (glm::dot(d, d) < 1e-8f)
        d = area ? glm::vec3(0, 0, -1) : glm::vec3(0, 0, 1);
    else
        d = glm::normalize(d);
    // The squared length of this cross product is the squared sine of the angle between d and the
    // Y axis. At 1e-4 or less, d is within about 0.6 degrees of vertical and Y cannot serve as up,
    // so Z takes over.
    const glm::vec3 side = glm::cross(d, glm::vec3(0, 1, 0));
    const glm::vec3 up = glm::dot(side, side) <= 1e-4f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    // The inner clamp keeps acos inside its domain when rounding pushes the cosine past 1. The
    // outer one keeps the full angle at or below 170 degrees, since a perspective matrix breaks
    // down at 180, and above zero. A cosine of 0.866 gives a half angle of 30 degrees and a field
    // of view of 60.
    const float half =
        std::clamp(std::acos(std::clamp(outer_cone_cos, -1.0f, 1.0f)), 0.01f, glm::radians(85.0f));
    // The area angle is in radians and equals 140 degrees.
    const float fov = area ? 2.4434609f : 2.0f * half;
    const glm::vec3 eye = glm::make_vec3(position.data());
    // The far plane is held to at least 0.2 so it stays beyond the 0.1 near plane even for a zero
    // radius. ZO maps depth to 0..1, the range WebGPU clip space uses.
    const glm::mat4 m = glm::perspectiveRH_ZO(fov, 1.0f, 0.1f, std::max(radius, 0.2f)) *
                        glm::lookAtRH(eye, eye + d, up);
    std::array<float, 16> out{};
    std::memcpy(out.data(), glm::value_ptr(m), 64);
    return out;
}

// Builds six square 90-degree views from the light's position, which together cover every
// direction without gaps. Faces come out in kFaces order, and the index is stored in face.face.
std::array<PointShadowFace, kPointShadowFaceCount> point_shadow_cube_faces(
    const std::array<float, 3>& position, float radius, std::uint32_t slot) {
    // The clamped value goes into both the projection and face.far, so the clip range and the
    // shader's distance divisor agree.
    const float far = std::max(radius, 0.2f);
    const glm::vec3 eye = glm::make_vec3(position.data());
    const glm::mat4 projection = glm::perspectiveRH_ZO(glm::radians(90.0f), 1.0f, 0.1f, far);
    std::array<PointShadowFace, kPointShadowFaceCount> faces{};
    for (std::uint32_t f = 0; f < kPointShadowFaceCount; ++f) {
        const glm::mat4 view = glm::lookAtRH(eye, eye + kFaces[f].direction, kFaces[f].up);
        const glm::mat4 view_proj = projection * view;
        PointShadowFace& face = faces[f];
        std::memcpy(face.view_proj.data(), glm::value_ptr(view_proj), 64);
        face.slot = slot;
        face.face = f;
        face.light_position = position;
        face.far = far;
    }
    return faces;
}

// Returns text only when the overflow counts differ from those of the previous call, so a steady
// overflow is reported once rather than on each call.
std::optional<std::string> shadow_overflow_warning(ShadowOverflowMemo& memo,
                                                   std::uint32_t spot_overflow,
                                                   std::uint32_t point_overflow) {
    const std::array<std::uint32_t, 2> counts{spot_overflow, point_overflow};
    if (memo.counts == counts) return std::nullopt;
    // Stored before the empty check so that a return to zero is remembered too. Counts going (0,
    // 3), (0, 0), (0, 3) warn, stay silent, then warn again.
    memo.counts = counts;
    std::vector<std::string> parts;
    if (spot_overflow > 0)
        parts.push_back(std::to_string(spot_overflow) +
                        " spot/area light(s) past the 32-slot pool");
    if (point_overflow > 0)
        parts.push_back(std::to_string(point_overflow) + " point light(s) past the " +
                        std::to_string(kMaxPointShadowSlots) + "-slot pool");
    if (parts.empty()) return std::nullopt;
    std::string joined = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i)
        joined += " and " + parts[i];
    return "[shadows] " + joined +
           " render lit-but-unshadowed — slots are handed out in light order, so which lights "
           "keep a shadow can change when any light is added or removed. Reduce shadow casters, "
           "or turn castsShadows off on the ones that do not need it, to make the choice "
           "explicit.";
}

// Packs one face into the layout of PointFaceUniform. Words 0-15 hold the matrix, 16-18
// model_params, 19 padding, 20-22 the light position and 23 the far distance.
std::array<std::byte, 96> point_face_uniform_bytes(const PointShadowFace& face, float scale,
                                                   std::optional<std::uint32_t> visibility_first) {
    std::array<float, 24> words{};
    std::memcpy(words.data(), face.view_proj.data(), 64);
    words[16] = scale;
    // Without a value, words 17 and 18 stay 0, so the shader skips the visibility lookup. The
    // index travels as a float and is cast back to u32 there, which is exact for integers up to
    // 16,777,216.
    if (visibility_first) {
        words[17] = static_cast<float>(*visibility_first);
        words[18] = 1.0f;
    }
    words[20] = face.light_position[0];
    words[21] = face.light_position[1];
    words[22] = face.light_position[2];
    words[23] = face.far;
    std::array<std::byte, 96> bytes{};
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

std::string_view point_shadow_shader_source() {
    // Assembled on the first call and kept for the life of the program, so the returned view stays
    // valid.
    static const std::string source = caster_shader(kPointShadowUniform, kPointShadowRest);
    return source;
}

Result<void> ensure_point_shadow_renderer(RendererState& state, PointShadowRenderer& points) {
    if (!points.pipelines[0]) {
        auto layout = create_point_shadow_bind_group_layout(state.device);
        if (!layout) return make_error(layout.error());
        auto module = compile_shader_module(state.device, "Point Shadow Shader",
                                            std::string(point_shadow_shader_source()));
        if (!module) {
            // Fixed engine text: a failure is a defective build.
            VORN_ERROR("Shader compilation failed for 'Point Shadow Shader': {}", module.error());
            return make_error(module.error());
        }
        for (VertexPool pool : kVertexPools) {
            auto pipeline = point_caster_pipeline(state, *module, *layout, pool);
            if (!pipeline)
                return make_error("Failed to create " + std::string(vertex_pool_name(pool)) +
                                  " point shadow pipeline: " + pipeline.error());
            points.pipelines[static_cast<std::size_t>(pool)] = *pipeline;
            VORN_INFO("✓ Point shadow pipeline created successfully");
        }
        points.layout = *layout;
    }
    const gpu::Texture& array = state.point_shadow_array.texture;
    // A different texture handle means the shadow array was replaced. Views, uniforms and bind
    // groups belong to the old layers, and the cached state describes faces the new texture does
    // not hold, so all of it is dropped.
    if (points.source != array) {
        points.views.clear();
        points.uniforms.clear();
        points.bind_groups.clear();
        points.cached = {};
        const std::uint32_t layers = gpu::texture_descriptor(array).size.depth_or_array_layers;
        for (std::uint32_t layer = 0; layer < layers; ++layer) {
            // A render pass attachment must be a single layer, hence one D2 view for each layer of
            // the array.
            auto view = gpu::create_texture_view(array, {.label = "Point Shadow Layer View",
                                                         .dimension = gpu::TextureViewDimension::D2,
                                                         .aspect = gpu::TextureAspect::DepthOnly,
                                                         .base_array_layer = layer,
                                                         .array_layer_count = 1});
            if (!view) return make_error(view.error());
            // Each layer gets its own uniform buffer because queue writes take effect before the
            // next submit; a shared buffer would show every face in that submission the last data
            // written.
            auto uniform = gpu::create_buffer(
                state.device, {"Point Shadow Uniform Buffer", 96,
                               gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
            if (!uniform) return make_error(uniform.error());
            points.views.push_back(*view);
            points.uniforms.push_back(*uniform);
        }
        // Recorded only after every layer succeeded. An early error return leaves the handles
        // unequal, so the next call starts again from cleared lists.
        points.source = array;
    }
    const auto& o = state.objects;
    // The order matters: entries 0 to 4 go to bindings 1, 2, 3, 4 and 11 below, and must match the
    // bind group layout.
    std::vector<gpu::Buffer> bound = {o.joint_matrices, o.node_transforms, o.object_transforms,
                                      o.instance_offsets, o.visibility};
    // Comparing the buffers alone is not enough. After the array is replaced they may be unchanged
    // while bind_groups is empty, and the size check catches that, as it does a list cut short by
    // a failed creation.
    if (bound == points.bound_buffers && points.bind_groups.size() == points.uniforms.size())
        return {};
    points.bind_groups.clear();
    for (const gpu::Buffer& uniform : points.uniforms) {
        auto group = gpu::create_bind_group(state.device, {"Point Shadow Uniform Bind Group",
                                                           points.layout,
                                                           {{.binding = 0, .buffer = uniform},
                                                            {.binding = 1, .buffer = bound[0]},
                                                            {.binding = 2, .buffer = bound[1]},
                                                            {.binding = 3, .buffer = bound[2]},
                                                            {.binding = 4, .buffer = bound[3]},
                                                            {.binding = 11, .buffer = bound[4]}}});
        if (!group) return make_error(group.error());
        points.bind_groups.push_back(*group);
    }
    points.bound_buffers = std::move(bound);
    return {};
}

// Hashes the light's position and range plus each caster within reach. The face index and matrix
// are left out, so all six faces of a light give the same value. Objects are hashed in span order,
// so reordering them changes the result.
std::uint64_t point_shadow_content_hash(const RendererState& state, const PointShadowFace& face,
                                        std::span<const RenderObjectInfo> objects,
                                        std::uint64_t frame_counter) {
    hash::SipHasher<1, 3> hasher(0, 0);
    hasher.write(face.light_position.data(), sizeof(face.light_position));
    hasher.write(&face.far, sizeof(face.far));
    const glm::vec3 light = glm::make_vec3(face.light_position.data());
    bool deformed = false;
    for (const RenderObjectInfo& object : objects) {
        if (!object.casts_shadows || object.hidden || object.slot == kInvalidSlot) continue;
        const float distance = glm::length(glm::make_vec3(object.world_position.data()) - light);
        // Skips casters whose bounding sphere lies wholly beyond the light's range, so moving them
        // leaves the hash alone. With far at 10 and an object 12 away, a radius of 3 counts (9)
        // and a radius of 1 does not (11).
        if (distance - bound_radius(state, object) > face.far) continue;
        hasher.write_le(object.slot, 4);
        const std::string_view mesh = object.mesh_guid ? *object.mesh_guid : std::string_view{};
        // The length goes before the text so that a variable-length id cannot run into the bytes
        // that follow and make two different scenes feed the same stream.
        hasher.write_le(mesh.size(), 8);
        hasher.write(mesh);
        // The whole matrix: position, rotation and scale at once.
        hasher.write(object.world.data(), sizeof(object.world));
        if (object.mesh_guid) {
            auto found = state.gpu_meshes.find(*object.mesh_guid);
            const std::uint32_t vertices =
                found == state.gpu_meshes.end() ? 0 : found->second.vertex_count;
            // A skinned mesh can change shape while its slot, id and matrix stay the same, so the
            // fields hashed above would miss the motion.
            deformed = deformed || drawn_skin_slice(state, object.name, vertices) != nullptr;
        }
    }
    // Mixing in the frame counter makes the hash change from frame to frame while a skinned caster
    // is in range, so a match with an earlier frame's hash is not expected.
    if (deformed) hasher.write_le(frame_counter, 8);
    return hasher.finish();
}

}  // namespace vorn::engine
