#pragma once
// The world's one audio engine: the mixer on the default output device, the decoded clips
// by key, the playback handles of sources, the spatial listener, ring-fed output streams and
// the tap of the final mix. One engine per world, shared behind its lock by the world's audio
// systems, the plugin host and the recorder.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <result/result.hpp>

#include "vorn_audio/blob.hpp"
#include "vorn_audio/mixer.hpp"
#include "vorn_audio/ring.hpp"

namespace vorn::audio {

struct OutputConfig {
    std::uint32_t sample_rate = 0;
    std::uint8_t channels = 0;
};

// The output device layer. `open` asks for the default device and answers the configuration
// it plays at; `start` begins calling `render` on the device's own thread.
class OutputDevice {
  public:
    using RenderFn = std::function<void(float* out, std::size_t frames, std::uint16_t channels)>;
    virtual ~OutputDevice() = default;
    virtual Result<OutputConfig> open() = 0;
    virtual Result<void> start(RenderFn render) = 0;
    virtual void close() = 0;
};

// The platform's default output device (SDL's audio; `SDL_AUDIODRIVER` picks the driver).
std::unique_ptr<OutputDevice> default_output_device();

// ---- ring streams and the mix tap -------------------------------------------------------------

inline constexpr std::uint64_t kRingCapacityCap = 1'048'576;
inline constexpr std::size_t kMixTapSamples = 768'000;

struct RingStreamConfig {
    std::uint64_t ring_capacity_frames = 0;
    std::uint32_t sample_rate = 0;
    bool stereo = true;
};

struct RingStreamState {
    std::atomic<std::uint64_t> frames_played{0};
    std::atomic<float> volume{1.0f};
    std::atomic<bool> paused{true};
    std::atomic<bool> flush_requested{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> underrun{false};
};

struct RingStreamError {
    enum class Kind {
        BackendUnavailable,
        SampleRateMismatch,
        EmptyCapacity,
        CapacityTooLarge,
        MixerRefused
    };
    Kind kind = Kind::BackendUnavailable;
    std::uint64_t requested = 0;
    std::uint64_t limit = 0;
    std::string message;
    std::string text() const;
};

class RingStreamWriter {
  public:
    RingStreamWriter(std::shared_ptr<SampleRing> ring, std::shared_ptr<RingStreamState> state,
                     RingStreamConfig config);
    std::size_t push(std::span<const float> samples) { return ring_->push(samples); }
    std::size_t occupied() const { return ring_->occupied(); }
    std::size_t capacity() const { return ring_->capacity(); }
    void pause() { state_->paused.store(true); }
    void resume() { state_->paused.store(false); }
    void flush() { state_->flush_requested.store(true); }
    void set_volume(float v) { state_->volume.store(v); }
    std::uint64_t frames_played() const { return state_->frames_played.load(); }
    bool take_underrun() { return state_->underrun.exchange(false); }
    const RingStreamConfig& config() const { return config_; }
    const std::shared_ptr<RingStreamState>& state() const { return state_; }

  private:
    std::shared_ptr<SampleRing> ring_;
    std::shared_ptr<RingStreamState> state_;
    RingStreamConfig config_;
};

// The mixer's side of a ring stream.
class RingStreamSound final : public VoiceSource {
  public:
    RingStreamSound(std::shared_ptr<SampleRing> ring, std::shared_ptr<RingStreamState> state,
                    bool stereo);
    void process(std::span<StereoFrame> out, double rate, std::uint32_t output_rate) override;
    bool finished() const override { return state_->closed.load(std::memory_order_acquire); }

