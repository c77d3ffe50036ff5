#pragma once
// Line coverage of world scripts: the registries of a VM with coverage on, the process-wide
// record through which the tooling finds them, and the records of Luau's coverage walk.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_luau/luau_vm.hpp"

namespace vorn::luau {

struct ActiveCoverage {
    std::shared_ptr<CoverageFunctions> functions;
    std::shared_ptr<CoverageSources> sources;
    std::uint8_t level = 0;
};

// Replaces the process-wide record; it is never cleared.
void publish_active_coverage(std::shared_ptr<CoverageFunctions> functions,
                             std::shared_ptr<CoverageSources> sources, std::uint8_t level);
std::optional<ActiveCoverage> active_coverage();

// With coverage on and a function on top: keeps it alive for the report (it stays on the stack).
void register_coverage_function(LuauVm& vm, std::string_view chunk_name);
// When `enabled`: stores the chunk's source for the report, replacing an earlier text.
void register_coverage_source(CoverageSources& sources, bool enabled, std::string_view chunk_name,
                              std::string_view source);

struct CoverageFunctionRecord {
    std::string chunk_name;
    std::string source_name;
    std::vector<std::int32_t> hits;
    std::optional<std::string> function_name;
    std::int32_t line_defined = 0;
    std::int32_t depth = 0;
};

struct CoverageWalk {
    std::string source_name;
    std::vector<CoverageFunctionRecord>* records = nullptr;
    std::string chunk_name;
};

// Luau's coverage callback; `context` is a CoverageWalk.
void coverage_record_callback(void* context, const char* function, int line_defined, int depth,
                              const int* hits, size_t size);
// "<main>", "<anonymous>:<line>" or "<name>:<line>".
std::string coverage_function_label(const CoverageFunctionRecord& record);

}  // namespace vorn::luau
