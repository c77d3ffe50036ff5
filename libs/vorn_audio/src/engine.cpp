/*
 * Runs audio output and playback: an SDL device pulls frames from the mixer on its own thread,
 * while the engine loads clips into a cache, starts sounds from it and moves the listener.
 * Start-up opens the device, builds the mixer at the device's rate and then starts the callback;
 * shutdown closes the device before the mixer goes. Clips must be loaded under a key before they
 * can be played. Each play call returns a playback handle that controls the sound and stops it
 * when destroyed. If no device can be started, the engine still exists and loads clips, but
 * playing returns an error.
 */
#include "vorn_audio/engine.hpp"

#include "vorn_audio/blob.hpp"

#include <SDL.h>

#include <fmt/format.h>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorn::audio {
namespace {

// SDL's audio: the driver comes from SDL_AUDIODRIVER, so tests and CI use "dummy" or "disk".
class SdlOutputDevice final : public OutputDevice {
  public:
    ~SdlOutputDevice() override { close(); }

    // Asks for 48000 Hz stereo in buffers of 512 frames, about 10.7 ms. SDL may change the rate
    // and channel count, so the result reports what it granted. The format is not open to change,
    // which is why the callback can treat its buffer as floats. The device opens paused and stays
    // silent until start().
    Result<OutputConfig> open() override {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return make_error(fmt::format("SDL audio: {}", SDL_GetError()));
        // Set before the device is opened, so that close() also shuts the subsystem down when
        // opening fails.
        initialised_ = true;
        SDL_AudioSpec wanted{};
        wanted.freq = 48000;
        wanted.format = AUDIO_F32SYS;
        wanted.channels = 2;
        wanted.samples = 512;
        wanted.callback = &SdlOutputDevice::callback;
        wanted.userdata = this;
        device_ =
            SDL_OpenAudioDevice(nullptr, 0, &wanted, &spec_,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (device_ == 0) return make_error(fmt::format("SDL audio: {}", SDL_GetError()));
        return OutputConfig{static_cast<std::uint32_t>(spec_.freq),
                            static_cast<std::uint8_t>(std::min<int>(spec_.channels, 255))};
    }

    Result<void> start(RenderFn render) override {
        if (device_ == 0) return make_error("SDL audio: the device is not open");
        // The lock keeps the callback from running while render_ is replaced. Only then is the
        // device unpaused, so the first callback already finds the function in place.
        SDL_LockAudioDevice(device_);
        render_ = std::move(render);
        SDL_UnlockAudioDevice(device_);
        SDL_PauseAudioDevice(device_, 0);
        return {};
    }

    // Each step clears its own marker, so calling this twice, or after a failed open(), is
    // harmless; the destructor relies on that after an explicit close.
    void close() override {
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);  // waits for the callback to return
            device_ = 0;
        }
        if (initialised_) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            initialised_ = false;
        }
    }

  private:
    // Runs on SDL's audio thread. length counts bytes: 4096 bytes of stereo floats are 4096 / (4 *
    // 2) = 512 frames.
    static void callback(void* user, Uint8* stream, int length) {
        auto* self = static_cast<SdlOutputDevice*>(user);
        const std::size_t channels = std::max<int>(self->spec_.channels, 1);
        const std::size_t frames = static_cast<std::size_t>(length) / (sizeof(float) * channels);
        // SDL does not promise a cleared buffer, so silence has to be written when there is
        // nothing to render.
        if (!self->render_) {
            std::memset(stream, 0, static_cast<std::size_t>(length));
            return;
        }
        self->render_(reinterpret_cast<float*>(stream), frames,
                      static_cast<std::uint16_t>(channels));
    }

    bool initialised_ = false;
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec spec_{};
    RenderFn render_;
};

// One channel is heard on both sides; anything else is read as interleaved pairs, an odd last
// sample dropped.
void append_stereo_frames(std::vector<StereoFrame>& frames, const std::vector<float>& samples,
                          std::uint16_t channels) {
    if (channels == 1) {
        frames.reserve(samples.size());
        for (float s : samples)
            frames.push_back({s, s});
        return;
    }
    frames.reserve(samples.size() / 2);
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
        frames.push_back({samples[i], samples[i + 1]});
}

}  // namespace

std::unique_ptr<OutputDevice> default_output_device() {
    return std::make_unique<SdlOutputDevice>();
}

// A factor of 1 is 0 dB and 0.5 is about -6 dB. Zero and negative volumes have no finite logarithm
// and map to -60 dB.
float volume_to_db(float volume) {
    return volume <= 0.0f ? -60.0f : 20.0f * std::log10(volume);
}

