#pragma once
// The engine world: the entity-component world with its resources and the five schedules
// of the frame. EcsWorld::create builds it in its fixed construction order; update_frame
// steps it. The world settings live in the world's VFS (VfsResource).

#include "vorn_engine/engine_helpers.hpp"
#include "vorn_engine/library_loader.hpp"

#include <ecs/schedule.hpp>
#include <ecs/world.hpp>
#include <vorn_mcp/tool_registry.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

class WorldViewPublisher;

// Handle of one entity in the start-up's entity table.
using Entity = std::uint32_t;

struct FrameSchedules {
    ecs::Schedule pre_update{"pre_update"};
    ecs::Schedule logic{"logic"};
    ecs::Schedule post_logic{"post_logic"};
    ecs::Schedule render{"render"};
    ecs::Schedule post_render{"post_render"};
};

class EcsWorld {
  public:
    // EcsWorld::new: the world with its resources, settings defaults, VFS and schedules,
    // loading the library compiled into the engine.
    static std::unique_ptr<EcsWorld> create();
    // The same construction over another compiled library (a fixture library in tests).
    static std::unique_ptr<EcsWorld> create(const CompiledLibrary& library);
    // The script-side records of this thread that describe the world go with it.
    ~EcsWorld();
    EcsWorld(const EcsWorld&) = delete;
    EcsWorld& operator=(const EcsWorld&) = delete;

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
        inserted_.push_back(ecs::type_key<T>());
        return *world_.resource_mut<T>();
    }
    // Every resource insertion through this record, in order (construction's included).
    const std::vector<ecs::TypeKey>& resource_insertions() const { return inserted_; }
    template <typename T>
    bool has_resource() const {
        return world_.contains_resource<T>();
    }
    template <typename T>
    void mark_changed() {
        (void)world_.resource_mut<T>();
    }

    // One world setting, read from the VFS under its settings lock; nothing when the key,
    // or the VFS, is missing.
    std::optional<std::string> setting(const std::string& key) const;
    std::uint64_t frame_count();

    bool emit_metrics() const { return emit_metrics_; }
    // The builtin library's component definitions, for the script component registry.
    const std::vector<LibraryComponentDefinition>& library_components() const {
        return library_components_;
    }

  private:
    friend void update_frame(EcsWorld& world, float dt);
    EcsWorld() = default;
    ecs::World world_;
    FrameSchedules schedules_;
    std::vector<ecs::TypeKey> inserted_;
    bool emit_metrics_ = false;
    std::vector<LibraryComponentDefinition> library_components_;
    std::chrono::steady_clock::time_point metrics_stamp_;
    // Keeps the VFS's view of the entity tree in step with the world after every frame.
    std::shared_ptr<WorldViewPublisher> views_;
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
    float pitch_min = -1.57f;
    float pitch_max = 1.57f;
    float position[3] = {0.0f, 0.0f, 0.0f};  // the orbit target
    float distance = 5.0f;
    float yaw = 0.0f;
    float pitch = -0.15f;
    float fov_y_degrees = 60.0f;
    float near_plane = 0.1f;
    float far_plane = 1000.0f;
    float zoom_speed = 2.0f;
    float look_sensitivity = 0.005f;
};

struct EditorState {
    std::optional<std::string> selected_entity_id;
};

struct StartupScene {
    std::string name;
};

// The world's scene VFS, shared with the shell, the asset loader hooks and the tools; it
// holds the world settings.
struct VfsResource {
    std::shared_ptr<vfs::SceneVfs> vfs;
};

// The 27 world settings defaults, in seeding order.
const std::vector<std::pair<std::string_view, std::string_view>>& world_settings_defaults();

// Registers the builtin library's component definitions as built-in script component types
// (keyed by the module identity of their VFS path) in a new registry and inserts it.
void register_library_component_types(EcsWorld& world,
                                      const std::vector<LibraryComponentDefinition>& definitions);

// The MCP server state: its tool registry, shared with the servers and the script MCP calls.
struct McpServerState {
    std::shared_ptr<mcp::ToolRegistry> registry = std::make_shared<mcp::ToolRegistry>();
};
struct VornMcpServer {
    std::shared_ptr<McpServerState> state;
};

struct PluginManager {
    std::vector<std::string> loaded;
};

// ---- Accessors the loops use -------------------------------------------------------------

VfsResource* get_vfs_resource(EcsWorld& world);

}  // namespace vorn::engine
