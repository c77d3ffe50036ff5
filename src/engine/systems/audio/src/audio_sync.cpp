// AudioSource components to the audio engine: a new source takes the bytes a script staged
// for it and queues its set-up; changes of state, volume and pitch reach its playing sound;
// a removed source releases its engine-side stream; streaming sources are topped up every
// frame.

#include "vorn_engine/audio_systems.hpp"

#include "vorn_engine/world_resources.hpp"
#include "vorn_profiling/profiling.hpp"

#include <ecs/commands.hpp>
#include <ecs/system.hpp>
#include <vorn_audio/blob.hpp>
#include <vorn_audio/components.hpp>
#include <vorn_audio/engine.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/blob_staging.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn::engine {
namespace {

using audio::AudioEngine;
using audio::AudioPlayback;
using audio::components::AudioSource;
using audio::components::PlaybackState;
using components::identity::EntityId;

std::string label(const char* name) {
    return std::string("system.schedule.post_logic.") + name;
}

// Times a system body from construction to scope exit, so early returns are measured as well. It
// must be a named local at the top of the body; an unnamed temporary would end at once and measure
// next to nothing.
class SlowGuard {
  public:
    // Members are initialised in the order they are declared, so the clock is read last and
    // building the label is not counted.
    SlowGuard(std::string label, const ecs::OptionalRes<SystemProfiler>& profiler)
        : label_(std::move(label)),
          profiler_(profiler ? &profiler->get() : nullptr),
          start_(engine_clock_ms()) {}
    ~SlowGuard() {
        if (profiler_ != nullptr) warn_slow_system(*profiler_, label_, start_);
    }
    // A copy would report the same run a second time from its own destructor.
    SlowGuard(const SlowGuard&) = delete;
    SlowGuard& operator=(const SlowGuard&) = delete;

  private:
    std::string label_;
    // Borrowed, and null when there is no profiler. The guard must not outlive the system call
    // whose resource it points into.
    const SystemProfiler* profiler_;
    double start_;
};

// Carries a set-up from the query pass to the moment commands are applied, when the world can be
// changed. It owns the name and the bytes, because the staged payload and the component may be
// gone by then.
class AudioSetupCommand final : public ecs::Command {
  public:
    AudioSetupCommand(ecs::Entity entity, std::string name, std::string bytes)
        : entity_(entity), name_(std::move(name)), bytes_(std::move(bytes)) {}
    ecs::Status apply(ecs::World& world) override {
        setup_audio_source(world, entity_, name_, bytes_);
        // Success is returned even when no sound could be started; setup_audio_source reports its
        // failures through the log alone.
        return {};
    }
    std::string name() const override { return "setup_audio_source"; }

