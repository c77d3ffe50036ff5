#pragma once
// `__physics`: the rigid-body world for scripts. Reads (casts, overlaps, body velocities, sleep,
// gravity, collider views and geometry) go through the physics callback table and answer their
// plain "nothing" without one. Writes try the table first and queue a deferred command when the
// engine could not apply them at once, so a change to a live body lands in the same frame.
//
// The argument readers below are shared with the other namespaces that take vectors, colours
// and exclusion lists.

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/engine_callbacks/callback_records.hpp"
#include "vorn_scripting/engine_callbacks/physics_callbacks.hpp"

#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> physics_functions();

// A table at idx with numeric x, y and z, or failing those numeric [1], [2], [3]; numeric
// strings do not count.
std::optional<CallbackVec3> read_vec3_table(lua_State* L, int idx);
std::optional<float> read_f32_field(lua_State* L, int idx, const char* name);
std::optional<float> read_f32_index(lua_State* L, int idx, int i);
// A string gives one id; a table its elements that convert to text; anything else nothing.
std::vector<std::string> read_exclude_list(lua_State* L, int idx);
// The table on top of the stack as a colour over `fallback` (alpha 1 unless given); a value
// that is not a table gives `fallback` unchanged.
CallbackRgba read_rgba_table(lua_State* L, CallbackRgba fallback);

}  // namespace vorn::scripting
