#pragma once
// The trusted VM: one persistent Luau VM, apart from the world's scripting context, in which
// the engine runs its own privileged bootstrap code. It is created once, on the first frame,
// and then ticked every frame; lifecycle callbacks reach it before they reach user scripts.
// This header also holds the world-boot handshake that follows the scripting start-up.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/script_value.hpp>

namespace vorn::vfs {
class SceneVfs;
}

namespace ecs {
class Entry;
class World;
}  // namespace ecs

namespace vorn::scripting {
struct ScriptingResource;
class ScriptHost;
}

namespace vorn::engine {

struct SystemProfiler;

// ---- Trusted sources ------------------------------------------------------------------------

struct TrustedFile {
    std::string_view path;  // relative to /vorn/trusted/
    std::string_view text;
};
// The trusted sources compiled into the program, in their fixed order.
std::span<const TrustedFile> builtin_trusted_files();

struct TrustedSource {
    std::string text;
    std::string label;  // "disk" or "embedded"
};

// Development reads: with `dev` set, trusted files are read from "trusted/" beside the
// development library root (the parent of `lib_path`, made absolute now) before the
// compiled-in table. Without a usable root the source tree's src/lua is used.
void configure_trusted_sources(bool dev, const std::optional<std::string>& lib_path);

// A path relative to /vorn/trusted/ -> its text and where it came from.
std::optional<TrustedSource> trusted_vm_source(std::string_view path);

// ---- The VM ---------------------------------------------------------------------------------

// Not started (no vm, entrypoint_ran false), started (vm, true) or given up (no vm, true).
struct TrustedVm {
    std::optional<luau::LuauVm> vm;
    bool entrypoint_ran = false;

    // Calls the trusted VM's global function `name` with the arguments when it is a function;
    // every lifecycle callback is optional and no failure leaves this call.
    void dispatch_lifecycle(std::string_view name,
                            const std::vector<scripting::ScriptValue>& arguments);
};

// The debug form of a VM error: RuntimeError("boom"), CompileError("..."), Unknown(7), or
// the kind's name alone.
std::string luau_error_debug(const luau::LuauError& error);

// Start-up of the trusted VM; does nothing once entrypoint_ran is set. The VM's writes go
// through `world_host` (the loaded world's) from its entrypoint's first line on; without one
// its own host carries `world_vfs`, the files of the world it boots.
void trusted_vm_init(TrustedVm& trusted, scripting::ScriptHost* world_host = nullptr,
                     std::shared_ptr<vfs::SceneVfs> world_vfs = nullptr);
// One tick of the trusted VM's task scheduler; nothing without a VM.
void tick_trusted_vm(TrustedVm& trusted, double dt_seconds);

ecs::Entry trusted_vm_init_system();

// ---- World boot -----------------------------------------------------------------------------

// 0 not started, 1 scripts ready, 2 mode change pending, 3 booted.
struct WorldBootStage {
    std::uint8_t value = 0;
};

// One step of the handshake. At stage 2 the current mode goes to the trusted VM (when there
// is one) and then to the world's engine.onModeChange handlers, with an empty old mode.
void advance_world_boot(WorldBootStage& stage, TrustedVm* trusted,
                        const scripting::ScriptingResource& scripting, ecs::World* world);

// The pre_update system, timed under its label.
ecs::Entry advance_world_boot_system();

}  // namespace vorn::engine
