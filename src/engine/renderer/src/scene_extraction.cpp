// The render scene, the main camera and the lights, gathered from the world for the frame.

#include "vorn_engine/scene_extraction.hpp"

#include "renderer_internal.hpp"

#include "vorn_engine/accel_structures.hpp"
#include "vorn_engine/camera_renders.hpp"
#include "vorn_engine/hierarchy.hpp"
#include "vorn_engine/input_resource.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/morph_deltas.hpp"
#include "vorn_engine/point_shadows.hpp"
#include "vorn_engine/scene_lighting.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/world_resources.hpp"

#include <gpu/gpu.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_log/log.hpp>

#include <ecs/query.hpp>
#include <ecs/transform.hpp>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_set>

namespace vorn::engine {
namespace {

using components::camera::Camera;
using components::hierarchy::Active;
using components::identity::EntityId;
using components::rendering::Light;
using components::rendering::MaterialRef;
using components::rendering::MeshInstance;
using components::rendering::RenderLayer;
using components::rendering::VisibilityRange;
using components::rendering::Visible;
using reflect::types::LightType;

// Upper bound on the records write_lights sends to the GPU; lights gathered beyond it are cut from
// the end of the list.
constexpr std::uint32_t kMaxPointLights = 64;
// Six rows of 16 bytes. The buffer size in write_lights is computed from this, so it has to move
// together with PointLightRecord.
constexpr std::size_t kPointLightRecordBytes = 96;

// The shader a renderable draws with when its material names none the registry knows.
constexpr const char* kDefaultShader = "pbr";

// Copies glm's column-major floats as they lie in memory, so the translation lands in elements 12
// to 14. The copy is sized by the destination, which therefore must not be larger than a
// glm::mat4.
RenderMatrix matrix_of(const glm::mat4& m) {
    RenderMatrix out{};
    std::memcpy(out.data(), glm::value_ptr(m), sizeof(out));
    return out;
}

// With column vectors the rightmost factor acts first: a point is scaled, then turned, then moved.
// Another order would let the scale stretch the translation or shear the rotation.
glm::mat4 local_matrix(const ecs::Transform& t) {
    return glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation) *
           glm::scale(glm::mat4(1.0f), t.scale);
}

// The world matrix the transform chain computed, else the entity's own local transform.
glm::mat4 world_matrix(const GlobalTransform* global, const ecs::Transform* local) {
    // The computed matrix wins because it already has the parents applied; the local one covers
    // the entity alone. With neither, the entity sits unrotated at the origin with scale 1.
    if (global != nullptr) return global->matrix;
    if (local != nullptr) return local_matrix(*local);
    return glm::mat4(1.0f);
}

// Position and rotation of a world matrix, its scale taken out.
EntityPose pose_of(const glm::mat4& world) {
    EntityPose pose;
    pose.position = {world[3][0], world[3][1], world[3][2]};
    glm::mat3 axes(world);
    // quat_cast expects axes of unit length, so a scale of 2 left in them would give a wrong
    // rotation. An axis collapsed to almost zero is left as it is, since dividing by its length
    // would produce infinities or NaN.
    for (int i = 0; i < 3; ++i) {
        float length = glm::length(axes[i]);
        if (length > 1e-8f) axes[i] /= length;
    }
    glm::quat q = glm::normalize(glm::quat_cast(axes));
    if (q.w < 0.0f) q = -q;  // one sign for one rotation
    // Stored as x, y, z, w, whereas glm's quaternion constructor takes w first; code turning this
    // array back into a glm::quat has to reorder it.
    pose.rotation = {q.x, q.y, q.z, q.w};
    return pose;
}

// Looks the id up directly and then through one alias. An alias that points to another alias is
// not followed further, and an id that leads nowhere gets the default shader.
std::string shader_of_material(const MaterialRegistryResource* registry, const MaterialRef* ref) {
    if (registry == nullptr || ref == nullptr || ref->id.empty()) return kDefaultShader;
    auto found = registry->definitions.find(ref->id);
    if (found == registry->definitions.end())
        if (auto alias = registry->aliases.find(ref->id); alias != registry->aliases.end())
            found = registry->definitions.find(alias->second);
    // Tested again here because the alias lookup may also have come back empty. A definition that
    // names no shader is treated like an unknown material.
    if (found == registry->definitions.end() || found->second.shader.empty()) return kDefaultShader;
    return found->second.shader;
}

// The renderer's material a reference names, with the shader it draws with; the scripts'
// materials give the shader alone.
void apply_material(const MaterialRegistry* renderer_materials,
                    const MaterialRegistryResource* script_materials, const MaterialRef* ref,
                    Renderable& renderable) {
    // The renderer's own registry is asked first because it alone can give the renderable a
    // material key as well as a shader.
    if (renderer_materials != nullptr && ref != nullptr && !ref->id.empty()) {
        if (auto key = renderer_materials->resolve_name(ref->id)) {
            // A material without a shader of its own takes its parents'.
            std::string shader = renderer_materials->get(*key)->shader;
            // Parents are resolved just when the material has no shader itself, so a child's own
            // shader overrides the one it would inherit.
            if (shader.empty())
                if (auto resolved = resolve_with_parents(*renderer_materials, *key))
                    shader = resolved->shader;
            // A material that has no shader even through its parents is not assigned at all: the
            // key stays at its default and the script registry below decides the shader.
            if (!shader.empty()) {
                renderable.material = *key;
                renderable.shader = std::move(shader);
                return;
            }
        }
    }
    // Also reached with a null or empty reference, for which shader_of_material returns the
    // default, so the renderable leaves here with a shader name in every case.
    renderable.shader = shader_of_material(script_materials, ref);
}

// Uploads a mesh the renderer does not hold yet from the loaded models. False while the model
// is not loaded (it may still arrive) or when its upload failed (then never tried again).
bool ensure_gpu_mesh(Renderer& renderer, const ModelStore* models, const std::string& name,
                     SceneExtractionStats& stats) {
    RendererState& state = *renderer.state;
    // The common case once a mesh is uploaded, answered before the model store is locked.
    if (state.gpu_meshes.contains(name)) return true;
    if (state.failed_mesh_uploads.contains(name) || models == nullptr) return false;
    // Held while uploading, as the budgeted upload holds it: the model stays what it read.
    auto guard = models->lock();
    const Model* model = model_map_get(*guard, name);
    // Not entered in failed_mesh_uploads, so the next extraction asks again and picks the model up
    // once it has loaded.
    if (model == nullptr) return false;
    const StandardMeshData mesh = standard_mesh_from_model(*model);
    // Remembering the name gives one warning instead of one per frame, and saves rebuilding the
    // mesh each time just to find it empty.
    if (mesh.vertices.empty()) {
        state.failed_mesh_uploads.insert(name);
        VORN_WARN("[renderer] mesh '{}' has no vertices; it is not drawn", name);
        return false;
    }
    // Both failure paths record the name before returning, which is what keeps a broken mesh from
    // being converted and uploaded again on later frames.
    if (auto uploaded = upload_loaded_model(renderer, name, *model, mesh); !uploaded) {
        state.failed_mesh_uploads.insert(name);
        VORN_ERROR("[renderer] mesh '{}' could not be uploaded: {}", name, uploaded.error());
        return false;
    }
    ++stats.uploaded_meshes;
    return true;
}

// Offset, then rotation, then scale, as an entity's pose is composed. The rotation is
// normalised: a script's quaternion of another length means the same turn, not a stretch.
std::array<float, 16> cursor_model_transform(const CursorModel& model) {
    // The stored rotation is x, y, z, w and glm's constructor takes w first, hence index 3
    // leading.
    glm::quat rotation(model.rotation[3], model.rotation[0], model.rotation[1], model.rotation[2]);
    const float length = glm::length(rotation);
    // A quaternion (0, 0, 0, 2) is divided by 2 and becomes the identity. A length of zero,
    // infinity or NaN cannot be divided out, so those fall back to no rotation.
    rotation = std::isfinite(length) && length > 0.0f ? rotation / length : glm::quat(1, 0, 0, 0);
    const glm::mat4 placement =
        glm::translate(glm::mat4(1.0f), glm::vec3(model.offset[0], model.offset[1], model.offset[2])) *
        glm::mat4_cast(rotation) *
        glm::scale(glm::mat4(1.0f), glm::vec3(model.scale[0], model.scale[1], model.scale[2]));
    std::array<float, 16> out{};
    std::memcpy(out.data(), glm::value_ptr(placement), sizeof(out));
    return out;
}

// The model cursor the UI shows: its model reaches the GPU like any mesh, and the frame draws
// it into the cursor target at the size the UI shows it.
void extract_cursor_model(const ecs::World& world, Renderer& renderer, const ModelStore* models,
                          FrameRenderParams& params, SceneExtractionStats& stats) {
    // The params are a copy of last frame's, so both cursor fields are reset before the early
    // return below; otherwise a hidden cursor would go on being drawn.
    params.cursor_model.reset();
    params.cursor_transform = FrameRenderParams{}.cursor_transform;
    const auto* cursor = world.resource<ActiveCursor>();
    if (cursor == nullptr || !cursor->visible || !cursor->use_model || !cursor->model ||
        cursor->model->url.empty())
        return;
    const std::string& url = cursor->model->url;
    params.cursor_target_size = cursor_target_size(cursor->model->size);
    params.cursor_model = FrameRenderParams::CursorModel{"cursor-model:" + url, url};
    params.cursor_transform = cursor_model_transform(*cursor->model);
    // The result is not needed: params already name the model by the same url, and while the mesh
    // is still loading a later extraction tries the upload again.
    ensure_gpu_mesh(renderer, models, url, stats);
}

// The viewport camera the camera renders chose, else the enabled camera drawing to the main
// view with the highest priority (the first of equals).
bool find_main_camera(ecs::World& world, FrameRenderParams& params) {
    // A ViewportCamera without a camera_id counts as no choice, and the search through the world's
    // cameras below runs instead.
    if (const auto* chosen = world.resource<ViewportCamera>(); chosen && chosen->camera_id) {
        FrameCamera& out = params.camera;
        out.position = chosen->position;
        out.orientation = chosen->rotation;
        // The finite test has to come before the clamp, because std::clamp hands NaN straight
        // through. The range stays clear of 0 and 180 degrees, where a perspective projection
        // degenerates.
        out.fov_y_degrees =
            std::isfinite(chosen->fov) ? std::clamp(chosen->fov, 1.0f, 179.0f) : 60.0f;
        out.near = chosen->near;
        out.far = chosen->far;
        out.orthographic = chosen->projection_kind == 1;
        // The height is copied just for an orthographic camera; a perspective one leaves the
        // previous value in params untouched.
        if (out.orthographic) out.ortho_height = chosen->ortho_height;
        out.layer_mask = chosen->layer_include_mask;
        params.debug_channel = chosen->debug_channel;
        return true;
    }
    // Holds the address of the component the query passed in, not a copy, so the world's cameras
    // must stay unmodified until the last read of best below.
    const Camera* best = nullptr;
    glm::mat4 best_world(1.0f);
    world
        .query<ecs::Entity, ecs::Read<Camera>, ecs::Maybe<GlobalTransform>,
               ecs::Maybe<ecs::Transform>>()
        .each([&](ecs::Entity entity, const Camera& camera, const GlobalTransform* global,
                  const ecs::Transform* local) {
            // A camera with a texture handle draws into that texture, so it cannot be the main
            // view.
            if (!camera.enabled || !camera.texture_handle.empty()) return;
            // Using <= keeps the first of equals: with priorities 0, 5 and 5 in query order the
            // second camera is chosen and the third is skipped.
            if (best != nullptr && camera.priority <= best->priority) return;
            // Tested last because it climbs the parent chain, while the tests above read just the
            // camera itself.
            if (!active_in_tree(world, entity)) return;
            best = &camera;
            best_world = world_matrix(global, local);
        });
    // params.camera is left as it was, so the values carried over from the previous frame remain;
    // the caller reports the missing camera through camera_found.
    if (best == nullptr) return false;
    FrameCamera& out = params.camera;
    const EntityPose pose = pose_of(best_world);
    out.position = pose.position;
    out.orientation = pose.rotation;
    out.fov_y_degrees = std::isfinite(best->fov) ? std::clamp(best->fov, 1.0f, 179.0f) : 60.0f;
    out.near = best->near;
    out.far = best->far;
    // Orthographic needs a positive height as well as the projection name. With a height of 0 the
    // view would have no extent, so such a camera is treated as perspective.
    out.orthographic = best->projection == "orthographic" && best->ortho_height > 0.0f;
    if (out.orthographic) out.ortho_height = best->ortho_height;
    out.layer_mask = best->layer_include_mask;
    params.debug_channel = best->debug_channel;
    return true;
}

// One light as its bytes are copied into the point-light buffer. Each three-float array is
// followed by a scalar that fills its 16-byte row, and pad completes the fourth row, so adding or
// reordering a field changes what the shader reads. The default cone cosines of -1 correspond to
// 180 degrees, which shuts out no direction.
struct PointLightRecord {
    std::array<float, 3> position{};
    float radius = 10.0f;
    std::array<float, 3> color{1, 1, 1};
    float intensity = 1.0f;
    std::array<float, 3> direction{0, -1, 0};
    float cone_outer_cos = -1.0f;
    float cone_inner_cos = -1.0f;
    std::uint32_t kind = 0;  // 0 point, 1 spot, 2 area
    std::uint32_t two_sided = 0;
    float pad = 0;
    std::array<float, 3> tangent_u{1, 0, 0};
    float half_width = 0;
    std::array<float, 3> tangent_v{0, 1, 0};
    float half_height = 0;
};
// Catches a changed field at compile time, before write_lights would size the buffer for one
// record length and upload another.
static_assert(sizeof(PointLightRecord) == kPointLightRecordBytes);

// The length is floored at 1e-6, so a zero vector comes back as zero instead of NaN. Ordinary
// input is scaled to length 1: (0, 3, 4) becomes (0, 0.6, 0.8).
std::array<float, 3> normalized(std::array<float, 3> v) {
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    length = std::max(length, 1e-6f);
    return {v[0] / length, v[1] / length, v[2] / length};
}

// Taking the upper 3x3 part drops the translation, which must not affect a direction. The scale of
// the matrix is still in the result, so callers normalise it before it is used as a unit vector.
std::array<float, 3> rotate(const glm::mat4& world, float x, float y, float z) {
    glm::vec3 v = glm::mat3(world) * glm::vec3(x, y, z);
    return {v.x, v.y, v.z};
}

// Uploads the records as raw bytes, so Record has to be a plain struct laid out as the shader
// expects. An empty list leaves the buffer's old contents in place, and a failed write is logged
// without stopping the frame.
template <class Record>
void write_records(RendererState& state, gpu::Buffer& buffer, const std::vector<Record>& records,
                   const char* what) {
    if (records.empty()) return;
    detail::ensure_buffer_size(state, buffer, records.size() * sizeof(Record));
    if (auto w = gpu::queue_write_buffer(state.queue, buffer, 0, std::as_bytes(std::span(records)));
        !w)
        VORN_ERROR("[renderer] {} not written: {}", what, w.error());
}

// Every light's spot- and point-shadow records, and what the shadow passes draw for the lights
// holding a slot. A light without a slot or cookie says -1: a zeroed record would send it to
// layer 0 of maps nobody drew (and a spot light through cookie layer 0).
void write_light_shadows(RendererState& state, const std::vector<PointLightRecord>& records,
                         const std::vector<ShadowLight>& lights,
                         std::vector<PointShadowFace>& faces,
                         std::vector<SpotShadowCaster>& spots) {
    // The output lists are rebuilt from nothing, so whatever a caller left in them does not reach
    // the shadow passes.
    faces.clear();
    spots.clear();
    // Slots come back by light index, so lights and records must have the same length and order;
    // write_lights resizes both before calling.
    const PointShadowSlots spot_slots = assign_spot_shadow_slots(lights);
    const PointShadowSlots point_slots = assign_point_shadow_slots(lights);
    std::vector<SpotShadowRecord> spot_records(records.size());
    std::vector<PointShadowRecord> point_records;
    point_records.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PointLightRecord& light = records[i];
        SpotShadowRecord& spot = spot_records[i];
        spot.layer = spot_slots.slots[i];
        // Cookies apply to spot lights (kind 1) alone. The max folds any negative layer into -1,
        // the one value that stands for no cookie.
        spot.cookie_layer = light.kind == 1 ? std::max(lights[i].cookie_layer, -1) : -1;
        // A spot light with a cookie but no shadow slot still needs the matrix, as the cookie is
        // projected through it. With neither, the matrix stays at its default.
        if (spot.layer >= 0 || spot.cookie_layer >= 0)
            spot.view_proj = spot_shadow_view_proj(light.kind, light.position, light.direction,
                                                   light.radius, light.cone_outer_cos);
        // The caster list is what the shadow pass draws, so a light that just has a cookie is left
        // out of it.
        if (spot.layer >= 0)
            spots.push_back({spot.view_proj, static_cast<std::uint32_t>(spot.layer)});
        // Pushed before the slot test below, so a light without a slot still has its record and
        // index i means the same light in both shadow buffers.
        point_records.push_back(
            {.position = light.position, .radius = light.radius, .slot = point_slots.slots[i]});
        if (point_slots.slots[i] < 0) continue;
        const auto cube = point_shadow_cube_faces(light.position, light.radius,
                                                  static_cast<std::uint32_t>(point_slots.slots[i]));
        faces.insert(faces.end(), cube.begin(), cube.end());
    }
    // The memo belongs to the renderer's scene passes and outlives this call, which lets the
    // warning depend on what was reported in earlier frames.
    ShadowOverflowMemo& memo = renderer_scene_passes(state).shadow.points.overflow_memo;
    if (auto warning = shadow_overflow_warning(memo, spot_slots.overflow, point_slots.overflow))
        VORN_WARN("{}", *warning);
    write_records(state, state.spot_shadows, spot_records, "spot shadows");
    write_records(state, state.point_shadows, point_records, "point shadows");
}

