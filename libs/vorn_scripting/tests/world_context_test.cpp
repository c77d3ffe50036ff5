/*
 * Tests the per-world scripting context and the compile cache it owns. `compile_chunk_cached`
 * looks a chunk up by name and source, compiles it when absent and stores only successful results.
 * Generated exec chunks bypass the cache, and their compile errors are reworded to quote the
 * failing line. The cache's size budget and the ring of GC events are checked as well.
 */
#include <gtest/gtest.h>

#include "luau/api.hpp"
#include "vorn_scripting/world_context.hpp"

using namespace vorn::scripting;

namespace {

// The coverage level is fixed when the VM is created, so a test that needs another level makes
// another context.
std::unique_ptr<WorldScriptingContext> make_context(std::uint8_t coverage = 0) {
    return std::make_unique<WorldScriptingContext>("test-world",
                                                   vorn::luau::LuauVm::create(coverage).value());
}

}  // namespace

TEST(ChunkContentHash, CoversNameAndSourceSeparately) {
    EXPECT_EQ(chunk_content_hash("a", "b"), chunk_content_hash("a", "b"));
    // Both pairs join to "ab", so the hash has to take in where the name ends.
    EXPECT_NE(chunk_content_hash("a", "b"), chunk_content_hash("ab", ""));
    EXPECT_NE(chunk_content_hash("a", "b"), chunk_content_hash("a", "c"));
}

TEST(BytecodeCache, EvictsTheOldestEntriesPastItsBudget) {
    BytecodeCache cache(10);
    cache.store({"a", 1}, "1234");
    cache.store({"b", 2}, "1234");
    cache.store({"a", 1}, "12");  // replacing keeps the count right
    EXPECT_EQ(cache.bytes(), 6u);
    // The sizes go 4, 8, then 6 once "a" shrinks to two bytes. Six more make 12, over the budget
    // of 10, so something must go. It is "b" and not "a", because storing "a" again made it the
    // newer of the two.
    cache.store({"c", 3}, "123456");
    EXPECT_EQ(cache.find({"b", 2}), nullptr);
    EXPECT_NE(cache.find({"a", 1}), nullptr);
    EXPECT_NE(cache.find({"c", 3}), nullptr);
    EXPECT_LE(cache.bytes(), 10u);
}

TEST(GeneratedExecChunkNames, AreRecognised) {
    // A generated name needs a number after its prefix: a bare "__exec_" and a word in place of
    // the digits are both ordinary names.
    struct Case {
        const char* name;
        bool generated;
    } cases[] = {{"__exec_0", true},     {"__exec_sync_12", true}, {"__exec_", false},
                 {"__exec_tool", false}, {"=module", false},       {"__exec_sync_x", false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_generated_exec_chunk_name(c.name), c.generated) << c.name;
}

TEST(CompileChunkCached, CompilesOncePerNameAndText) {
    auto context = make_context();
    auto first = compile_chunk_cached(*context, "=mod", "return 1");
    auto second = compile_chunk_cached(*context, "=mod", "return 1");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(context->bytecode_cache.size(), 1u);

    ASSERT_TRUE(compile_chunk_cached(*context, "=other", "return 1").ok());
    // Name and text each make a new entry, so "=mod" and "=other" with the first text and "=mod"
    // with the second give 3.
    ASSERT_TRUE(compile_chunk_cached(*context, "=mod", "return 2").ok());
    EXPECT_EQ(context->bytecode_cache.size(), 3u);
}

TEST(CompileChunkCached, GeneratedExecChunksAreNotCached) {
    auto context = make_context();
    // Each run has a new name, so caching these would fill the budget with entries that are not
    // asked for again.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(compile_chunk_cached(*context, "__exec_" + std::to_string(i), "return 1").ok());
    EXPECT_EQ(context->bytecode_cache.size(), 0u);
}

TEST(CompileChunkCached, FailuresAreShapedAndNotCached) {
    auto context = make_context();
    // The error sits on the second line, so the reported number and the quoted text can be checked
    // against it.
    const char* broken = "local a = 1\nlocal = 2\nreturn a";

    auto plain = compile_chunk_cached(*context, "=mod", broken);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().rfind("Compilation error in '=mod': Compile error: ", 0), 0u)
        << plain.error();

    // The same source under an exec name gets the short form with the quoted line, where "=mod"
    // kept the chunk name.
    auto executed = compile_chunk_cached(*context, "__exec_7", broken);
    ASSERT_FALSE(executed.ok());
    EXPECT_EQ(executed.error().rfind("Compile error at line 2: ", 0), 0u) << executed.error();
    EXPECT_NE(executed.error().find("\n  | local = 2"), std::string::npos) << executed.error();
    EXPECT_EQ(context->bytecode_cache.size(), 0u);

    // a corrected source compiles on the next request
    EXPECT_TRUE(compile_chunk_cached(*context, "=mod", "local a = 1\nlocal b = 2\nreturn a").ok());
}