  private:
    ecs::Entity entity_;
    std::string name_;
    std::string bytes_;
};

// A view without a copy, so the string must outlive every use of the span. Reading the characters
// as unsigned bytes is allowed by the aliasing rules.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Leaves quietly if the engine or the component is gone, then takes one of two roads: a stream is
// started straight from the bytes, while a clip is first loaded under its name and then played by
// that name. On either road the component is written only after playback has started, so a failure
// leaves its handle and state untouched.
void setup_audio_source(ecs::World& world, ecs::Entity entity, const std::string& name,
                        const std::string& bytes) {
    const auto* resource = world.resource<AudioEngineResource>();
    if (resource == nullptr || !resource->engine) return;
    const AudioSource* found = world.get<AudioSource>(entity);
    // An existing handle means the source already has a playback, and a second set-up would
    // replace it.
    if (found == nullptr || found->handle) return;
    // Copied so that the settings do not hang on a pointer into the world, which is looked up
    // afresh before it is written.
    const AudioSource source = *found;  // without a handle, as checked
    AudioEngine& engine = *resource->engine;
    if (source.streaming) {
        if (!source.autoplay) return;
        // Begins as an error only so that it can be declared outside the lock scope; the call
        // below overwrites it before it is read.
        Result<std::shared_ptr<AudioPlayback>> played = make_error("");
        {
            // Held across both the start and the binding, so the pump, which takes the same lock,
            // cannot run between them.
            auto lock = engine.lock();
            played = source.spatial ? engine.play_stream_spatial(
                                          as_bytes(bytes), source.volume, source.pitch,
                                          source.looping, source.max_distance, source.rolloff)
                                    : engine.play_stream(as_bytes(bytes), source.volume,
                                                         source.pitch, source.looping);
            if (played)
                std::visit(
                    [&](const auto& kind) {
                        using K = std::decay_t<decltype(kind)>;
                        // Only the two stream kinds are bound; for others the visitor does
                        // nothing. The entity bits are the key under which the removal pass later
                        // releases the stream.
                        if constexpr (std::is_same_v<K, AudioPlayback::Stream> ||
                                      std::is_same_v<K, AudioPlayback::SpatialStream>)
                            engine.bind_entity_stream(entity.to_bits(), kind.id);
                    },
                    (*played)->kind());
        }
        if (!played) {
            VORN_ERROR("[audio] Failed to stream '{}': {}", name, played.error());
            return;
        }
        AudioSource* target = world.get_mut<AudioSource>(entity);
        if (target == nullptr) return;  // gone meanwhile: dropping the playback closes it
        target->handle = std::move(*played);
        // Set together with the handle because the changed pass acts on the state: an older Paused
        // or Stopped value would halt the sound that has just begun.
        target->state = PlaybackState::Playing;
        VORN_DEBUG("[audio] Streaming '{}'", name);
        return;
    }
    {
        auto lock = engine.lock();
        // Comes before the autoplay check, so a source that does not start by itself still has its
        // clip loaded. The name is the key that the play calls below use, so both must be given
        // the same one.
        if (auto loaded = engine.load_clip(name, as_bytes(bytes)); !loaded) {
            VORN_ERROR("[audio] Failed to decode '{}': {}", name, loaded.error());
            return;
        }
    }
    // The handle stays empty here, and the changed pass skips such a source.
    if (!source.autoplay) return;
    Result<std::shared_ptr<AudioPlayback>> played = make_error("");
    {
        auto lock = engine.lock();
        played = source.spatial
                     ? engine.play_clip_spatial(name, source.volume, source.pitch, source.looping,
                                                source.max_distance, source.rolloff)
                     : engine.play_clip(name, source.volume, source.pitch, source.looping);
    }
    if (!played) {
        VORN_ERROR("[audio] Failed to play '{}': {}", name, played.error());
        return;
    }
    AudioSource* target = world.get_mut<AudioSource>(entity);
    if (target == nullptr) return;  // gone meanwhile: the playback stops as it is dropped
    target->handle = std::move(*played);
    target->state = PlaybackState::Playing;
    VORN_DEBUG("[audio] Playing '{}'", name);
}

// Checks the mixer, fetches the staged bytes and queues a command for each new source, leaving the
// world unchanged while the query is being walked. An entity without an EntityId is not matched
// and gets no set-up.
ecs::Entry sync_audio_source_added_entry() {
    return ecs::system(
        "cs.sync_audio_source_added",
        [](ecs::Query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<AudioSource>,
                      ecs::Added<AudioSource>>
               added,
           ecs::Res<AudioEngineResource> audio, ecs::Commands commands,
           ecs::OptionalRes<SystemProfiler> profiler) {
            SlowGuard guard(label("cs.sync_audio_source_added"), profiler);
            added.each([&](ecs::Entity entity, const EntityId& id, const AudioSource& source) {
                bool mixer = false;
                if (audio->engine) {
                    auto lock = audio->engine->lock();
                    mixer = audio->engine->has_mixer();
                }
                // Tested before the staged bytes are taken, so without a mixer they are not
                // touched. The return ends the work for this source only; the next one is still
                // visited.
                if (!mixer) {
                    VORN_WARN("[audio] Audio engine not available, cannot play '{}'", source.clip);
                    return;
                }
                // No handle means no bytes were staged for this source, which is passed over
                // without a message.
                if (source.bytes_handle.empty()) return;
                auto payload = scripting::take_staged_blob(source.bytes_handle);
                if (!payload) {
                    VORN_ERROR(
                        "[audio] staged bytes for '{}' (handle '{}') not found — nothing to "
                        "play",
                        source.clip, source.bytes_handle);
                    return;
                }
                // Logged before the push, which moves the payload out; afterwards its size would
                // no longer be the clip's.
                VORN_DEBUG(
                    "[component_sync] AudioSource added: entity='{}' clip='{}' bytes={} "
                    "autoplay={} spatial={}",
                    id.id, source.clip, payload->size(), source.autoplay, source.spatial);
                // The name doubles as the engine's clip key, so it should not be empty: a source
                // with clip "" and bytes handle "h1" is loaded and played as "h1".
                commands.push(std::make_unique<AudioSetupCommand>(
                    entity, source.clip.empty() ? source.bytes_handle : source.clip,
                    std::move(*payload)));
            });
        });
}

// Pushes the component's whole state to the playback without knowing which field changed. The
// positions pass takes spatial sources for writing on each run, so these calls are repeated often
// and must bear being made again with the same values.
ecs::Entry sync_audio_source_changed_entry() {
    return ecs::system("cs.sync_audio_source_changed",
                       [](ecs::Query<ecs::Write<AudioSource>, ecs::Changed<AudioSource>> changed,
                          ecs::OptionalRes<SystemProfiler> profiler) {
                           SlowGuard guard(label("cs.sync_audio_source_changed"), profiler);
                           changed.each([](AudioSource& source) {
                               // Nothing is playing yet, or the start failed or was not requested.
                               // Edits made before the set-up command runs are not lost, as it
                               // reads the component at that time.
                               if (!source.handle) return;
                               AudioPlayback& playback = *source.handle;
                               switch (source.state) {
                                   case PlaybackState::Stopped:
                                       playback.stop();
                                       break;
                                   case PlaybackState::Playing:
                                       playback.resume();
                                       // Volume and pitch reach the sound only in the Playing
                                       // state. Lowering the volume from 1.0 to 0.3 while paused
                                       // just pauses again; the 0.3 is applied when the state
                                       // returns to Playing, since that is a change too.
                                       playback.set_volume(source.volume);
                                       playback.set_pitch(source.pitch);
                                       break;
                                   case PlaybackState::Paused:
                                       playback.pause();
                                       break;
                               }
                           });
                       });
}

// Only the entity is left to work with, as the component and its handle are already gone. Whether
// it was a stream can no longer be asked, so the release is requested for each removed source,
// static ones included.
ecs::Entry sync_audio_source_removed_entry() {
    return ecs::system(
        "cs.sync_audio_source_removed",
        [](ecs::RemovedComponents<AudioSource> removed, ecs::Res<AudioEngineResource> audio,
           ecs::OptionalRes<SystemProfiler> profiler) {
            SlowGuard guard(label("cs.sync_audio_source_removed"), profiler);
            for (ecs::Entity entity : removed) {
                // A null entity is logged as a fixed word instead of being formatted.
                VORN_DEBUG("[component_sync] AudioSource removed: entity={}",
                           entity.is_null() ? std::string("PLACEHOLDER") : ecs::to_string(entity));
                // Static sounds stopped with their component value; streams have an engine
                // entry, released with the stream-playback road.
                if (audio->engine) {
                    auto lock = audio->engine->lock();
                    audio->engine->release_entity_stream(entity.to_bits());
                }
            }
        });
}

// The lock is held for the whole pump, so starting, binding and releasing streams wait until it is
// done. The guard comes before the engine check, which means runs without an engine are timed as
// well.
ecs::Entry pump_streaming_audio_entry() {
    return ecs::system("cs.pump_streaming_audio", [](ecs::Res<AudioEngineResource> audio,
                                                     ecs::OptionalRes<SystemProfiler> profiler) {
        SlowGuard guard(label("cs.pump_streaming_audio"), profiler);
        if (!audio->engine) return;
        auto lock = audio->engine->lock();
        audio->engine->pump_streams();
    });
}

}  // namespace vorn::engine
