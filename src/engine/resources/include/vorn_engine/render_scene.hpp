#pragma once
// The render-side records of which entity draws what: the render scene's renderables with
// their visibility flags, and the render instances registered per entity.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::engine {

using RenderMatrix = std::array<float, 16>;  // column-major

struct RenderFlagSet {
    bool hidden = false;
    bool casts_shadows = true;
    bool receives_shadows = true;
    bool update_when_offscreen = false;
    bool operator==(const RenderFlagSet&) const = default;
};

inline constexpr std::uint32_t kNoRenderSlot = 0xFFFFFFFFu;

// One extracted renderable of the frame, found by its render instance name: a mesh by name
// with its world transform and the shader it draws with.
struct Renderable {
    std::string instance_name;
    RenderFlagSet flags;
    std::string mesh;
    std::string shader;                   // a shader without a pipeline draws with "__error__"
    std::optional<std::string> material;  // the renderer's material, by registry key
    RenderMatrix world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Local bounding box (min, max); without one the object is never culled by bounds.
    std::optional<std::array<std::array<float, 3>, 2>> local_bounds;
    std::optional<std::array<float, 2>> visibility_band;  // near, far (0: unrestricted)
    std::uint32_t render_layer_mask = 1;
    std::uint32_t render_slot = kNoRenderSlot;
    std::uint8_t blend_mode = 0;       // 2: transparent
    std::optional<std::string> owner;  // the id of the entity carrying the mesh, when known
};

// One cube face of a shadow-casting point light: what the face sees, which layers of the
// point-shadow array it draws into (slot x 6 + face) and the distance its depth is scaled by.
struct PointShadowFace {
    RenderMatrix view_proj{};
    std::uint32_t slot = 0;
    std::uint32_t face = 0;  // +x, -x, +y, -y, +z, -z
    std::array<float, 3> light_position{};
    float far = 0.2f;
};

// A spot or area light holding a layer of the spot-shadow array, and what that layer sees.
struct SpotShadowCaster {
    RenderMatrix view_proj{};
    std::uint32_t layer = 0;
};

// A render instance as the ray-tracing structures see it: placed by scale, rotation and
// translation, tracing the post-skinned vertices of the first of its keys that has them.
struct RaytraceInstance {
    std::array<float, 4> rotation{0, 0, 0, 1};  // x, y, z, w
    std::array<float, 3> translation{0, 0, 0};
    std::array<float, 3> scale{1, 1, 1};
    std::optional<std::string> mesh;
    std::optional<std::string> skin_key;
    std::optional<std::string> entity_key;
    std::uint32_t slot = kNoRenderSlot;
    bool hidden = false;
};

// The frame's extracted scene: what the frame render draws this frame.
struct RenderScene {
    std::vector<Renderable> renderables;
    // One a renderable, in the same order, for the hardware ray-tracing build.
    std::vector<RaytraceInstance> raytrace_instances;
    std::unordered_map<std::string, std::size_t> index;  // instance name -> position
    // Six faces per light holding a point-shadow slot, in light order; refilled each frame
    // with the lights.
    std::vector<PointShadowFace> point_shadow_faces;
    std::vector<SpotShadowCaster> spot_shadow_casters;  // in light order, likewise

    void clear() {
        renderables.clear();
        raytrace_instances.clear();
        index.clear();
    }

    // Sets the four flags of the named renderable; nothing (and null) when it is not indexed.
    Renderable* set_renderable_flags(std::string_view instance_name, const RenderFlagSet& flags);
};

// The render instance the mesh-instance sync files for an entity's MeshInstance.
inline std::string mesh_instance_renderable_name(std::string_view entity_id) {
    return std::string(entity_id) + "::Model";
}

// A render instance as registered: its owner entity id, local pose, model and flags.
struct RenderInstanceState {
    std::optional<std::string> owner;
    std::array<float, 3> translation{0, 0, 0};
    std::array<float, 4> rotation{0, 0, 0, 1};  // x, y, z, w
    std::array<float, 3> scale{1, 1, 1};
    std::string instance_name;
    std::string model;
    RenderFlagSet flags;
    // Filed by the mesh-instance sync for an entity's MeshInstance ("<id>::Model"); the scene
    // extraction draws those from the entity itself.
    bool from_mesh_instance = false;
};

// An instance in its owner's list.
struct RenderInstanceRecord {
    std::uint64_t state_word = 0;
    RenderMatrix world_matrix{};
    std::string instance_name;
    std::uint32_t value = 0;
    std::uint32_t slot = kNoRenderSlot;  // its place in the per-object GPU arrays
};

// A model instance waiting for its slot and local matrix (both written in post_logic).
struct PendingSlotWrite {
    std::string instance_name;
    std::string model_key;  // the owner's entity id
    RenderMatrix local{};
};

struct RenderInstanceChange {
    RenderMatrix world_matrix{};
    std::string instance_name;
    std::string owner;
};

struct ComponentRenderables {
    std::unordered_map<std::string, RenderInstanceState> instances;
    std::unordered_map<std::string, std::vector<RenderInstanceRecord>> entity_lists;
    std::vector<RenderInstanceChange> changed;
    std::vector<std::string> pending_names;  // models to (re)prepare
    std::uint64_t generation = 0;
    // Slot work for the renderable-slot application: writes of inserted or updated instances,
    // slots of removed instances to hand back, and the slot each instance holds.
    std::vector<PendingSlotWrite> pending_slot_writes;
    std::vector<std::uint32_t> freed_slots;
    std::unordered_map<std::string, std::uint32_t> slot_records;
    std::vector<std::string> removed_names;

    // Files the state under its name: moves it off a previous owner's list, records its world
    // matrix (scale, then rotation, then translation) on its owner's list with a change
    // record, and queues its model when the name is new or its model changed.
    void register_instance(RenderInstanceState state);
    const RenderInstanceState* instance_state(std::string_view instance_name) const;
    const std::vector<RenderInstanceRecord>* renderables_for_entity(
        std::string_view entity_id) const;
    void set_instance_flags(std::string_view instance_name, const RenderFlagSet& flags);
    // Takes the instance out: its name joins the removed names, its slot (when it held one)
    // the freed slots. False when no instance has the name.
    bool remove_instance(std::string_view instance_name);
};

// Scale, then rotation (a unit quaternion x, y, z, w), then translation.
RenderMatrix compose_matrix(const std::array<float, 3>& translation,
                            const std::array<float, 4>& rotation,
                            const std::array<float, 3>& scale);

}  // namespace vorn::engine
