// The audio group over a small world with a real engine (SDL's device-less driver under
// CTest): staged bytes start a sound once, changes reach it, a missing payload or listener
// says so once, and spatial sources follow the listener.

#include "vorn_engine/audio_systems.hpp"

#include "vorn_engine/world_resources.hpp"

#include <ecs/transform.hpp>
#include <vorn_audio/blob.hpp>
#include <vorn_audio/components.hpp>
#include <vorn_audio/engine.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/blob_staging.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <glm/gtc/quaternion.hpp>

namespace vorn::engine {
namespace {

using audio::AudioPlayback;
using audio::components::AudioListener;
using audio::components::AudioSource;
using audio::components::PlaybackState;
using components::identity::EntityId;

// Packs 4800 mono samples at 48 kHz, a clip of 0.1 s, into the payload form that sources are
// given. With opus turned off the payload is PCM: static playback accepts it, while the streaming
// test uses the same bytes to provoke a refusal.
std::string clip_bytes(float value = 0.25f) {
    auto blob = audio::encode_vaud(std::vector<float>(4800, value), 48000, 1, {.opus = false});
    return std::string(blob->begin(), blob->end());
}

// Counts the ring entries that contain the text somewhere in their message, so a fragment is
// enough and one entry adds at most one. Comparing the result with 1u catches a message repeated
// on every pass, not just a missing one.
std::size_t log_count(std::string_view text) {
    auto entries = log::log_ring_snapshot();
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(),
                      [&](const auto& e) { return e.message.find(text) != std::string::npos; }));
}

class AudioSystems : public ::testing::Test {
  protected:
    void SetUp() override {
        // Messages left by an earlier test would be counted by log_count, so each test starts from
        // an empty ring.
        log::log_ring_clear();
        world_.insert_resource(start_audio_engine());
        // One run() takes the world through all six passes, with the source passes listed first. A
        // source spawned before run() can therefore have its handle by the time run() returns.
        schedule_.add(ecs::chain(sync_audio_source_added_entry(), sync_audio_source_changed_entry(),
                                 sync_audio_source_removed_entry(),
                                 sync_audio_spatial_positions_entry(), sync_audio_listener_entry(),
                                 pump_streaming_audio_entry()));
    }
    // ASSERT_TRUE in a helper leaves only the helper, so a failed schedule marks the test as
    // failed while the test body goes on.
    void run() { ASSERT_TRUE(schedule_.run(world_)); }
    audio::AudioEngine& engine() { return *world_.resource<AudioEngineResource>()->engine; }
    // The Transform gives the spatial pass a position to work with. Tests with several sources
    // pass their own ids, since the default "e1" would otherwise be shared.
    ecs::Entity source(AudioSource s, const char* id = "e1") {
        return world_.spawn(EntityId{id}, std::move(s), ecs::Transform{});
    }

    ecs::World world_;
    ecs::Schedule schedule_{"audio"};
};

