// Once a frame: which camera draws the main view (the highest priority, an editor-only camera
// first while editing), which cameras draw into named offscreen textures, and those textures'
// renders, each into the target's own depth and uniform block.

#include "vorn_engine/camera_renders.hpp"
#include "vorn_engine/render_sync.hpp"
#include "vorn_engine/texture_cache.hpp"

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/frame_render.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/script_textures.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/world_resources.hpp"

#include <ecs/system.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_log/log.hpp>
#include <vorn_profiling/profiling.hpp>
#include <vorn_scripting/camera_requests.hpp>
#include <vorn_scripting/context_queries.hpp>
#include <vorn_scripting/ffi_callbacks/entity_world.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace vorn::engine {
namespace {

using components::camera::Camera;
using components::camera::CameraData;
using components::identity::EntityId;
using scripting::CameraRenderRequest;

// Measures a whole function by scope: the clock is read on construction and compared in the
// destructor, so early returns are timed as well. It keeps a reference to the world, so the world
// must outlive it.
class RunTimer {
  public:
    RunTimer(const ecs::World& world, const char* label)
        : world_(world), label_(label), start_(engine_clock_ms()) {}
    ~RunTimer() {
        // The profiler is looked up when the scope ends; a world without one gets no slow-system
        // report.
        if (const auto* profiler = world_.resource<SystemProfiler>())
            warn_slow_system(*profiler, label_, start_);
    }

  private:
    const ecs::World& world_;
    const char* label_;
    double start_;
};

// Null when the world has no renderer resource, when the resource holds no renderer yet, or when
// that renderer has no state. Callers must test the result before touching the device.
RendererState* renderer_state(ecs::World& world) {
    auto* held = world.resource_mut<RendererResource>();
    return held != nullptr && held->renderer ? held->renderer->state.get() : nullptr;
}

// The entity a camera names, through the world's id index, whose binding is trusted only when
// the entity still carries that id; otherwise by a walk. A map of every entity built each frame
// for the few cameras that ask was most of an idle frame's cost in a large world.
std::optional<ecs::Entity> entity_by_id(ecs::World& world, const std::string& id) {
    if (const auto* index = world.resource<EntityIdIndex>()) {
        if (auto entity = index->lookup(id); entity && world.contains(*entity)) {
            const auto* own = world.get<EntityId>(*entity);
            if (own != nullptr && own->id == id) return entity;
        }
    }
    // The walk does not stop at a match, so the test on found is what makes the first of several
    // entities with the same id win.
    std::optional<ecs::Entity> found;
    world.query<ecs::Entity, ecs::Read<EntityId>>().each(
        [&](ecs::Entity entity, const EntityId& own) {
            if (!found && own.id == id) found = entity;
        });
    return found;
}

// An entity that has no participation entry counts as an ordinary one.
bool editor_only(const std::string& id) {
    const auto& participation = scripting::entity_participation();
    auto found = participation.find(id);
    return found != participation.end() && found->second == "EditorOnly";
}

// Keeps the highest priority offered and the id that came with it. The priority is optional so
// that the first candidate is taken whatever its value, even a negative one.
struct Best {
    std::optional<std::int32_t> priority;
    std::string id;
    void offer(std::int32_t candidate, const std::string& candidate_id) {
        // A tie keeps the earlier candidate: offers of 5, 5 and 7 store the first, skip the second
        // and end on the third.
        if (priority && candidate <= *priority) return;
        priority = candidate;
        id = candidate_id;
    }
    // Empty when nothing was offered, which tells "no such camera" apart from a camera whose id is
    // an empty string.
    std::optional<std::string> chosen() const {
        return priority ? std::optional(id) : std::nullopt;
    }
};

// Does nothing without a renderer state or a texture cache, and a failed creation is only logged.
// A caller that needs the target has to look for it afterwards.
void ensure_requested_target(ecs::World& world, const EnsureOffscreenTarget& request) {
    RendererState* state = renderer_state(world);
    auto* textures = world.resource_mut<TextureCacheResource>();
    if (state == nullptr || textures == nullptr) return;
    if (auto made = ensure_offscreen_target(
            *textures, state->device, request.name, request.width, request.height, request.format,
            state->surface_config.format, world.resource_mut<MaterialRegistry>());
        !made)
        VORN_ERROR("[camera] offscreen target '{}' not made: {}", request.name, made.error());
}

}  // namespace

