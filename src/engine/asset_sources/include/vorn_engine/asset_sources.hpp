#pragma once
// Process-wide lookups of the compiled-in library that asset loading reads: reference name
// to source text, and reference name to the library file of a binary leaf.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::engine {

using NamedText = std::pair<std::string, std::string>;

// Replaces the whole map; for a name given twice the later pair wins.
void set_builtin_library_sources(const std::vector<NamedText>& sources);
// Adds to the map, replacing texts of names already present.
void add_builtin_library_sources(const std::vector<NamedText>& sources);
std::optional<std::string> builtin_library_source(const std::string& name);

void set_builtin_binary_leaves(const std::vector<NamedText>& leaves);
std::optional<std::string> builtin_binary_leaf(const std::string& name);

}  // namespace vorn::engine
