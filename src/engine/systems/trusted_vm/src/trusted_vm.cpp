/*
 * Builds the Luau VM that runs the engine's trusted entrypoint, and finds the text of trusted
 * files. trusted_vm_init creates the VM, marks it as the trusted state, installs globals and
 * binding modules, publishes CLI_ARGS and runs the script; entrypoint_ran is set on each way out,
 * so this happens at most once. Text comes from trusted_vm_source, which in development mode tries
 * a disk folder before the embedded files; configure_trusted_sources has to run before the
 * start-up to affect the entrypoint. Later calls go through dispatch_lifecycle and
 * tick_trusted_vm, which do nothing while there is no VM.
 */
#include "vorn_engine/trusted_vm.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <ecs/schedule.hpp>
#include <ecs/system.hpp>
#include <luau/api.hpp>
#include <nlohmann/json.hpp>
#include <vorn_fs/host_path.hpp>
#include <vorn_log/log.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/api_binding/typed_function.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/ffi_callbacks/global_registration.hpp>
#include <vorn_scripting/lua_push.hpp>
#include <vorn_scripting/script_host.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/trusted_scope.hpp>
#include <vorn_scripting/trusted_slots.hpp>

#include "result/quoted.hpp"
#include "vorn_startup/startup_resources.hpp"

namespace vorn::engine {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntrypoint = ".entrypoint.luau";

struct DevSources {
    bool dev = false;
    std::optional<fs::path> trusted_dir;
};
// Guards g_dev; readers take a copy through dev_sources, so no disk read happens while the lock is
// held.
std::mutex g_dev_mutex;
DevSources g_dev;

DevSources dev_sources() {
    std::lock_guard lock(g_dev_mutex);
    return g_dev;
}

// The options the start-up left in the CLI_ARGS cell, as a script value. None when there are
// none; an error text when they cannot become a script value.
Result<std::optional<scripting::ScriptValue>> take_cli_args() {
    std::optional<std::string> json = take_pending_cli_args();
    if (!json) return std::optional<scripting::ScriptValue>{};
    nlohmann::json parsed = nlohmann::json::parse(*json, nullptr, false);
    if (parsed.is_discarded()) return make_error("CLI_ARGS is not valid JSON");
    return std::optional<scripting::ScriptValue>(
        scripting::script_value_from_json(vorn::reflect::JsonValue(std::move(parsed))));
}

// Takes the pending options out of their cell, so a second call would find none. A failure is
// logged and leaves the global nil; it does not stop the start-up.
void set_cli_args_global(luau::LuauVm& vm) {
    lua_State* L = vm.main_state();
    auto args = take_cli_args();
    bool pushed = false;
    if (args && *args) {
        auto push = scripting::push_script_value(L, **args);
        if (push)
            pushed = true;
        else {
            VORN_ERROR(
                "trusted_vm: push CLI_ARGS failed: {}; trusted entrypoint will see CLI_ARGS=nil",
                push.error());
        }
    } else if (!args) {
        VORN_ERROR("trusted_vm: push CLI_ARGS failed: {}; trusted entrypoint will see CLI_ARGS=nil",
                   args.error());
    }
    if (!pushed) {
        lua_pushnil(L);
        (void)vm.state.set_global("CLI_ARGS");
        return;
    }
    // The height includes the pushed value. If set_global fails and the height is unchanged, the
    // value was not consumed and must be popped here to keep the stack balanced.
    int top = lua_gettop(L);
    if (auto set = vm.state.set_global("CLI_ARGS"); !set) {
        VORN_ERROR(
            "trusted_vm: set_global(CLI_ARGS) failed: {}; trusted entrypoint will see CLI_ARGS=nil",
            luau_error_debug(set.error()));
        if (lua_gettop(L) == top) vm.state.pop(1);
    }
}

}  // namespace

// ---- Sources ----------------------------------------------------------------------------------

void configure_trusted_sources(bool dev, const std::optional<std::string>& lib_path) {
    DevSources sources;
    sources.dev = dev;
    std::error_code error;
    // The trusted folder is the sibling of the library folder: src/lua/lib run from /work gives
    // the root /work/src/lua/lib, the parent /work/src/lua and so /work/src/lua/trusted.
    fs::path root = fs::absolute(lib_path.value_or("src/lua/lib"), error);
    fs::path parent = error ? fs::path() : root.lexically_normal().parent_path();
    // A failed absolute path gives an empty parent, and the file system root is its own parent; in
    // both cases no folder is set.
    if (!parent.empty() && parent != root) sources.trusted_dir = parent / "trusted";
    std::lock_guard lock(g_dev_mutex);
    g_dev = std::move(sources);
}

