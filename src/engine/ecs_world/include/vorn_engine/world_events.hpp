#pragma once
// Notices that reach scripts from outside Luau once a frame, after the frame's VFS changes were
// applied: writes that came from peers reach the `vfs.watch` watchers (a script's own writes
// reach them at once), and the save bookkeeping's marks-landed and entity-change notices reach
// their subscribers.

#include <string>

namespace ecs {
class Entry;
class World;
}  // namespace ecs

namespace vorn::engine {

// The world's VM gets every notice inside a world-access scope; the trusted VM, where the
// engine's own scripts watch paths and saves, gets them too. Without a VM the queued VFS events
// are dropped: they describe a moment no script can observe any more.
void pump_world_events(ecs::World& world);

// The exclusive system running it.
ecs::Entry pump_world_events_entry(std::string name);

}  // namespace vorn::engine
