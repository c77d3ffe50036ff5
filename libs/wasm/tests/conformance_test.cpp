// The C programs compiled natively and to wasm: the interpreter must give what the native
// build gives, argument by argument.

#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.hpp"

extern "C" {
// Runs one set of C programs twice, once linked into this binary and once inside the interpreter,
// and compares the result bits. These declarations have C linkage, so the wasm exports can be
// looked up under the same names. Each row of the table pairs an export and an argument with a
// lambda that calls the native twin. The test loads one instance for all rows, so memory that one
// program writes is still there for the next.
int32_t prog_fib(int32_t);
uint32_t prog_int_mix(uint32_t);
double prog_f64_sum(int32_t);
int32_t prog_sieve(int32_t);
int64_t prog_sort(int32_t);
uint32_t prog_dispatch(int32_t);
int32_t prog_memory(int32_t);
double prog_float_mix(int32_t);
int64_t prog_i64_mix(int64_t);
double prog_matmul(int32_t);
}

namespace wasm::test {
namespace {

struct Case {
    const char* name;
    int64_t arg;
    uint64_t (*native)(int64_t);  // result bits as wasm keeps them
};

// Widens a native result to the 64-bit form the interpreter keeps. A 4-byte integer goes through
// uint32_t first, so it is zero-extended: -1 becomes 0x00000000ffffffff, where a direct cast would
// set the upper half too.
template <class T>
uint64_t bits_of(T v) {
    if constexpr (std::is_same_v<T, double>) {
        uint64_t b;
        // Copies the representation instead of converting the number, so the comparison tells -0.0
        // from 0.0 and sees a difference in the last bit.
        std::memcpy(&b, &v, 8);
        return b;
    } else if constexpr (sizeof(T) == 4) {
        return static_cast<uint32_t>(v);
    } else {
        return static_cast<uint64_t>(v);
    }
}

const Case kCases[] = {
    {"prog_fib", 0, [](int64_t n) { return bits_of(prog_fib(n)); }},
    {"prog_fib", 17, [](int64_t n) { return bits_of(prog_fib(n)); }},
    {"prog_int_mix", 0, [](int64_t n) { return bits_of(prog_int_mix(n)); }},
    {"prog_int_mix", 50000, [](int64_t n) { return bits_of(prog_int_mix(n)); }},
    {"prog_f64_sum", 40000, [](int64_t n) { return bits_of(prog_f64_sum(n)); }},
    {"prog_sieve", 60000, [](int64_t n) { return bits_of(prog_sieve(n)); }},
    {"prog_sort", 3000, [](int64_t n) { return bits_of(prog_sort(n)); }},
    {"prog_dispatch", 20000, [](int64_t n) { return bits_of(prog_dispatch(n)); }},
    {"prog_memory", 300, [](int64_t n) { return bits_of(prog_memory(n)); }},
    {"prog_float_mix", 5000, [](int64_t n) { return bits_of(prog_float_mix(n)); }},
    {"prog_i64_mix", 20000, [](int64_t n) { return bits_of(prog_i64_mix(n)); }},
    {"prog_matmul", 1, [](int64_t n) { return bits_of(prog_matmul(n)); }},
    {"prog_matmul", 37, [](int64_t n) { return bits_of(prog_matmul(n)); }},
    {"prog_matmul", 200, [](int64_t n) { return bits_of(prog_matmul(n)); }},
};

TEST(Conformance, CProgramsGiveTheNativeResults) {
    auto l = load(fixture("c/programs.wasm"));
    ASSERT_TRUE(l.instance) << l.error;
    for (const Case& c : kCases) {
        auto e = l.store->exported(*l.instance, c.name);
        ASSERT_TRUE(e) << c.name;
        // The guest's own signature picks the argument type, because a call with the wrong type is
        // refused. The table keeps int64_t for both kinds, so arguments of i32 programs must fit
        // in 32 bits.
        Value arg = l.store->func_type(*e).params[0] == ValType::I64
                        ? Value::i64(c.arg)
                        : Value::i32(static_cast<int32_t>(c.arg));
        auto r = l.store->call(*e, {&arg, 1});
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].bits, c.native(c.arg)) << c.name << "(" << c.arg << ")";
    }
}

}  // namespace
}  // namespace wasm::test
