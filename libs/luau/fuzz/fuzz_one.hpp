// One fuzz input: lint, compile and run it as source, or load and run it as bytecode (the first
// byte chooses). Shared by the libFuzzer target and the bounded fuzz test that CTest runs. The
// script gets a memory cap and an interrupt budget, so every input ends; what must never happen is
// a crash or a sanitizer report.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "luau/api.hpp"
#include "luau/lint.hpp"

namespace luau_fuzz {

inline int& interruptsLeft() {
    static thread_local int left = 0;
    return left;
}

inline int quietPrint(lua_State*) {
    return 0;
}

inline void budgetInterrupt(lua_State* L, int gc) {
    if (gc >= 0) return;  // collector steps are not the script's time
    if (--interruptsLeft() < 0) lua_break(L);
}

// Runs one input; returns the final status (only for the caller's statistics).
inline int runOne(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool asBytecode = data[0] & 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;
    lua_State* L = luaL_newstate();
    if (!L) return 0;
    luaL_openlibs(L);
    lua_pushcfunction(L, quietPrint, "print");
    lua_setglobal(L, "print");
    lua_setmemorylimit(L, 64u << 20);
    lua_callbacks(L)->interrupt = budgetInterrupt;
    interruptsLeft() = 20000;
    int status;
    if (asBytecode) {
        status = luau_load(L, "=fuzz", text, length, 0);
    } else {
        // the linter reads the same untrusted source
        vorn_luau_lint_free(vorn_luau_lint(text, length, ~uint64_t(0), nullptr, 0, nullptr));
        lua_CompileOptions options = {};
        options.optimizationLevel = 1;
        options.debugLevel = 1;
        options.coverageLevel = (data[0] >> 1) % 3;
        size_t bytecodeSize = 0;
        char* bytecode = luau_compile(text, length, &options, &bytecodeSize);
        status = luau_load(L, "=fuzz", bytecode, bytecodeSize, 0);
        free(bytecode);
    }
    if (status == LUA_OK) {
        lua_State* co = lua_newthread(L);
        lua_pushvalue(L, -2);
        lua_xmove(L, co, 1);
        status = lua_resume(co, L, 0);
        // a thread stopped by the budget is left suspended and collected with the state
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    lua_close(L);
    return status;
}

}  // namespace luau_fuzz
