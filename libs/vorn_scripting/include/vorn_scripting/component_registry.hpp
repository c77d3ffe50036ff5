#pragma once
// The registered script component types of a world, by name.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <result/result.hpp>

namespace vorn::scripting {

struct ComponentTypeEntry {
    std::string source;
    bool builtin = false;
    std::optional<std::string> module_path;
    std::size_t instance_count = 0;
    std::size_t reload_count = 0;
};

struct ComponentRegistry {
    std::map<std::string, ComponentTypeEntry, std::less<>> types;
    bool dirty = false;
    // Counts every removal, so a reader that saw the same count saw no type vanish.
    std::uint64_t removals = 0;

    bool contains(std::string_view name) const { return types.find(name) != types.end(); }
    const ComponentTypeEntry* find(std::string_view name) const;
    // Inserts a new entry or replaces the source of an existing one; logs either way and
    // always succeeds.
    void register_type(std::string_view name, std::string source);
    // The same for a type read from a file: a new entry takes `builtin`, an existing one keeps
    // its own flag and gets the new source and path.
    void register_type_with_path(std::string name, std::string source, bool builtin,
                                 std::string path);
    // Removes a script-registered type; fails when the name is unknown or the type is built
    // in, and then nothing changes. Instances already on entities keep running.
    Result<void> unregister_type(std::string_view name);
};

}  // namespace vorn::scripting