TEST_F(AudioSystems, StagedBytesStartASoundOnceAndChangesReachIt) {
    if (!engine().has_mixer()) GTEST_SKIP() << "no audio driver";
    AudioSource s;
    s.clip = "beep";
    s.bytes_handle = scripting::stage_blob(clip_bytes());
    s.looping = true;
    // Kept for later: after the first run the test looks the staged payload up by this name, and a
    // second source names it again.
    const std::string handle = s.bytes_handle;
    ecs::Entity e = source(s);
    AudioSource quiet;  // no handle: silent, no log
    ecs::Entity silent = source(quiet, "e2");
    run();
    const AudioSource* playing = world_.get<AudioSource>(e);
    ASSERT_TRUE(playing->handle);
    EXPECT_EQ(playing->state, PlaybackState::Playing);
    EXPECT_TRUE(std::holds_alternative<AudioPlayback::Static>(playing->handle->kind()));
    EXPECT_FALSE(scripting::staged_blob(handle)) << "the payload was taken";
    EXPECT_FALSE(world_.get<AudioSource>(silent)->handle);
    // An empty handle means there is nothing to play, which must not be reported like a handle
    // whose payload is gone.
    EXPECT_EQ(log_count("not found"), 0u);

    // A second source naming the taken handle finds nothing, and says so once.
    AudioSource again;
    again.clip = "beep2";
    again.bytes_handle = handle;
    ecs::Entity late = source(again, "e3");
    // The first run reports the missing payload; the second shows that the failed source is not
    // reported again.
    run();
    run();
    EXPECT_FALSE(world_.get<AudioSource>(late)->handle);
    EXPECT_EQ(log_count("[audio] staged bytes for 'beep2' (handle '" + handle +
                        "') not found — nothing to play"),
              1u);

    // Each state gets its own run. Setting Paused and Stopped without a run between them would
    // leave only Stopped for the changed pass to see.
    world_.get_mut<AudioSource>(e)->state = PlaybackState::Paused;
    run();
    world_.get_mut<AudioSource>(e)->state = PlaybackState::Stopped;
    run();
    EXPECT_TRUE(world_.get<AudioSource>(e)->handle) << "the handle stays with the source";
    EXPECT_TRUE(world_.remove<AudioSource>(e));
    run();  // a static sound has no engine entry: the removal pass only logs
}

TEST_F(AudioSystems, SetUpReportsBadClipsAndSkipsWhatIsNotToPlay) {
    if (!engine().has_mixer()) GTEST_SKIP() << "no audio driver";
    // These sources carry no bytes_handle and run() is not called in this test, so what happens to
    // them comes from the direct setup_audio_source calls.
    AudioSource bad;
    ecs::Entity broken = world_.spawn(EntityId{"b"}, bad);
    setup_audio_source(world_, broken, "junk", "VAU");
    EXPECT_FALSE(world_.get<AudioSource>(broken)->handle);
    // The expected text stops after "decode_to_pcm: ", which leaves the decoder's own reason free
    // to change.
    EXPECT_EQ(log_count("[audio] Failed to decode 'junk': Failed to decode audio 'junk': VAUD "
                        "decode_to_pcm: "),
              1u);

    AudioSource later;
    // With autoplay off the clip is still decoded and kept under its name, but the source gets no
    // handle.
    later.autoplay = false;
    ecs::Entity cached = world_.spawn(EntityId{"c"}, later);
    setup_audio_source(world_, cached, "kept", clip_bytes());
    EXPECT_FALSE(world_.get<AudioSource>(cached)->handle);
    {
        // The inner block releases the engine lock before setup_audio_source is called again.
        auto lock = engine().lock();
        EXPECT_TRUE(engine().clip_loaded("kept"));
    }
    AudioSource streaming;
    streaming.streaming = true;
    streaming.autoplay = false;
    ecs::Entity idle = world_.spawn(EntityId{"s"}, streaming);
    setup_audio_source(world_, idle, "stream", clip_bytes());
    // The payload is PCM, which a playing stream refuses with an error, as the 'raw' source in the
    // next test shows. No message here means that an idle streaming source is left alone before it
    // gets that far.
    EXPECT_EQ(log_count("'stream'"), 0u);
}

