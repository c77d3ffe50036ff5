#pragma once
// The globals registered at the end of every VM's registration: the visualization entry
// points, `delay`, `batch`, `__registerDoc`, `__promiseTryTake`, the Luau-defined `await`, the
// iterating `pairs`, the documentation-only records of Luau-defined and builtin globals, and
// the `__native_queue` functions over the thread's queue depth and cross-frame ring.

#include "vorn_scripting/api_binding/api_function.hpp"

#include "result/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

class ScriptHost;

// ---- delay ------------------------------------------------------------------------------------

struct PendingDelay;
// Resolves, with true, every delay of the host's world due at `clock`; the others keep their
// order. Run once per frame by the code-execution pass.
void settle_due_delays(ScriptHost& host, double clock);
const std::vector<PendingDelay>& pending_delays(ScriptHost& host);

// ---- queue() drains
// ------------------------------------------------------------------------------

// Resolves, with true, every drain promise whose writes the engine's drainer has applied.
void settle_drained_queue_promises(ScriptHost& host);

// ---- Documentation from Luau -------------------------------------------------------------------

// A "lua_export" record at the public level. `params_spec` is "name:type:desc[:opt],...";
// items with fewer than three fields are dropped. Returns are kept only with both texts.
void register_library_api_doc(const std::string& path, const std::string& signature,
                              const std::string& description,
                              const std::optional<std::string>& params_spec,
                              const std::optional<std::string>& returns_type,
                              const std::optional<std::string>& returns_description,
                              const std::optional<std::string>& origin);

// ---- Registration steps
// ---------------------------------------------------------------------------

std::vector<ApiFunctionBuilder> native_queue_functions();
// _viz_trigger, _viz_track, _viz_clear, _viz_clear_all, in that order: each queues its
// visualization mutation and never raises.
std::vector<ApiFunctionBuilder> visualization_global_functions();
// delay, batch, __registerDoc, __promiseTryTake, in that order.
std::vector<ApiFunctionBuilder> closing_global_functions();
// Runs the chunk that defines `await`; "Failed to define await(): <error>" on failure.
Result<void> define_await(lua_State* L);
// The documentation-only records of Luau-defined and builtin globals and library namespaces.
void write_builtin_docs();
// Replaces the global `pairs` with one that honours an `__iter` metamethod.
void install_iterating_pairs(lua_State* L);

}  // namespace vorn::scripting
