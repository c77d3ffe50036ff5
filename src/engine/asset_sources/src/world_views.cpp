#include "vorn_engine/world_views.hpp"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <ecs/hierarchy.h>
#include <ecs/transform.h>
#include <nlohmann/json.hpp>
#include <vorn_reflect/component_registry.h>
#include <vorn_reflect/json.h>

#include "vorn_components/hierarchy.h"
#include "vorn_components/identity.h"
#include "vorn_components/scripting.h"
#include "vorn_components/sync.h"
#include "vorn_engine/async_runtime.hpp"
#include "vorn_profiling/profiler_capture.hpp"
#include "vorn_scripting/task_scheduler_log.hpp"
#include "vorn_scripting/task_scheduler_snapshots.hpp"

namespace vorn::engine {
namespace {

using nlohmann::json;
namespace identity = components::identity;
namespace scripting_c = components::scripting;

json number_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

json text_or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

bool terminal_status(const std::string& status) {
  return status == "finished" || status == "failed" || status == "cancelled";
}

// The eighteen-key task object of the task views; keys in byte order.
std::string task_object(const scripting::TaskSnapshot& task) {
  json tool_results = json::array();
  for (const auto& text : task.tool_results) {
    json value = json::parse(text, nullptr, false);
    tool_results.push_back(value.is_discarded() ? json(text) : std::move(value));
  }
  json out = json::object();  // nlohmann's object keeps its keys sorted
  out["cancelled"] = task.cancelled;
  out["currently_running"] = task.running;
  out["deferred"] = task.deferred;
  out["duration_ms"] = number_or_null(task.duration_ms);
  out["error"] = text_or_null(task.error);
  out["finished"] = task.finished;
  out["finished_at"] = number_or_null(task.ended_at);
  out["handle"] = task.handle;
  out["label"] = text_or_null(task.name);
  out["output"] = task.log_lines;
  out["result_full"] = text_or_null(task.result_json);
  out["result_preview"] = text_or_null(task.result_summary);
  out["source_name"] = text_or_null(task.origin);
  out["started_at"] = number_or_null(task.started_at);
  out["status"] = task.status;
  out["tool_results"] = std::move(tool_results);
  out["waiting_on_promise"] = task.suspended;
  out["waiting_on_time"] = task.waiting;
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string render_log_line(const scripting::ScriptLogRecord& record) {
  char time[64];
  std::snprintf(time, sizeof time, "%.3f", record.time);
  std::string line = "[" + std::string(time) + "] [" + record.level + "]";
  if (record.component || record.entity) {
    line += " [" + record.component.value_or("");
    if (record.entity) line += "@" + *record.entity;
    line += "]";
  }
  return line + " " + record.message + "\n";
}

inline constexpr std::size_t kScriptLogViewEntries = 200;

}  // namespace

vfs::ResolverProviders engine_resolver_providers() {
  vfs::ResolverProviders p;
  auto profiler = profiler_capture_store();
  p.profiler = [profiler](std::string_view label) -> std::optional<vfs::Bytes> {
    auto text = profiler->capture_json(std::string(label));
    if (!text) return std::nullopt;
    return fs::to_bytes(*text);
  };
  p.profiler_list = [profiler] { return profiler->list_labels(); };
  p.script_log = []() -> std::optional<vfs::Bytes> {
    const auto records = scripting::process_script_log();
    if (records.empty()) return std::nullopt;
    const std::size_t skip = records.size() > kScriptLogViewEntries ? records.size() - kScriptLogViewEntries : 0;
    std::string text;
    for (std::size_t i = skip; i < records.size(); ++i) text += render_log_line(records[i]);
    return fs::to_bytes(text);
  };
  p.live_task = [](std::int32_t handle) -> std::optional<std::string> {
    const auto registry = scripting::task_registry();
    const auto found = registry.find(handle);
    if (found == registry.end() || terminal_status(found->second.status)) return std::nullopt;
    return task_object(found->second);
  };
  p.live_task_list = [] {
    std::vector<std::string> out;
    for (const auto& [handle, task] : scripting::task_registry()) {
      if (!terminal_status(task.status)) out.push_back(std::to_string(handle));
    }
    return out;
  };
  p.finished_task = [](std::int32_t handle) -> std::optional<std::string> {
    for (const auto& task : scripting::recently_finished_tasks()) {
      if (task.handle == handle) return task_object(task);
    }
    return std::nullopt;
  };
  p.finished_task_list = [] {
    std::vector<std::string> out;
    for (const auto& task : scripting::recently_finished_tasks()) out.push_back(std::to_string(task.handle));
    return out;
  };
  return p;
}

std::shared_ptr<vfs::SceneFileSystem> make_world_file_system(std::shared_ptr<vfs::SceneVfs> vfs,
                                                             std::shared_ptr<AsyncRuntimeHandle> runtime) {
  fs::Spawner spawner;
  if (runtime) spawner = [runtime](std::function<void()> task) { runtime->spawn(std::move(task)); };
  return std::make_shared<vfs::SceneFileSystem>(std::move(vfs), std::move(spawner));
}

WorldViewPublisher::WorldViewPublisher(std::shared_ptr<vfs::SceneVfs> vfs) : vfs_(std::move(vfs)) {
  vfs_->set_entity_locator(vfs::projection_entity_locator(vfs_->resolver().projection()));
}

std::vector<vfs::ProjectedEntity> WorldViewPublisher::project(ecs::World& world,
                                                              const vorn_reflect::ReflectRegistry& registry) {
  std::unordered_map<std::uint32_t, std::string> names_by_id;
  for (const auto& [name, id] : registry.component_ids) names_by_id.emplace(id.value, name);

  std::vector<ecs::Entity> entities;
  world.for_each_entity([&](ecs::Entity e) { entities.push_back(e); });

  std::vector<vfs::ProjectedEntity> out;
  std::map<std::pair<std::uint64_t, std::uint32_t>, CachedDocument> kept;
  for (ecs::Entity e : entities) {
    const auto* id = world.get<identity::EntityId>(e);
    if (!id || id->id.empty()) continue;
    vfs::ProjectedEntity p;
    p.id = id->id;
    if (const auto* name = world.get<identity::Name>(e)) p.name = name->name;
    if (p.name.empty()) p.name = p.id;
    if (auto parent = world.parent_of(e)) {
      if (const auto* parent_id = world.get<identity::EntityId>(*parent)) p.parent = parent_id->id;
    }
    if (const auto* t = world.get<ecs::Transform>(e)) {
      p.position = std::array<float, 3>{t->translation.x, t->translation.y, t->translation.z};
      p.rotation = std::array<float, 4>{t->rotation.x, t->rotation.y, t->rotation.z, t->rotation.w};
      p.scale = std::array<float, 3>{t->scale.x, t->scale.y, t->scale.z};
    }
    if (const auto* sync = world.get<components::sync::SyncEntity>(e)) {
      p.sync_id = sync->sync_id;
      p.owner = sync->owner;
    }
    if (const auto* owner = world.get<identity::SceneOwner>(e)) p.scene = owner->scene;
    p.hidden = world.has<components::hierarchy::Hidden>(e);

    for (ecs::ComponentId cid : world.entity_components(e)) {
      const auto name = names_by_id.find(cid.value);
      if (name == names_by_id.end()) continue;
      p.components.push_back(name->second);
      vfs::ProjectedComponent record;
      record.type = name->second;
      const auto ticks = world.component_ticks(e, cid).value_or(ecs::ComponentTicks{});
      const auto key = std::make_pair(e.to_bits(), cid.value);
      CachedDocument doc;
      if (auto cached = documents_.find(key);
          cached != documents_.end() && cached->second.added == ticks.added && cached->second.changed == ticks.changed) {
        doc = std::move(cached->second);
      } else {
        doc.added = ticks.added;
        doc.changed = ticks.changed;
        doc.json = vorn_reflect::reflect_to_json(registry.component_on(world, e, name->second))
                       .dump(-1, ' ', false, json::error_handler_t::replace);
      }
      record.first_fields_json = doc.json;
      kept.emplace(key, std::move(doc));
      p.component_records.emplace(record.type, std::move(record));
    }
    if (const auto* scripts = world.get<scripting_c::ScriptComponents>(e)) {
      for (const auto& instance : scripts->instances) {
        if (p.component_records.contains(instance.type_name)) continue;
        p.components.push_back(instance.type_name);
        vfs::ProjectedComponent record;
        record.instance_id = instance.instance_id;
        record.type = instance.type_name;
        record.name = instance.instance_name;
        record.enabled = instance.enabled;
        if (instance.init_data && !instance.init_data->is_null()) {
          record.first_fields_json = instance.init_data->get().dump(-1, ' ', false, json::error_handler_t::replace);
        }
        p.component_records.emplace(record.type, std::move(record));
      }
    }
    out.push_back(std::move(p));
  }
  documents_ = std::move(kept);
  // Writes after this publication carry a later tick than any recorded above, even when no
  // system ran in between.
  world.increment_change_tick();
  return out;
}

void WorldViewPublisher::publish(ecs::World& world, const vorn_reflect::ReflectRegistry& registry) {
  vfs_->resolver().set_entities(project(world, registry));
}

}  // namespace vorn::engine
