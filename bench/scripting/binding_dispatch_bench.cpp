// A bound engine function called from Luau through the checking dispatch: one million calls
// per iteration, with a typed record argument so the argument check does real work.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <luau/api.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using vorn::scripting::ApiFunctionBuilder;
using vorn::scripting::publish_namespace;

// The arguments are read with lua_tonumber, which yields 0 for a value that is no number, so the
// callback itself rejects nothing.
int add_scaled(lua_State* L) {
    double x = lua_tonumber(L, 1);
    double scale = lua_tonumber(L, 2);
    lua_pushnumber(L, x * scale);
    return 1;
}

// Leaves two values above the argument, the field and its copy; returning 1 hands back only the
// top one, so {r = 1} gives 1.
int set_color(lua_State* L) {
    lua_getfield(L, 1, "r");
    lua_pushnumber(L, lua_tonumber(L, -1));
    return 1;
}

lua_State* make_state() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_newtable(L);
    auto done = ApiFunctionBuilder("benchns", "addScaled")
                    .callback(add_scaled)
                    .signature("benchns.addScaled(x, scale)")
                    .description("x times scale.")
                    .param("x", "number", "value")
                    .param("scale", "number", "factor")
                    .register_in(L);
    // Each step runs only if the one before succeeded, so the single check at the end covers all
    // three.
    if (done)
        done = ApiFunctionBuilder("benchns", "setColor")
                   .callback(set_color)
                   .signature("benchns.setColor(color)")
                   .description("Sets a colour.")
                   .param("color", "{r: number, g: number, b: number, a: number}", "the colour")
                   .register_in(L);
    if (done) done = publish_namespace(L, "benchns", true);
    if (!done) std::abort();
    return L;
}

void run_script(benchmark::State& state, const std::string& source) {
    lua_State* L = make_state();
    size_t size = 0;
    // Compile errors are encoded in the returned buffer and surface as a failed luau_load, so one
    // check covers both. The buffer is malloc'd and ours to free; the load keeps no pointer into
    // it.
    char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
    if (luau_load(L, "=bench", bytecode, size, 0) != 0) std::abort();
    std::free(bytecode);
    int chunk = lua_gettop(L);
    for (auto _ : state) {
        // lua_pcall pops the function it calls, so a copy is pushed and the loaded chunk stays at
        // its index for the next iteration.
        lua_pushvalue(L, chunk);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    // Must match the loop count written in both scripts, or the reported rate is wrong.
    state.SetItemsProcessed(state.iterations() * 1'000'000);
    lua_close(L);
}

void BM_BoundFunctionNumbers(benchmark::State& state) {
    run_script(state, R"(
        local f = __benchns.addScaled
        local acc = 0
        for i = 1, 1000000 do acc += f(i, 0.5) end
    )");
}
BENCHMARK(BM_BoundFunctionNumbers)->Unit(benchmark::kMillisecond);

// The table is built once per chunk run, outside the loop, so its allocation is spread over a
// million calls. It carries all four fields of the declared record type.
void BM_BoundFunctionRecord(benchmark::State& state) {
    run_script(state, R"(
        local f = __benchns.setColor
        local color = {r = 1, g = 0.5, b = 0.25, a = 1}
        for i = 1, 1000000 do f(color) end
    )");
}
BENCHMARK(BM_BoundFunctionRecord)->Unit(benchmark::kMillisecond);

}  // namespace
