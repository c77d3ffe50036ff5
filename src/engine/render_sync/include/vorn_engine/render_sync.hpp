#pragma once
// The systems that carry the world's drawables to the GPU side: the mesh-instance sync
// (renderables, mesh users counted, a mesh freed with its last user), the renderable-slot
// application, the budgeted model and texture uploads, material preparation and the
// per-object arrays (visuals, shader data, parent-world matrices, previous transforms and
// the compose of object transforms and normal matrices).

#include "vorn_engine/render_slots.hpp"

#include <ecs/schedule.hpp>
#include <ecs/world.hpp>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorn::engine {

struct ComponentRenderables;
struct ModelStore;
struct Renderer;
struct RendererState;
class MaterialRegistry;
class TextureCache;
class ComputeBufferStore;
struct ShaderRegistry;
struct SkySettings;
namespace components::rendering {
struct Sky;
struct Tessellation;
}

// A 36-byte GUID: '-' at 8, 13, 18 and 23, hexadecimal digits (either case) elsewhere.
bool is_asset_guid(std::string_view text);
// The loaded-model key a `MeshInstance.mesh` draws: a built-in solid's key for any of the names
// it goes by ("cube", "@builtin::meshes.cube", ...), else the text itself.
std::string drawn_mesh_key(const std::string& mesh);

// How many mesh instances draw each asset GUID; a GUID is present while its count is >= 1.
// Also the entity id of every entity whose mesh instance was synced, so that a despawned
// entity's renderable can still be found by name.
struct MeshRefCounts {
    std::unordered_map<std::string, std::uint64_t> counts;
    std::unordered_map<std::uint64_t, std::string> owners;  // entity bits -> EntityId
    // Models made once with the world (the built-in solids): nothing could load them again,
    // so their last user frees nothing.
    std::unordered_set<std::string> resident;
};

void count_mesh_user(MeshRefCounts& counts, const std::string& mesh);
// Frees the decoded model and the GPU mesh with the last user.
void release_mesh_user(MeshRefCounts& counts, const std::string& mesh, const ModelStore* models,
                       Renderer* renderer);
// The model out of the store and, with a renderer, its GPU mesh (and slab ranges) released;
// logs which side held it.
void free_mesh(const std::string& guid, const ModelStore* models, Renderer* renderer);

// Four lanes of vec4 per entity id that scripts write; the dirty flag asks for an upload.
struct InstanceShaderData {
    std::unordered_map<std::string, ObjectData> blocks;
    bool dirty = false;
};

inline constexpr double kUploadBudgetMs = 3.0;

// The world resources these systems need, where missing: MeshRefCounts, RenderSlotTable,
// InstanceShaderData, the render-object cache with its layout record, instance map and scene
// id list, ModelUploadFlag, TextureCacheResource, PendingTextureUploads,
// PreparedMaterials.
void insert_render_sync_resources(ecs::World& world);

ecs::Entry sync_mesh_instance_added_entry();
ecs::Entry sync_mesh_instance_changed_entry();
ecs::Entry sync_mesh_instance_removed_entry();
// The world's Sky components into the sky state the renderer draws (SkySettings).
ecs::Entry sync_sky_added_entry();
ecs::Entry sync_sky_changed_entry();
ecs::Entry sync_sky_removed_entry();
void apply_sky(SkySettings& state, const components::rendering::Sky& sky);
// pre_update: the day cycle advanced by `dt` seconds and, for a procedural sky in a world
// without a placed directional Light, the default directional light turned to the sun.
void sky_update(ecs::World& world, float dt);
// The light's travel direction for the sun at `hour`: up from the east at 6, straight down at 12.
std::array<float, 3> sun_light_direction(float hour);
// Tessellation requests carried out (post_logic, after the mesh-instance sync): see
// tessellation.cpp. What the system holds per entity, to release when the request goes.
struct TessellationBuffers {
    struct Held {
        std::string entity_id, source, tessellated;
    };
    std::unordered_map<std::uint64_t, Held> held;  // by entity bits
};
inline constexpr std::uint32_t kMaxTessellationLevel = 6;
inline constexpr std::uint64_t kTessellationOutputCapBytes = 64ull << 20;
std::uint64_t tessellation_params_hash(const components::rendering::Tessellation& request);
std::uint64_t projected_tessellation_vertices(std::size_t triangles, std::uint32_t level);
std::string tessellated_mesh_key(const std::string& entity_id);
// Each triangle of each mesh as a grid of 4^min(level, 6) triangles; nodes kept, skinning,
// colours and morph targets dropped.
struct Model;
Model tessellate_model(const Model& source, std::uint32_t level);
void update_tessellation(ecs::World& world, TessellationBuffers& buffers,
                         std::uint64_t output_cap_bytes = kTessellationOutputCapBytes);
