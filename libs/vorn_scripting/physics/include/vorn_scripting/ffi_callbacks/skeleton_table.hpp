#pragma once
// `__skeleton`: the apply end of the script animation pipeline. A pose sink binds an entity to a
// bone order; applying a pose buffer through it only snapshots the floats into a queue that the
// render stage drains onto the bones, so no call touches a component. Whether the entity exists
// or has a skeleton is decided at the drain. jointTransforms reads the joints' world transforms.

#include "result/result.hpp"

struct lua_State;

namespace vorn::scripting {

Result<void> install_skeleton_module(lua_State* L);

}  // namespace vorn::scripting
