#include "vorn_scripting/engine_api.hpp"

#include <cstdlib>
#include <limits>

#include "fmt/format.h"
#include "luau/api.hpp"
#include "vorn_log/log.hpp"
#include "vorn_luau/coverage.hpp"
#include "vorn_luau/profiler.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/debugger_resumes.hpp"
#include "vorn_scripting/ffi_callbacks/debugger.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/trusted_slots.hpp"

namespace vorn::scripting {
namespace {

// A plain unsigned decimal with an optional leading "+"; nothing on any other text or overflow.
std::optional<std::uint64_t> parse_unsigned(const char* text, std::uint64_t max) {
    if (!text) return std::nullopt;
    const char* digits = text[0] == '+' ? text + 1 : text;
    if (!*digits) return std::nullopt;
    std::uint64_t value = 0;
    for (const char* c = digits; *c; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::uint8_t parse_coverage_level(const char* text) {
    auto value = parse_unsigned(text, 255);
    return value && (*value == 1 || *value == 2) ? static_cast<std::uint8_t>(*value) : 0;
}

std::optional<std::uint32_t> parse_profile_rate(const char* text) {
    auto value = parse_unsigned(text, std::numeric_limits<std::uint32_t>::max());
    if (!value || *value == 0) return std::nullopt;
    return *value == 1 ? 1000u : static_cast<std::uint32_t>(*value);
}

ScriptingEngine::ScriptingEngine(ScriptingEngineServices services)
    : services_(std::move(services)) {}

ScriptingEngine::~ScriptingEngine() {
    drop(std::move(context_));
}

void ScriptingEngine::drop(std::unique_ptr<WorldScriptingContext> context) {
    if (!context) return;
    if (services_.install_diagnostics_provider) services_.install_diagnostics_provider(nullptr);
    // A later VM may be created at the same address; it must not inherit this one's records.
    lua_State* main_state = context->main_state();
    forget_task_scheduler(main_state);
    forget_installed_binding_modules(main_state);
    forget_debugger_vm(main_state);
    take_debugger_resumes(main_state);
    context.reset();
}

void ScriptingEngine::destroy_context() {
    std::unique_ptr<WorldScriptingContext> old = std::move(context_);
    if (!old) return;
    VORN_INFO("[Scripting] Destroying context for: {}", old->name);
    lua_State* main_state = old->main_state();

    old->bytecode_cache.clear();
    (void)take_pending_mutations(old->host);
    old->further.clear();
    reset_task_scheduler(main_state);
    forget_installed_binding_modules(
        main_state);  // before the require state; drop() repeats it harmlessly
    if (services_.reset_require_state) services_.reset_require_state();
    lua_gc(main_state, LUA_GCCOLLECT, 0);
    VORN_INFO("[Scripting] Context destroyed for: {}", old->name);

    drop(std::move(old));
}

Result<void> ScriptingEngine::create_context(std::string_view world_name) {
    destroy_context();

    if (services_.clear_ui_callback_registries) services_.clear_ui_callback_registries();
    VORN_INFO("[Scripting] Creating context for world: {}", world_name);

    const std::uint8_t coverage_level = parse_coverage_level(std::getenv("VORN_LUAU_COVERAGE"));
    if (coverage_level > 0)
        VORN_INFO("[Scripting] Luau coverage instrumentation enabled (level {}) for world '{}'",
                  coverage_level, world_name);
    auto vm = luau::LuauVm::create(coverage_level);
    if (!vm) return make_error(fmt::format("Failed to create Luau VM: {}", vm.error().display()));
    if (coverage_level > 0)
        luau::publish_active_coverage(vm->coverage_functions, vm->coverage_sources, coverage_level);

    if (auto rate = parse_profile_rate(std::getenv("VORN_LUAU_PROFILE"))) {
        vm->profiler->start(*rate);
        VORN_INFO(
            "[Scripting] Luau sampling profiler auto-started at {} Hz for world '{}' "
            "(available={})",
            *rate, world_name, "Available");
    }

    auto context = std::make_unique<WorldScriptingContext>(std::string(world_name), std::move(*vm));
    // The trusted VM writes to the loaded world: its writes go through this world's host.
    if (lua_State* trusted = trusted_state()) context->host.attach(trusted);
    if (services_.register_all_globals) {
        if (auto registered = services_.register_all_globals(*context); !registered) {
            drop(std::move(context));
            return make_error(std::move(registered.error()));
        }
    }
    if (services_.install_typed_function_globals) {
        if (auto installed = services_.install_typed_function_globals(context->vm); !installed) {
            drop(std::move(context));
            return make_error(std::move(installed.error()));
        }
    }
    VORN_INFO("[Scripting] Context created for: {}", context->name);
    if (services_.install_diagnostics_provider)
        services_.install_diagnostics_provider(context.get());
    context_ = std::move(context);
    VORN_INFO("[ScriptingEngine] Created context for: {}", context_->name);
    return {};
}

}  // namespace vorn::scripting