ecs::Entry update_tessellation_entry();
// The world's TextInstance additions, changes and removals, logged.
ecs::Entry sync_text_instance_entry();
ecs::Entry sync_text_instance_removed_entry();
// A changed Camera's field of view and clip distances into the CameraData of its entity.
ecs::Entry sync_camera_to_camera_data_entry();

// Timed in post_logic; the render schedule's second run is not.
ecs::Entry apply_pending_renderable_slots_entry(bool timed = true);

// The render-object cache kept in step with the component renderables: an object per
// renderable, added, removed (both logged) or updated in place.
ecs::Entry sync_component_renderables_entry();
// The cache's log replayed onto the renderer's instances, lost instances healed, materials
// refreshed, and the instance record and vertex-pull entry of each object written at its slot.
ecs::Entry setup_render_instances_entry();
// Skinned model instances: node slots, joint matrices from their owners' skeletons, their
// joint offsets in the instance records and this frame's skinning jobs.
ecs::Entry run_gpu_skinning_entry();

// A slot drawn from a skinning job's slice: the key the job runs under and the mesh it
// deforms; `written` is the entry the slot was last given for it.
struct SkinnedSlot {
    std::uint32_t slot = 0;
    std::string key, mesh;
    VertexPullEntry written;
};
// After the frame's skinning jobs: each slot whose job has a slice reads the post-skinned
// buffer from the slice's first word; a slot of `before` that is not skinned now, and whose
// entry is still the one written for its job, returns to its mesh's slab entry. `before`
// becomes `now`.
void point_skinned_vertex_pulls(const RendererState& state, RenderSlotTable& table,
                                std::vector<SkinnedSlot> now, std::vector<SkinnedSlot>& before);

// The renderer draws from the table's GPU arrays from now on.
void hand_slot_arrays_to_renderer(const RenderSlotTable& table, RendererState& state);

// The viewport camera and the frame's camera-to-texture renders (targets made or freed as
// asked first); then those renders, each into its target. The second returns how many drew.
struct EnsureOffscreenTarget;
void process_camera_renders(ecs::World& world);
ecs::Entry process_camera_renders_entry();
std::size_t render_offscreen_cameras(ecs::World& world);
ecs::Entry render_offscreen_cameras_entry();

ecs::Entry upload_models_to_gpu_entry();
ecs::Entry upload_textures_to_gpu_entry();
ecs::Entry prepare_materials_entry();
ecs::Entry update_gpu_entity_visuals_entry();
ecs::Entry update_gpu_object_data_entry();
ecs::Entry refresh_parent_world_matrices_entry();
ecs::Entry copy_transforms_to_previous_entry();
ecs::Entry dispatch_mesh_transform_compose_entry();

// The renderer's materials: waits dropped for materials gone or no longer dirty; the rebuild
// run once when some dirty material is not held back by its wait (true when it ran).
void prune_material_waits(RendererState& state, const MaterialRegistry& materials);
bool dispatch_dirty_materials(RendererState& state, MaterialRegistry& materials,
                              ShaderRegistry& shaders, TextureCache* textures,
                              const ComputeBufferStore* buffers = nullptr);
// Materials whose texture slots name one of `names` rebuild without waiting.
void mark_materials_sampling(MaterialRegistry& materials, const std::set<std::string>& names,
                             RendererState& state);

// Models of the store that the renderer lacks, uploaded in map order until the budget is
// spent (the first always); the number uploaded.
std::size_t upload_models(Renderer& renderer, const ModelStore& models,
                          double budget_ms = kUploadBudgetMs);

}  // namespace vorn::engine
