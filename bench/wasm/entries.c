/* One benchmark entry per build (BENCH_FIB, BENCH_INT_MIX, BENCH_F64_SUM): a module whose only
 * export `run` takes nothing, so the reference interpreter can run it as well. */
#include <stdint.h>

int32_t prog_fib(int32_t n);
uint32_t prog_int_mix(uint32_t n);
double prog_f64_sum(int32_t n);

#if defined(BENCH_FIB)
__attribute__((export_name("run"))) int32_t run(void) { return prog_fib(30); }
#elif defined(BENCH_INT_MIX)
__attribute__((export_name("run"))) uint32_t run(void) { return prog_int_mix(3000000); }
#elif defined(BENCH_F64_SUM)
__attribute__((export_name("run"))) double run(void) { return prog_f64_sum(3000000); }
#endif
