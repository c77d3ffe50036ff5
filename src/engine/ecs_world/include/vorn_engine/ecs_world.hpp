#pragma once
// The engine world: resources (single instances keyed by type), the world settings and the
// frame step. Entities and schedules come with the entity-component framework; until then
// the world keeps a plain entity table with the two components the start-up overrides read.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace vorn::engine {

// Handle of one entity in the world's storage order.
using Entity = std::uint32_t;

struct EntityRecord {
  std::optional<std::string> entity_id;  // the EntityId component
  bool has_transform = false;
};

class EcsWorld {
 public:
  // EcsWorld::new: the world with its resources and settings defaults.
  static std::unique_ptr<EcsWorld> create();

  template <typename T>
  T* resource() {
    auto it = resources_.find(std::type_index(typeid(T)));
    return it == resources_.end() ? nullptr : static_cast<T*>(it->second.value.get());
  }
  template <typename T>
  T& insert_resource(T value) {
    auto holder = std::make_shared<T>(std::move(value));
    T& ref = *holder;
    auto& slot = resources_[std::type_index(typeid(T))];
    slot.value = std::move(holder);
    slot.changed_tick = ++change_tick_;
    return ref;
  }
  template <typename T>
  bool has_resource() const {
    return resources_.count(std::type_index(typeid(T))) != 0;
  }
  template <typename T>
  void mark_changed() {
    auto it = resources_.find(std::type_index(typeid(T)));
    if (it != resources_.end()) it->second.changed_tick = ++change_tick_;
  }
  template <typename T>
  std::uint64_t changed_tick() const {
    auto it = resources_.find(std::type_index(typeid(T)));
    return it == resources_.end() ? 0 : it->second.changed_tick;
  }

  Entity spawn(EntityRecord record);
  const std::vector<EntityRecord>& entities() const { return entities_; }

  std::map<std::string, std::string>& settings() { return settings_; }
  std::uint64_t frame_count() const { return frame_count_; }

 private:
  friend void update_frame(EcsWorld& world, float dt);
  EcsWorld() = default;
  struct Slot {
    std::shared_ptr<void> value;
    std::uint64_t changed_tick = 0;
  };
  std::unordered_map<std::type_index, Slot> resources_;
  std::uint64_t change_tick_ = 0;
  std::vector<EntityRecord> entities_;
  std::map<std::string, std::string> settings_;
  std::uint64_t frame_count_ = 0;
};

// Runs one frame of `dt` seconds and publishes the frame's logging metrics.
void update_frame(EcsWorld& world, float dt);

// ---- Resources read by the start-up code -----------------------------------------------------

struct TimeResource {
  double elapsed_seconds = 0.0;
  float delta_seconds = 0.0f;
};

struct CameraState {
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
  float pitch_min = -1.553343f;                 // about -89 degrees
  float pitch_max = 1.553343f;
  float position[3] = {0.0f, 5.0f, 10.0f};
  float distance = 10.0f;
  float yaw = 0.0f;
  float pitch = 0.0f;
};

struct EditorState {
  std::optional<std::string> selected_entity_id;
};

struct StartupScene {
  std::string name;
};

// The scene VFS of the world. The VFS library fills it in; the start-up only passes the
// shared handle on.
struct SceneVfs;
struct VfsResource {
  std::shared_ptr<SceneVfs> vfs;
};

// The MCP server state: its tool registry behind a read-write lock.
struct ToolRegistry {
  std::mutex mutex;
  std::vector<std::string> tool_names;
  std::size_t tool_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return tool_names.size();
  }
};
struct McpServerState {
  ToolRegistry registry;
};
struct VornMcpServer {
  std::shared_ptr<McpServerState> state;
};

struct PluginManager {
  std::vector<std::string> loaded;
};

// The last frame's logging metrics, published by update_frame.
struct LogFrameMetrics {
  std::uint64_t file_ns = 0, console_ns = 0, ring_ns = 0, script_ns = 0, total_ns = 0;
  std::uint64_t file_lines = 0, console_lines = 0, ring_entries = 0, script_records = 0;
};
LogFrameMetrics last_frame_log_metrics();

// ---- Accessors the loops use -------------------------------------------------------------

VfsResource* get_vfs_resource(EcsWorld& world);

}  // namespace vorn::engine
