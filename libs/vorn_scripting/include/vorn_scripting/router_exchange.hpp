#pragma once
// The thread-local tables through which the mutation router and the script runtime meet
// once per run: what scripts left for the router (component proxy field writes, asset-id
// lookups) and what the router publishes for scripts to read synchronously (component
// error lists, the scene layer list). The entity lock snapshot is locks.hpp's lock_table().

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <vorn_reflect/json_value.h>

namespace vorn::scripting {

// ---- Component proxy field writes ------------------------------------------------------------
// entity id -> field -> value; a later write of the same field replaces the earlier one.
using FieldWrites = std::map<std::string, std::map<std::string, vorn_reflect::JsonValue>>;
void record_proxy_field_write(const std::string& entity_id, const std::string& field, vorn_reflect::JsonValue value);
FieldWrites take_proxy_field_writes();

// ---- Asset-id lookups --------------------------------------------------------------------------
// A promise that settles with {"assetId": <id>} once the asset path is in the world's index.
struct AssetIdLookup {
  std::string promise_id;
  std::string asset_path;
};
void queue_asset_id_lookup(AssetIdLookup lookup);
std::vector<AssetIdLookup> take_asset_id_lookups();

// ---- Component errors ----------------------------------------------------------------------------
struct ComponentErrorView {
  std::string message;
  std::string reference;
  std::string origin;  // "engine" for errors the engine raised
};
// "<entity id>:<component>" -> the records seen by the last router run.
std::map<std::string, std::vector<ComponentErrorView>>& published_component_errors();
// "<entity id>:<component>:<message>" of every record already handed to onError.
std::set<std::string>& notified_error_keys();

// ---- Scene layers ----------------------------------------------------------------------------------
struct SceneLayerView {
  std::string guid;
  std::string name;
  std::string scope;  // "scene" or "all"
  std::optional<std::string> scene;
  bool visible = true;
};
std::vector<SceneLayerView>& published_scene_layers();

// Forgets everything above (a new world, or a test).
void reset_router_exchange();

}  // namespace vorn::scripting