// Plans the frame without drawing: targets are made and released first, since the camera query
// below tests which of them exist. The planned texture draws go into camera_renders, which
// render_offscreen_cameras empties.
void process_camera_renders(ecs::World& world) {
    RunTimer timer(world, "system.schedule.render.process_camera_renders");
    if (!world.contains_resource<OffscreenTargetRequests>())
        world.insert_resource(OffscreenTargetRequests{});
    if (!world.contains_resource<ViewportCamera>()) world.insert_resource(ViewportCamera{});
    auto& requests = *world.resource_mut<OffscreenTargetRequests>();

    // The list is taken whole, so each request is tried once. The clear matters because a
    // moved-from vector has no promised contents.
    std::vector<EnsureOffscreenTarget> ensure = std::move(requests.ensure_targets);
    requests.ensure_targets.clear();
    if (!ensure.empty()) VORN_INFO("[camera] Creating {} offscreen targets", ensure.size());
    for (const EnsureOffscreenTarget& entry : ensure) {
        VORN_INFO("[camera] ensure_offscreen_target('{}', {}x{})", entry.name, entry.width,
                  entry.height);
        ensure_requested_target(world, entry);
        // The screen-sized record needs only the texture cache, not a successful creation. A scale
        // that is zero, negative or NaN fails the comparison and becomes 1, while 0.5 is kept.
        if (auto* textures = world.resource_mut<TextureCacheResource>();
            entry.screen_sized && textures != nullptr)
            textures->screen_sized[entry.name] =
                ScreenSizedTarget{entry.format, entry.scale > 0.0f ? entry.scale : 1.0f};
    }
    auto* textures = world.resource_mut<TextureCacheResource>();
    // Releases come after creations, so a name found in both lists is made first and then
    // released.
    std::vector<std::string> release = std::move(requests.release_targets);
    requests.release_targets.clear();
    for (const std::string& name : release)
        if (textures != nullptr) release_render_target(*textures, name);
    // Zero also stands for a missing cache. That is what lets target_names follow the textures
    // pointer unchecked, as it is only called when the count is above zero.
    const std::size_t registered = textures == nullptr ? 0 : textures->offscreen_targets.size();
    // The list is only built when the record is written.
    auto target_names = [&] {
        std::vector<std::string> names;
        for (const auto& [name, target] : textures->offscreen_targets)
            names.push_back(name);
        // Sorted so that the log line reads the same whatever order the container yields its names
        // in.
        std::sort(names.begin(), names.end());
        return format_name_list(names);
    };
    if (registered > 0)
        VORN_DEBUG("[camera] {} offscreen targets registered: {}", registered, target_names());
    // Captures the textures pointer by reference, so the fresh pointer fetched in the texture loop
    // below is the one it then uses.
    auto target_exists = [&](const std::string& name) {
        return textures != nullptr && textures->offscreen_targets.contains(name);
    };

    const bool editing = scripting::is_game_mode_edit();
    // Two contests run beside the choice of viewport camera: the best editor-only camera and the
    // best of the others. They feed the two ids handed to scripting at the end, in edit mode or
    // not.
    Best editor_best, other_best;
    // Scripts' requests stand at the head of the queue and the cameras found by the query are
    // appended behind them, which decides ties below.
    std::vector<CameraRenderRequest> queue = scripting::take_camera_render_requests();
    world.query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<Camera>>().each(
        [&](ecs::Entity entity, const EntityId& id, const Camera& camera) {
            // A disabled or inactive camera takes part in nothing: not the viewport, not a
            // texture, not the two id contests.
            if (!camera.enabled || !active_in_tree(world, entity)) return;
            // A camera with a texture handle never competes for the viewport. If its target does
            // not exist it is passed over for this frame without a message, and nothing is created
            // for it here.
            if (!camera.texture_handle.empty()) {
                if (target_exists(camera.texture_handle))
                    requests.camera_renders.push_back({camera.texture_handle, id.id,
                                                       camera.projection, camera.fov, camera.near,
                                                       camera.far, camera.ortho_height});
                return;
            }
            const bool editor = editor_only(id.id);
            CameraRenderRequest request;
            request.entity_id = id.id;
            request.output = "viewport";
            request.projection = camera.projection;
            // While editing, an editor-only camera is lifted to the largest priority: at 0 it
            // still beats a game camera at 100. Outside edit mode the same pair is won by the game
            // camera. The id contests below use the camera's own priority, not the lifted one.
            request.priority =
                editing && editor ? std::numeric_limits<std::int32_t>::max() : camera.priority;
            request.fov = camera.fov;
            request.near = camera.near;
            request.far = camera.far;
            request.ortho_height = camera.ortho_height;
            request.layer_include_mask = camera.layer_include_mask;
            request.debug_channel = camera.debug_channel;
            queue.push_back(std::move(request));
            (editor ? editor_best : other_best).offer(camera.priority, id.id);
        });

    std::optional<CameraRenderRequest> winner;
    std::vector<CameraRenderRequest> texture_requests;
    // Priority matters only for the viewport; a request with another output is kept and that
    // output is its texture name. An equal priority lets the later entry win, so a camera
    // component at 5 displaces a script request at 5.
    for (CameraRenderRequest& request : queue) {
        if (request.output != "viewport") {
            texture_requests.push_back(std::move(request));
        } else if (!winner || request.priority >= winner->priority) {
            winner = std::move(request);
        }
    }

    auto pose_of = [&](const std::string& id) -> std::optional<EntityPose> {
        auto found = entity_by_id(world, id);
        if (!found) return std::nullopt;
        return entity_pose(world, *found);
    };
    // With no winner, or a winner whose pose is not found, ViewportCamera is left as it was and
    // the main view keeps its previous camera.
    if (winner) {
        if (auto pose = pose_of(winner->entity_id)) {
            ViewportCamera& viewport = *world.resource_mut<ViewportCamera>();
            viewport.rotation = pose->rotation;
            viewport.position = pose->position;
            viewport.camera_id = winner->entity_id;
            // Orthographic needs a positive height as well as the name; with a height of 0 the
            // view falls back to projection kind 0.
            const bool ortho = winner->projection == "orthographic" && winner->ortho_height > 0.0f;
            viewport.projection_kind = ortho ? 1 : 0;
            viewport.ortho_height = winner->ortho_height;
            viewport.fov = winner->fov;
            viewport.near = winner->near;
            viewport.far = winner->far;
            viewport.layer_include_mask = winner->layer_include_mask;
            viewport.debug_channel = winner->debug_channel;
        } else {
            VORN_WARN("[camera] Viewport winner '{}' not found in entity query (priority={})",
                      winner->entity_id, winner->priority);
        }
    }
    // A placement has the last word on position and rotation, so it must come after the winner is
    // written. The lens, the layers and the debug channel stay the winner's. The name "viewport"
    // is used only while no camera has ever been recorded.
    if (const auto* placed = world.resource<ViewportPlacement>()) {
        ViewportCamera& viewport = *world.resource_mut<ViewportCamera>();
        if (!viewport.camera_id) viewport.camera_id = "viewport";
        viewport.position = placed->position;
        viewport.rotation = placed->rotation;
    }
    // Both ids are set every frame, empty ones included, so an id does not linger once its camera
    // is disabled or removed.
    scripting::set_main_camera_id(other_best.chosen());
    scripting::set_editor_camera_id(editor_best.chosen());

    for (const CameraRenderRequest& request : texture_requests) {
        // The pose is looked up before the target, so a request for an unknown entity does not get
        // a declared texture made.
        auto pose = pose_of(request.entity_id);
        if (!pose) {
            VORN_ERROR(
                "[camera] process_camera_renders: texture req '{}' NOT FOUND in entity "
                "query!",
                request.entity_id);
            continue;
        }
        VORN_DEBUG(
            "[camera] process_camera_renders: texture req '{}' found, pos=({:.1f},{:.1f},{:.1f})",
            request.entity_id, pose->position[0], pose->position[1], pose->position[2]);
        // A texture that was declared but has no target yet is made at the first request that
        // draws into it; an undeclared name is refused with a warning.
        if (!target_exists(request.output)) {
            auto declared = requests.declared_textures.find(request.output);
            if (declared == requests.declared_textures.end()) {
                VORN_WARN(
                    "[camera] render request for target texture '{}' but it does not exist — "
                    "create it via renderer.texture.create({{ width, height }}) before pointing a "
                    "camera at it",
                    request.output);
                continue;
            }
            ensure_requested_target(world, {request.output, declared->second.format,
                                            declared->second.width, declared->second.height});
            // The creation reports nothing back, so the cache is fetched and searched again; a
            // target that still does not exist drops the request.
            textures = world.resource_mut<TextureCacheResource>();
            if (!target_exists(request.output)) continue;
        }
        // Only the id and the lens are queued. The pose found above is not, and is looked up again
        // when the view is drawn.
        requests.camera_renders.push_back({request.output, request.entity_id, request.projection,
                                           request.fov, request.near, request.far,
                                           request.ortho_height});
    }
}

