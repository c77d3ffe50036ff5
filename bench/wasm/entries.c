/* One benchmark entry per build (BENCH_FIB, BENCH_INT_MIX, BENCH_F64_SUM, BENCH_SIEVE,
 * BENCH_MATMUL): a module whose only export `run` takes nothing, so the reference interpreter can
 * run it as well. wasm_bench.cpp repeats the same loops natively. */
#include <stdint.h>

int32_t prog_fib(int32_t n);
uint32_t prog_int_mix(uint32_t n);
double prog_f64_sum(int32_t n);
int32_t prog_sieve(int32_t n);
double prog_matmul(int32_t n);

#if defined(BENCH_FIB)
__attribute__((export_name("run"))) int32_t run(void) { return prog_fib(30); }
#elif defined(BENCH_INT_MIX)
__attribute__((export_name("run"))) uint32_t run(void) { return prog_int_mix(3000000); }
#elif defined(BENCH_F64_SUM)
__attribute__((export_name("run"))) double run(void) { return prog_f64_sum(3000000); }
#elif defined(BENCH_SIEVE)
__attribute__((export_name("run"))) int32_t run(void) {
    int32_t primes = 0;
    for (int32_t round = 0; round < 40; round++) primes += prog_sieve(65536);
    return primes;
}
#elif defined(BENCH_MATMUL)
__attribute__((export_name("run"))) double run(void) {
    double sum = 0;
    for (int32_t round = 0; round < 6; round++) sum += prog_matmul(96);
    return sum;
}
#endif
