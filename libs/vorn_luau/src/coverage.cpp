/*
 * Gathers what a line-coverage report of a VM's scripts needs. Loaded functions go into a list as
 * chunk name and registry id, sources into a map by chunk name, and each registry has its own
 * mutex. A process-wide record, under a reader-writer lock, shares both with the tooling. During a
 * coverage walk the callback turns the functions Luau reports into records, which the label
 * function then names.
 */
#include "vorn_luau/coverage.hpp"

#include <shared_mutex>

#include "fmt/format.h"
#include "luau/api.hpp"
#include "vorn_luau/utf8_text.hpp"

namespace vorn::luau {
namespace {

std::shared_mutex g_coverage_lock;
std::optional<ActiveCoverage> g_coverage;

}  // namespace

void publish_active_coverage(std::shared_ptr<CoverageFunctions> functions,
                             std::shared_ptr<CoverageSources> sources, std::uint8_t level) {
    std::unique_lock lock(g_coverage_lock);
    g_coverage = ActiveCoverage{std::move(functions), std::move(sources), level};
}

std::optional<ActiveCoverage> active_coverage() {
    std::shared_lock lock(g_coverage_lock);
    // The copy shares ownership, so a caller keeps both registries alive even after a later
    // publish replaces the record.
    return g_coverage;
}

void register_coverage_function(LuauVm& vm, std::string_view chunk_name) {
    lua_State* state = vm.main_state();
    if (vm.coverage_level == 0 || lua_type(state, -1) != LUA_TFUNCTION) return;
    // Held for the VM's life, so it is not one of the handle's releasable references.
    const int id = lua_ref(state, -1);
    if (id == 0) return;
    std::lock_guard lock(vm.coverage_functions->lock);
    vm.coverage_functions->functions.emplace_back(std::string(chunk_name), id);
}

void register_coverage_source(CoverageSources& sources, bool enabled, std::string_view chunk_name,
                              std::string_view source) {
    if (!enabled) return;
    std::lock_guard lock(sources.lock);
    sources.sources[std::string(chunk_name)] = std::string(source);
}

void coverage_record_callback(void* context, const char* function, int line_defined, int depth,
                              const int* hits, size_t size) {
    auto* walk = static_cast<CoverageWalk*>(context);
    CoverageFunctionRecord record;
    record.chunk_name = walk->chunk_name;
    record.source_name = walk->source_name;
    // Copied, because the record outlives the callback.
    if (hits) record.hits.assign(hits, hits + size);
    if (function) record.function_name = utf8_lossy(function);
    record.line_defined = line_defined;
    record.depth = depth;
    walk->records->push_back(std::move(record));
}

std::string coverage_function_label(const CoverageFunctionRecord& record) {
    if (record.depth == 0) return "<main>";
    if (!record.function_name) return fmt::format("<anonymous>:{}", record.line_defined);
    return fmt::format("{}:{}", *record.function_name, record.line_defined);
}

}  // namespace vorn::luau
