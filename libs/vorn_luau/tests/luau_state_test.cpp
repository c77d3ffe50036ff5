#include <gtest/gtest.h>

#include <string>

#include "luau/api.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_luau/profiler.hpp"

using namespace vorn::luau;

namespace {

LuauVm make_vm() {
    auto vm = LuauVm::create(0);
    EXPECT_TRUE(vm.ok());
    return std::move(*vm);
}

}  // namespace

TEST(LuauErrorDisplay, EveryKindHasItsFixedText) {
    struct Case {
        LuauError error;
        std::string text;
    } cases[] = {
        {LuauError::compile("oops"), "Compile error: oops"},
        {LuauError::runtime("boom"), "Runtime error: boom"},
        {LuauError::of(LuauErrorKind::Memory), "Memory allocation error"},
        {LuauError::of(LuauErrorKind::ErrorHandler), "Error in error handler"},
        {LuauError::of(LuauErrorKind::UnexpectedYield), "Unexpected yield"},
        {LuauError::of(LuauErrorKind::ExecuteWatchdog),
         "execute watchdog: Luau script exceeded runtime budget \xE2\x80\x94 aborted to keep the "
         "VM responsive"},
        {LuauError::of(LuauErrorKind::InvalidState), "Invalid Lua state"},
        {LuauError::of(LuauErrorKind::StringConversion), "String conversion error"},
        {LuauError::other_status(42), "Unknown error (code: 42)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.display(), c.text);
}

TEST(LuauStateHandle, BorrowingNullIsAnInvalidState) {
    auto handle = LuauState::from_raw(nullptr);
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error().kind, LuauErrorKind::InvalidState);
}

TEST(LuauStateHandle, DroppingABorrowedHandleLeavesTheStateOpen) {
    LuauVm vm = make_vm();
    {
        auto borrowed = LuauState::from_raw(vm.main_state());
        ASSERT_TRUE(borrowed.ok());
    }
    lua_pushnumber(vm.main_state(), 3);
    EXPECT_EQ(lua_tonumber(vm.main_state(), -1), 3);
    vm.state.pop(1);
}

TEST(LuauStateHandle, ReferencesAreReleasedOnceAndOnlyByTheirHandle) {
    LuauVm vm = make_vm();
    LuauState& state = vm.state;

    lua_pushnil(state.raw());
    EXPECT_EQ(state.ref_top(), 0);
    EXPECT_EQ(state.live_ref_count(), 0u);
    state.pop(1);

    state.new_table();
    const std::int32_t id = state.ref_top();
    state.pop(1);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(state.is_live_ref(id));

    auto borrowed = LuauState::from_raw(state.raw());
    borrowed->unref(id);  // foreign id: warned and skipped
    EXPECT_TRUE(state.is_live_ref(id));
    state.get_ref(id);
    EXPECT_TRUE(state.is_table_top());
    state.pop(1);

    state.unref(id);
    EXPECT_FALSE(state.is_live_ref(id));
    state.unref(id);  // second release: no lua_unref, so the free list stays sound
    state.unref(0);
    state.unref(-3);

    // Two fresh references must differ: a double release would hand out one id twice.
    state.new_table();
    const std::int32_t a = state.ref_top();
    state.new_table();
    const std::int32_t b = state.ref_top();
    state.pop(2);
    EXPECT_NE(a, b);
}

TEST(LuauStateHandle, NamesWithNulBytesFailBeforeLuauIsCalled) {
    LuauVm vm = make_vm();
    const int top = lua_gettop(vm.main_state());
    auto got = vm.state.get_global(std::string_view("a\0b", 3));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().display(), "String conversion error");
    EXPECT_EQ(lua_gettop(vm.main_state()), top);
}

TEST(LuauStateHandle, FieldsAndGlobalsRoundTrip) {
    LuauVm vm = make_vm();
    LuauState& state = vm.state;
    state.new_table();
    ASSERT_TRUE(state.set_string_field("name", std::string_view("a\0b", 3)).ok());
    ASSERT_TRUE(state.set_global("thing").ok());
    auto type = state.get_global("thing");
    ASSERT_TRUE(type.ok());
    EXPECT_EQ(*type, LUA_TTABLE);
    EXPECT_EQ(*state.get_field("name"), LUA_TSTRING);
    EXPECT_EQ(state.to_string(-1).value(), std::string_view("a\0b", 3));
    state.pop(2);
    EXPECT_EQ(*state.get_global("missing"), LUA_TNIL);
    state.pop(1);
}

TEST(LuauVmCreation, OsClockReadsTheEngineClockInSeconds) {
    LuauVm vm = make_vm();
    const double before = engine_clock_ms() / 1000.0;
    auto result = exec_string(vm, "return os.clock()");
    const double after = engine_clock_ms() / 1000.0;
    ASSERT_TRUE(result.ok());
    const double seconds = std::stod(result->value());
    EXPECT_GE(seconds, before - 1e-6);
    EXPECT_LE(seconds, after + 1e-6);
}

TEST(LuauVmCreation, TheNewestVmsProfilerIsActive) {
    LuauVm first = make_vm();
    EXPECT_EQ(active_profiler(), first.profiler);
    LuauVm second = make_vm();
    EXPECT_EQ(active_profiler(), second.profiler);
    EXPECT_EQ(second.profiler->rate.load(), 1000u);
    EXPECT_FALSE(second.profiler->running.load());
}

TEST(LuauVmCreation, RunawayAllocationIsAMemoryErrorInThatVm) {
    auto created = LuauVm::create(0, 8u << 20);
    ASSERT_TRUE(created.ok());
    LuauVm& vm = *created;
    auto result =
        exec_string(vm, "local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 1000) .. i end");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, LuauErrorKind::Memory);
    // the VM is still usable once the garbage is gone
    lua_gc(vm.main_state(), LUA_GCCOLLECT, 0);
    auto after = exec_string(vm, "return 1 + 1");
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->value(), "2");
}

// A VM held at its cap by what a script keeps gets a fixed reserve for an agent's run, enough to
// drop what it keeps; the reserve never adds up, however many runs keep what they grew in it.
TEST(LuauVmCreation, AVmHeldAtItsCapGetsTheReserveOnceAndOnlyForTheScope) {
    auto created = LuauVm::create(0, 8u << 20);
    ASSERT_TRUE(created.ok());
    LuauVm& vm = *created;
    const char* fill =
        "kept = kept or {} for i = 1, 1e9 do kept[#kept + 1] = string.rep('x', 100) .. i end";
    ASSERT_FALSE(exec_string(vm, fill).ok());
    for (int run = 0; run < 3; ++run) {
        ExecuteMemoryReserve reserve(vm);
        // Filling the reserve fails again: the cap moved by the reserve, not by what is in use.
        EXPECT_FALSE(exec_string(vm, fill).ok());
        EXPECT_LE(lua_totalbytes(vm.main_state(), -1),
                  vm.memory_limit() + kExecuteMemoryReserveBytes);
    }
    lua_gc(vm.main_state(), LUA_GCCOLLECT, 0);
    {
        ExecuteMemoryReserve reserve(vm);
        auto freed = exec_string(vm, "kept = nil return 'freed'");
        ASSERT_TRUE(freed.ok()) << freed.error().display();
    }
    lua_gc(vm.main_state(), LUA_GCCOLLECT, 0);
    EXPECT_LT(lua_totalbytes(vm.main_state(), -1), vm.memory_limit() / 2);
    auto after = exec_string(vm, "return 1 + 1");
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->value(), "2");
}