TEST(RewriteExecCompileError, FindsTheLineAndQuotesIt) {
    const char* source = "first\n   second line  \nthird";
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Compilation error in '__exec_1': Compile error: :2: Expected identifier",
         "Compile error at line 2: Expected identifier\n  | second line"},
        {"Compilation error in '__exec_1': Compile error: :99: bad",
         "Compile error at line 99: bad"},
        {"Compilation error in '__exec_1': Compile error: :0: at start",
         "Compile error at line 0: at start\n  | first"},
        {"Compilation error in '__exec_1': no position here", "no position here"},
        {"Compilation error in '__exec_1': a:12 then :3: late",
         "Compile error at line 3: late\n  | third"},
        {"other prefix :1: x", "Compile error at line 1: x\n  | first"},
        {"Compilation error in '__exec_1': ends :5", "ends :5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewrite_exec_compile_error("__exec_1", c.text, source), c.expected) << c.text;
}

TEST(CompileChunkCached, CoverageLevelOfTheContextIsCompiledIn) {
    auto with = make_context(2);
    auto without = make_context(0);
    auto covered = compile_chunk_cached(*with, "=c", "local x = 1\nreturn x");
    auto plain = compile_chunk_cached(*without, "=c", "local x = 1\nreturn x");
    ASSERT_TRUE(covered.ok() && plain.ok());
    // Name and source are equal, so the difference can only come from the coverage level.
    EXPECT_NE(*covered, *plain);
}

TEST(CompileChunkCached, TypeofReachesTheGlobal) {
    auto context = make_context();
    lua_State* L = context->main_state();
    auto bytecode = compile_chunk_cached(*context, "=t", "return typeof(1)");
    ASSERT_TRUE(bytecode.ok());
    // Replaces the global after compiling but before running. If the compiler had bound the
    // built-in `typeof`, the chunk would return "number" and not "engine".
    ASSERT_TRUE(
        vorn::luau::exec_string(context->vm, "typeof = function() return 'engine' end").ok());
    ASSERT_TRUE(vorn::luau::load_bytecode(context->vm.state, "=t", *bytecode).ok());
    ASSERT_TRUE(context->vm.state.pcall_with_traceback(0, 1).ok());
    EXPECT_STREQ(lua_tostring(L, -1), "engine");
    lua_settop(L, 0);
}

TEST(WorldScriptingContext, GcEventRingKeepsTheNewestFifty) {
    auto context = make_context();
    for (int i = 0; i < 60; ++i)
        context->record_gc_event({static_cast<double>(i), 0, 0, 0});
    ASSERT_EQ(context->gc_events.size(), kGcEventRingCapacity);
    // Sixty events carry the timestamps 0 to 59; keeping the newest fifty drops 0 to 9, so the
    // oldest left is 10.
    EXPECT_EQ(context->gc_events.front().timestamp, 10);
}
