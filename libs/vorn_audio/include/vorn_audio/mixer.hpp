#pragma once
// The software mixer under the audio engine: voices on one main track (clips with volume in
// decibels, playback rate, looping and short linear transitions; ring-fed streams), spatial
// sub-tracks panned and attenuated against one listener, and effects on the main track.
//
// Threads: voices are added and controlled from ordinary threads; `render` runs on the
// output device's real-time thread and only reads atomics, pops lock-free queues and writes
// into buffers it owns, so it never blocks or allocates. Voices are freed on the adding side
// once the device thread has retired them.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <result/result.hpp>

#include "vorn_audio/ring.hpp"

namespace vorn::audio {

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
};

using ClipFrames = std::shared_ptr<const std::vector<StereoFrame>>;

// A value the device thread moves to its target in a straight line over a number of output
// frames. Target and duration travel together in one atomic word, so a reader never sees the
// target of one change with the duration of another.
class TweenedValue {
  public:
    TweenedValue() : TweenedValue(0.0f) {}
    explicit TweenedValue(float initial);
    void set(float target, std::uint32_t frames);
    // Device thread: the value now, then advanced by `frames`.
    float advance(std::uint32_t frames);
    float current() const { return current_; }

  private:
    std::atomic<std::uint64_t> request_;
    std::uint64_t seen_ = 0;
    float current_;
    float step_ = 0.0f;
    float target_;
    std::uint32_t remaining_ = 0;
};

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
struct Quat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

// The ears: position and orientation, each moved by a transition.
class MixerListener {
  public:
    void set_position(Vec3 position, std::uint32_t frames);
    void set_orientation(Quat orientation, std::uint32_t frames);

  private:
    friend class Mixer;
    std::array<TweenedValue, 3> position_{};
    std::array<TweenedValue, 4> orientation_{TweenedValue(0), TweenedValue(0), TweenedValue(0),
                                             TweenedValue(1)};
};

struct SpatialTrackSettings {
    float min_distance = 1.0f;
    float max_distance = 50.0f;
    float rolloff = 1.0f;  // exponent of the ease-in fade between the two distances
    float spatialization_strength = 0.0f;
    Vec3 position{};
};

// One spatial sub-track: where its sound is and how strongly it is panned by direction.
class SpatialTrack {
  public:
    explicit SpatialTrack(const SpatialTrackSettings& settings);
    void set_position(Vec3 position, std::uint32_t frames);
    void set_spatialization_strength(float strength, std::uint32_t frames);
    const SpatialTrackSettings& settings() const { return settings_; }

  private:
    friend class Mixer;
    SpatialTrackSettings settings_;
    std::array<TweenedValue, 3> position_;
    TweenedValue strength_;
};

// What a voice plays. Implementations run on the device thread: no locks, no allocation.
class VoiceSource {
  public:
    virtual ~VoiceSource() = default;
    virtual void on_start_processing() {}
    // Writes `out.size()` frames at `rate` x nominal speed; rate is the voice's playback rate.
    virtual void process(std::span<StereoFrame> out, double rate, std::uint32_t output_rate) = 0;
    virtual bool finished() const = 0;
};

// A decoded clip played from its start; loops over the whole clip when asked.
class ClipSource final : public VoiceSource {
  public:
    ClipSource(ClipFrames frames, std::uint32_t sample_rate, bool looping);
    void process(std::span<StereoFrame> out, double rate, std::uint32_t output_rate) override;
    bool finished() const override { return finished_; }

  private:
    ClipFrames frames_;
    std::uint32_t sample_rate_;
    bool looping_;
    double position_ = 0.0;
    bool finished_ = false;
};

// The controls of one playing voice. Changes are handed over without waiting.
class VoiceControl {
  public:
    VoiceControl(float volume_db, double rate);
    void set_volume_db(float db, std::uint32_t frames);
    void set_rate(double rate, std::uint32_t frames);
    void pause(std::uint32_t fade_frames);
    void resume(std::uint32_t fade_frames);
    void stop(std::uint32_t fade_frames);
    bool done() const { return done_.load(std::memory_order_acquire); }

  private:
    friend class Mixer;
    enum class Request : std::uint32_t { Play, Pause, Stop };
    void request(Request r, std::uint32_t fade_frames);
    TweenedValue volume_db_;
    TweenedValue rate_;
    std::atomic<std::uint64_t> request_{0};  // counter << 34 | request << 32 | fade frames
    std::atomic<bool> done_{false};
};

// An effect on the main track: sees every block of the final mix, in place.
class MainTrackEffect {
  public:
    virtual ~MainTrackEffect() = default;
    virtual void init(std::uint32_t sample_rate) = 0;
    virtual void on_sample_rate_change(std::uint32_t sample_rate) = 0;
    virtual void on_start_processing() {}
    virtual void process(std::span<StereoFrame> block) = 0;
};

struct MixerCapacities {
    std::size_t main_track_sounds = 128;
    std::size_t sub_tracks = 128;
};

class Mixer {
  public:
    static constexpr std::uint32_t kBlockFrames = 128;
    static constexpr const char* kName = "software mixer";
    static constexpr const char* kTooManySounds =
        "Could not play a sound because the maximum number of sounds has been reached.";
    static constexpr const char* kTooManyTracks =
        "Could not add a sub-track because the maximum number of sub-tracks has been reached.";

    Mixer(std::uint32_t sample_rate, std::vector<std::unique_ptr<MainTrackEffect>> effects,
          MixerCapacities capacities = {});
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    std::uint32_t sample_rate() const { return sample_rate_; }
    MixerListener& listener() { return listener_; }

    // A voice on the main track, or on `track` (which must come from this mixer).
    Result<std::shared_ptr<VoiceControl>> play(std::unique_ptr<VoiceSource> source, float volume_db,
                                               double rate,
                                               std::shared_ptr<SpatialTrack> track = nullptr);
    Result<std::shared_ptr<SpatialTrack>> add_spatial_track(const SpatialTrackSettings& settings);

    // Device thread: `frames` frames of `channels` interleaved floats (1 channel folds the
    // stereo mix, more than 2 get silence beyond the first two).
    void render(float* out, std::size_t frames, std::uint16_t channels);

  private:
    struct Voice;
    void prune_locked();
    void render_block(std::span<StereoFrame> mix);

    std::uint32_t sample_rate_;
    MixerCapacities capacities_;
    std::vector<std::unique_ptr<MainTrackEffect>> effects_;
    MixerListener listener_;

    // Adding side.
    std::mutex add_mutex_;
    std::vector<std::shared_ptr<Voice>> live_;
    std::vector<std::weak_ptr<SpatialTrack>> tracks_;
    // Hand-over of new voices (many adders under add_mutex_, one device thread).
    static constexpr std::size_t kQueue = 512;
    std::array<std::atomic<Voice*>, kQueue> incoming_{};
    std::uint64_t incoming_write_ = 0;
    std::uint64_t incoming_read_ = 0;

    // Device thread.
    std::vector<Voice*> active_;
    std::vector<StereoFrame> scratch_;
    std::vector<StereoFrame> block_;
};

}  // namespace vorn::audio
