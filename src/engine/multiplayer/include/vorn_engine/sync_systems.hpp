#pragma once
// The frame's multiplayer systems: the receive side (relay frames drained, decoded and applied
// as world mutations, transform writes and queued work) and the outgoing side (synced entities
// announced, moved and despawned, then the outbox flushed). They run only while a SyncInbox
// exists, on the main thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <ecs/world.hpp>
#include <vorn_multiplayer/wire_message.hpp>

#include "vorn_engine/sync_inbox.hpp"

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

struct WorldInitConfig;

// What a peer's unmapped sync id is called so a message still reaches an entity carrying it:
// "sync_0x2a" for 42.
std::string fallback_entity_id(std::uint64_t sync_id);

// The four-segment room key: world, profile, "play" or "edit", scene.
std::string room_key(const SyncInbox& sync, std::string_view scene);

// A peer's file path is taken only when it names a file of the world's sources in the VFS's
// canonical form (no ".", ".." or empty segment, no back slash or NUL) and is not one of the
// engine's side files.
bool peer_vfs_path_acceptable(std::string_view path);

// Applies the peers' accepted file changes, writes before deletes, as remote changes: the VFS
// and content sync tell them from the user's own, so they are not uploaded again as ours.
void apply_pending_vfs_changes(SyncInbox& sync, vfs::SceneVfs& scene_vfs);

// Puts the frame's messages in processing order (spawns first, stably) and hands each to its
// handler; property batches are applied after all others. Deferred component adds from earlier
// frames go in front. Used by receive_sync_messages and by the receive benchmark.
void apply_sync_messages(ecs::World& world, SyncInbox& sync,
                         std::vector<multiplayer::WireMessage> batch);

// Takes the relay address of the world's database module (its first module_config row) into
// the world's configuration when no relay is set yet; an empty address is no address.
void inject_relay_url(WorldInitConfig& config, std::string_view module_relay_url);

// Queues the connect command once per relay address, when the world is ready and no session
// exists; logs its gate once per change.
void auto_connect_relay(ecs::World& world);

// The receive system: drains the transport while connected and applies what came in.
void receive_sync_messages(ecs::World& world);

// Applies what scripts asked of the session since the last frame: loopback commands, edit
// operations with undo and redo, then, while the link is up, the expiry of timed claims and
// ownership claims and releases (dropped while it is down).
void process_multiplayer_requests(ecs::World& world);

// The frame's edit operations: begins first (each closing the operation still open), the
// property changes recorded since, then commits, cancels, undos and redos in call order; the
// world changes they make are queued for the router. Publishes what this peer can undo or redo.
void apply_edit_operations(ecs::World& world, SyncInbox& sync);

// The outgoing systems, in the order the frame runs them.
// In edit mode, every entity of a player-owned hierarchy without SyncEntity or SyncExclude gets
// a default SyncEntity (inserted when the frame applies its deferred commands).
void edit_mode_auto_sync(ecs::World& world);
// While connected, the joined rooms follow the loaded scene layers in the current mode: a
// JoinRoom for each new one, a LeaveRoom for each room no longer wanted.
void sync_scene_rooms(ecs::World& world);
void broadcast_entity_spawns(ecs::World& world);
void process_sync_registrations(ecs::World& world);
void broadcast_component_adds(ecs::World& world);
void broadcast_component_removes(ecs::World& world);
void broadcast_entity_despawns(ecs::World& world);
void broadcast_outgoing_rpcs(ecs::World& world);
void broadcast_outgoing_custom_rpcs(ecs::World& world);
void broadcast_outgoing_events(ecs::World& world);
void sync_transforms(ecs::World& world);
// Declared fields that scripts wrote, sent at the session's tick rate as one batch of the
// values that changed since they were last sent; only for components of entities we own.
void gather_and_send_deltas(ecs::World& world, double dt);
void flush_and_tick_diagnostics(ecs::World& world, double dt);

}  // namespace vorn::engine
