#pragma once
// The render stage's view of the world: before each frame the world's drawable entities,
// its main camera and its lights are gathered into the `RenderScene` and
// `FrameRenderParams` resources that the frame render draws from, and the renderer's frame
// parameters are written from the scene lighting.

#include "vorn_engine/renderer_state.hpp"

#include <ecs/world.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::engine {

struct Model;

// The standard-layout vertices of a loaded model: every mesh placed by its node, in one
// vertex list with one index list.
StandardMeshData standard_mesh_from_model(const Model& model);
// The pool a loaded model's vertices go to, the same whichever road uploads it (the budgeted
// upload or a frame's own on demand): the packed pool when nothing but precision is lost,
// unless the model keeps standard vertices.
VertexPool upload_vertex_pool(const Model& model, const StandardMeshData& mesh);
// Uploads a loaded model under its key alike on both roads: `mesh` (its standard vertices) in
// the pool upload_vertex_pool picks, and its blend shapes beside them, which when they fail
// leave it drawing without them and say so. An error when the mesh itself failed.
Result<void> upload_loaded_model(Renderer& renderer, const std::string& key, const Model& model,
                                 const StandardMeshData& mesh);

// What one extraction found, for statistics and tests.
struct SceneExtractionStats {
    std::size_t renderables = 0;
    std::size_t uploaded_meshes = 0;
    std::size_t missing_meshes = 0;  // named by an entity, neither on the GPU nor loaded
    bool camera_found = false;
    std::size_t point_lights = 0;
};

// An entity counts only while it and every ancestor are active.
bool active_in_tree(ecs::World& world, ecs::Entity entity);

// Where an entity is and which way it faces: from the transform chain's world matrix, else
// its local transform; none without either.
struct EntityPose {
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 4> rotation{0, 0, 0, 1};  // x, y, z, w
};
std::optional<EntityPose> entity_pose(const ecs::World& world, ecs::Entity entity);

// One world setting by key ("render.shadow_distance"), or none.
using RenderSettingLookup = std::function<std::optional<std::string>(std::string_view key)>;

// The world's render settings into the renderer's frame parameters and the frame's
// `FrameRenderParams`: shadows on or off, their distance (at least 1), split lambda (0..1),
// and the shadow map's resolution and cascade count (the map is made anew when they change).
// A value that does not parse leaves its parameter as it was.
void apply_render_settings(ecs::World& world, const RenderSettingLookup& setting);

// Fills the world's `RenderScene` and `FrameRenderParams` (inserting them when absent) and
// the renderer's frame parameters. Meshes an entity names that the renderer does not hold
// yet are uploaded from the world's `ModelStore`. Runs on the world's main thread.
SceneExtractionStats extract_render_scene(ecs::World& world);

}  // namespace vorn::engine
