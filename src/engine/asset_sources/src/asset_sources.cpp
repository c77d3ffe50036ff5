/*
 * Keeps the library's source texts, leaf paths and binary state in process-wide tables, each
 * behind its own shared mutex, so lookups run side by side and a change excludes them. Lookups
 * hand out copies, which stay valid when a table changes later. A binary read joins the tables:
 * overlay first, then the leaf path, then the installed reader.
 */
#include "vorn_engine/asset_sources.hpp"

#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace vorn::engine {
namespace {

struct Table {
    std::shared_mutex mutex;
    std::map<std::string, std::string> entries;

    void set(const std::vector<NamedText>& pairs, bool replace_all) {
        std::unique_lock lock(mutex);
        // Clearing and refilling under one exclusive lock keeps a reader from seeing a half-filled
        // table.
        if (replace_all) entries.clear();
        for (const auto& [name, value] : pairs)
            entries[name] = value;
    }
    std::optional<std::string> get(const std::string& name) {
        std::shared_lock lock(mutex);
        auto it = entries.find(name);
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }
};

Table& sources() {
    // Never deleted, so lookups made during static destruction at exit still find a live table.
    static auto* table = new Table();
    return *table;
}
Table& leaves() {
    static auto* table = new Table();
    return *table;
}

struct BinaryState {
    std::shared_mutex mutex;
    BuiltinBinaryReader reader;
    std::map<std::string, std::vector<std::uint8_t>> overlay;
    std::set<std::string> paths;
};
BinaryState& binaries() {
    static auto* state = new BinaryState();
    return *state;
}

}  // namespace

void set_builtin_binary_reader(BuiltinBinaryReader reader) {
    std::unique_lock lock(binaries().mutex);
    binaries().reader = std::move(reader);
}
void insert_builtin_binary_overlay(const std::string& key, std::vector<std::uint8_t> bytes) {
    std::unique_lock lock(binaries().mutex);
    binaries().overlay[key] = std::move(bytes);
}
// The overlay is matched against the text as given, before any leaf lookup. With the leaf pair "a"
// to "b.bin", reading "a" asks the reader for "b.bin"; reading "b.bin" finds no leaf and passes on
// unchanged.
std::optional<std::vector<std::uint8_t>> read_builtin_binary(const std::string& name_or_path) {
    BuiltinBinaryReader reader;
    {
        std::shared_lock lock(binaries().mutex);
        auto it = binaries().overlay.find(name_or_path);
        if (it != binaries().overlay.end()) return it->second;
        // The copy lets the call go on after the lock is released, even if another thread installs
        // a different reader meanwhile.
        reader = binaries().reader;
    }
    if (!reader) return std::nullopt;
    // The reader may block briefly on a file; no lock is held while it runs.
    return reader(builtin_binary_leaf(name_or_path).value_or(name_or_path));
}
void add_builtin_binary_paths(const std::vector<std::string>& paths) {
    std::unique_lock lock(binaries().mutex);
    // Paths accumulate over calls, and duplicates collapse in the set.
    binaries().paths.insert(paths.begin(), paths.end());
}
bool is_builtin_binary_path(const std::string& path) {
    std::shared_lock lock(binaries().mutex);
    return binaries().paths.count(path) > 0;
}

void set_builtin_library_sources(const std::vector<NamedText>& pairs) {
    sources().set(pairs, true);
}
void add_builtin_library_sources(const std::vector<NamedText>& pairs) {
    sources().set(pairs, false);
}
std::optional<std::string> builtin_library_source(const std::string& name) {
    return sources().get(name);
}
void set_builtin_binary_leaves(const std::vector<NamedText>& pairs) {
    leaves().set(pairs, true);
}
std::optional<std::string> builtin_binary_leaf(const std::string& name) {
    return leaves().get(name);
}

}  // namespace vorn::engine