// Returns the text with a label for where it was found, or nullopt if neither place has the path.
// A disk file that is missing or leads outside the folder is passed over silently; other disk
// failures are logged, and the lookup then goes on to the embedded files.
std::optional<TrustedSource> trusted_vm_source(std::string_view path) {
    DevSources dev = dev_sources();
    if (dev.dev) {
        fs::path dir = dev.trusted_dir.value_or(fs::path(VORN_SOURCE_LUA_DIR) / "trusted");
        fs::path file = dir / fs::path(std::string(path));
        std::error_code error;
        // The folder may be a world's: a link in it is not followed out to the host disk.
        bool present = fs::exists(file, error) && vorn::fs::host_path_stays_inside(dir, path);
        if (present) {
            std::string failure;
            // On Linux a stream can open a directory and fail only when it is read, so directories
            // are sorted out first with their own failure text.
            if (fs::is_directory(file, error)) {
                failure = "Is a directory (os error 21)";
            } else {
                std::ifstream in(file, std::ios::binary);
                std::ostringstream text;
                if (in && (text << in.rdbuf())) return TrustedSource{text.str(), "disk"};
                // Inserting an empty buffer sets the fail bit on the output stream, so an empty
                // file arrives here although nothing went wrong; an immediate end of file marks it
                // as valid empty text.
                if (in && in.peek() == std::char_traits<char>::eof())
                    return TrustedSource{"", "disk"};
                failure = std::strerror(errno);
            }
            VORN_WARN(
                "trusted_vm: --dev set but disk read of {} failed: {}; falling through to embedded "
                "registry",
                file.string(), failure);
        } else if (error && error != std::errc::no_such_file_or_directory) {
            VORN_WARN(
                "trusted_vm: --dev set but disk read of {} failed: {}; falling through to embedded "
                "registry",
                file.string(), error.message());
        }
    }
    for (const TrustedFile& entry : builtin_trusted_files())
        if (entry.path == path) return TrustedSource{std::string(entry.text), "embedded"};
    return std::nullopt;
}

// ---- The VM -------------------------------------------------------------------------------------

std::string luau_error_debug(const luau::LuauError& error) {
    using K = luau::LuauErrorKind;
    // Only compile and runtime errors carry their message, quoted and escaped; an unlisted status
    // keeps its number, so 7 prints as Unknown(7).
    switch (error.kind) {
        case K::Compile:
            return "CompileError(" + debug_quoted(error.message) + ")";
        case K::Runtime:
            return "RuntimeError(" + debug_quoted(error.message) + ")";
        case K::Memory:
            return "MemoryError";
        case K::ErrorHandler:
            return "ErrorHandlerError";
        case K::UnexpectedYield:
            return "UnexpectedYield";
        case K::ExecuteWatchdog:
            return "WatchdogTimeout";
        case K::InvalidState:
            return "InvalidState";
        case K::StringConversion:
            return "StringConversionError";
        case K::OtherStatus:
            return fmt::format("Unknown({})", error.status);
    }
    return "Unknown";
}