// The scene lighting, completed by the light components the lighting does not list yet, into
// the renderer's frame parameters and the point-light buffer.
std::size_t write_lights(ecs::World& world, RendererState& state, FrameRenderParams& params,
                         std::vector<PointShadowFace>& faces,
                         std::vector<SpotShadowCaster>& spots) {
    // Works on a copy, so lights and ambient values taken from components last for this frame and
    // do not pile up in the world's SceneLighting resource.
    SceneLighting lighting;
    if (const auto* given = world.resource<SceneLighting>()) lighting = *given;
    std::vector<PointLightRecord> records;
    std::vector<ShadowLight> shadow_lights;  // beside `records`
    std::set<std::string> listed;
    for (const ScenePointLight& light : lighting.point_lights) {
        // The ids seen here let the component query below skip entities the lighting already
        // lists, which would otherwise shine twice.
        if (light.entity_id) listed.insert(*light.entity_id);
        records.push_back({.position = light.position,
                           .radius = light.radius,
                           .color = light.color,
                           .intensity = light.intensity});
        // Listed lights carry no shadow settings, but a default entry is still needed to keep
        // shadow_lights index for index with records.
        shadow_lights.push_back({});
    }
    std::optional<DirectionalLight> directional;
    world
        .query<ecs::Entity, ecs::Read<Light>, ecs::Maybe<EntityId>, ecs::Maybe<GlobalTransform>,
               ecs::Maybe<ecs::Transform>>()
        .each([&](ecs::Entity entity, const Light& light, const EntityId* id,
                  const GlobalTransform* global, const ecs::Transform* local) {
            if (!active_in_tree(world, entity)) return;
            const glm::mat4 m = world_matrix(global, local);
            const std::array<float, 3> color{light.color_r, light.color_g, light.color_b};
            switch (light.light_type) {
                case LightType::Directional:
                    // The first active directional light in query order is kept and later ones are
                    // ignored. Its direction is still unnormalised here; that happens when it is
                    // stored in the state.
                    if (!directional)
                        directional = DirectionalLight{
                            rotate(m, light.direction_x, light.direction_y, light.direction_z),
                            color, light.intensity};
                    return;
                case LightType::Ambient:
                    // Overwrites the scene's ambient value, and when several ambient lights are
                    // active the last one visited decides.
                    lighting.ambient = {color, light.intensity};
                    return;
                case LightType::Point:
                case LightType::Spot:
                case LightType::Area:
                    break;
            }
            // Reached by point, spot and area lights alone, since directional and ambient ones
            // have returned from the switch. An entity without an id cannot be matched and is
            // added.
            if (id != nullptr && listed.contains(id->id)) return;
            PointLightRecord record{.position = {m[3][0], m[3][1], m[3][2]},
                                    .radius = light.radius,
                                    .color = color,
                                    .intensity = light.intensity};
            if (light.light_type == LightType::Spot) {
                record.kind = 1;
                record.direction =
                    normalized(rotate(m, light.direction_x, light.direction_y, light.direction_z));
                // Stored as cosines so a shader can compare them with a dot product directly: 60
                // degrees becomes 0.5. A smaller angle has a larger cosine, so the inner value is
                // normally the greater of the two.
                record.cone_outer_cos = std::cos(glm::radians(light.cone_outer_deg));
                record.cone_inner_cos = std::cos(glm::radians(light.cone_inner_deg));
            } else if (light.light_type == LightType::Area) {
                record.kind = 2;
                record.direction = normalized(rotate(m, light.face_x, light.face_y, light.face_z));
                record.two_sided = light.two_sided ? 1 : 0;
                // The entity's own x and y axes span the rectangle. They are normalised, so the
                // entity's scale does not enlarge the light; its size comes from the area fields,
                // where a width of 3 gives a half width of 1.5.
                record.tangent_u = normalized(rotate(m, 1, 0, 0));
                record.tangent_v = normalized(rotate(m, 0, 1, 0));
                record.half_width = light.area_width * 0.5f;
                record.half_height = light.area_height * 0.5f;
            }
            records.push_back(record);
            shadow_lights.push_back({record.kind, light.casts_shadows, light.cookie_layer});
        });
    // A directional light component takes precedence over the one in the scene lighting, which
    // stays in force when no component was found.
    if (directional) lighting.directional = *directional;

    state.light_dir = normalized(lighting.directional.direction);
    state.dir_color = lighting.directional.color;
    state.dir_intensity = lighting.directional.intensity;
    state.ambient_color = lighting.ambient.color;
    state.ambient_intensity = lighting.ambient.intensity;
    state.sky_enabled = lighting.sky.enabled ? 1 : 0;
    state.sky_turbidity = lighting.sky.turbidity;
    // Runs after the lighting's sky values were stored, so SkySettings overrides the turbidity.
    // Its type can switch the sky off but not on: types other than None leave the lighting's
    // enabled flag as it was.
    if (const auto* sky = world.resource<SkySettings>()) {
        if (sky->sky_type == SkyType::None) state.sky_enabled = 0;
        state.sky_turbidity = sky->turbidity;
        auto rgba = [](const std::array<float, 3>& c, float w) {
            return std::array<float, 4>{c[0], c[1], c[2], w};
        };
        state.sky_zenith = rgba(sky->zenith_color, 0.0f);
        state.sky_horizon = rgba(sky->horizon_color, 0.0f);
        state.sky_ground = sky->ground_color;
        state.sky_exposure = sky->exposure;
        // The fourth component is a flag rather than an alpha: 1 for a solid-colour sky, 0 for the
        // other types.
        state.sky_solid = rgba(sky->solid_color, sky->sky_type == SkyType::Solid ? 1.0f : 0.0f);
    }
    if (lighting.clear_color) params.clear_color = *lighting.clear_color;

    // With 70 lights the last 6 are dropped. Listed lights were added first, so component lights
    // go before them. Cutting before the shadow slots are assigned means a dropped light cannot
    // take a slot.
    if (records.size() > kMaxPointLights) records.resize(kMaxPointLights);
    // Trimmed to the same length, because write_light_shadows indexes both lists with one counter.
    shadow_lights.resize(records.size());
    state.point_light_count = static_cast<std::uint32_t>(records.size());
    // With no lights the buffer is left alone, and the count of 0 stored above tells that its
    // contents are not in use.
    if (!records.empty()) {
        detail::ensure_buffer_size(state, state.point_lights,
                                   records.size() * kPointLightRecordBytes);
        if (auto w = gpu::queue_write_buffer(state.queue, state.point_lights, 0,
                                             std::as_bytes(std::span(records)));
            !w)
            VORN_ERROR("[renderer] point lights not written: {}", w.error());
    }
    write_light_shadows(state, records, shadow_lights, faces, spots);
    return records.size();
}

}  // namespace

