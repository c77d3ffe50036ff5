#pragma once
// Facts about a component's public fields taken from its module source: which fields hold
// asset references (from the `public = { ... }` literal) and which fields the component body
// creates by assignment (`public.name = ...`).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::scripting {

using AssetFieldMap =
    std::map<std::string, std::string>;  // field -> "AssetRef<mesh>", "Resource<texture>"

// Module sources registered for component types (thread-local).
void register_component_source(const std::string& name, std::string source);
std::optional<std::string> lookup_component_source(std::string_view name);
// Replaces the whole table with the world's registry (type name -> source), as published each
// frame, and raises the registration generation.
void publish_component_registry_sources(std::unordered_map<std::string, std::string> table);
void remove_component_source(std::string_view name);
// The names of the registered module sources, in the table's own order.
std::vector<std::string> component_source_names();

// The asset-field cache (thread-local): stored at registration when not empty.
void store_asset_fields(const std::string& name, AssetFieldMap fields);
void forget_asset_fields(std::string_view name);

std::optional<AssetFieldMap> asset_fields_from_source(std::string_view name);
std::set<std::string> public_assignment_names(std::string_view source);

}  // namespace vorn::scripting
