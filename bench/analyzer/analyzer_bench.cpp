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
#include "vorn_lsp/driver.hpp"

namespace {

using namespace vorn::analyzer;

struct LibraryFile {
    std::string path;
    std::string text;
};

const std::vector<LibraryFile>& library_files() {
    static const std::vector<LibraryFile> files = [] {
        namespace fs = std::filesystem;
        std::vector<LibraryFile> out;
        const fs::path root = fs::path(VORN_SOURCE_DIR) / "src/lua";
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file() || e.path().extension() != ".luau") continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            out.push_back(
                {"/vorn/source/libs/@builtin/" + fs::relative(e.path(), root).generic_string(),
                 text.str()});
        }
        return out;
    }();
    return files;
}

const std::vector<std::string>& library_sources() {
    static const std::vector<std::string> sources = [] {
        std::vector<std::string> out;
        for (const LibraryFile& f : library_files())
            out.push_back(f.text);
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

// The analysis driver over every file with an empty result cache, as the first sweep after start.
void CheckWholeLibraryCold(benchmark::State& state) {
    const vorn::lsp::AnalysisContext context;
    for (auto _ : state) {
        state.PauseTiming();
        for (const LibraryFile& f : library_files())
            vorn::lsp::invalidate_file(f.path);
        vorn::lsp::check_dirty(context, [](std::string_view) { return std::nullopt; });
        state.ResumeTiming();
        for (const LibraryFile& f : library_files())
            benchmark::DoNotOptimize(vorn::lsp::analyze_file(context, f.path, f.text));
    }
}
BENCHMARK(CheckWholeLibraryCold)->Unit(benchmark::kMillisecond);

// The same with every file's `--!nocheck` header lifted, so the type checker and the engine
// checks run on the whole library too.
void CheckWholeLibraryColdWithEveryPass(benchmark::State& state) {
    const vorn::lsp::AnalysisContext context;
    std::vector<LibraryFile> files = library_files();
    for (LibraryFile& f : files)
        if (auto at = f.text.find("--!nocheck"); at != std::string::npos)
            f.text.replace(at, 10, "--");
    for (auto _ : state) {
        state.PauseTiming();
        for (const LibraryFile& f : files)
            vorn::lsp::invalidate_file(f.path);
        vorn::lsp::check_dirty(context, [](std::string_view) { return std::nullopt; });
        state.ResumeTiming();
        for (const LibraryFile& f : files)
            benchmark::DoNotOptimize(vorn::lsp::analyze_file(context, f.path, f.text));
    }
}
BENCHMARK(CheckWholeLibraryColdWithEveryPass)->Unit(benchmark::kMillisecond);

// A sweep after one edit: the changed file is analysed, every other one comes from the cache.
void CheckAfterOneChangedFile(benchmark::State& state) {
    const vorn::lsp::AnalysisContext context;
    for (const LibraryFile& f : library_files())
        vorn::lsp::analyze_file(context, f.path, f.text);
    const LibraryFile& largest = *std::max_element(
        library_files().begin(), library_files().end(),
        [](const LibraryFile& a, const LibraryFile& b) { return a.text.size() < b.text.size(); });
    std::uint64_t edit = 0;
    for (auto _ : state) {
        const std::string changed = largest.text + "\n-- edit " + std::to_string(++edit) + "\n";
        for (const LibraryFile& f : library_files())
            benchmark::DoNotOptimize(vorn::lsp::analyze_file(
                context, f.path, &f == &largest ? std::string_view(changed) : f.text));
    }
}
BENCHMARK(CheckAfterOneChangedFile)->Unit(benchmark::kMillisecond);

}  // namespace