// Climbs from the entity to its root and stops at the first disabled ancestor, so switching off a
// parent hides its whole subtree. An entity without an Active component counts as enabled. The
// walk ends where parent_of yields nothing, so it relies on a hierarchy without cycles.
bool active_in_tree(ecs::World& world, ecs::Entity entity) {
    for (std::optional<ecs::Entity> at = entity; at; at = world.parent_of(*at)) {
        const Active* active = world.get<components::hierarchy::Active>(*at);
        if (active != nullptr && !active->enabled) return false;
    }
    return true;
}

std::optional<EntityPose> entity_pose(const ecs::World& world, ecs::Entity entity) {
    const auto* global = world.get<GlobalTransform>(entity);
    const auto* local = world.get<ecs::Transform>(entity);
    // world_matrix would answer with the identity here, and the caller could not tell an entity
    // without a transform from one standing at the origin.
    if (global == nullptr && local == nullptr) return std::nullopt;
    return pose_of(world_matrix(global, local));
}

// Flattens the model's meshes into one shared vertex list and one index list, with a primitive
// entry per mesh marking its share. Node placement is baked into the vertices, so the result needs
// no further per-node transform.
StandardMeshData standard_mesh_from_model(const Model& model) {
    StandardMeshData out;
    // One mesh with a lightmap UV set gives the whole model one; the others' vertices get 0.
    const bool lightmapped =
        std::any_of(model.meshes.begin(), model.meshes.end(),
                    [](const ModelMesh& m) { return !m.lightmap_uvs.empty(); });
    for (const ModelMesh& mesh : model.meshes) {
        // A skinned mesh is placed by its joints, whose matrices are already in model space;
        // baking its node in as well would move it twice.
        const glm::mat4 place =
            mesh.node && !mesh.skinned() ? model.node_matrix(*mesh.node) : glm::mat4(1.0f);
        // The inverse transpose keeps normals perpendicular to the surface under uneven scale.
        // With a scale of (2, 1, 1) a normal along (1, 1, 0) becomes (0.5, 1, 0) before it is
        // normalised, leaning away from the stretched axis.
        const glm::mat3 normal_place = glm::inverseTranspose(glm::mat3(place));
        // Taken before this mesh's vertices are appended, so its own indices can be shifted into
        // the shared list: with 24 vertices already present, index 3 becomes 27.
        const auto base = static_cast<std::uint32_t>(out.vertices.size());
        const auto first_index = static_cast<std::uint32_t>(out.indices.size());
        for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
            StandardMeshData::Vertex v;
            glm::vec3 p = glm::vec3(place * glm::vec4(mesh.positions[i], 1.0f));
            v.position = {p.x, p.y, p.z};
            // Optional attributes may be shorter than the positions or absent; vertices beyond
            // their end keep the default of the Vertex field.
            if (i < mesh.normals.size()) {
                glm::vec3 n = normal_place * mesh.normals[i];
                if (glm::length(n) > 1e-8f) n = glm::normalize(n);
                v.normal = {n.x, n.y, n.z};
            }
            if (i < mesh.uvs.size()) v.uv = {mesh.uvs[i].x, mesh.uvs[i].y};
            // A mesh without a second set is lit through its own UVs.
            if (lightmapped)
                out.lightmap_uvs.push_back(
                    i < mesh.lightmap_uvs.size()
                        ? std::array<float, 2>{mesh.lightmap_uvs[i].x, mesh.lightmap_uvs[i].y}
                    : mesh.lightmap_uvs.empty() ? v.uv
                                                : std::array<float, 2>{0, 0});
            if (i < mesh.colors.size())
                v.color = {mesh.colors[i].x, mesh.colors[i].y, mesh.colors[i].z, mesh.colors[i].w};
            // Joints and weights are taken as a pair, since either one is meaningless for skinning
            // without the other.
            if (i < mesh.weights.size() && i < mesh.joints.size()) {
                v.joints = mesh.joints[i];
                v.weights = {mesh.weights[i].x, mesh.weights[i].y, mesh.weights[i].z,
                             mesh.weights[i].w};
            }
            out.vertices.push_back(v);
        }
        for (std::uint32_t index : mesh.indices)
            if (index < mesh.positions.size()) out.indices.push_back(base + index);
        // A mesh stored without indices is a plain triangle list.
        if (mesh.indices.empty())
            for (std::uint32_t i = 0; i + 2 < mesh.positions.size(); i += 3)
                out.indices.insert(out.indices.end(), {base + i, base + i + 1, base + i + 2});
        // The index count is the growth since first_index, so it reflects what was really
        // appended. The indices already include base, which is passed along with the vertex count.
        out.primitives.push_back({0, first_index,
                                  static_cast<std::uint32_t>(out.indices.size()) - first_index,
                                  base, static_cast<std::uint32_t>(mesh.positions.size())});
    }
    return out;
}

