// 10,000 simple commands through one session over an in-memory tree: the cost an agent pays
// for a long script of small steps (target: under 100 ms for the batch).

#include <benchmark/benchmark.h>

#include "vorn_shell/shell.hpp"

namespace {

using namespace vorn;

shell::ShellSession session_with_files() {
    auto files = std::make_shared<fs::MemFs>();
    files->write("/vorn/source/main.luau", fs::to_bytes("print('hello')\n"));
    shell::ShellSession session;
    session.fs = shell::make_mem_file_system(files);
    return session;
}

void run_batch(benchmark::State& state, const char* line) {
    shell::ShellSession session = session_with_files();
    for (auto _ : state) {
        for (int i = 0; i < 10'000; ++i)
            benchmark::DoNotOptimize(session.run(line, "/vorn"));
    }
}

void TenThousandEchoes(benchmark::State& state) {
    run_batch(state, "echo hello world");
}
BENCHMARK(TenThousandEchoes)->Unit(benchmark::kMillisecond);

void TenThousandAssignmentsAndExpansions(benchmark::State& state) {
    run_batch(state, "X=$((X+1)); echo \"$X\"");
}
BENCHMARK(TenThousandAssignmentsAndExpansions)->Unit(benchmark::kMillisecond);

void TenThousandFileReads(benchmark::State& state) {
    run_batch(state, "cat source/main.luau");
}
BENCHMARK(TenThousandFileReads)->Unit(benchmark::kMillisecond);

}  // namespace