  private:
    std::shared_ptr<SampleRing> ring_;
    std::shared_ptr<RingStreamState> state_;
    bool stereo_;
};

struct TapControl {
    std::atomic<std::uint32_t> sample_rate{0};
    std::atomic<bool> enabled{false};
    std::atomic<bool> overrun{false};
};

class MixTapEffect final : public MainTrackEffect {
  public:
    MixTapEffect(std::shared_ptr<SampleRing> ring, std::shared_ptr<TapControl> control);
    void init(std::uint32_t sample_rate) override { control_->sample_rate.store(sample_rate); }
    void on_sample_rate_change(std::uint32_t sample_rate) override { init(sample_rate); }
    void process(std::span<StereoFrame> block) override;

  private:
    std::shared_ptr<SampleRing> ring_;
    std::shared_ptr<TapControl> control_;
};

class MixTap {
  public:
    MixTap(std::shared_ptr<TapControl> control, std::shared_ptr<SampleRing> ring);
    void start();
    void stop();
    void drain(std::vector<float>& out);
    std::uint32_t sample_rate() const { return control_->sample_rate.load(); }
    bool overrun() const { return control_->overrun.load(); }

  private:
    std::shared_ptr<TapControl> control_;
    std::mutex consumer_mutex_;
    std::shared_ptr<SampleRing> ring_;
};

// ---- playbacks --------------------------------------------------------------------------------

// What one playing source holds. Dropping the last reference stops the sound (10 ms fade), or
// closes the stream, and releases its spatial track.
class AudioPlayback {
  public:
    struct Static {
        std::shared_ptr<VoiceControl> sound;
    };
    struct SpatialStatic {
        std::shared_ptr<VoiceControl> sound;
        std::shared_ptr<SpatialTrack> track;
    };
    struct Stream {
        std::uint64_t id = 0;
        std::shared_ptr<RingStreamState> state;
    };
    struct SpatialStream {
        std::uint64_t id = 0;
        std::shared_ptr<RingStreamState> state;
        std::shared_ptr<SpatialTrack> track;
    };
    using Kind = std::variant<Static, SpatialStatic, Stream, SpatialStream>;

    AudioPlayback(Kind kind, std::uint32_t output_rate);
    ~AudioPlayback();
    AudioPlayback(const AudioPlayback&) = delete;
    AudioPlayback& operator=(const AudioPlayback&) = delete;

    const Kind& kind() const { return kind_; }
    void stop();
    void pause();
    void resume();
    void set_volume(float volume);
    void set_pitch(float pitch);
    void update_spatial(Vec3 source, Vec3 listener);

  private:
    std::uint32_t frames(double seconds) const;
    Kind kind_;
    std::uint32_t output_rate_;
};

// ---- streaming playback ----------------------------------------------------------------------

// An Opus clip played while it is decoded: one 20 ms packet at a time, resampled to the device
// rate with the source's pitch, into a ring stream the mixer plays.
struct StreamingSource {
    OpusStreamDecoder decoder;
    std::vector<float> decoded;  // interleaved, not yet discarded
    RingStreamWriter writer;
    std::uint64_t channels = 1;
    double position = 0.0;  // fractional frame index into `decoded`
    double step = 1.0;      // frames of `decoded` per output frame
    bool looping = false;
    bool finished = false;
    bool produced_since_restart = false;
    std::vector<float> scratch;

    StreamingSource(OpusStreamDecoder d, RingStreamWriter w, double step, bool looping);
    // Tops the ring up until less than a frame of room is left, or the clip has ended.
    void fill();
};

// ---- the engine -------------------------------------------------------------------------------

struct DecodedAudio {
    ClipFrames frames;
    std::uint32_t sample_rate = 0;
};

float volume_to_db(float volume);
float spatialization_strength(float distance);
// The exponent the spatial fade uses: the rolloff when finite and not negative, else 1.
float effective_rolloff(float rolloff);
// The rotation that turns (0, 0, -1) onto `forward` by the shortest arc.
Quat look_rotation(Vec3 forward);

class AudioEngine {
  public:
    // Opens the platform's default device; never fails (a missing device leaves the engine
    // without a mixer and every play refused).
    AudioEngine();
    explicit AudioEngine(std::unique_ptr<OutputDevice> device);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // The engine lock. Operations that do not take it themselves run inside it.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // These three take the lock themselves.
    std::optional<OutputConfig> output_config();
    void set_listener_active(bool active);
    std::shared_ptr<MixTap> mix_tap();

