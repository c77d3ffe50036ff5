// Exports lifted async with a callback: results through task.return, yields run the callback
// again, and the ways a task can get it wrong end in traps with their texts.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace wasm::test {
namespace {

TEST(AsyncLift, CallbackExportsReturnThroughTaskReturn) {
    if (!WASM_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    auto component = compile_component(fixture("component/async.wasm"));
    ASSERT_TRUE(component.ok()) << component.error();
    Store store;
    auto inst = instantiate(store, Linker{}, **component);
    ASSERT_TRUE(inst.ok()) << inst.error().text();
    auto run = [&](const char* name, Val arg) -> Result<std::vector<Val>> {
        auto f = exported_func(**inst, "", name);
        if (!f) return vorn::make_error(f.error().text());
        return call(**f, {std::move(arg)});
    };
    auto tripled = run("triple", Val::u32(14));
    ASSERT_TRUE(tripled.ok()) << tripled.error();
    EXPECT_EQ((*tripled)[0], Val::u32(42));
    auto echoed = run("echo", Val::string("h\xc3\xa9llo"));
    ASSERT_TRUE(echoed.ok()) << echoed.error();
    EXPECT_EQ((*echoed)[0], Val::string("h\xc3\xa9llo"));

    const std::pair<const char*, const char*> traps[] = {
        {"forgets", "the task ended without calling task.return"},
        {"waits", "the task waits, but nothing it could wait for is pending"},
        {"twice", "task.return called twice"},
    };
    for (auto [name, text] : traps) {
        auto r = run(name, Val::u32(1));
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), text) << name;
    }
    // the instance still answers after its traps
    auto again = run("triple", Val::u32(2));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ((*again)[0], Val::u32(6));
}

}  // namespace
}  // namespace wasm::test
