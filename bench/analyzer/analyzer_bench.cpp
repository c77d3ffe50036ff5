// Parsing the compiled-in library's scripts, as the analyzer does on a cold project sweep
// (target: under 200 ms for the whole library with the checks), and the one file an edit
// changes (target: under 20 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vorn_analyzer/parser.hpp"

namespace {

using namespace vorn::analyzer;

const std::vector<std::string>& library_sources() {
    static const std::vector<std::string> sources = [] {
        namespace fs = std::filesystem;
        std::vector<std::string> out;
        for (const auto& e :
             fs::recursive_directory_iterator(fs::path(VORN_SOURCE_DIR) / "src/lua")) {
            if (!e.is_regular_file() || e.path().extension() != ".luau") continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            out.push_back(text.str());
        }
        return out;
    }();
    return sources;
}

void ParseWholeLibrary(benchmark::State& state) {
    const auto& sources = library_sources();
    std::size_t bytes = 0;
    for (const auto& s : sources)
        bytes += s.size();
    for (auto _ : state)
        for (const auto& s : sources)
            benchmark::DoNotOptimize(parse_chunk(s));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(ParseWholeLibrary)->Unit(benchmark::kMillisecond);

void ParseLargestFile(benchmark::State& state) {
    const auto& sources = library_sources();
    const std::string& largest = *std::max_element(
        sources.begin(), sources.end(),
        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_chunk(largest));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest.size()));
}
BENCHMARK(ParseLargestFile)->Unit(benchmark::kMillisecond);

}  // namespace
