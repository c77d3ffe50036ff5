#pragma once
// What the scheduler needs of the VM host: resuming a coroutine under the execute watchdog,
// the error text of a failed coroutine, and the component instance whose code runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace vorn::scripting::host {

enum class ResumeState : std::uint8_t { Finished, Yielded, Failed };

struct ResumeResult {
    ResumeState state = ResumeState::Finished;
    std::string error;           // display text of the failure (the task runner's form)
    std::string coroutine_text;  // the coroutine's own error text (the dispatch form)
    bool out_of_memory = false;  // the VM ran out of memory; reclaim once the task is dropped
};

// Arms the execute watchdog, resumes, disarms. Every resume of a task from the host goes
// through here, so that no script run is unbounded.
ResumeResult resume_guarded(lua_State* coroutine, lua_State* from, int nargs);
// The raw status form, for callers that map statuses themselves.
int resume_guarded_status(lua_State* coroutine, lua_State* from, int nargs);

std::string coroutine_error_text(lua_State* coroutine);
// True when the execute watchdog stopped the run that just ended.
bool watchdog_stopped_run();
// The display text of a run the execute watchdog stopped.
std::string_view watchdog_text();
// lua_pcall under the execute watchdog (message handler at `errfunc`).
int pcall_guarded(lua_State* state, int nargs, int nresults, int errfunc);
// A full collection after a task failed for want of memory, once its thread is released: what
// the failed task grew is garbage now, and the VM's other tasks need the room back at once.
void reclaim_memory(lua_State* vm);

struct Instance {
    std::string instance_id;
    std::string entity_id;
    lua_State* vm = nullptr;
};
std::optional<Instance> current_instance(lua_State* L);
void set_current_instance(const std::string& instance_id, const std::string& entity_id,
                          lua_State* vm);
void clear_current_instance(lua_State* L);
void raise_instance_call_depth();
void lower_instance_call_depth();

}  // namespace vorn::scripting::host
