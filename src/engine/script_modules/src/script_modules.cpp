#include "vorn_engine/script_modules.hpp"

#include "vorn_scripting/ffi/asset_lookup.hpp"

#include <map>

namespace vorn::engine {
namespace {

struct ThreadModules {
    std::map<std::string, std::string> sources;
    std::set<std::string> tool_keys;
    std::vector<LibraryIndexEntry> index;
    std::set<std::string> library_paths;
};

ThreadModules& modules() {
    thread_local ThreadModules state;
    return state;
}

}  // namespace

void register_module_sources(const std::vector<std::pair<std::string, std::string>>& sources) {
    for (const auto& [name, text] : sources)
        modules().sources[name] = text;
    // Asset lookups by kind ask whether a module of that name exists; they keep their own record
    // of the names so that they need nothing from the engine.
    scripting::register_module_sources(sources);
}

const std::string* module_source(const std::string& name) {
    auto& sources = modules().sources;
    auto it = sources.find(name);
    return it == sources.end() ? nullptr : &it->second;
}

bool has_module_source_under(const std::string& prefix) {
    auto& sources = modules().sources;
    auto it = sources.lower_bound(prefix);
    return it != sources.end() && it->first.starts_with(prefix);
}

std::set<std::string>& tool_module_keys() {
    return modules().tool_keys;
}

void set_library_index(std::vector<LibraryIndexEntry> entries) {
    auto& state = modules();
    state.library_paths.clear();
    for (const auto& entry : entries)
        state.library_paths.insert(entry.key);
    state.index = std::move(entries);
}
const std::vector<LibraryIndexEntry>& library_index() {
    return modules().index;
}
bool is_library_path(const std::string& key) {
    return modules().library_paths.contains(key);
}

}  // namespace vorn::engine
