/*
 * Turns mesh names into asset keys and keeps two process-wide sets of names, one for buffer meshes
 * and one for play mode. Each set has its own mutex, held for a single operation, so a lookup
 * followed by an insert is not one atomic step.
 */
#include "vorn_engine/generated_meshes.hpp"

#include <vorn_persistence_core/ids.hpp>

#include <cctype>
#include <mutex>
#include <set>

namespace vorn::engine {
namespace {

struct NameSet {
    std::mutex mutex;
    std::set<std::string> names;
};

NameSet& buffer_mesh_names() {
    static NameSet set;
    return set;
}

NameSet& play_mode_names() {
    static NameSet set;
    return set;
}

// Checks the 8-4-4-4-12 layout only: dashes at 8, 13, 18 and 23, hex digits of either case
// elsewhere.
bool guid_shaped(std::string_view name) {
    if (name.size() != 36) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

}  // namespace

std::string generated_mesh_key(std::string_view name) {
    std::string path = "runtime::generated_meshes.";
    path += name;
    return persistence::asset_guid_from_path(path).str();
}

std::string buffer_mesh_key(std::string_view name) {
    // A name already in GUID form becomes the key unchanged, letter case included.
    return guid_shaped(name) ? std::string(name) : generated_mesh_key(name);
}

bool note_buffer_mesh_name(const std::string& name) {
    NameSet& set = buffer_mesh_names();
    std::lock_guard lock(set.mutex);
    // True only for the first insert since the set was last cleared.
    return set.names.insert(name).second;
}

bool is_buffer_mesh_name(const std::string& name) {
    NameSet& set = buffer_mesh_names();
    std::lock_guard lock(set.mutex);
    return set.names.contains(name);
}

void clear_buffer_mesh_names() {
    NameSet& set = buffer_mesh_names();
    std::lock_guard lock(set.mutex);
    set.names.clear();
}

void note_play_mode_mesh_name(const std::string& name) {
    NameSet& set = play_mode_names();
    std::lock_guard lock(set.mutex);
    set.names.insert(name);
}

std::vector<std::string> play_mode_mesh_names() {
    NameSet& set = play_mode_names();
    std::lock_guard lock(set.mutex);
    // A sorted copy, so the caller can walk it without the lock.
    return {set.names.begin(), set.names.end()};
}

void clear_play_mode_mesh_names() {
    NameSet& set = play_mode_names();
    std::lock_guard lock(set.mutex);
    set.names.clear();
}

}  // namespace vorn::engine