// Has to run before render_offscreen_cameras in a frame, otherwise the planned textures are drawn
// a frame late.
ecs::Entry process_camera_renders_entry() {
    return ecs::system("process_camera_renders",
                       [](ecs::World& world) { process_camera_renders(world); });
}

// Draws the views planned by process_camera_renders and returns how many succeeded; skipped and
// failed ones are not counted.
std::size_t render_offscreen_cameras(ecs::World& world) {
    RunTimer timer(world, "system.schedule.render.render_offscreen_cameras");
    auto* requests = world.resource_mut<OffscreenTargetRequests>();
    if (requests == nullptr || requests->camera_renders.empty()) return 0;
    // The list is taken before the renderer is checked, so without a renderer the planned views
    // are dropped instead of piling up frame after frame.
    std::vector<CameraTextureRender> renders = std::move(requests->camera_renders);
    requests->camera_renders.clear();
    auto* held = world.resource<RendererResource>();
    auto* textures = world.resource_mut<TextureCacheResource>();
    if (held == nullptr || !held->renderer || !held->renderer->state || textures == nullptr)
        return 0;
    Renderer& renderer = *held->renderer;
    // The frame's scene is gathered before its cameras draw it.
    extract_render_scene(world);
    // Stands in when the world holds no RenderScene, so that there is still a scene to pass by
    // reference.
    static const RenderScene kEmpty;
    const RenderScene* scene = world.resource<RenderScene>();
    // Gathered once and shared by every view of the frame. The material registry goes in twice,
    // once for reading and once as the writable one.
    FrameSources sources;
    sources.shaders = world.resource<ShaderRegistry>();
    sources.materials = world.resource<MaterialRegistry>();
    sources.sky_material = sky_material(world);
    sources.targets = textures;
    sources.retargeted = world.resource_mut<MaterialRegistry>();
    sources.passes = world.resource<RenderPassQueue>();

    std::size_t drawn = 0;
    for (const CameraTextureRender& render : renders) {
        // The entity is resolved anew because the plan holds only its id; one that is gone by now
        // is skipped without a message.
        auto entity = entity_by_id(world, render.camera_id);
        std::optional<EntityPose> pose;
        if (entity) pose = entity_pose(world, *entity);
        if (!pose) continue;
        // The lens comes from the queued render, while the layer mask and debug channel are read
        // from the entity's own component, which a camera driven only by a script may not have.
        const Camera* camera = world.get<Camera>(*entity);
        // Without a camera every layer is drawn but "ui" (bit 1) and "EditorUI" (bit 5).
        const std::uint32_t mask = camera != nullptr ? camera->layer_include_mask : 0xFFFFFFDDu;
        OffscreenView view;
        view.camera.position = pose->position;
        view.camera.orientation = pose->rotation;
        // An infinite or NaN field of view becomes 60 degrees; any finite value passes unchanged.
        view.camera.fov_y_degrees = std::isfinite(render.fov) ? render.fov : 60.0f;
        view.camera.near = render.near;
        view.camera.far = render.far;
        view.camera.orthographic = render.projection == "orthographic" && render.ortho_height > 0;
        if (view.camera.orthographic) view.camera.ortho_height = render.ortho_height;
        view.camera.layer_mask = mask;
        view.debug_channel = camera != nullptr ? camera->debug_channel : 0;
        // Layers 3 (sky) and 4 (post-processing) are switches, not drawn layers.
        constexpr std::uint32_t kSkyLayer = 1u << 3, kPostProcessLayer = 1u << 4;
        // A mask of 0x18 holds only the two switches, so sky and post-processing run but no scene
        // is drawn. The default 0xFFFFFFDD leaves scene, sky and post-processing on and the UI
        // overlay off.
        view.draw_scene = (mask & ~(kSkyLayer | kPostProcessLayer)) != 0;
        view.draw_sky = (mask & kSkyLayer) != 0;
        view.post_process = (mask & kPostProcessLayer) != 0;
        // A camera that sees the "ui" layer shows the script UI over its view.
        constexpr std::uint32_t kUiLayer = 1u << 1;
        // The layer alone is not enough: the renderer must also have an overlay set.
        view.ui_overlay = (mask & kUiLayer) != 0 && renderer.frame_overlay != nullptr;
        // Looked up by name for each view; a name with no target is passed on as null.
        auto target = textures->offscreen_targets.find(render.target);
        auto done = render_offscreen_view(
            renderer, render.target,
            target == textures->offscreen_targets.end() ? nullptr : &target->second, view,
            scene != nullptr ? *scene : kEmpty, sources);
        // A failed view is logged and the remaining ones are still drawn.
        if (!done) {
            VORN_WARN("[camera] render of '{}' into '{}' failed: {}", render.camera_id,
                      render.target, done.error());
            continue;
        }
        ++drawn;
    }
    return drawn;
}

ecs::Entry render_offscreen_cameras_entry() {
    return ecs::system("render_offscreen_cameras", [](ecs::World& world) {
        // The count is not needed here; captures are completed even when no camera drew.
        render_offscreen_cameras(world);
        // Captures read what the cameras just drew.
        complete_render_captures(world);
    });
}

// The camera's resolved state follows the lens it was given: only the projection's three
// numbers are copied, so the camera mode's follow distance and height stay as they were.
ecs::Entry sync_camera_to_camera_data_entry() {
    return ecs::system(
        "cs.sync_camera_to_camera_data",
        [](ecs::Query<ecs::Read<Camera>, ecs::Write<CameraData>, ecs::Changed<Camera>> changed) {
            // Runs only for entities that carry both components and whose Camera changed, so
            // values written straight into CameraData stay until the next change of the lens.
            changed.each([](const Camera& camera, CameraData& data) {
                data.fov = camera.fov;
                data.near = camera.near;
                data.far = camera.far;
            });
        });
}

}  // namespace vorn::engine
