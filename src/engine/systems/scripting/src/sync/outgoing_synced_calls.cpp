/*
 * Moves the synced calls, channel messages and sync events that scripts left for sending into the
 * world's SyncInbox, each kind to its own outgoing list. Without that resource, whatever was taken
 * is dropped.
 */
#include "vorn_engine/outgoing_synced_calls.hpp"

#include <vorn_engine/sync_inbox.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>

namespace vorn::engine {

std::size_t take_outgoing_synced_calls_for_broadcast(ecs::World& world) {
    // All three kinds are taken before the inbox is looked up, so a world without one does not
    // leave them waiting.
    auto calls = scripting::take_outgoing_synced_calls();
    auto messages = scripting::take_outgoing_channel_messages();
    auto events = scripting::take_outgoing_sync_events();
    auto* sync = world.resource_mut<SyncInbox>();
    if (sync) {
        for (auto& message : messages)
            sync->outgoing_custom_rpcs.push_back(
                {std::move(message.channel), std::move(message.arguments)});
        for (auto& event : events)
            sync->outgoing_events.push_back(
                {std::move(event.instance_id), std::move(event.event), std::move(event.members)});
    }
    // Only synced calls are counted: two messages and no calls return 0, though the messages were
    // queued.
    if (calls.empty()) return 0;
    const std::size_t count = calls.size();
    if (sync == nullptr) {
        VORN_DEBUG("[sync] dropped {} outgoing synced calls: no relay session", count);
        return count;
    }
    for (auto& call : calls)
        sync->outgoing_rpcs.push_back(
            {std::move(call.instance_id), std::move(call.function), std::move(call.arguments)});
    VORN_DEBUG("[sync] queued {} outgoing synced calls for the relay", count);
    return count;
}

}  // namespace vorn::engine
