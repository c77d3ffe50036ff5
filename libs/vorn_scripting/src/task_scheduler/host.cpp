/*
 * Resumes coroutines and makes protected calls for the task code through the guarded Luau entry
 * points, and forwards instance, call-depth and watchdog requests. A guarded resume ends as
 * finished, yielded or failed, and a failure carries one text for the caller and one for the
 * coroutine. A failure for lack of memory is also flagged, so that callers know to ask for a
 * collection afterwards.
 */
#include "vorn_scripting/task_host.hpp"

#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/thread_state.hpp"

#include "luau/api.hpp"

namespace vorn::scripting::host {

// The watchdog scope lasts exactly as long as the resume. The raw Lua status is returned, and an
// error value is left on the coroutine's stack for the caller to remove.
int resume_guarded_status(lua_State* coroutine, lua_State* from, int nargs) {
    luau::ExecuteWatchdogScope watchdog;
    return lua_resume(coroutine, from, nargs);
}

// A watchdog stop is tested before the memory case, so it is reported with the stop text whatever
// kind of error delivered it.
ResumeResult resume_guarded(lua_State* coroutine, lua_State* from, int nargs) {
    auto resumed = luau::resume_status(coroutine, from, nargs);
    if (resumed) return {*resumed ? ResumeState::Finished : ResumeState::Yielded, {}};
    // A stop delivered as an error below a C-call boundary is still the watchdog's stop.
    if (watchdog_stopped_run() || resumed.error().kind == luau::LuauErrorKind::ExecuteWatchdog)
        return {ResumeState::Failed, std::string(luau::execute_stop_text()),
                std::string(luau::execute_stop_text())};
    if (resumed.error().kind == luau::LuauErrorKind::Memory) {
        // Luau's own message ("not enough memory") says what ran out; the kind's text alone does
        // not.
        const char* message =
            lua_type(coroutine, -1) == LUA_TSTRING ? lua_tostring(coroutine, -1) : nullptr;
        std::string luau_text = message ? message : "not enough memory";
        // Both texts are copied into strings before the reset, which clears the stack that holds
        // the message.
        std::string coroutine_text = coroutine_error_text(coroutine);
        // The dead thread's frames would keep what it grew alive until the task is collected.
        lua_resetthread(coroutine);
        return {ResumeState::Failed, resumed.error().display() + ": " + luau_text,
                std::move(coroutine_text), true};
    }
    return {ResumeState::Failed, resumed.error().display(), coroutine_error_text(coroutine)};
}

void reclaim_memory(lua_State* vm) {
    lua_gc(vm, LUA_GCCOLLECT, 0);
}

std::string coroutine_error_text(lua_State* coroutine) {
    return scripting::coroutine_error_text(coroutine);
}

bool watchdog_stopped_run() {
    return luau::execute_watchdog_tripped();
}

std::string_view watchdog_text() {
    return luau::execute_stop_text();
}

int pcall_guarded(lua_State* state, int nargs, int nresults, int errfunc) {
    return luau::guarded_pcall(state, nargs, nresults, errfunc);
}

std::optional<Instance> current_instance(lua_State* L) {
    const auto& current = scripting::current_instance(L);
    if (!current) return std::nullopt;
    // Returns copies of the ids, so the result stays valid after the current instance is changed
    // or cleared.
    return Instance{current->instance_id, current->entity_id, current->main_state};
}

void set_current_instance(const std::string& instance_id, const std::string& entity_id,
                          lua_State* vm) {
    scripting::set_current_instance(instance_id, entity_id, vm);
}

void clear_current_instance(lua_State* L) {
    scripting::clear_current_instance(L);
}
void raise_instance_call_depth() {
    scripting::raise_instance_call_depth();
}
void lower_instance_call_depth() {
    scripting::lower_instance_call_depth();
}

}  // namespace vorn::scripting::host
