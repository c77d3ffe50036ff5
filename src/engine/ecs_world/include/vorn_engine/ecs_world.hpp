#pragma once
// The engine world: the entity-component world with its resources, the five schedules of
// the frame and the world settings. EcsWorld::create builds it; update_frame steps it.

#include "vorn_engine/engine_helpers.hpp"

#include <ecs/schedule.h>
#include <ecs/world.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {

// Handle of one entity in the start-up's entity table.
using Entity = std::uint32_t;

// Stand-in entity table read by the --select override until scenes spawn real entities.
struct EntityRecord {
  std::optional<std::string> entity_id;  // the EntityId component
  bool has_transform = false;
};

struct FrameSchedules {
  ecs::Schedule pre_update{"pre_update"};
  ecs::Schedule logic{"logic"};
  ecs::Schedule post_logic{"post_logic"};
  ecs::Schedule render{"render"};
  ecs::Schedule post_render{"post_render"};
};

class EcsWorld {
 public:
  // EcsWorld::new: the world with its resources, settings defaults and schedules.
  static std::unique_ptr<EcsWorld> create();

  ecs::World& ecs() { return world_; }
  FrameSchedules& schedules() { return schedules_; }

  // Read-write access without a change mark; mark_changed marks explicitly.
  template <typename T>
  T* resource() {
    return const_cast<T*>(world_.resource<T>());
  }
  template <typename T>
  T& insert_resource(T value) {
    world_.insert_resource(std::move(value));
    return *world_.resource_mut<T>();
  }
  template <typename T>
  bool has_resource() const {
    return world_.contains_resource<T>();
  }
  template <typename T>
  void mark_changed() {
    (void)world_.resource_mut<T>();
  }

  Entity spawn(EntityRecord record);
  const std::vector<EntityRecord>& entities() const { return entities_; }

  std::map<std::string, std::string>& settings() { return settings_; }
  std::optional<std::string> setting(const std::string& key) const;
  std::uint64_t frame_count();

  bool emit_metrics() const { return emit_metrics_; }
  // The builtin library's component definitions, for the script component registry.
  const std::vector<LibraryComponentDefinition>& library_components() const { return library_components_; }

 private:
  friend void update_frame(EcsWorld& world, float dt);
  EcsWorld() = default;
  ecs::World world_;
  FrameSchedules schedules_;
  std::vector<EntityRecord> entities_;
  std::map<std::string, std::string> settings_;
  bool emit_metrics_ = false;
  std::vector<LibraryComponentDefinition> library_components_;
  std::chrono::steady_clock::time_point metrics_stamp_;
};

// One tick of `dt` seconds: pre_update, the fixed-step logic pass, post_logic, render and
// post_render, then the frame's logging costs and the metrics line.
void update_frame(EcsWorld& world, float dt);

// Runs one schedule and records it under `label` and its command flush under
// "system." + label + ".flush_commands".
void run_schedule_profiled(const std::string& label, ecs::Schedule& schedule, ecs::World& world);

// The main thread's time scale (timescale.set/get); it scales only the logic pass's time.
double main_thread_time_scale();
void set_main_thread_time_scale(double scale);

// ---- Resources read by the start-up code -----------------------------------------------------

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

// The previous frame's logging cost, stored by update_frame.
struct LogFrameCosts {
  std::uint64_t file_ns = 0, file_writes = 0, file_bytes = 0;
  std::uint64_t console_ns = 0, console_writes = 0;
  std::uint64_t ring_ns = 0, ring_writes = 0;
  std::uint64_t script_ns = 0, script_calls = 0;
};
LogFrameCosts last_frame_log_costs();

// ---- Accessors the loops use -------------------------------------------------------------

VfsResource* get_vfs_resource(EcsWorld& world);

}  // namespace vorn::engine
