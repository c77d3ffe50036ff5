#pragma once
// The language-level globals every VM gets: typeof, declare, getTime, loadstring, and the
// console functions shared by print/warn and the `log` table. The registration order lives in
// global_registration.hpp.

#include "vorn_luau/luau_vm.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// What a component script declares at its top level with `declare { ... }`.
struct ComponentDeclaration {
    std::int32_t execution_order = 0;
    std::string role;
    std::vector<std::string> bindings;
    std::vector<std::string> synced_functions;
    std::vector<std::string> init_keys;

    bool operator==(const ComponentDeclaration&) const = default;
};

// The thread's pending declaration; the component registration takes it once the chunk ran,
// so only the last `declare` of a chunk counts.
std::optional<ComponentDeclaration> take_pending_declaration();
const std::optional<ComponentDeclaration>& peek_pending_declaration();

// The thread's engine time in seconds, stored by the scripting systems once per frame.
double script_clock();
void set_script_clock(double seconds);

// The one set of chunk compile options: mutable "engine", "layers", "world"; builtin `typeof`
// disabled so that calls reach the engine's global.
luau::CompileOptions engine_compile_options();

// The name loadstring compiles a chunk under, given the name asked for and whether the caller
// is engine code (a builtin library module or execute-tool code). User chunks may not take
// names of engine, VFS or execute chunks.
std::string loadstring_chunk_name(std::string requested, bool engine_caller);

int core_typeof(lua_State* L);
int core_declare(lua_State* L);
int core_get_time(lua_State* L);
int core_loadstring(lua_State* L);
int console_info(lua_State* L);   // print, log.info
int console_warn(lua_State* L);   // warn, log.warn
int console_error(lua_State* L);  // log.error
int console_debug(lua_State* L);  // log.debug

}  // namespace vorn::scripting
