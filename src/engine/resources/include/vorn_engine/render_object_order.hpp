#pragma once
// The world's drawables in list order, as the render-instance setup replays them onto the
// renderer: the cache of render objects with its id index and the log of every addition and
// removal, the per-frame record of what the setup wrote, moved and removed, and the map from
// render-object id to renderer instance.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorn::engine {

inline constexpr std::uint32_t kInvalidRenderSlot = 0xFFFFFFFFu;

enum class AlphaMode : std::uint8_t { Opaque = 0, Mask = 1, Blend = 2 };

// One drawable: a mesh of an entity. An absent text differs from an empty one.
struct RenderObjectRecord {
    std::optional<std::string> entity_id;  // the render object's own id
    std::optional<std::string> owner_entity_id;
    std::optional<std::string> mesh_guid;
    std::optional<std::string> shader;
    std::optional<std::string> material;
    std::uint32_t slot = kInvalidRenderSlot;
    bool visible = true;
    bool casts_shadows = true;
    bool receives_shadows = true;
    bool hidden = false;
    AlphaMode alpha_mode = AlphaMode::Opaque;
    bool operator==(const RenderObjectRecord&) const = default;
};

inline constexpr std::uint32_t kLayoutMutationRemove = 1;

struct LayoutMutation {
    std::uint32_t kind = 0;  // bit 0: a removal, else an addition
    // An addition's id; for a removal, the id moved into the freed position (none when the
    // last position went).
    std::optional<std::string> id;
    std::uint32_t position = 0;  // the removed position
    std::uint32_t reserved = 0;
    bool is_remove() const { return (kind & kLayoutMutationRemove) != 0; }
};

class RenderObjectCache {
  public:
    const std::vector<RenderObjectRecord>& render_objects() const { return objects_; }
    std::vector<RenderObjectRecord>& render_objects_mut() { return objects_; }
    std::optional<std::size_t> position_of(std::string_view id) const;

    // Appends the object (logging an addition); an object whose id is already held replaces
    // it in place and logs nothing. False for an object without an id.
    bool add(RenderObjectRecord object);
    // Swap-removes the object with the id (logging the removal); false when none has it.
    bool remove(std::string_view id);

    const std::vector<LayoutMutation>& log() const { return log_; }
    std::vector<LayoutMutation> take_log() { return std::exchange(log_, {}); }
    void discard_log() { log_.clear(); }

    // What the frame draws: position for position a mirror of `render_objects`.
    std::vector<RenderObjectRecord> instanced;
    std::vector<std::string> pending_slot_retries;
    // Ids whose mesh the renderer lacked when their vertex-pull entry was written.
    std::vector<std::string> pending_mesh_retries;
    // Ids whose shadow flag changed since their last per-slot write.
    std::vector<std::string> pending_rewrites;
    std::unordered_map<std::uint64_t, std::string> entity_ids;  // entity bits -> EntityId
    // Ids the component-renderable sync adds and removes itself.
    std::unordered_set<std::string> component_managed;
    std::uint64_t last_instance_generation = 0;
    std::uint64_t last_material_version = 0;
    bool objects_changed = false;    // removals changed the lists
    bool instanced_changed = false;  // also set when the instanced list was emptied

  private:
    std::vector<RenderObjectRecord> objects_;
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<LayoutMutation> log_;
};

// This frame's changes of the setup, for the systems after it; cleared every run.
struct LayoutMutations {
    std::vector<std::pair<std::string, std::uint32_t>> written;
    std::vector<std::pair<std::string, std::uint32_t>> moved;
    std::vector<std::uint32_t> removed_positions;
    bool empty() const { return written.empty() && moved.empty() && removed_positions.empty(); }
    void clear() {
        written.clear();
        moved.clear();
        removed_positions.clear();
    }
};

// Render-object id (and owner id) -> renderer instance handle.
struct EntityToInstance {
    std::shared_mutex lock;
    std::unordered_map<std::string, std::uint64_t> handles;
    EntityToInstance() = default;
    EntityToInstance(EntityToInstance&& other) noexcept : handles(std::move(other.handles)) {}
    EntityToInstance& operator=(EntityToInstance&& other) noexcept {
        handles = std::move(other.handles);
        return *this;
    }
};

// The ids of the instanced list, in its order.
struct SceneInstanceIds {
    std::vector<std::string> ids;
};

// The material's blend kind as the instance's alpha mode.
AlphaMode alpha_mode_of_blend(std::uint8_t blend);

}  // namespace vorn::engine