// A smooth step from 0 at distance 0.5 or nearer to 0.75 at distance 2 or farther, so a source
// close to the listener is not thrown hard to one side. At 1.25, x is 0.5 and the result is (3 -
// 1) * 0.25 * 0.75 = 0.375.
float spatialization_strength(float distance) {
    const float x = std::clamp((distance - 0.5f) / 1.5f, 0.0f, 1.0f);
    return (3.0f - 2.0f * x) * x * x * 0.75f;
}

// NaN, infinity and negative values fall back to 1; 0 is a valid rolloff and is kept.
float effective_rolloff(float rolloff) {
    return std::isfinite(rolloff) && !(rolloff < 0.0f) ? rolloff : 1.0f;
}

// Builds the shortest rotation that turns -Z onto forward, from their cross product and 1 plus
// their dot product. For forward (1, 0, 0) the cross product is (0, -1, 0) and the dot product 0,
// which normalises to about (0, -0.707, 0, 0.707), a quarter turn about Y.
Quat look_rotation(Vec3 forward) {
    const float length =
        std::sqrt(forward.x * forward.x + forward.y * forward.y + forward.z * forward.z);
    // Written as a negated comparison so that a NaN length is caught as well as a zero one. Such a
    // vector has no direction, and the default Quat is returned.
    if (!(length > 0.0f) || !std::isfinite(length)) return {};
    const Vec3 b{forward.x / length, forward.y / length, forward.z / length};
    const Vec3 a{0.0f, 0.0f, -1.0f};
    const float d = a.x * b.x + a.y * b.y + a.z * b.z;
    if (d > 0.99999976f) return {};
    // For opposite vectors both the cross product and 1 + d approach zero, leaving nothing to
    // normalise. Any axis at right angles to Z would do for the half turn.
    if (d < -0.99999976f) return {0.0f, 1.0f, 0.0f, 0.0f};  // half turn about Y
    Vec3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    Quat q{c.x, c.y, c.z, 1.0f + d};
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// ---- playback ---------------------------------------------------------------------------------

AudioPlayback::AudioPlayback(Kind kind, std::uint32_t output_rate)
    : kind_(std::move(kind)), output_rate_(output_rate) {}

// Dropping the last reference to a playback ends its sound, so callers must hold on to it for as
// long as it should be heard.
AudioPlayback::~AudioPlayback() {
    stop();
}

// Turns a ramp time into output frames: 0.010 s at 48000 Hz is 480. The result is unsigned, so
// seconds must not be negative.
std::uint32_t AudioPlayback::frames(double seconds) const {
    return static_cast<std::uint32_t>(std::lround(seconds * output_rate_));
}

// The two static kinds control a mixer sound directly and fade over 10 ms, which avoids a click.
// The stream kinds have no such sound here; they only raise a flag in their shared state. The
// other controls below split the kinds in the same way.
void AudioPlayback::stop() {
    std::visit(
        [&](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Static> || std::is_same_v<K, SpatialStatic>)
                k.sound->stop(frames(0.010));
            else
                k.state->closed.store(true, std::memory_order_release);
        },
        kind_);
}

void AudioPlayback::pause() {
    std::visit(
        [&](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Static> || std::is_same_v<K, SpatialStatic>)
                k.sound->pause(frames(0.010));
            else
                k.state->paused.store(true, std::memory_order_release);
        },
        kind_);
}

// Undoes pause() for either kind: a sound is ramped back over 10 ms, a stream has its paused flag
// cleared.
void AudioPlayback::resume() {
    std::visit(
        [&](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Static> || std::is_same_v<K, SpatialStatic>)
                k.sound->resume(frames(0.010));
            else
                k.state->paused.store(false, std::memory_order_release);
        },
        kind_);
}

// A mixer sound takes its volume in decibels, while a stream's state stores the linear factor
// unchanged, so the conversion belongs to the first branch only.
void AudioPlayback::set_volume(float volume) {
    std::visit(
        [&](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Static> || std::is_same_v<K, SpatialStatic>)
                k.sound->set_volume_db(volume_to_db(volume), frames(0.010));
            else
                k.state->volume.store(volume, std::memory_order_release);
        },
        kind_);
}

// There is no branch for streams: a pitch change leaves them as they are.
void AudioPlayback::set_pitch(float pitch) {
    std::visit(
        [&](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Static> || std::is_same_v<K, SpatialStatic>)
                k.sound->set_rate(pitch, frames(0.010));
        },
        kind_);
}

