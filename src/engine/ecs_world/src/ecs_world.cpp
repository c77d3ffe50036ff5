#include "vorn_engine/ecs_world.hpp"

#include "vorn_engine/input.hpp"

#include <vorn_log/log.hpp>

namespace vorn::engine {
namespace {

std::mutex g_log_metrics_mutex;
LogFrameMetrics g_last_frame_log_metrics;

void seed_settings(std::map<std::string, std::string>& settings) {
  settings = {
      {"play.write_lock", "true"},         {"play.auto_pause_on_error", "true"},
      {"render.culling_mode", "gpu"},      {"render.shadows", "true"},
      {"render.deferred", "true"},         {"render.oit", "true"},
      {"render.shadow_resolution", "2048"}, {"render.shadow_cascades", "4"},
      {"render.shadow_distance", "200"},   {"render.shadow_split_lambda", "0.85"},
      {"render.anisotropy", "16"},         {"physics.gravity", "-9.81"},
      {"physics.tick_rate", "30"},         {"physics.max_substeps", "8"},
      {"physics.solver_iterations", "4"},  {"physics.interpolation", "true"},
      {"scene.max_entities", "10000"},     {"world.entrypoint", "/source/init.luau"},
      {"edit_mode.mode", "additive"},      {"importer.exclude_paths", "/vorn/tmp/"},
      {"lsp.enabled", "true"},             {"lsp.strict_mode", "strict"},
      {"ui.validation", "warn"},           {"vfs.allow_recursive_remove", "true"},
  };
}

}  // namespace

std::unique_ptr<EcsWorld> EcsWorld::create() {
  std::unique_ptr<EcsWorld> world(new EcsWorld());
  seed_settings(world->settings_);
  world->insert_resource(TimeResource{});
  world->insert_resource(VfsResource{});
  world->insert_resource(VornMcpServer{std::make_shared<McpServerState>()});
  world->insert_resource(InputResource{});
  world->insert_resource(CameraState{});
  world->insert_resource(EditorState{});
  world->insert_resource(StartupScene{});
  world->insert_resource(PluginManager{});
  return world;
}

Entity EcsWorld::spawn(EntityRecord record) {
  entities_.push_back(std::move(record));
  return static_cast<Entity>(entities_.size() - 1);
}

void update_frame(EcsWorld& world, float dt) {
  if (auto* time = world.resource<TimeResource>()) {
    time->delta_seconds = dt;
    time->elapsed_seconds += dt;
  }
  // The five schedules run here once the entity-component framework carries them.
  world.frame_count_ += 1;
  // The frame's input events belong to the frame that saw them.
  if (auto* input = world.resource<InputResource>()) {
    input->events.clear();
    input->mouse_delta_x = input->mouse_delta_y = 0;
    input->scroll = 0;
    for (int i = 0; i < 3; ++i) input->buttons_just_pressed[i] = input->buttons_just_released[i] = false;
  }

  log::LogMetricsSnapshot taken = log::take_log_metrics();
  LogFrameMetrics frame;
  frame.file_ns = taken.file_ns;
  frame.console_ns = taken.console_ns;
  frame.ring_ns = taken.ring_ns;
  frame.script_ns = taken.script_ns;
  frame.total_ns = taken.file_ns + taken.console_ns + taken.ring_ns + taken.script_ns;
  frame.file_lines = taken.file_lines;
  frame.console_lines = taken.console_lines;
  frame.ring_entries = taken.ring_entries;
  frame.script_records = taken.script_records;
  std::lock_guard<std::mutex> lock(g_log_metrics_mutex);
  g_last_frame_log_metrics = frame;
}

LogFrameMetrics last_frame_log_metrics() {
  std::lock_guard<std::mutex> lock(g_log_metrics_mutex);
  return g_last_frame_log_metrics;
}

VfsResource* get_vfs_resource(EcsWorld& world) { return world.resource<VfsResource>(); }

}  // namespace vorn::engine
