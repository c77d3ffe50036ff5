#pragma once
// ScriptingEngine: owner of the scripting context of the loaded world, one at a time.
// Creating the context of a new world destroys the old one first, in a fixed order.
//
// The subsystems that keep per-VM or per-world state elsewhere take part through the services
// table; a service left empty has nothing to do.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.hpp"
#include "vorn_scripting/world_context.hpp"

struct lua_State;

namespace vorn::scripting {

struct ScriptingEngineServices {
    // Tearing down the old context, after its records, tasks and binding modules are dropped.
    std::function<void()> reset_require_state;
    // Building the new context.
    std::function<void()> clear_ui_callback_registries;
    std::function<Result<void>(WorldScriptingContext&)> register_all_globals;
    std::function<Result<void>(luau::LuauVm&)> install_typed_function_globals;
    // Called with the new context once it is ready, and with null when it is dropped.
    std::function<void(WorldScriptingContext*)> install_diagnostics_provider;
};

class ScriptingEngine {
  public:
    explicit ScriptingEngine(ScriptingEngineServices services = {});
    ~ScriptingEngine();
    ScriptingEngine(const ScriptingEngine&) = delete;
    ScriptingEngine& operator=(const ScriptingEngine&) = delete;

    // Destroys the current context (if any) and creates one for `world_name`. On failure the
    // slot is left empty and the error text is returned.
    Result<void> create_context(std::string_view world_name);
    // Destroys the current context, if any.
    void destroy_context();

    WorldScriptingContext* context() { return context_.get(); }
    const ScriptingEngineServices& services() const { return services_; }

  private:
    void drop(std::unique_ptr<WorldScriptingContext> context);

    ScriptingEngineServices services_;
    std::unique_ptr<WorldScriptingContext> context_;
};

// `VORN_LUAU_COVERAGE`: 1 or 2 is the level; anything else is 0.
std::uint8_t parse_coverage_level(const char* text);
// `VORN_LUAU_PROFILE`: an unsigned 32-bit rate > 0 (1 meaning 1000), else nothing.
std::optional<std::uint32_t> parse_profile_rate(const char* text);

}  // namespace vorn::scripting