// Only the spatial kinds have a track; for the others the pointer stays empty and the call does
// nothing. Position and strength both glide over 50 ms, 2400 frames at 48000 Hz, so updates made
// once per game frame do not jump audibly.
void AudioPlayback::update_spatial(Vec3 source, Vec3 listener) {
    std::shared_ptr<SpatialTrack> track;
    if (auto* s = std::get_if<SpatialStatic>(&kind_)) track = s->track;
    if (auto* s = std::get_if<SpatialStream>(&kind_)) track = s->track;
    if (!track) return;
    const float dx = source.x - listener.x, dy = source.y - listener.y, dz = source.z - listener.z;
    track->set_position(source, frames(0.050));
    track->set_spatialization_strength(
        spatialization_strength(std::sqrt(dx * dx + dy * dy + dz * dz)), frames(0.050));
}

// ---- the engine -------------------------------------------------------------------------------

AudioEngine::AudioEngine() {
    start(default_output_device());
}

AudioEngine::AudioEngine(std::unique_ptr<OutputDevice> device) {
    start(std::move(device));
}

AudioEngine::~AudioEngine() {
    // The device thread reads the mixer: it must be gone first.
    if (device_) device_->close();
    device_.reset();
}

// Each failure is logged and leaves mixer_ empty, which the play calls later report as an error.
// The probed rate and channel count are stored before that, so output_config() answers as soon as
// the device has opened.
void AudioEngine::start(std::unique_ptr<OutputDevice> device) {
    Result<OutputConfig> probed =
        device ? device->open() : Result<OutputConfig>(make_error("no output device"));
    if (probed) {
        output_ok_ = true;
        output_sample_rate_ = probed->sample_rate;
        output_channels_ = probed->channels;
    }
    // The effect inside the mixer and the MixTap given to callers share these two objects, and
    // shared ownership lets either side outlive the other.
    auto tap_ring = std::make_shared<SampleRing>(kMixTapSamples);
    auto tap_control = std::make_shared<TapControl>();
    if (!probed || output_sample_rate_ == 0) {
        VORN_WARN("[audio] Failed to initialize {}: {}", Mixer::kName,
                  probed ? std::string("the device reported a sample rate of 0") : probed.error());
        if (device) device->close();
        return;
    }
    std::vector<std::unique_ptr<MainTrackEffect>> effects;
    effects.push_back(std::make_unique<MixTapEffect>(tap_ring, tap_control));
    mixer_ = std::make_unique<Mixer>(output_sample_rate_, std::move(effects));
    // The render function keeps this raw pointer, so the mixer must stay alive until the device
    // has stopped calling it.
    Mixer* mixer = mixer_.get();
    if (auto started = device->start([mixer](float* out, std::size_t frames, std::uint16_t ch) {
            mixer->render(out, frames, ch);
        });
        !started) {
        VORN_WARN("[audio] Failed to initialize {}: {}", Mixer::kName, started.error());
        // Close first, then free the mixer: the callback may still hold the pointer to it.
        device->close();
        mixer_.reset();
        return;
    }
    device_ = std::move(device);
    VORN_INFO("[audio] {} audio engine initialized ({} Hz, {} ch)", Mixer::kName,
              output_sample_rate_, output_channels_);
    mix_tap_ = std::make_shared<MixTap>(tap_control, tap_ring);
    // Our mixer always has its listener; the refusal path stays for other mixers.
    listener_ready_ = true;
}

// Empty until a device has opened. The mutex covers this getter, the listener flag and the tap
// pointer; the clip and play functions below do not take it.
std::optional<OutputConfig> AudioEngine::output_config() {
    std::lock_guard guard(mutex_);
    if (!output_ok_) return std::nullopt;
    return OutputConfig{output_sample_rate_, output_channels_};
}

void AudioEngine::set_listener_active(bool active) {
    std::lock_guard guard(mutex_);
    listener_active_ = active;
}

std::shared_ptr<MixTap> AudioEngine::mix_tap() {
    std::lock_guard guard(mutex_);
    return mix_tap_;
}

