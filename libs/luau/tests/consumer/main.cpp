// An outside program on the library: only <luau/...> headers and libluau.a. It compiles and
// runs a script that exercises the parser, compiler, VM, collector and standard library, and
// lints a file, as an embedding host would.
#include <luau/api.hpp>
#include <luau/lint.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs two checks in order, script execution and then linting, and stops at the first that goes
// wrong. Failures after startup go through fail, whose return value of 1 becomes the exit code.
// The compiled buffer, the Lua state and the lint result are each released before the verdict on
// them is returned.
int fail(const std::string& what) {
    std::fprintf(stderr, "luau consumer: %s\n", what.c_str());
    return 1;
}

// A host function the script calls back.
int host_twice(lua_State* L) {
    // luaL_checknumber raises a Lua error for a non-number, so the push is reached only with a
    // valid argument.
    lua_pushnumber(L, 2 * luaL_checknumber(L, 1));
    return 1;
}

}  // namespace

int main() {
    const char* source = R"(
        local words = {}
        for w in string.gmatch("the quick brown fox", "%a+") do
            table.insert(words, string.upper(w))
        end
        local co = coroutine.wrap(function() coroutine.yield(#words) end)
        local ok, err = pcall(error, "caught")
        return table.concat(words, ","), twice(co()), ok, err
    )";
    size_t size = 0;
    char* bytecode = luau_compile(source, std::strlen(source), nullptr, &size);
    // A compile error comes back as a buffer whose first byte is 0 with the message after it,
    // hence bytecode + 1 and size - 1.
    if (bytecode == nullptr || size == 0 || bytecode[0] == 0) {
        return fail("compile error: " + std::string(bytecode ? bytecode + 1 : "(null)", size ? size - 1 : 0));
    }
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, host_twice, "twice");
    lua_setglobal(L, "twice");
    int status = luau_load(L, "=consumer", bytecode, size, 0);
    std::free(bytecode);
    // Asking for exactly four results pads or trims the returns, so stack slots 1 to 4 can be read
    // below.
    if (status == 0) status = lua_pcall(L, 0, 4, 0);
    if (status != 0) {
        // The text belongs to the Lua state, so it is copied before lua_close.
        std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_close(L);
        return fail("run error: " + message);
    }
    std::string joined = lua_tostring(L, 1);
    double count = lua_tonumber(L, 2);
    bool ok = lua_toboolean(L, 3);
    std::string err = lua_tostring(L, 4);
    lua_close(L);
    // The script yields the word count 4, which host_twice doubles to 8; pcall turns the raised
    // error into false plus its message.
    if (joined != "THE,QUICK,BROWN,FOX" || count != 8 || ok || err.find("caught") == std::string::npos) {
        return fail("unexpected results: " + joined + " " + std::to_string(count) + " " + err);
    }

    const char* linted = "local unused = 1\nprint(undefined_name)\n";
    size_t warnings = 0;
    luau_lint::LintResult* result =
        vorn_luau_lint(linted, std::strlen(linted), ~uint64_t{0}, nullptr, 0, &warnings);
    bool saw_unknown_global = false;
    for (size_t i = 0; i < warnings; ++i) {
        luau_lint::LintWarningRecord record;
        if (vorn_luau_lint_warning(result, i, &record) && record.code == luau_lint::UnknownGlobal) {
            saw_unknown_global = true;
        }
    }
    // Freed before the check so that both exits release it.
    vorn_luau_lint_free(result);
    if (!saw_unknown_global) return fail("the linter missed an unknown global");
    std::puts("luau consumer: ok");
    return 0;
}
