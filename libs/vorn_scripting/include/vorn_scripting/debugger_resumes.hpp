#pragma once
// Threads the debugger has released, each waiting for its VM's next frame service to resume it.
// Callable from any thread.

#include <vector>

struct lua_State;

namespace vorn::scripting {

void queue_debugger_resume(lua_State* vm, lua_State* thread);
// Takes this VM's entries in order and leaves the others' in theirs.
std::vector<lua_State*> take_debugger_resumes(lua_State* vm);

}  // namespace vorn::scripting
