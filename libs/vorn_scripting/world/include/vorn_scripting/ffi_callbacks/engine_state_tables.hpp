#pragma once
// The engine's run state as scripts see it (`__pause`, `__gameplay`, `__timescale`) and the
// call bridge into the trusted VM (`__trustedBridge`). The public surface is the builtin
// `engine` module and `trusted.call`; these tables are its transport.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> pause_functions();
std::vector<ApiFunctionBuilder> gameplay_functions();
std::vector<ApiFunctionBuilder> timescale_functions();
std::vector<ApiFunctionBuilder> trusted_bridge_functions();

// The main thread's time scale: 1.0 is real time, 0 freezes simulated time. The frame step
// reads it at the start of every frame.
double script_time_scale();
void set_script_time_scale(double scale);

}  // namespace vorn::scripting