VertexPool upload_vertex_pool(const Model& model, const StandardMeshData& mesh) {
    // A model flagged to keep standard vertices bypasses the choice made from the mesh's contents.
    return model.keeps_standard_vertices ? VertexPool::Standard : choose_vertex_pool(mesh);
}

// A failed mesh upload ends the call with its error and leaves no model_table entry. A failed
// morph upload is just logged and the call still succeeds, so the model is drawn in its base
// shape.
Result<void> upload_loaded_model(Renderer& renderer, const std::string& key, const Model& model,
                                 const StandardMeshData& mesh) {
    if (auto done = upload_mesh(renderer, key, mesh, upload_vertex_pool(model, mesh)); !done)
        return done;
    if (auto morphs = upload_morph_deltas(renderer, key, model); !morphs)
        VORN_ERROR("[GPU] model '{}' draws without its morph targets: {}", key, morphs.error());
    renderer.state->model_table[key] = {0, model.meshes.size()};
    return {};
}

namespace {

// Accepts the text when the whole of it is one number. "12px" stops at the p and is refused, as
// are an empty string and leading spaces. For floating types from_chars also reads "inf" and
// "nan", which is why the callers check for them.
template <class T>
std::optional<T> parsed(const RenderSettingLookup& setting, std::string_view key) {
    std::optional<std::string> text = setting(key);
    if (!text) return std::nullopt;
    T value{};
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// A count read as a number: negative reads as 0 and a fraction is truncated, so the caller's
// clamp decides what applies.
std::optional<std::uint32_t> parsed_count(const RenderSettingLookup& setting,
                                          std::string_view key) {
    // A double holds every 32-bit count exactly. "-3" gives 0, "2.9" gives 2 and "1e12" gives
    // 4294967295. NaN is refused first, because it would pass through the clamp and its conversion
    // to an integer is undefined.
    auto value = parsed<double>(setting, key);
    if (!value || std::isnan(*value)) return std::nullopt;
    return static_cast<std::uint32_t>(std::clamp(*value, 0.0, 4294967295.0));
}

}  // namespace

// Reads the render settings through the lookup and applies the ones that are present and readable;
// a missing or malformed value leaves the current one in force. Does nothing until a renderer with
// state exists.
void apply_render_settings(ecs::World& world, const RenderSettingLookup& setting) {
    auto* resource = world.resource<RendererResource>();
    if (resource == nullptr || !resource->renderer || !resource->renderer->state) return;
    RendererState& state = *resource->renderer->state;
    if (!world.contains_resource<FrameRenderParams>()) world.insert_resource(FrameRenderParams{});
    if (std::optional<std::string> shadows = setting("render.shadows")) {
        const bool on = *shadows == "true" || *shadows == "1";
        // Text other than the four accepted spellings, such as "yes", changes nothing rather than
        // counting as off.
        if (on || *shadows == "false" || *shadows == "0") {
            // Compares through read access first and asks for mutable access just when the value
            // differs.
            if (world.resource<FrameRenderParams>()->shadows_enabled != on)
                world.resource_mut<FrameRenderParams>()->shadows_enabled = on;
        }
    }
    if (auto distance = parsed<float>(setting, "render.shadow_distance");
        distance && std::isfinite(*distance))
        state.shadow_distance = std::max(*distance, 1.0f);
    // The lambda is a blend weight, so it is held between 0 and 1: "1.5" applies as 1.
    if (auto lambda = parsed<float>(setting, "render.shadow_split_lambda");
        lambda && std::isfinite(*lambda))
        state.shadow_split_lambda = std::clamp(*lambda, 0.0f, 1.0f);
    const auto resolution = parsed_count(setting, "render.shadow_resolution");
    const auto cascades = parsed_count(setting, "render.shadow_cascades");
    // Resolution and cascade count are applied in one call, so changing both remakes the shadow
    // map once. A setting that is absent passes the current value back in.
    if (auto applied = apply_shadow_settings(state, resolution.value_or(state.shadow_resolution),
                                             cascades.value_or(state.shadow_cascade_count));
        !applied)
        VORN_ERROR("[renderer] shadow map not remade: {}", applied.error());
}

// Rebuilds the RenderScene resource for the frame: camera, lights and cursor go first, then mesh
// entities, then model instances registered without one. Returns empty stats when no renderer is
// ready.
SceneExtractionStats extract_render_scene(ecs::World& world) {
    SceneExtractionStats stats;
    auto* resource = world.resource<RendererResource>();
    if (resource == nullptr || !resource->renderer || !resource->renderer->state) return stats;
    Renderer& renderer = *resource->renderer;
    RendererState& state = *renderer.state;

    if (!world.contains_resource<RenderScene>()) world.insert_resource(RenderScene{});
    if (!world.contains_resource<FrameRenderParams>()) world.insert_resource(FrameRenderParams{});
    // A working copy filled by the helpers and stored back at the end. It starts from the previous
    // frame's values, so a field that no step writes carries over.
    FrameRenderParams params = *world.resource<FrameRenderParams>();
    params.target_width = state.width;
    params.target_height = state.height;
    params.target_mode = RenderTargetMode::Direct;
    stats.camera_found = find_main_camera(world, params);
    // Collected in local lists because the scene is cleared further down; they are moved in after
    // that, or the clear would discard them.
    std::vector<PointShadowFace> point_faces;
    std::vector<SpotShadowCaster> spot_casters;
    stats.point_lights = write_lights(world, state, params, point_faces, spot_casters);
    extract_cursor_model(world, renderer, world.resource<ModelStore>(), params, stats);

    const auto* models = world.resource<ModelStore>();
    const auto* materials = world.resource<MaterialRegistryResource>();
    const auto* renderer_materials = world.resource<MaterialRegistry>();
    const auto* registered = world.resource<ComponentRenderables>();
    // A name with no registered slot gets kNoRenderSlot, as does every name when no
    // ComponentRenderables resource exists.
    auto slot_of = [&](const std::string& instance_name) {
        if (registered == nullptr) return kNoRenderSlot;
        auto found = registered->slot_records.find(instance_name);
        return found == registered->slot_records.end() ? kNoRenderSlot : found->second;
    };
    RenderScene& scene = *world.resource_mut<RenderScene>();
    scene.clear();
    scene.point_shadow_faces = std::move(point_faces);
    scene.spot_shadow_casters = std::move(spot_casters);
    // Shared last step for both sources of renderables. One whose mesh is not on the GPU is
    // counted as missing and left out of this frame; the next extraction tries it again.
    auto add = [&](Renderable renderable) {
        if (!ensure_gpu_mesh(renderer, models, renderable.mesh, stats)) {
            ++stats.missing_meshes;
            return;
        }
        const GpuMesh& mesh = state.gpu_meshes.at(renderable.mesh);
        renderable.local_bounds = mesh.local_bounds;
        // The current size is the position this renderable is about to take, so the index entry
        // has to be made before the push. emplace keeps the first entry when a name occurs twice,
        // though both are drawn.
        if (!renderable.instance_name.empty())
            scene.index.emplace(renderable.instance_name, scene.renderables.size());
        // Built before the move below empties the renderable. One is pushed per renderable, so the
        // two lists match index for index.
        scene.raytrace_instances.push_back(raytrace_instance_of(renderable));
        scene.renderables.push_back(std::move(renderable));
    };

    world
        .query<ecs::Entity, ecs::Read<MeshInstance>, ecs::Maybe<GlobalTransform>,
               ecs::Maybe<ecs::Transform>, ecs::Maybe<Visible>, ecs::Maybe<RenderLayer>,
               ecs::Maybe<VisibilityRange>, ecs::Maybe<MaterialRef>, ecs::Maybe<EntityId>>()
        .each([&](ecs::Entity entity, const MeshInstance& instance, const GlobalTransform* global,
                  const ecs::Transform* local, const Visible* visible, const RenderLayer* layer,
                  const VisibilityRange* range, const MaterialRef* material, const EntityId* id) {
            if (instance.mesh.empty() || !instance.visible) return;
            if (visible != nullptr && !visible->visible) return;
            // Left until after the cheap visibility flags, since it walks the parent chain for
            // each entity.
            if (!active_in_tree(world, entity)) return;
            Renderable renderable;
            const std::string* mesh = &instance.mesh;
            if (id != nullptr) {
                // The registry knows the instance under this derived name, while the renderable
                // itself carries the bare entity id; slot and state lookups must use the derived
                // one.
                const std::string name = mesh_instance_renderable_name(id->id);
                renderable.instance_name = id->id;
                renderable.owner = id->id;
                renderable.render_slot = slot_of(name);
                // The component may name its mesh ("cube", "@builtin::meshes.cube"); the sync has
                // registered the model that name stands for.
                if (registered != nullptr)
                    if (const RenderInstanceState* synced = registered->instance_state(name);
                        synced != nullptr && !synced->model.empty())
                        mesh = &synced->model;
            }
            renderable.mesh = *mesh;
            renderable.flags.casts_shadows = instance.casts_shadows;
            renderable.flags.receives_shadows = instance.receives_shadows;
            renderable.flags.update_when_offscreen = instance.update_when_offscreen;
            apply_material(renderer_materials, materials, material, renderable);
            renderable.world = matrix_of(world_matrix(global, local));
            if (layer != nullptr) renderable.render_layer_mask = layer->mask;
            // An end of 0 or less means no range was set, so the default band stays in place.
            if (range != nullptr && range->end > 0.0f)
                renderable.visibility_band = {{range->start, range->end}};
            add(std::move(renderable));
        });

    // Render instances registered for models, placed by their own world matrix.
    if (registered != nullptr) {
        for (const auto& [owner, list] : registered->entity_lists)
            for (const RenderInstanceRecord& record : list) {
                const RenderInstanceState* instance =
                    registered->instance_state(record.instance_name);
                // The instance may be gone, hidden or without a model although its record is still
                // listed; such records are passed over.
                if (instance == nullptr || instance->flags.hidden || instance->model.empty())
                    continue;
                // Without this test a mesh entity that was also synced into the registry would be
                // added, and drawn, twice.
                if (instance->from_mesh_instance) continue;  // drawn from its entity above
                Renderable renderable;
                renderable.instance_name = record.instance_name;
                // The instance's own owner takes precedence; the key of the list it was found in
                // fills in when it has none.
                renderable.owner = instance->owner.value_or(owner);
                renderable.flags = instance->flags;
                renderable.mesh = instance->model;
                // With a null reference this yields the default shader, since these instances
                // carry no material component.
                renderable.shader = shader_of_material(materials, nullptr);
                renderable.world = record.world_matrix;
                renderable.render_slot = record.slot;
                add(std::move(renderable));
            }
    }
    // Counts what was really added; meshes not yet on the GPU appear in missing_meshes instead.
    stats.renderables = scene.renderables.size();
    *world.resource_mut<FrameRenderParams>() = params;
    return stats;
}

}  // namespace vorn::engine
