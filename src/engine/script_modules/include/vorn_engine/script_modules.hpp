#pragma once
// What `require` and the `library` script table resolve on the main thread, where all
// scripts run: module sources by reference name, the tool modules and the library index.

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorn::engine {

// Adds the sources, replacing those of names already registered.
void register_module_sources(const std::vector<std::pair<std::string, std::string>>& sources);
const std::string* module_source(const std::string& name);
// Some registered name begins with the prefix.
bool has_module_source_under(const std::string& prefix);

std::set<std::string>& tool_module_keys();

struct LibraryIndexEntry {
    std::string kind;
    std::string key;
    std::string ext;
    bool operator==(const LibraryIndexEntry&) const = default;
};
void set_library_index(std::vector<LibraryIndexEntry> entries);
const std::vector<LibraryIndexEntry>& library_index();
// The key names a library asset of the current index.
bool is_library_path(const std::string& key);

}  // namespace vorn::engine
