#pragma once
// `__compute.buildBvh`'s builder (see script_bvh.cpp).

#include <vorn_scripting/script_value.hpp>

#include "result/result.hpp"

#include <string>
#include <utility>

struct lua_State;

namespace vorn::engine {

// Builds the hierarchy over the instances' meshes in the scripts' CPU mesh store and writes it
// into the two named GPU buffers; (nodes, triangles), or why the buffers could not be made.
Result<std::pair<double, double>> build_script_bvh(lua_State* L,
                                                   const scripting::ScriptValue& instances,
                                                   const std::string& nodes_buffer,
                                                   const std::string& tris_buffer, double max_leaf);

}  // namespace vorn::engine
