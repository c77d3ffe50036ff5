// fib(30), an integer mix loop, an f64 sum, a sieve and a matrix product: natively, in our
// interpreter and in the reference interpreter (wabt's wasm-interp), each the median of a few
// runs, printed as one table with the goal against the reference.
//
//   wasm_bench [RUNS]        the table (5 runs each by default)
//   wasm_bench --run NAME    one run of NAME in our interpreter, as a whole process, for timing
//                            it against `wasm-interp --run-all-exports NAME.wasm` from outside

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "wasm/wasm.hpp"

extern "C" {
int32_t prog_fib(int32_t);
uint32_t prog_int_mix(uint32_t);
double prog_f64_sum(int32_t);
int32_t prog_sieve(int32_t);
double prog_matmul(int32_t);
}

namespace {

using Clock = std::chrono::steady_clock;

// The goal: our interpreter this many times faster than the reference on every program.
constexpr double kGoal = 25.0;

double median_seconds(int runs, const std::function<void()>& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; i++) {
        auto t0 = Clock::now();
        f();
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

volatile uint64_t sink;

struct Program {
    const char* name;
    std::function<void()> native;  // the same work as the module's `run`
};

const Program kPrograms[] = {
    {"fib", [] { sink = prog_fib(30); }},
    {"int_mix", [] { sink = prog_int_mix(3000000); }},
    {"f64_sum", [] { sink = static_cast<uint64_t>(prog_f64_sum(3000000) * 1e6); }},
    {"sieve",
     [] {
         int32_t primes = 0;
         for (int32_t round = 0; round < 40; round++)
             primes += prog_sieve(65536);
         sink = primes;
     }},
    {"matmul",
     [] {
         double sum = 0;
         for (int32_t round = 0; round < 6; round++)
             sum += prog_matmul(96);
         sink = static_cast<uint64_t>(sum);
     }},
};

std::string module_path(const char* name) {
    return std::string(WASM_BENCH_MODULES) + "/" + name + ".wasm";
}

// A module compiled and instantiated in a store of its own, ready to call `run`.
struct Loaded {
    wasm::Store store;
    wasm::Instance* instance = nullptr;
};

bool load(const char* name, Loaded& out) {
    std::string path = module_path(name);
    auto bytes = read_file(path);
    auto module = wasm::compile(bytes);
    if (!module) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), module.error().c_str());
        return false;
    }
    auto instance = out.store.instantiate(*module, {});
    if (!instance) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), instance.error().c_str());
        return false;
    }
    out.instance = *instance;
    return true;
}

int run_once(const char* name) {
    Loaded l;
    if (!load(name, l)) return 1;
    auto r = l.store.call(*l.instance, "run", {});
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", name, r.error().c_str());
        return 1;
    }
    if (!r->empty()) std::printf("run() => %llx\n", static_cast<unsigned long long>((*r)[0].bits));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--run") == 0) return run_once(argv[2]);
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string reference = WASM_REFERENCE_INTERP;
    double startup = 0;
    if (!reference.empty()) {
        // the reference runs as a process: its start-up is measured on an empty module and
        // taken off its times
        std::string empty = module_path("empty");
        std::ofstream(empty, std::ios::binary).write("\0asm\1\0\0\0", 8);
        startup =
            median_seconds(runs, [&] { (void)!std::system((reference + " " + empty).c_str()); });
    }
    std::printf("%-10s %11s %11s %12s %12s %15s %6s\n", "program", "native s", "ours s",
                "reference s", "ours/native", "reference/ours", "goal");
    bool met = true;
    for (const Program& p : kPrograms) {
        Loaded l;
        if (!load(p.name, l)) return 1;
        double native = median_seconds(runs, p.native);
        double ours = median_seconds(runs, [&] {
            auto r = l.store.call(*l.instance, "run", {});
            if (!r) std::fprintf(stderr, "%s: %s\n", p.name, r.error().c_str());
        });
        double theirs = 0;
        if (!reference.empty()) {
            std::string command =
                reference + " --run-all-exports " + module_path(p.name) + " > /dev/null";
            theirs = median_seconds(runs, [&] { (void)!std::system(command.c_str()); }) - startup;
        }
        double ratio = theirs > 0 ? theirs / ours : 0.0;
        met = met && ratio >= kGoal;
        std::printf("%-10s %11.4f %11.4f %12.4f %12.1f %15.1f %5.0fx\n", p.name, native, ours,
                    theirs, ours / native, ratio, kGoal);
    }
    if (!reference.empty())
        std::printf("goal (reference/ours >= %.0f on every program): %s\n", kGoal,
                    met ? "met" : "not met");
    return 0;
}
