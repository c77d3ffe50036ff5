// The runtime against hostile guests and through its host interface: limits, interrupts, fuel,
// host functions (also calling back into the guest), import matching and instantiation errors.

#include <gtest/gtest.h>

#include <thread>

#include "fixtures.hpp"

namespace wasm::test {
namespace {

// Gives a hostile guest its host functions and checks that each way of running away ends in an
// error text instead of a hang or a crash. The fixture owns a store with the chosen limits,
// registers the imports, then instantiates the module; tests call exports by name and compare the
// trap text. Limits go in at construction, while fuel and the interrupt flag are set on the live
// store between calls. The instantiation tests build their own stores, since there the refusal is
// what is being tested.
struct Hostile {
    std::unique_ptr<Store> store;
    Instance* instance = nullptr;

    explicit Hostile(Limits limits = {}) {
        store = std::make_unique<Store>(limits);
        Imports imports;
        Store* s = store.get();
        // The callback reads the instance when it is called, because it is registered before the
        // instance exists. It captures this, so the object must stay at its address.
        imports[{"env", "callback"}] =
            store->add_host_func(FuncType{{ValType::I32}, {ValType::I32}},
                                 [s, this](HostCall& call) -> std::optional<std::string> {
                                     int32_t v = static_cast<int32_t>(call.args[0]);
                                     auto r = s->call(*instance, "double", {Value::i32(v)});
                                     if (!r) return r.error();
                                     // Adds one to the guest's answer so that the result shows the
                                     // host took part: 20 doubles to 40 and comes back as 41. The
                                     // unsigned sum leaves the upper half of the 64-bit slot zero.
                                     call.results[0] = (*r)[0].as_u32() + 1;
                                     return std::nullopt;
                                 });
        imports[{"env", "fail"}] = store->add_host_func(
            FuncType{}, [](HostCall&) -> std::optional<std::string> { return "host said no"; });
        auto module = compile(fixture("hostile/hostile.wasm"));
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(module.ok()) << module.error();
        auto inst = store->instantiate(*module, imports);
        EXPECT_TRUE(inst.ok()) << inst.error();
        instance = *inst;
    }
    Result<std::vector<Value>> call(const char* name, std::initializer_list<Value> args = {}) {
        return store->call(*instance, name, args);
    }
};

// Turns success into text as well, so a missing trap fails with a readable difference.
std::string trap_of(const Result<std::vector<Value>>& r) {
    return r.ok() ? "no trap" : r.error();
}

TEST(Hostile, EndlessRecursionTrapsAndTheStoreStaysUsable) {
    Hostile h;
    for (const char* name : {"recurse", "recurse_indirect"}) {
        EXPECT_EQ(trap_of(h.call(name)), "call stack exhausted") << name;
    }
    EXPECT_EQ(trap_of(h.call("recurse_with_locals", {Value::i64(1)})), "call stack exhausted");
    // The same store has to run an ordinary call after three exhausted stacks.
    auto r = h.call("double", {Value::i32(21)});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)[0].as_i32(), 42);
}

TEST(Hostile, TheDepthLimitCountsEveryFrame) {
    // depth(n) needs n + 1 frames; the store's second call finds the frames it grew to
    for (uint32_t limit : {3u, 100u, 1000u}) {
        Limits limits;
        limits.max_call_depth = limit;
        Hostile h(limits);
        for (int round = 0; round < 2; round++) {
            // With a limit of 3, depth(2) fills exactly three frames and passes, while depth(3)
            // would need a fourth and traps.
            auto r = h.call("depth", {Value::i32(static_cast<int32_t>(limit - 1))});
            ASSERT_TRUE(r.ok()) << limit << ": " << r.error();
            EXPECT_EQ((*r)[0].as_i32(), static_cast<int32_t>(limit - 1));
            EXPECT_EQ(trap_of(h.call("depth", {Value::i32(static_cast<int32_t>(limit))})),
                      "call stack exhausted")
                << limit;
        }
    }
}

TEST(Hostile, StackSlotLimitStopsDeepFramesBeforeTheDepthLimit) {
    Limits limits;
    // Only the slot limit is lowered here. Running out of slots is reported with the same text as
    // running out of frames.
    limits.max_stack_slots = 4096;
    Hostile h(limits);
    EXPECT_EQ(trap_of(h.call("recurse_with_locals", {Value::i64(1)})), "call stack exhausted");
}

TEST(Hostile, MemoryGrowthStopsAtTheStoreLimit) {
    Limits limits;
    limits.max_memory_pages = 40;
    Hostile h(limits);
    auto r = h.call("grow_forever");
    ASSERT_TRUE(r.ok()) << r.error();
    // Reaching the limit is no trap: the guest finishes normally with 40, the page limit set
    // above.
    EXPECT_EQ((*r)[0].as_i32(), 40);
    r = h.call("grow_huge");
    ASSERT_TRUE(r.ok());
    // A refused memory.grow answers -1, as the wasm standard defines, and the guest goes on
    // running.
    EXPECT_EQ((*r)[0].as_i32(), -1);
}

