/*
 * Chooses the engine's starting mode once and brings the stored mode, the script flags and the
 * pause marker into line with it. The system passes the launch configuration and the world's VFS
 * to seed_boot_mode, which does nothing until the configuration exists and nothing again after it
 * has seeded. Mode and script flag change during the call, while the marker changes only when the
 * queued command is applied.
 */
#include "vorn_engine/seed_boot_mode.hpp"

#include <memory>

#include <ecs/commands.hpp>
#include <ecs/schedule.hpp>
#include <ecs/system.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/engine_state.hpp>

#include "vorn_engine/gameplay.hpp"
#include "vorn_startup/world_init_config.hpp"

namespace vorn::engine {

namespace {

// ecs::Commands queues entity changes only; the pause marker is a resource.
class SetGameplayPaused final : public ecs::Command {
  public:
    explicit SetGameplayPaused(bool paused) : paused_(paused) {}
    ecs::Status apply(ecs::World& world) override {
        if (paused_)
            world.insert_resource(GameplayPaused{});
        else
            world.remove_resource<GameplayPaused>();
        return {};
    }
    std::string name() const override {
        return paused_ ? "insert GameplayPaused" : "remove GameplayPaused";
    }

  private:
    bool paused_;
};

const char* launch_mode_text(const std::optional<LaunchMode>& mode) {
    if (!mode) return "None";
    return *mode == LaunchMode::Edit ? "Some(Edit)" : "Some(Play)";
}

}  // namespace

std::string resolve_boot_mode(const WorldInitConfig& config, bool runtime_profile) {
    if (runtime_profile) return "play";
    // An explicit mode wins over the source mode: edit with a passthrough commit still gives
    // "edit".
    if (config.mode) return *config.mode == LaunchMode::Edit ? "edit" : "play";
    return config.source_mode.is_passthrough() ? "play" : "edit";
}

std::string boot_mode_seed_record(const WorldInitConfig& config, bool runtime_profile) {
    bool edit = resolve_boot_mode(config, runtime_profile) == "edit";
    return std::string("[seed_boot_mode] ENGINE_MODE seeded from URL mode=") +
           launch_mode_text(config.mode) + " -> " + (edit ? "Edit" : "Play") +
           " (source_mode=" + source_mode_debug(config.source_mode) +
           ", paused=" + (edit ? "true" : "false") + ")";
}

void seed_boot_mode(const WorldInitConfigResource* init, SeedBootModeState& state,
                    ecs::Commands& commands, vfs::SceneVfs* world_vfs) {
    if (state.done || init == nullptr) return;
    const WorldInitConfig& config = init->config;
    const bool runtime_profile = engine_setting("profile") == "runtime";
    std::string mode = resolve_boot_mode(config, runtime_profile);
    bool edit = mode == "edit";

    scripting::set_current_engine_mode(mode);
    // The refresh is not handed the mode, so the new one has to be stored before this call.
    scripting::refresh_engine_state_flags(world_vfs);
    commands.push(std::make_unique<SetGameplayPaused>(edit));
    scripting::set_script_paused(edit, world_vfs);

    VORN_INFO("{}", boot_mode_seed_record(config, runtime_profile));
    // Reached only after a full seeding, so frames without a configuration leave it false and the
    // next frame tries again.
    state.done = true;
}

ecs::Entry seed_boot_mode_system() {
    // The lambda shares ownership, which keeps the state alive between frames. Each call of this
    // function makes a separate state, so a second system would seed again.
    auto state = std::make_shared<SeedBootModeState>();
    return ecs::system("seed_boot_mode", [state](ecs::OptionalRes<WorldInitConfigResource> init,
                                                 ecs::OptionalRes<scripting::ScriptingResource>
                                                     scripting,
                                                 ecs::Commands commands) {
        auto world_vfs = scripting ? scripting->get().world_vfs() : nullptr;
        seed_boot_mode(init.get(), *state, commands, world_vfs.get());
    });
}

}  // namespace vorn::engine
