#pragma once
// Process-wide lookups of the compiled-in library that asset loading reads: reference name
// to source text, and reference name to the library file of a binary leaf.

#include <cstdint>
#include <functional>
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

// The bytes of the library's binary files come through one installed reader (path -> bytes),
// after an overlay of bytes set by key; nothing when no reader is installed.
using BuiltinBinaryReader =
    std::function<std::optional<std::vector<std::uint8_t>>(const std::string&)>;
void set_builtin_binary_reader(BuiltinBinaryReader reader);
void insert_builtin_binary_overlay(const std::string& key, std::vector<std::uint8_t> bytes);
// A reference name is read as its path; any other text is taken as the path itself.
std::optional<std::vector<std::uint8_t>> read_builtin_binary(const std::string& name_or_path);
void add_builtin_binary_paths(const std::vector<std::string>& paths);
bool is_builtin_binary_path(const std::string& path);

}  // namespace vorn::engine
