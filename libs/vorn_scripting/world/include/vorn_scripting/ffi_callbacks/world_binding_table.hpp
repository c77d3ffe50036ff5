#pragma once
// The world binding lifecycle added to `__world` (create, swap, content readiness, ready and
// unloading signals, configuration, write access, content and runtime-data sync) and the `live`
// table over the database session.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <vector>

namespace vorn::scripting {

// Every row of the `world` namespace: the session queries published as `__world` in every VM
// (name, guid, branch, on, participants), and the lifecycle added to it (create, swap, content
// readiness, ready and unloading signals, configuration, write access, content and runtime-data
// sync), in registration order.
std::vector<ApiFunctionBuilder> world_functions();
std::vector<ApiFunctionBuilder> world_binding_functions();
std::vector<ApiFunctionBuilder> live_functions();

// The flag live.isConnected() answers on this thread; the engine refreshes it once a frame
// from the state of its database session.
void set_live_connected(bool connected);
bool live_connected();

}  // namespace vorn::scripting
