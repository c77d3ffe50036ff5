#include "vorn_engine/outgoing_synced_calls.hpp"

#include <vorn_engine/sync_inbox.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>

namespace vorn::engine {

std::size_t take_outgoing_synced_calls_for_broadcast(ecs::World& world) {
    const auto calls = scripting::take_outgoing_synced_calls();
    if (calls.empty()) return 0;
    if (world.resource<SyncInbox>() == nullptr)
        VORN_DEBUG("[sync] dropped {} outgoing synced calls: no relay session", calls.size());
    else
        VORN_DEBUG(
            "[sync] dropped {} outgoing synced calls: the session does not broadcast synced calls",
            calls.size());
    return calls.size();
}

}  // namespace vorn::engine
