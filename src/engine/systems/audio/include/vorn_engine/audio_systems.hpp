#pragma once
// The audio group of the component-sync chain, in its order: sources added, changed and
// removed, spatial positions, the listener, then the streaming pump. Each entry records its run
// under "system.schedule.post_logic.<name>".

#include <ecs/schedule.hpp>
#include <ecs/world.hpp>

#include <string>

namespace vorn::engine {

ecs::Entry sync_audio_source_added_entry();
ecs::Entry sync_audio_source_changed_entry();
ecs::Entry sync_audio_source_removed_entry();
ecs::Entry sync_audio_spatial_positions_entry();
ecs::Entry sync_audio_listener_entry();
ecs::Entry pump_streaming_audio_entry();

// The deferred set-up of one source: loads the clip (or nothing when it is cached), plays it
// plain or spatial with the component's settings, and stores the playback in the component.
void setup_audio_source(ecs::World& world, ecs::Entity entity, const std::string& name,
                        const std::string& bytes);

}  // namespace vorn::engine
