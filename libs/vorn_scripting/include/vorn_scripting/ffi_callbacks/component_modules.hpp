#pragma once
// Naming a script component type. Scripts and the engine name a type by its registered module
// path (@builtin::components.Door), a path-like form (@mylib/props/Door, props/Door.component)
// or its bare name (Door); resolution turns any of them into the one registered module path,
// and the module identity is the require path and chunk name the type's module loads under.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

// The component type table (thread-local): module path to its source and source file. The
// module source table is the one of component_source.hpp. Every insertion or removal in
// either raises the registration generation, which drops every cached resolution.
void register_component_type_source(const std::string& name, std::string source,
                                    std::optional<std::string> source_file);
void remove_component_type_source(std::string_view name);
std::uint64_t component_registration_generation();
void bump_component_registration_generation();

// The type table's source for the name, else the module source table's.
std::optional<std::string> lookup_registered_component_source(std::string_view name);
std::optional<std::string> lookup_component_source_file(std::string_view name);

std::string component_short_name(std::string_view key);
std::vector<std::string> component_identity_candidates(std::string_view query);

// The module path, or the error "component identity '...' is ambiguous; use one of: ...".
// A name matching nothing resolves to itself.
struct ComponentResolution {
    std::optional<std::string> module_path;
    std::string error;
    bool ok() const { return module_path.has_value(); }
};
ComponentResolution resolve_component_module_cached(const std::string& name);

// Require paths the world's modules are known under (the require path map); the module
// identity of a bare name prefers a builtin component when the map knows it.
void set_known_require_path(const std::string& path);
void forget_known_require_path(std::string_view path);
void clear_known_require_paths();
bool is_known_require_path(std::string_view path);

std::string component_module_identity(std::string_view module_path,
                                      const std::optional<std::string>& source_file);

}  // namespace vorn::scripting