TEST_F(AudioSystems, StreamingSourcesPlayUntilTheirComponentGoes) {
    if (!engine().has_mixer()) GTEST_SKIP() << "no audio driver";
    // The default options give an Opus payload, which the streaming path requires. The 9600
    // samples last 0.2 s, and looping keeps the stream from ending on its own.
    auto opus = audio::encode_vaud(std::vector<float>(9600, 0.25f), 48000, 1, {});
    AudioSource s;
    s.clip = "music";
    s.streaming = true;
    s.looping = true;
    s.bytes_handle = scripting::stage_blob(std::string(opus->begin(), opus->end()));
    ecs::Entity e = source(s);
    AudioSource pcm;
    pcm.clip = "raw";
    pcm.streaming = true;
    pcm.bytes_handle = scripting::stage_blob(clip_bytes());
    ecs::Entity refused = source(pcm, "e2");
    run();
    run();
    const AudioSource* playing = world_.get<AudioSource>(e);
    ASSERT_TRUE(playing->handle);
    EXPECT_EQ(playing->state, PlaybackState::Playing);
    const auto& stream = std::get<AudioPlayback::Stream>(playing->handle->kind());
    // Copied out because the component that holds the stream is removed below, while the closed
    // flag is checked afterwards.
    auto state = stream.state;
    {
        auto lock = engine().lock();
        EXPECT_EQ(engine().entity_stream(e.to_bits()), stream.id);
        EXPECT_TRUE(engine().has_streaming_source(stream.id)) << "a looping stream stays";
    }
    EXPECT_FALSE(world_.get<AudioSource>(refused)->handle);
    EXPECT_EQ(log_count("[audio] Failed to stream 'raw': OpusStreamDecoder: payload is not Opus"),
              1u);

    // Copied for the same reason: stream refers into the component that the next line removes.
    const std::uint64_t id = stream.id;
    EXPECT_TRUE(world_.remove<AudioSource>(e));
    // Removing the component does not end the stream by itself; the removal pass in this run
    // closes it and drops both engine entries, by entity and by stream id.
    run();
    EXPECT_TRUE(state->closed.load());
    auto lock = engine().lock();
    EXPECT_FALSE(engine().entity_stream(e.to_bits()));
    EXPECT_FALSE(engine().has_streaming_source(id));
}

// There is no mixer check here: the sources have no bytes to play, and the listener state is
// expected even without an audio driver.
TEST_F(AudioSystems, ListenerWarningsComeOncePerEpisode) {
    AudioSource spatial;
    spatial.spatial = true;
    for (const char* id : {"a", "b", "c"})
        source(spatial, id);
    run();
    run();
    const char* missing = "[audio] 3 spatial audio source(s) but no active AudioListener";
    EXPECT_EQ(log_count(missing), 1u);

    ecs::Transform facing_back;
    facing_back.rotation = glm::angleAxis(3.14159265f, glm::vec3(0, 1, 0));
    facing_back.translation = {1, 2, 3};
    world_.spawn(facing_back, AudioListener{});
    world_.spawn(ecs::Transform{}, AudioListener{});
    // An inactive listener must stay out of the count: three are spawned, yet the message speaks
    // of 2.
    world_.spawn(ecs::Transform{}, AudioListener{false});
    run();
    run();
    EXPECT_EQ(
        log_count("[audio] 2 active AudioListener components — the first one drives the ears."),
        1u);
    {
        auto lock = engine().lock();
        EXPECT_TRUE(engine().listener_active());
        auto at = engine().listener_position();
        // The first listener stands at (1, 2, 3), which sums to 6, while the second stands at the
        // origin and would give 0. The sum thus shows which one drives the ears.
        EXPECT_EQ(at.x + at.y + at.z, 6.0f);
    }
}

TEST_F(AudioSystems, SpatialSourcesGetTheirOwnTrack) {
    if (!engine().has_mixer()) GTEST_SKIP() << "no audio driver";
    world_.spawn(ecs::Transform{}, AudioListener{});
    AudioSource s;
    s.spatial = true;
    s.looping = true;
    s.bytes_handle = scripting::stage_blob(clip_bytes());
    ecs::Entity e = source(s);
    run();
    const AudioSource* playing = world_.get<AudioSource>(e);
    ASSERT_TRUE(playing->handle);
    EXPECT_TRUE(std::holds_alternative<AudioPlayback::SpatialStatic>(playing->handle->kind()));
    // Another run takes the spatial pass over a source that already has its track; the check is
    // that the schedule still succeeds.
    run();
}

}  // namespace
}  // namespace vorn::engine
