// The component projection, the script cursor, data requests by URL, browser-window
// requests and the hand-over of an engine error to onError handlers.

#include <algorithm>

#include <fmt/format.h>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/component_registry.hpp>

#include "execution/world_support.hpp"
#include "mutations/arms.hpp"

namespace vorn::engine {

namespace {

namespace sc = ::vorn::scripting;
using components::data_request::DataRequestType;

// What the browser opens when a script asks for no address: the local web front end.
constexpr std::string_view kDefaultBrowserUrl = "http://127.0.0.1:7500";

void set_cursor(ecs::World& world, std::optional<sc::ScriptCursorSpec> spec) {
  auto* state = world.resource_mut<ScriptCursorState>();
  if (!state) return;
  state->spec = std::move(spec);
  state->changed = true;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::uint64_t push_data_request(ScriptDataRequests& list, ScriptDataRequest request) {
  request.sequence = list.sequence;
  list.requests.push_back(std::move(request));
  return ++list.sequence;
}

namespace detail {

// A model cursor whose model must still be fetched waits for the router, which asks for it.
bool apply_cursor_set_now(ecs::World& world, const sc::CursorSet& c) {
  if (c.spec.kind == sc::ScriptCursorKind::Model && c.spec.load_model) return false;
  set_cursor(world, c.spec);
  return true;
}

bool apply_cursor_clear_now(ecs::World& world) {
  set_cursor(world, std::nullopt);
  return true;
}

bool apply_component_error_dispatch_now(ecs::World& world, const sc::ComponentErrorDispatch& c) {
  if (auto* runtime = runtime_of(world)) runtime->dispatch_component_on_error(c.entity_id, c.message, c.reference, c.origin);
  return true;
}

}  // namespace detail

namespace router {

namespace {

void queue_request(RouterRun& run, ScriptDataRequest request) {
  if (!run.world.resource<ScriptDataRequests>()) run.world.insert_resource(ScriptDataRequests{});
  (void)push_data_request(*run.world.resource_mut<ScriptDataRequests>(), std::move(request));
}

ComponentProjection& projection(RouterRun& run) {
  if (!run.world.resource<ComponentProjection>()) run.world.insert_resource(ComponentProjection{});
  return *run.world.resource_mut<ComponentProjection>();
}

}  // namespace

void component_projection_set(RouterRun& run, const sc::ComponentProjectionSet& c) {
  auto& paths = projection(run);
  paths.paths[c.name] = c.path;
  paths.changed = true;
}

// Instances already on entities keep running; only new ones can no longer be made.
void component_type_unregister(RouterRun& run, const sc::ComponentTypeUnregister& c) {
  auto& paths = projection(run);
  paths.paths.erase(c.name);
  paths.changed = true;
  auto* registry = run.world.resource_mut<sc::ComponentRegistry>();
  if (!registry) return;
  if (auto error = registry->unregister_type(c.name)) VORN_WARN("[component.unregister] '{}': {}", c.name, *error);
}

void cursor_set(RouterRun& run, const sc::CursorSet& c) {
  if (c.spec.kind == sc::ScriptCursorKind::Model && c.spec.load_model) {
    queue_request(run, ScriptDataRequest{"cursor-model:" + c.spec.source, c.spec.source, std::nullopt,
                                         DataRequestType::Model, 3, 0});
  }
  set_cursor(run.world, c.spec);
}

void data_request_add(RouterRun& run, const sc::DataRequestAdd& c) {
  std::string name;
  if (c.name) {
    name = *c.name;
  } else {
    name = "config_" + c.url;
    std::replace_if(name.begin() + 7, name.end(), [](char ch) { return ch == '/' || ch == '.'; }, '_');
  }
  queue_request(run, ScriptDataRequest{std::move(name), c.url, std::nullopt,
                                       c.json ? DataRequestType::Json : DataRequestType::Bytes, 1, 0});
}

void entity_data_request_add(RouterRun& run, PassState& pass, const sc::EntityDataRequestAdd& c) {
  auto entity = resolve_entity_by_id(run, pass, c.entity);
  if (!entity) {
    VORN_WARN("[process_script_mutations_router] entity.data_request.add: entity not found: {}", c.entity);
    return;
  }
  queue_request(run, ScriptDataRequest{fmt::format("script:{}:{}:{}", c.entity, c.url, ecs::to_string(*entity)), c.url,
                                       *entity, c.json ? DataRequestType::Json : DataRequestType::Bytes, 0, 0});
}

void browser_open(const sc::BrowserOpen& c) {
  std::string url(trim(c.url));
  if (url.empty()) url = engine_setting("browser.default_url").value_or(std::string(kDefaultBrowserUrl));
  VORN_INFO("[browser_window_bridge] browser.open requested: {}", url);
}

void component_error_dispatch(RouterRun& run, const sc::ComponentErrorDispatch& c) {
  if (run.runtime) run.runtime->dispatch_component_on_error(c.entity_id, c.message, c.reference, c.origin);
}

}  // namespace router

}  // namespace vorn::engine