TEST(Hostile, ModulesAskingForMoreThanTheLimitDoNotInstantiate) {
    Limits limits;
    // Each module below asks for one more than its limit, 11 pages against 10 and 101 elements
    // against 100, so an off-by-one in either check would show.
    limits.max_memory_pages = 10;
    limits.max_table_elements = 100;
    // (module (memory 11)) and (module (table 101 funcref))
    const std::vector<uint8_t> memory = {0, 'a', 's', 'm', 1, 0, 0, 0, 5, 3, 1, 0, 11};
    const std::vector<uint8_t> table = {0, 'a', 's', 'm', 1, 0, 0, 0, 4, 4, 1, 0x70, 0, 101};
    auto m = load(memory, limits);
    EXPECT_NE(m.error.find("exceeds the store's limit"), std::string::npos) << m.error;
    auto t = load(table, limits);
    EXPECT_NE(t.error.find("exceeds the store's limit"), std::string::npos) << t.error;
}

TEST(Hostile, APendingInterruptStopsAnEndlessLoop) {
    Hostile h;
    for (const char* name : {"spin", "spin_calls"}) {
        // The flag is raised before the call starts and must still count. Stopping the call clears
        // it, which is why each round sets it again.
        h.store->interrupt_flag() = true;
        EXPECT_EQ(trap_of(h.call(name)), "interrupted") << name;
        EXPECT_FALSE(h.store->interrupt_flag().load());
    }
}

TEST(Hostile, AnInterruptFromAnotherThreadStopsARunningCall) {
    Hostile h;
    // The thread may raise the flag before or after the guest starts spinning; a pending interrupt
    // is kept, so both orders end the call.
    std::thread stopper([&] { h.store->interrupt_flag() = true; });
    auto r = h.call("spin");
    // Joined before any check, since the thread refers to h and the flag.
    stopper.join();
    EXPECT_EQ(trap_of(r), "interrupted");
}

TEST(Hostile, FuelBoundsACallAndIsGivenBackWhenUnused) {
    Hostile h;
    h.store->set_fuel(100000);
    EXPECT_EQ(trap_of(h.call("spin")), "all fuel consumed");
    // The loop used up the first amount, so the store needs new fuel before it can run anything
    // else.
    h.store->set_fuel(1000);
    auto r = h.call("count_to", {Value::i32(10)});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)[0].as_i32(), 10);
    ASSERT_TRUE(h.store->fuel());
    // Counting to 10 must cost something but less than 100 units. The remainder lies between 901
    // and 999, which shows that a call does not keep fuel it took and did not burn.
    EXPECT_GT(*h.store->fuel(), 900u);
    EXPECT_LT(*h.store->fuel(), 1000u);
}

TEST(HostFunctions, AHostFunctionMayCallBackIntoTheGuest) {
    Hostile h;
    auto r = h.call("twice_through_host", {Value::i32(20)});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)[0].as_i32(), 41);
}

TEST(HostFunctions, AHostTrapEndsTheCallWithItsText) {
    Hostile h;
    EXPECT_EQ(trap_of(h.call("host_fails")), "host said no");
    // A host error ends that one call, and the next one on the same instance works.
    EXPECT_TRUE(h.call("double", {Value::i32(1)}).ok());
}

// Arguments are checked before guest code runs: first their number, then the type of each. Nothing
// is converted, so an i64 of 1 is refused where i32 is expected.
TEST(HostFunctions, CallsCheckArgumentsAgainstTheSignature) {
    Hostile h;
    EXPECT_EQ(trap_of(h.call("double")), "expected 1 arguments, got 0");
    EXPECT_EQ(trap_of(h.call("double", {Value::i64(1)})), "argument 0: expected i32, got i64");
    EXPECT_EQ(trap_of(h.call("nope")), "no exported function `nope`");
}

TEST(Instantiation, ImportsAreMatchedByNameKindAndType) {
    auto bytes = fixture("hostile/hostile.wasm");
    auto module = compile(bytes);
    ASSERT_TRUE(module.ok());
    Store store;
    Imports imports;
    auto r = store.instantiate(*module, imports);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unknown import: `env::callback` has not been defined");
    // Each step replaces the entry under the same key, so one failed instantiation after another
    // gets further: missing name, wrong signature, wrong kind.
    imports[{"env", "callback"}] = store.add_host_func(
        FuncType{{ValType::I64}, {}}, [](HostCall&) { return std::optional<std::string>{}; });
    r = store.instantiate(*module, imports);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error(),
        "incompatible import type for `env::callback`: expected (i32) -> (i32), found (i64) -> ()");
    imports[{"env", "callback"}] = store.add_global(ValType::I32, false, Value::i32(0));
    r = store.instantiate(*module, imports);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "incompatible import type for `env::callback`: expected function, found global");
}

TEST(Instantiation, SegmentsOutOfBoundsAndTrappingStartFail) {
    // (module (memory 1) (data (i32.const 65535) "ab"))
    const std::vector<uint8_t> data = {0,    'a',  's',  'm',  1,  0,   0,  0, 5,
                                       3,    1,    0,    1,    11, 10,  1,  0, 0x41,
                                       0xff, 0xff, 0x03, 0x0b, 2,  'a', 'b'};
    // One page ends at offset 65535, so "a" would fit and "b" would land at 65536, just outside.
    // The segment is refused as a whole.
    EXPECT_EQ(load(data).error, "out of bounds memory access");
    // (module (func unreachable) (start 0))
    const std::vector<uint8_t> m = {0, 'a', 's', 'm', 1, 0, 0, 0,  1, 4, 1, 0x60, 0,    0,
                                    3, 2,   1,   0,   8, 1, 0, 10, 5, 1, 3, 0,    0x00, 0x0b};
    EXPECT_EQ(load(m).error, "unreachable");
}

}  // namespace
}  // namespace wasm::test