void trusted_vm_init(TrustedVm& trusted, scripting::ScriptHost* world_host,
                     std::shared_ptr<vfs::SceneVfs> world_vfs) {
    // Failed start-ups set the flag too, so their error is logged once and not again on each
    // frame.
    if (trusted.entrypoint_ran) return;

    auto created = luau::LuauVm::create();
    if (!created) {
        VORN_ERROR("trusted_vm: LuauVM::new failed: {}; trusted entrypoint skipped",
                   luau_error_debug(created.error()));
        trusted.entrypoint_ran = true;
        return;
    }
    luau::LuauVm vm = std::move(created.value());
    lua_State* L = vm.main_state();
    // world_vfs is used only without a host; with one, attaching the state to that host takes its
    // place.
    if (world_host)
        world_host->attach(L);
    else
        scripting::script_host(L).set_vfs(std::move(world_vfs));
    // From here on the trusted cell points at a VM still owned by this function, so each early
    // return below has to clear it before the VM is destroyed.
    scripting::set_trusted_state(L);
    // The provider captures nothing, so it can outlive this call, and it looks the path up again
    // each time it is asked.
    scripting::set_trusted_source_provider(L,
                                           [](std::string_view path) -> std::optional<std::string> {
                                               auto source = trusted_vm_source(path);
                                               if (!source) return std::nullopt;
                                               return std::move(source->text);
                                           });

    {
        scripting::TrustedRegistrationScope scope;
        if (auto registered = scripting::register_all_globals(vm); !registered) {
            VORN_ERROR(
                "trusted_vm: register_all under Trusted scope failed: {}; trusted entrypoint "
                "skipped",
                registered.error());
            // The VM is dropped here: the cell must not keep pointing into it.
            scripting::set_trusted_state(nullptr);
            trusted.entrypoint_ran = true;
            return;
        }
    }
    {
        scripting::TrustedRegistrationScope scope;
        if (auto installed = scripting::install_typed_function_globals(L); !installed) {
            VORN_ERROR(
                "trusted_vm: register_typed_function_helper failed: {}; trusted entrypoint skipped",
                installed.error());
            scripting::set_trusted_state(nullptr);
            trusted.entrypoint_ran = true;
            return;
        }
    }
    {
        scripting::TrustedRegistrationScope scope;
        // Unlike the globals above, a missing module does not abort the start-up. The order
        // matters: if egress fails, http stays installed but service, ui and crypto are never
        // tried.
        for (const char* module : {"http", "egress", "service", "ui", "crypto"}) {
            if (auto installed = scripting::ensure_binding_module(L, module); !installed) {
                // The record names http whichever module failed; the ones after it stay out.
                VORN_ERROR(
                    "trusted_vm: ensure_binding(http) failed: {}; trusted bootstrap may not be "
                    "able to do HTTP",
                    installed.error());
                break;
            }
        }
    }

    auto entrypoint = trusted_vm_source(kEntrypoint);
    if (!entrypoint) {
        VORN_ERROR(
            "trusted_vm: trusted entrypoint not found at /vorn/trusted/{}; skipping trusted boot. "
            "Add the file "
            "to src/lua/trusted/ and rebuild.",
            kEntrypoint);
        scripting::set_trusted_state(nullptr);
        trusted.entrypoint_ran = true;
        return;
    }

    // Has to come before the script runs, because the entrypoint reads CLI_ARGS as it executes.
    // Earlier returns leave the options pending.
    set_cli_args_global(vm);

    {
        scripting::TrustedRegistrationScope scope;
        // A script error is only logged. The VM is kept below with whatever the script defined
        // before it failed, so its handlers can still be dispatched.
        auto ran = luau::exec_string(vm, entrypoint->text);
        if (ran)
            VORN_INFO("trusted_vm: entrypoint complete (source: {})", entrypoint->label);
        else
            VORN_ERROR("trusted_vm: entrypoint failed (source: {}): {}", entrypoint->label,
                       luau_error_debug(ran.error()));
    }

    // The move keeps the same lua_State, so the trusted cell set earlier stays valid; the local vm
    // must not be used after it.
    trusted.vm = std::move(vm);
    trusted.entrypoint_ran = true;
    scripting::set_trusted_bridge_target(trusted.vm->main_state());
}

void TrustedVm::dispatch_lifecycle(std::string_view name,
                                   const std::vector<scripting::ScriptValue>& arguments) {
    if (!vm || !entrypoint_ran) return;
    lua_State* L = vm->main_state();
    if (!vm->state.check_stack(static_cast<int>(arguments.size()) + 8)) {
        VORN_ERROR("trusted_vm: dispatch_lifecycle({}): lua stack reservation failed", name);
        return;
    }
    // Every exit below returns the stack to this height, so a failed lookup, push or call leaves
    // nothing behind for the next dispatch.
    int base = lua_gettop(L);
    auto type = vm->state.get_global(name);
    if (!type) {
        VORN_ERROR("trusted_vm: dispatch_lifecycle({}): get_global failed: {}", name,
                   luau_error_debug(type.error()));
        lua_settop(L, base);
        return;
    }
    // Handlers are optional: a name the script never defined is nil here and is skipped without a
    // record.
    if (*type != LUA_TFUNCTION) {
        lua_settop(L, base);
        return;
    }
    for (const scripting::ScriptValue& argument : arguments) {
        if (auto pushed = scripting::push_script_value(L, argument); !pushed) {
            VORN_ERROR("trusted_vm: dispatch_lifecycle({}): push arg failed: {}", name,
                       pushed.error());
            lua_settop(L, base);
            return;
        }
    }
    if (auto called = vm->state.pcall_with_traceback(static_cast<int>(arguments.size()), 0);
        !called)
        VORN_ERROR("trusted_vm: dispatch_lifecycle({}) pcall: {}", name,
                   luau_error_debug(called.error()));
    lua_settop(L, base);
}

void tick_trusted_vm(TrustedVm& trusted, double dt_seconds) {
    // Stays empty if the start-up stopped before the entrypoint ran.
    if (!trusted.vm) return;
    scripting::tick_task_scheduler(trusted.vm->main_state(), dt_seconds, false, true);
}

ecs::Entry trusted_vm_init_system() {
    return ecs::system("trusted_vm_init", [](ecs::ResMut<TrustedVm> trusted,
                                             ecs::OptionalRes<scripting::ScriptingResource> scripting) {
        scripting::ScriptHost* host = scripting ? scripting->get().host() : nullptr;
        // Returns at once after the first run, but the attach below is repeated on each run, so a
        // changed host is picked up.
        trusted_vm_init(trusted.get(), host, scripting ? scripting->get().world_vfs() : nullptr);
        // Its writes go to the loaded world, whose host is the context's once that is made.
        if (trusted.get().vm && host) host->attach(trusted.get().vm->main_state());
    });
}

}  // namespace vorn::engine
