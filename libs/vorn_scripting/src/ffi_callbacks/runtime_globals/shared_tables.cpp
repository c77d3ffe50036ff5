// Shared tables and tool results: VM-wide tables and code-mode tool-call results.
#include "ffi_callbacks/runtime_globals/support.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

namespace vorn::scripting {

using namespace runtime_globals_support;

namespace {

// Both steps of the lookup create on demand: the outer registry table through push_registry_table,
// then the entry for the key. An entry that is not a table is replaced by a fresh one. The caller
// gets a reference, so what one script writes the others see.
int g___shared_table(lua_State* L) {
    const std::string key = text_arg(L, 1);
    push_registry_table(L, kSharedTablesKey);
    if (lua_getfield(L, -1, key.c_str()) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        // lua_setfield pops what it stores, so a copy is stored and the original stays on top as
        // the return value. With the copy pushed, the outer table sits at -3.
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, key.c_str());
    }
    return 1;
}

int g___record_tool_result(lua_State* L) {
    // The caller may be a coroutine, while the scheduler is looked up by the VM's main thread.
    lua_State* vm = lua_mainthread(L);
    auto& s = TaskScheduler::get_or_create(vm);
    auto running = running_task_of(s, vm);
    if (!running) return 0;
    auto json = script_value_json_text(pull_script_value_with_cap(L, 1, kValueStringCap));
    // An envelope that yields no JSON text is dropped without an error.
    if (json) ensure_task_info(s, *running).tool_results.push_back(std::move(*json));
    return 0;
}

}  // namespace

std::vector<GlobalRow> runtime_globals_support::shared_tables_rows() {
    return {
        {"__shared_table",
         "__shared_table(key) -> table",
         true,
         {{"key", "string", "", false}},
         "table",
         "Fetches or creates the VM-wide table stored in the Luau registry under the key; every "
         "caller in the VM gets the same table whatever its environment.",
         g___shared_table},
        {"__record_tool_result",
         "__record_tool_result(envelope)",
         true,
         {{"envelope", "table", "", false}},
         nullptr,
         "Appends a code-mode tool call's `PdToolResult` envelope (fields ok, value or error, "
         "durationMs, tool) to the running task's tool-result buffer, which `execute()` returns as "
         "`toolResults`; dropped when no task is running.",
         g___record_tool_result},
    };
}

}  // namespace vorn::scripting
