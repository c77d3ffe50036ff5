#include "vorn_scripting/router_exchange.hpp"

#include <utility>

namespace vorn::scripting {

namespace {

struct Exchange {
  FieldWrites field_writes;
  std::vector<AssetIdLookup> asset_lookups;
  std::map<std::string, std::vector<ComponentErrorView>> errors;
  std::set<std::string> notified;
  std::vector<SceneLayerView> layers;
  std::vector<UiCommand> ui_commands;
  PublishedUiState ui_state;
  PublishedRenderPassState render_passes;
  std::map<std::string, MaterialSchema> material_schemas;
};

Exchange& exchange() {
  thread_local Exchange state;
  return state;
}

}  // namespace

void record_proxy_field_write(const std::string& entity_id, const std::string& field, vorn_reflect::JsonValue value) {
  exchange().field_writes[entity_id][field] = std::move(value);
}

FieldWrites take_proxy_field_writes() { return std::exchange(exchange().field_writes, {}); }

void queue_asset_id_lookup(AssetIdLookup lookup) { exchange().asset_lookups.push_back(std::move(lookup)); }

std::vector<AssetIdLookup> take_asset_id_lookups() { return std::exchange(exchange().asset_lookups, {}); }

std::map<std::string, std::vector<ComponentErrorView>>& published_component_errors() { return exchange().errors; }

std::set<std::string>& notified_error_keys() { return exchange().notified; }

std::vector<SceneLayerView>& published_scene_layers() { return exchange().layers; }

void queue_ui_command(UiCommand command) { exchange().ui_commands.push_back(std::move(command)); }

std::vector<UiCommand> take_ui_commands() { return std::exchange(exchange().ui_commands, {}); }

PublishedUiState& published_ui_state() { return exchange().ui_state; }

PublishedRenderPassState& published_render_pass_state() { return exchange().render_passes; }

std::map<std::string, MaterialSchema>& published_material_schemas() { return exchange().material_schemas; }

void reset_router_exchange() { exchange() = Exchange{}; }

}  // namespace vorn::scripting
