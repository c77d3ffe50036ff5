// fib(30), an integer mix loop, an f64 sum, a sieve and a matrix product: natively, in our
// interpreter and in the reference interpreter (wabt's wasm-interp), printed as one table with
// the goal against the reference. Times are processor time (this process's, or the reference
// process's as the kernel accounts it), so that other work on a shared machine counts less; ours
// and the reference's runs alternate, and the ratio is the median of the pairs' ratios.
//
//   wasm_bench [RUNS]        the table (5 runs each by default)
//   wasm_bench --run NAME [TIMES]
//                            NAME in our interpreter (once, or TIMES over), as a whole process,
//                            for timing against `wasm-interp --run-all-exports NAME.wasm` from
//                            outside or for a profiler

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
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

// The goal: our interpreter this many times faster than the reference on every program.
constexpr double kGoal = 25.0;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double cpu_seconds_of(const std::function<void()>& f) {
    double t0 = cpu_seconds();
    f();
    return cpu_seconds() - t0;
}

// The processor time of one run of the reference on `path`, its output thrown away.
double reference_seconds(const std::string& reference, const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string flag = "--run-all-exports";
    char* argv[] = {const_cast<char*>(reference.c_str()), flag.data(),
                    const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    double seconds = 0;
    if (posix_spawn(&pid, reference.c_str(), &actions, nullptr, argv, environ) == 0) {
        int status;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid)
            seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
                      usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
    }
    posix_spawn_file_actions_destroy(&actions);
    return seconds;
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

int run_alone(const char* name, int times) {
    Loaded l;
    if (!load(name, l)) return 1;
    for (int i = 0; i < times; i++) {
        auto r = l.store.call(*l.instance, "run", {});
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", name, r.error().c_str());
            return 1;
        }
        if (i == 0 && !r->empty())
            std::printf("run() => %llx\n", static_cast<unsigned long long>((*r)[0].bits));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--run") == 0)
        return run_alone(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 1);
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string reference = WASM_REFERENCE_INTERP;
    double startup = 0;
    if (!reference.empty()) {
        // the reference runs as a process: its start-up is measured on an empty module and
        // taken off its times
        std::string empty = module_path("empty");
        std::ofstream(empty, std::ios::binary).write("\0asm\1\0\0\0", 8);
        std::vector<double> times;
        for (int i = 0; i < runs; i++)
            times.push_back(reference_seconds(reference, empty));
        startup = median(times);
    }
    std::printf("%-10s %11s %11s %12s %12s %15s %6s\n", "program", "native s", "ours s",
                "reference s", "ours/native", "reference/ours", "goal");
    std::printf("(processor seconds, median of %d runs; reference/ours the median of the runs' "
                "ratios)\n", runs);
    bool met = true;
    for (const Program& p : kPrograms) {
        Loaded l;
        if (!load(p.name, l)) return 1;
        std::vector<double> native, ours, theirs, ratios;
        for (int i = 0; i < runs; i++) {
            native.push_back(cpu_seconds_of(p.native));
            ours.push_back(cpu_seconds_of([&] {
                auto r = l.store.call(*l.instance, "run", {});
                if (!r) std::fprintf(stderr, "%s: %s\n", p.name, r.error().c_str());
            }));
            if (!reference.empty()) {
                theirs.push_back(reference_seconds(reference, module_path(p.name)) - startup);
                ratios.push_back(theirs.back() / ours.back());
            }
        }
        double ratio = ratios.empty() ? 0.0 : median(ratios);
        met = met && ratio >= kGoal;
        double ours_s = median(ours), native_s = median(native);
        std::printf("%-10s %11.4f %11.4f %12.4f %12.1f %15.1f %5.0fx\n", p.name, native_s,
                    ours_s, theirs.empty() ? 0.0 : median(theirs), ours_s / native_s, ratio, kGoal);
    }
    if (!reference.empty())
        std::printf("goal (reference/ours >= %.0f on every program): %s\n", kGoal,
                    met ? "met" : "not met");
    return 0;
}
