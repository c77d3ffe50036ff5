// fib(30), an integer mix loop and an f64 sum: natively, in our interpreter and in the
// reference interpreter, each the best of a few runs, printed as one table.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "wasm/wasm.hpp"

extern "C" {
int32_t prog_fib(int32_t);
uint32_t prog_int_mix(uint32_t);
double prog_f64_sum(int32_t);
}

namespace {

using Clock = std::chrono::steady_clock;

double best_seconds(int runs, const std::function<void()>& f) {
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

volatile uint64_t sink;

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    struct Program {
        const char* name;
        std::function<void()> native;
    };
    const Program programs[] = {
        {"fib", [] { sink = prog_fib(30); }},
        {"int_mix", [] { sink = prog_int_mix(3000000); }},
        {"f64_sum", [] { sink = static_cast<uint64_t>(prog_f64_sum(3000000) * 1e6); }},
    };
    std::string reference = WASM_REFERENCE_INTERP;
    double startup = 0;
    if (!reference.empty()) {
        // the reference runs as a process: its start-up is measured on an empty module and
        // taken off its times
        std::string empty = std::string(WASM_BENCH_MODULES) + "/empty.wasm";
        std::ofstream(empty, std::ios::binary).write("\0asm\1\0\0\0", 8);
        startup =
            best_seconds(runs, [&] { (void)!std::system((reference + " " + empty).c_str()); });
    }
    std::printf("%-10s %12s %12s %12s %12s %12s\n", "program", "native s", "ours s", "reference s",
                "ours/native", "reference/ours");
    for (const Program& p : programs) {
        std::string path = std::string(WASM_BENCH_MODULES) + "/" + p.name + ".wasm";
        auto bytes = read_file(path);
        auto module = wasm::compile(bytes);
        if (!module) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), module.error().c_str());
            return 1;
        }
        wasm::Store store;
        auto instance = store.instantiate(*module, {});
        if (!instance) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), instance.error().c_str());
            return 1;
        }
        double native = best_seconds(runs, p.native);
        double ours = best_seconds(runs, [&] {
            auto r = store.call(**instance, "run", {});
            if (!r) std::fprintf(stderr, "%s: %s\n", p.name, r.error().c_str());
        });
        double theirs = 0;
        if (!reference.empty()) {
            std::string command = reference + " --run-all-exports " + path + " > /dev/null";
            theirs = best_seconds(runs, [&] { (void)!std::system(command.c_str()); }) - startup;
        }
        std::printf("%-10s %12.4f %12.4f %12.4f %12.1f %12.1f\n", p.name, native, ours, theirs,
                    ours / native, theirs > 0 ? theirs / ours : 0.0);
    }
    return 0;
}
