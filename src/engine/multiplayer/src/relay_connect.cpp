// Dialling the relay without a script asking: once a relay address is known, the world has
// booted and no session exists, the connect command is queued for the router.

#include "vorn_engine/sync_systems.hpp"

#include <atomic>

#include <vorn_log/log.hpp>
#include <vorn_multiplayer/transport.hpp>
#include <vorn_scripting/ffi_callbacks/multiplayer_table.hpp>
#include <vorn_startup/world_init_config.hpp>

namespace vorn::engine {
namespace {

// Process-wide, like the notices they guard: one line per change of the gate, one notice.
std::atomic<std::uint8_t> last_gate_code{0};
std::atomic<bool> applied_notice_given{false};

}  // namespace

void inject_relay_url(WorldInitConfig& config, std::string_view module_relay_url) {
    // An address some other source set is never replaced, and later changes of the module's
    // configuration are not picked up.
    if (config.relay_url || module_relay_url.empty()) return;
    config.relay_url = std::string(module_relay_url);
    config.relay_auto_connect_attempted = false;
    VORN_INFO(
        "[sync] Picked up relay_url='{}' from spacetime module_config — auto-connect will fire "
        "next tick",
        multiplayer::redact_relay_url(*config.relay_url));
}

void auto_connect_relay(ecs::World& world) {
    auto* init = world.resource_mut<WorldInitConfigResource>();
    if (!init) return;
    auto& config = init->config;
    const bool ready = config.bootstrap_phase == BootstrapPhase::Idle ||
                       config.bootstrap_phase == BootstrapPhase::Ready;
    const bool session = world.resource<SyncInbox>() != nullptr;
    if (config.relay_url) {
        const std::uint8_t code = session ? 1 : ready ? 3 : 2;
        if (last_gate_code.exchange(code) != code)
            VORN_INFO(
                "[sync] auto_connect gate: relay_url present; sync_present={}, "
                "gameplay_ready={}, code={} (1=connected 2=world-not-ready 3=ready)",
                session, ready, code);
    }
    if (session || !ready) return;
    if (!config.relay_auto_connect_attempted) {
        config.relay_auto_connect_attempted = true;
        if (!config.relay_url) return;
        std::string world_id = scripting::sync_world_id();
        if (world_id.empty()) world_id = config.world_guid.value_or("ephemeral");
        VORN_INFO("[sync] Auto-connecting to relay '{}' (world_id='{}')",
                  multiplayer::redact_relay_url(*config.relay_url), world_id);
        scripting::queue_multiplayer_session_request(
            scripting::MultiplayerConnect{*config.relay_url, world_id});
        return;
    }
    if (config.relay_url && !applied_notice_given.exchange(true))
        VORN_INFO(
            "[sync] auto_connect: relay_url present but already applied — not dialing "
            "(expected if world.swap already dialed it)");
}

}  // namespace vorn::engine
