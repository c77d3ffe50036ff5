#include "vorn_engine/asset_sources.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace vorn::engine {
namespace {

struct Table {
    std::shared_mutex mutex;
    std::map<std::string, std::string> entries;

    void set(const std::vector<NamedText>& pairs, bool replace_all) {
        std::unique_lock lock(mutex);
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
    static auto* table = new Table();
    return *table;
}
Table& leaves() {
    static auto* table = new Table();
    return *table;
}

}  // namespace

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
