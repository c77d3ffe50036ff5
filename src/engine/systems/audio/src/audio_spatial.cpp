// Where the ears are and where each spatial sound is: the listener pass hands the first active
// AudioListener's pose to the engine; the positions pass moves every spatial source's track
// and sets how strongly it pans from its distance to the listener.

#include "vorn_engine/audio_systems.hpp"

#include "vorn_engine/world_resources.hpp"
#include "vorn_profiling/profiling.hpp"

#include <ecs/system.hpp>
#include <ecs/transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <vorn_audio/components.hpp>
#include <vorn_audio/engine.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_log/log.hpp>

#include <memory>
#include <optional>
#include <variant>

namespace vorn::engine {
namespace {

using audio::AudioPlayback;
using audio::components::AudioListener;
using audio::components::AudioSource;
using components::scene::GlobalTransform;

audio::Vec3 to_vec(const glm::vec3& v) {
    return {v.x, v.y, v.z};
}

// The fourth column of a glm matrix holds the translation, so index 3 gives the world position.
// Without a GlobalTransform the local translation stands in, which matches the world position just
// when no parent moves the entity.
glm::vec3 world_position(const ecs::Transform& local, const GlobalTransform* world) {
    return world != nullptr ? glm::vec3(world->matrix[3]) : local.translation;
}

// Called by hand as the last step of both passes here, so a return added before it would leave
// that run out of the timing. Without a profiler it does nothing, not even building the name.
void end_run(const ecs::OptionalRes<SystemProfiler>& profiler, const char* name, double start) {
    if (profiler)
        warn_slow_system(profiler->get(), std::string("system.schedule.post_logic.") + name, start);
}

// Asks how the sound was really started, not what the component now requests. The spatial flag can
// be switched while a plain sound is playing; its handle keeps the kind it was started with, and
// such a source is not moved.
bool spatial_handle(const AudioSource& source) {
    if (!source.handle) return false;
    const auto& kind = source.handle->kind();
    return std::holds_alternative<AudioPlayback::SpatialStatic>(kind) ||
           std::holds_alternative<AudioPlayback::SpatialStream>(kind);
}

// Latches that keep a lasting condition from being logged again on each run. A flag goes up with
// its warning and comes down once the condition has ended, so a later recurrence is reported anew.
struct ListenerWarnings {
    bool multiple = false;
    bool missing = false;
};

}  // namespace

// Works in two steps: move the playing tracks while reading the components, then take the same
// entities for writing. The listener position comes from the engine, not from the components, so
// when this runs ahead of the listener pass it uses the pose stored by that pass's previous run.
ecs::Entry sync_audio_spatial_positions_entry() {
    return ecs::system(
        "cs.sync_audio_spatial_positions",
        [](ecs::Query<ecs::Entity, ecs::Read<AudioSource>, ecs::Read<ecs::Transform>,
                      ecs::Maybe<GlobalTransform>>
               sources,
           ecs::Query<ecs::Write<AudioSource>> writable, ecs::Res<AudioEngineResource> audio,
           ecs::OptionalRes<SystemProfiler> profiler) {
            const double start = engine_clock_ms();
            audio::Vec3 listener{};
            bool active = false;
            if (audio->engine) {
                {
                    // The inner block gives the lock back before the same engine is locked again
                    // below.
                    auto lock = audio->engine->lock();
                    listener = audio->engine->listener_position();
                }
                auto lock = audio->engine->lock();
                active = audio->engine->listener_active();
            }
            // Gathered during the read pass so that write access is taken after the iteration has
            // ended. Sources without a spatial playback are listed too, because the push comes
            // before the handle check.
            std::vector<ecs::Entity> spatial;
            sources.each([&](ecs::Entity entity, const AudioSource& source,
                             const ecs::Transform& local, const GlobalTransform* world) {
                if (!source.spatial) return;
                spatial.push_back(entity);
                if (!spatial_handle(source)) return;
                // With no active listener the track is put on the listener's own position, which
                // makes the distance zero and centres the sound. With the listener at (0,0,0) and
                // a source at (3,4,0), the distance is 5 when active and 0 when not.
                const audio::Vec3 at = active ? to_vec(world_position(local, world)) : listener;
                source.handle->update_spatial(at, listener);
            });
            // Taken for writing: the changed pass re-applies state, volume and pitch next frame.
            for (ecs::Entity entity : spatial)
                (void)writable.get(entity);
            end_run(profiler, "cs.sync_audio_spatial_positions", start);
        });
}

ecs::Entry sync_audio_listener_entry() {
    // Created once per entry and held through a shared pointer, so the latches outlive a single
    // run and copies of the lambda share them.
    auto warnings = std::make_shared<ListenerWarnings>();
    return ecs::system(
        "cs.sync_audio_listener",
        [warnings](ecs::Query<ecs::Read<ecs::Transform>, ecs::Maybe<GlobalTransform>,
                              ecs::Read<AudioListener>>
                       listeners,
                   ecs::Query<ecs::Read<AudioSource>> sources, ecs::Res<AudioEngineResource> audio,
                   ecs::OptionalRes<SystemProfiler> profiler) {
            const double start = engine_clock_ms();
            std::size_t count = 0;
            std::optional<std::pair<glm::vec3, glm::vec3>> pose;
            listeners.each([&](const ecs::Transform& local, const GlobalTransform* world,
                               const AudioListener& listener) {
                if (!listener.active) return;
                // The first active listener sees 0 and goes on to set the pose; later ones are
                // counted and skipped. Three active listeners thus give count 3 and the pose of
                // whichever the query visits first.
                if (count++ > 0) return;
                glm::vec3 forward;
                if (world != nullptr) {
                    // Forward is the negative Z axis, and the third column is the Z axis with the
                    // entity's scale still in it. A column of (0,0,2) has length 2 and gives
                    // (0,0,-1). A zero-length column would divide by zero, so it falls back to
                    // that same direction.
                    const glm::vec3 axis(world->matrix[2]);
                    const float length = glm::length(axis);
                    forward = length > 0.0f ? -axis / length : glm::vec3(0, 0, -1);
                } else {
                    // Not normalised here, so a unit-length result relies on the rotation being a
                    // unit quaternion.
                    forward = -(local.rotation * glm::vec3(0, 0, 1));
                }
                pose.emplace(world_position(local, world), forward);
            });
            auto* engine = audio->engine.get();
            if (pose) {
                if (engine != nullptr) {
                    {
                        auto lock = engine->lock();
                        engine->set_listener_pose(to_vec(pose->first), to_vec(pose->second));
                    }
                    // Set after the pose, so the flag does not go up while the engine still holds
                    // an older one.
                    engine->set_listener_active(true);
                }
                warnings->missing = false;
                // A pose means at least one active listener, so below 2 is exactly one. Going from
                // two to three logs nothing new; dropping to one arms the warning again.
                if (count < 2) {
                    warnings->multiple = false;
                } else if (!warnings->multiple) {
                    VORN_WARN(
                        "[audio] {} active AudioListener components — the first one drives "
                        "the ears. Deactivate or remove the extras so the listener is "
                        "unambiguous.",
                        count);
                    warnings->multiple = true;
                }
            } else {
                // The stored pose is left as it was. The positions pass then uses that old
                // position for both ends and so centres the spatial sounds.
                if (engine != nullptr) engine->set_listener_active(false);
                warnings->multiple = false;
                // Counts what the components request, whether or not a sound is playing, so the
                // warning can come before any playback starts. With no spatial source a missing
                // listener does not matter and the latch is cleared.
                std::size_t spatial = 0;
                sources.each([&](const AudioSource& source) { spatial += source.spatial ? 1 : 0; });
                if (spatial == 0) {
                    warnings->missing = false;
                } else if (!warnings->missing) {
                    VORN_WARN(
                        "[audio] {} spatial audio source(s) but no active AudioListener — "
                        "playing them non-spatially (centered). Add an AudioListener "
                        "component to the entity that should hear (e.g. the camera or the "
                        "player) for positional audio.",
                        spatial);
                    warnings->missing = true;
                }
            }
            end_run(profiler, "cs.sync_audio_listener", start);
        });
}

}  // namespace vorn::engine