// Decodes a clip to stereo frames and caches it under key at its own sample rate. A key that is
// already present returns at once without looking at bytes, so new data needs a new key. Nothing
// enters the cache unless decoding succeeds. The cache is used without a lock, so loads and plays
// must not overlap.
Result<void> AudioEngine::load_clip(const std::string& key, std::span<const std::uint8_t> bytes) {
    if (clip_cache_.count(key) != 0) return {};
    auto frames = std::make_shared<std::vector<StereoFrame>>();
    std::uint32_t rate = 0;
    // The magic decides the path: VAUD payloads go to our own decoder, everything else to
    // libsndfile. The size test keeps the comparison inside the span.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "VAUD", 4) == 0) {
        auto clip = decode_vaud(bytes);
        if (!clip)
            return make_error(
                fmt::format("Failed to decode VAUD audio '{}': {}", key, clip.error()));
        append_stereo_frames(*frames, clip->samples, clip->channels);
        rate = clip->sample_rate;
        // A PCM payload passes decode_vaud with any rate in its header, so a rate of 0 has to be
        // caught here.
        if (rate == 0)
            return make_error(
                fmt::format("Failed to decode VAUD audio '{}': sample rate is 0", key));
        clip_cache_[key] = DecodedAudio{std::move(frames), rate};
        VORN_DEBUG("[audio] Loaded (VAUD PCM): {}", key);
        return {};
    }
    auto pcm = decode_to_pcm(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (!pcm) return make_error(fmt::format("Failed to decode audio '{}': {}", key, pcm.error()));
    append_stereo_frames(*frames, pcm->samples, pcm->channels);
    clip_cache_[key] = DecodedAudio{std::move(frames), pcm->sample_rate};
    VORN_DEBUG("[audio] Loaded: {}", key);
    return {};
}

// Plays a cached clip without a position. The source receives the shared frames and the clip's own
// rate, so starting a sound does not copy the audio.
Result<std::shared_ptr<AudioPlayback>> AudioEngine::play_clip(const std::string& key, float volume,
                                                              float pitch, bool looping) {
    if (!mixer_) return make_error("Audio engine not available");
    auto found = clip_cache_.find(key);
    if (found == clip_cache_.end()) return make_error(fmt::format("Audio not loaded: {}", key));
    auto sound = mixer_->play(
        std::make_unique<ClipSource>(found->second.frames, found->second.sample_rate, looping),
        volume_to_db(volume), pitch);
    if (!sound) return make_error(fmt::format("Failed to play '{}': {}", key, sound.error()));
    return std::make_shared<AudioPlayback>(AudioPlayback::Static{std::move(*sound)},
                                           output_sample_rate_);
}

// Distances from 1 to `max_distance`, with the strength the listener's distance from the
// origin (where the sub-track starts) gives.
SpatialTrackSettings AudioEngine::spatial_settings(float max_distance, float rolloff) const {
    SpatialTrackSettings settings;
    settings.min_distance = 1.0f;
    settings.max_distance = max_distance;
    settings.rolloff = effective_rolloff(rolloff);
    // The last pose given to set_listener_pose, which is remembered even when there is no mixer.
    const Vec3 l = listener_position_;
    settings.spatialization_strength =
        spatialization_strength(std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z));
    return settings;
}

// Like play_clip, but the sound goes through a spatial track of its own, which must exist before
// the sound can be routed to it. The track starts at the origin, so the caller should follow up
// with update_spatial to put it in place.
Result<std::shared_ptr<AudioPlayback>> AudioEngine::play_clip_spatial(const std::string& key,
                                                                      float volume, float pitch,
                                                                      bool looping,
                                                                      float max_distance,
                                                                      float rolloff) {
    if (!listener_ready_) return make_error("Spatial audio scene not available");
    auto found = clip_cache_.find(key);
    if (found == clip_cache_.end()) return make_error(fmt::format("Audio not loaded: {}", key));
    const SpatialTrackSettings settings = spatial_settings(max_distance, rolloff);
    if (!mixer_) return make_error("Audio engine not available");
    auto track = mixer_->add_spatial_track(settings);
    if (!track) return make_error(fmt::format("Failed to create spatial track: {}", track.error()));
    auto sound = mixer_->play(
        std::make_unique<ClipSource>(found->second.frames, found->second.sample_rate, looping),
        volume_to_db(volume), pitch, *track);
    if (!sound)
        return make_error(fmt::format("Failed to play spatial '{}': {}", key, sound.error()));
    // The playback keeps the track beside the sound, because update_spatial needs it to move the
    // source later.
    return std::make_shared<AudioPlayback>(
        AudioPlayback::SpatialStatic{std::move(*sound), std::move(*track)}, output_sample_rate_);
}

// The position is stored before the mixer check because spatial_settings reads it for new tracks.
// The 50 ms glide matches update_spatial, so listener and sources move at the same pace.
void AudioEngine::set_listener_pose(Vec3 position, Vec3 forward) {
    listener_position_ = position;
    if (!mixer_) return;
    const auto frames = static_cast<std::uint32_t>(std::lround(0.050 * output_sample_rate_));
    mixer_->listener().set_position(position, frames);
    mixer_->listener().set_orientation(look_rotation(forward), frames);
}

}  // namespace vorn::audio
