// Test hooks: script test registration, assertions and results.
#include "ffi_callbacks/runtime_globals/support.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

namespace vorn::scripting {

using namespace runtime_globals_support;

namespace {

// The mutex guards the vector; the functions below hold it for each read or write of the results.
struct TestResults {
    std::mutex mutex;
    std::vector<ScriptTestResult> results;
};
// One store for the whole process, unlike the per-thread slots of the support header. It is never
// deleted, so it stays usable while other statics are destroyed at exit.
TestResults& test_results() {
    static TestResults* results = new TestResults();
    return *results;
}

// Only appends a { name, fn } entry to this VM's list in the registry; the function is not called
// here and neither argument is checked.
int g__testRegister(lua_State* L) {
    push_registry_table(L, kTestCasesKey);
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, 1);
    lua_setfield(L, -2, "name");
    lua_pushvalue(L, 2);
    lua_setfield(L, -2, "fn");
    // The list is at -2 with the new entry above it. Its length plus one is the next free index:
    // with two cases stored, the third goes to index 3.
    lua_rawseti(L, -2, lua_objlen(L, -2) + 1);
    return 0;
}

// Only nil, false or a missing condition fails; 0 and the empty string are truthy in Luau and
// pass.
int g__testAssert(lua_State* L) {
    if (lua_toboolean(L, 1)) return 0;
    auto message = optional_text(L, 2);
    raise_lua_message(L, message ? *message : std::string("assertion failed"));
}

int g__testResult(lua_State* L) {
    ScriptTestResult result{text_arg(L, 1), text_arg(L, 2), static_cast<bool>(lua_toboolean(L, 3)),
                            optional_text(L, 4)};
    // This has to come before the logging, because the failure branch dereferences the error.
    if (!result.passed && !result.error)
        raise_lua_message(L, "_testResult: errorMsg is required when passed is false");
    if (result.passed) {
        VORN_INFO("[test] PASS {}/{}", result.suite, result.test);
    } else {
        VORN_ERROR("[test] FAIL {}/{}: {}", result.suite, result.test, *result.error);
    }
    auto& store = test_results();
    std::lock_guard lock(store.mutex);
    // The move comes last, since the log lines above still read the result.
    store.results.push_back(std::move(result));
    return 0;
}

}  // namespace

// Returns a copy made under the lock, so callers can walk it while other threads go on recording.
std::vector<ScriptTestResult> script_test_results() {
    auto& store = test_results();
    std::lock_guard lock(store.mutex);
    return store.results;
}

void clear_script_test_results() {
    auto& store = test_results();
    std::lock_guard lock(store.mutex);
    store.results.clear();
}

// Works on one snapshot, so the totals in the heading agree with the rows even if results arrive
// meanwhile. Five results with three passes give "3 passed, 2 failed".
std::string script_test_summary_markdown() {
    const auto results = script_test_results();
    const auto passed =
        std::count_if(results.begin(), results.end(), [](const auto& r) { return r.passed; });
    std::string out =
        fmt::format("**{} passed, {} failed**\n\n| Suite | Test | Result |\n|---|---|---|\n",
                    passed, results.size() - static_cast<std::size_t>(passed));
    // Cell text keeps the table intact: bars are escaped and lines joined.
    auto cell = [](std::string text) {
        // Each line-break character becomes one space, so a carriage return followed by a newline
        // gives two. The text "a|b" comes out as "a\|b".
        std::string out;
        for (char c : text) {
            if (c == '|')
                out += "\\|";
            else if (c == '\n' || c == '\r')
                out += ' ';
            else
                out += c;
        }
        return out;
    };
    for (const auto& r : results) {
        out += fmt::format("| {} | {} | {} |\n", cell(r.suite), cell(r.test),
                           r.passed ? std::string("pass") : "fail: " + cell(r.error.value_or("")));
    }
    return out;
}

std::vector<GlobalRow> runtime_globals_support::test_hooks_rows() {
    return {
        {"_testRegister",
         "_testRegister(name, fn)",
         true,
         {{"name", "string", "", false}, {"fn", "function", "", false}},
         nullptr,
         "Registers a test case function.",
         g__testRegister},
        {"_testAssert",
         "_testAssert(cond, msg?)",
         true,
         {{"cond", "any", "", false}, {"msg", "string", "", true}},
         nullptr,
         "Fails the running test when `cond` is falsy.",
         g__testAssert},
        {"_testResult",
         "_testResult(suite, test, passed, errorMsg?)",
         true,
         {{"suite", "string", "", false},
          {"test", "string", "", false},
          {"passed", "boolean", "", false},
          {"errorMsg", "string", "", true}},
         nullptr,
         "Records a test result with the engine's test runner: logs pass or fail and accumulates "
         "into `TEST_RESULTS` for the markdown summary; `errorMsg` is required when `passed` is "
         "false.",
         g__testResult},
    };
}

}  // namespace vorn::scripting