    bool has_mixer() const { return mixer_ != nullptr; }
    bool has_listener() const { return listener_ready_; }
    Result<void> load_clip(const std::string& key, std::span<const std::uint8_t> bytes);
    bool clip_loaded(const std::string& key) const { return clip_cache_.count(key) != 0; }
    Result<std::shared_ptr<AudioPlayback>> play_clip(const std::string& key, float volume,
                                                     float pitch, bool looping);
    Result<std::shared_ptr<AudioPlayback>> play_clip_spatial(const std::string& key, float volume,
                                                             float pitch, bool looping,
                                                             float max_distance, float rolloff);
    void set_listener_pose(Vec3 position, Vec3 forward);
    Vec3 listener_position() const { return listener_position_; }
    bool listener_active() const { return listener_active_; }

    Result<RingStreamConfig> stream_config_for_device(std::uint16_t channels) const;
    Result<std::pair<std::uint64_t, RingStreamWriter>, RingStreamError> open_ring_stream(
        const RingStreamConfig& config);
    // Streaming playback of Opus clips (the bytes are kept, compressed, while they play).
    Result<std::shared_ptr<AudioPlayback>> play_stream(std::span<const std::uint8_t> bytes,
                                                       float volume, float pitch, bool looping);
    Result<std::shared_ptr<AudioPlayback>> play_stream_spatial(std::span<const std::uint8_t> bytes,
                                                               float volume, float pitch,
                                                               bool looping, float max_distance,
                                                               float rolloff);
    // Records the entity's stream; a different stream it had before is stopped.
    void bind_entity_stream(std::uint64_t entity, std::uint64_t id);
    // Once per frame: tops up every streaming source and retires those that played out.
    void pump_streams();
    bool has_streaming_source(std::uint64_t id) const { return streaming_sources_.count(id) != 0; }
    std::optional<std::uint64_t> entity_stream(std::uint64_t entity) const;

    // Closes a ring stream and forgets its streaming source and entity; unknown ids are
    // ignored.
    void stop_stream(std::uint64_t id);
    // The same for callers outside the engine lock (a plugin closing its own stream).
    void stop_stream_locked(std::uint64_t id) {
        auto held = lock();
        stop_stream(id);
    }
    // Forgets the stream recorded for an entity (its 64-bit identity) and closes it.
    void release_entity_stream(std::uint64_t entity);

    // Tests drive the mixer directly when they own the device.
    Mixer* mixer() { return mixer_.get(); }

  private:
    void start(std::unique_ptr<OutputDevice> device);
    SpatialTrackSettings spatial_settings(float max_distance, float rolloff) const;
    void start_streaming_source(std::uint64_t id, OpusStreamDecoder decoder,
                                RingStreamWriter writer, float volume, float pitch, bool looping);

    std::mutex mutex_;
    std::unique_ptr<Mixer> mixer_;
    std::unique_ptr<OutputDevice> device_;
    std::map<std::string, DecodedAudio> clip_cache_;
    std::map<std::uint64_t, std::shared_ptr<RingStreamState>> stream_states_;
    std::map<std::uint64_t, std::uint64_t> entity_streams_;
    std::map<std::uint64_t, StreamingSource> streaming_sources_;
    bool listener_ready_ = false;
    std::uint64_t next_stream_id_ = 1;
    std::shared_ptr<MixTap> mix_tap_;
    bool output_ok_ = false;
    std::uint32_t output_sample_rate_ = 0;
    std::uint8_t output_channels_ = 0;
    Vec3 listener_position_{};
    bool listener_active_ = false;
};

}  // namespace vorn::audio
