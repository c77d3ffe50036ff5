#include "vorn_scripting/runtime_resources.hpp"

#include "vorn_scripting/context_queries.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace vorn::scripting {

namespace {

struct Registry {
    std::mutex mutex;
    // Made by the first registration.
    std::unique_ptr<std::map<std::pair<std::string, std::string>, RuntimeResourceEntry>> entries;
};

Registry& runtime_resources_registry() {
    static Registry r;
    return r;
}

}  // namespace

void register_runtime_resource(lua_State* L, std::string_view kind, std::string_view id) {
    if (kind.empty() || id.empty()) return;
    // Read before the lock is taken: the origin is the calling script's.
    ScriptOrigin origin = current_script_origin(L);
    RuntimeResourceEntry entry{std::string(kind), std::string(id), std::move(origin.label),
                               std::move(origin.component)};
    auto& r = runtime_resources_registry();
    std::lock_guard lock(r.mutex);
    if (!r.entries) r.entries = std::make_unique<decltype(r.entries)::element_type>();
    (*r.entries)[{entry.kind, entry.id}] = std::move(entry);
}

void unregister_runtime_resource(std::string_view kind, std::string_view id) {
    auto& r = runtime_resources_registry();
    std::lock_guard lock(r.mutex);
    if (r.entries) r.entries->erase({std::string(kind), std::string(id)});
}

std::vector<RuntimeResourceEntry> runtime_resource_entries() {
    auto& r = runtime_resources_registry();
    std::lock_guard lock(r.mutex);
    std::vector<RuntimeResourceEntry> out;
    if (!r.entries) return out;
    out.reserve(r.entries->size());
    for (const auto& [key, entry] : *r.entries)
        out.push_back(entry);
    return out;
}

}  // namespace vorn::scripting
