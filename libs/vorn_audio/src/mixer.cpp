#include "vorn_audio/mixer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vorn::audio {
namespace {

std::uint64_t pack(float value, std::uint32_t frames) {
    return (static_cast<std::uint64_t>(frames) << 32) | std::bit_cast<std::uint32_t>(value);
}

float db_to_amplitude(float db) {
    return std::pow(10.0f, db / 20.0f);
}

Quat conjugate(Quat q) {
    return {-q.x, -q.y, -q.z, q.w};
}

Vec3 rotate(Quat q, Vec3 v) {
    // v' = v + 2w(q x v) + 2 q x (q x v)
    Vec3 u{q.x, q.y, q.z};
    auto cross = [](Vec3 a, Vec3 b) {
        return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    Vec3 t = cross(u, v);
    t = {2 * t.x, 2 * t.y, 2 * t.z};
    Vec3 c = cross(u, t);
    return {v.x + q.w * t.x + c.x, v.y + q.w * t.y + c.y, v.z + q.w * t.z + c.z};
}

}  // namespace

TweenedValue::TweenedValue(float initial)
    : request_(pack(initial, 0)), seen_(pack(initial, 0)), current_(initial), target_(initial) {}

void TweenedValue::set(float target, std::uint32_t frames) {
    request_.store(pack(target, frames), std::memory_order_release);
}

float TweenedValue::advance(std::uint32_t frames) {
    const std::uint64_t request = request_.load(std::memory_order_acquire);
    if (request != seen_) {
        seen_ = request;
        target_ = std::bit_cast<float>(static_cast<std::uint32_t>(request));
        remaining_ = static_cast<std::uint32_t>(request >> 32);
        if (remaining_ == 0 || !std::isfinite(current_)) {
            current_ = target_;
            remaining_ = 0;
        } else {
            step_ = (target_ - current_) / static_cast<float>(remaining_);
        }
    }
    const float now = current_;
    if (remaining_ > 0) {
        if (frames >= remaining_) {
            current_ = target_;
            remaining_ = 0;
        } else {
            current_ += step_ * static_cast<float>(frames);
            remaining_ -= frames;
        }
    }
    return now;
}

void MixerListener::set_position(Vec3 p, std::uint32_t frames) {
    position_[0].set(p.x, frames);
    position_[1].set(p.y, frames);
    position_[2].set(p.z, frames);
}

void MixerListener::set_orientation(Quat q, std::uint32_t frames) {
    orientation_[0].set(q.x, frames);
    orientation_[1].set(q.y, frames);
    orientation_[2].set(q.z, frames);
    orientation_[3].set(q.w, frames);
}

SpatialTrack::SpatialTrack(const SpatialTrackSettings& settings)
    : settings_(settings),
      position_{TweenedValue(settings.position.x), TweenedValue(settings.position.y),
                TweenedValue(settings.position.z)},
      strength_(settings.spatialization_strength) {}

void SpatialTrack::set_position(Vec3 p, std::uint32_t frames) {
    position_[0].set(p.x, frames);
    position_[1].set(p.y, frames);
    position_[2].set(p.z, frames);
}

void SpatialTrack::set_spatialization_strength(float strength, std::uint32_t frames) {
    strength_.set(strength, frames);
}

ClipSource::ClipSource(ClipFrames frames, std::uint32_t sample_rate, bool looping)
    : frames_(std::move(frames)), sample_rate_(sample_rate), looping_(looping) {
    finished_ = !frames_ || frames_->empty() || sample_rate_ == 0;
}

void ClipSource::process(std::span<StereoFrame> out, double rate, std::uint32_t output_rate) {
    const auto& frames = *frames_;
    const double n = static_cast<double>(frames.size());
    const double step = rate * sample_rate_ / std::max<std::uint32_t>(output_rate, 1);
    for (StereoFrame& frame : out) {
        if (finished_) {
            frame = {};
            continue;
        }
        const auto index = static_cast<std::size_t>(position_);
        const double frac = position_ - static_cast<double>(index);
        const StereoFrame& a = frames[index];
        const StereoFrame& b = index + 1 < frames.size() ? frames[index + 1]
                               : looping_                ? frames[0]
                                                         : a;
        const auto f = static_cast<float>(frac);
        frame.left = a.left + (b.left - a.left) * f;
        frame.right = a.right + (b.right - a.right) * f;
        position_ += step;
        if (position_ >= n || position_ < 0.0 || !std::isfinite(position_)) {
            if (looping_ && std::isfinite(position_)) {
                position_ = std::fmod(position_, n);
                if (position_ < 0.0) position_ += n;
                if (position_ >= n) position_ = 0.0;
            } else {
                finished_ = true;
            }
        }
    }
}

VoiceControl::VoiceControl(float volume_db, double rate)
    : volume_db_(volume_db), rate_(static_cast<float>(rate)) {}

void VoiceControl::set_volume_db(float db, std::uint32_t frames) {
    volume_db_.set(db, frames);
}
void VoiceControl::set_rate(double rate, std::uint32_t frames) {
    rate_.set(static_cast<float>(rate), frames);
}
void VoiceControl::request(Request r, std::uint32_t fade_frames) {
    std::uint64_t previous = request_.load(std::memory_order_relaxed);
    std::uint64_t counter;
    std::uint64_t next;
    do {
        counter = (previous >> 34) + 1;
        next = (counter << 34) | (static_cast<std::uint64_t>(r) << 32) | fade_frames;
    } while (!request_.compare_exchange_weak(previous, next, std::memory_order_release,
                                             std::memory_order_relaxed));
}
void VoiceControl::pause(std::uint32_t fade_frames) {
    request(Request::Pause, fade_frames);
}
void VoiceControl::resume(std::uint32_t fade_frames) {
    request(Request::Play, fade_frames);
}
void VoiceControl::stop(std::uint32_t fade_frames) {
    request(Request::Stop, fade_frames);
}

struct Mixer::Voice {
    std::unique_ptr<VoiceSource> source;
    std::shared_ptr<VoiceControl> control;
    std::shared_ptr<SpatialTrack> track;
    // Device thread only.
    bool started = false;
    std::uint64_t seen_request = 0;
    VoiceControl::Request state = VoiceControl::Request::Play;
    float fade = 1.0f;
    float fade_step = 0.0f;
    float fade_target = 1.0f;
    float gain_left = 1.0f;
    float gain_right = 1.0f;
    bool gains_known = false;
};

Mixer::Mixer(std::uint32_t sample_rate, std::vector<std::unique_ptr<MainTrackEffect>> effects,
             MixerCapacities capacities)
    : sample_rate_(sample_rate), capacities_(capacities), effects_(std::move(effects)) {
    active_.reserve(kQueue);
    scratch_.resize(kBlockFrames);
    block_.resize(kBlockFrames);
    for (auto& effect : effects_)
        effect->init(sample_rate_);
    for (auto& slot : incoming_)
        slot.store(nullptr, std::memory_order_relaxed);
}

Mixer::~Mixer() = default;

void Mixer::prune_locked() {
    std::erase_if(live_, [](const std::shared_ptr<Voice>& v) { return v->control->done(); });
    std::erase_if(tracks_, [](const std::weak_ptr<SpatialTrack>& t) { return t.expired(); });
}

Result<std::shared_ptr<VoiceControl>> Mixer::play(std::unique_ptr<VoiceSource> source,
                                                  float volume_db, double rate,
                                                  std::shared_ptr<SpatialTrack> track) {
    std::lock_guard lock(add_mutex_);
    prune_locked();
    const std::size_t on_track =
        static_cast<std::size_t>(std::count_if(live_.begin(), live_.end(), [&](const auto& v) {
            return (v->track != nullptr) == (track != nullptr);
        }));
    const std::size_t limit = track ? capacities_.sub_tracks : capacities_.main_track_sounds;
    auto& slot = incoming_[incoming_write_ % kQueue];
    if (on_track >= limit || slot.load(std::memory_order_acquire) != nullptr)
        return make_error(kTooManySounds);
    auto voice = std::make_shared<Voice>();
    voice->source = std::move(source);
    voice->control = std::make_shared<VoiceControl>(volume_db, rate);
    voice->track = std::move(track);
    live_.push_back(voice);
    slot.store(voice.get(), std::memory_order_release);
    ++incoming_write_;
    return voice->control;
}

Result<std::shared_ptr<SpatialTrack>> Mixer::add_spatial_track(
    const SpatialTrackSettings& settings) {
    std::lock_guard lock(add_mutex_);
    prune_locked();
    if (tracks_.size() >= capacities_.sub_tracks) return make_error(kTooManyTracks);
    auto track = std::make_shared<SpatialTrack>(settings);
    tracks_.push_back(track);
    return track;
}

void Mixer::render(float* out, std::size_t frames, std::uint16_t channels) {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t n = std::min<std::size_t>(kBlockFrames, frames - done);
        std::span<StereoFrame> mix(block_.data(), n);
        render_block(mix);
        for (std::size_t i = 0; i < n; ++i) {
            float* frame = out + (done + i) * channels;
            if (channels == 1) {
                frame[0] = (mix[i].left + mix[i].right) * 0.5f;
                continue;
            }
            frame[0] = mix[i].left;
            frame[1] = mix[i].right;
            for (std::uint16_t c = 2; c < channels; ++c)
                frame[c] = 0.0f;
        }
        done += n;
    }
}

void Mixer::render_block(std::span<StereoFrame> mix) {
    const auto n = static_cast<std::uint32_t>(mix.size());
    // New voices; the adders never put more in flight than active_ has room for.
    for (;;) {
        auto& slot = incoming_[incoming_read_ % kQueue];
        Voice* voice = slot.load(std::memory_order_acquire);
        if (voice == nullptr) break;
        slot.store(nullptr, std::memory_order_release);
        ++incoming_read_;
        if (active_.size() < active_.capacity())
            active_.push_back(voice);
        else
            voice->control->done_.store(true, std::memory_order_release);
    }
    for (auto& effect : effects_)
        effect->on_start_processing();

    Vec3 ears{listener_.position_[0].advance(n), listener_.position_[1].advance(n),
              listener_.position_[2].advance(n)};
    Quat facing{listener_.orientation_[0].advance(n), listener_.orientation_[1].advance(n),
                listener_.orientation_[2].advance(n), listener_.orientation_[3].advance(n)};
    const float norm = std::sqrt(facing.x * facing.x + facing.y * facing.y + facing.z * facing.z +
                                 facing.w * facing.w);
    if (norm > 1e-6f)
        facing = {facing.x / norm, facing.y / norm, facing.z / norm, facing.w / norm};
    else
        facing = {};

    std::fill(mix.begin(), mix.end(), StereoFrame{});
    std::span<StereoFrame> voice_out(scratch_.data(), n);
    for (std::size_t v = 0; v < active_.size();) {
        Voice& voice = *active_[v];
        VoiceControl& control = *voice.control;
        if (!voice.started) {
            voice.source->on_start_processing();
            voice.started = true;
        }
        const std::uint64_t request = control.request_.load(std::memory_order_acquire);
        if (request != voice.seen_request) {
            voice.seen_request = request;
            voice.state = static_cast<VoiceControl::Request>((request >> 32) & 3);
            const auto fade_frames = static_cast<std::uint32_t>(request);
            voice.fade_target = voice.state == VoiceControl::Request::Play ? 1.0f : 0.0f;
            voice.fade_step = fade_frames == 0 ? (voice.fade_target - voice.fade)
                                               : (voice.fade_target - voice.fade) / fade_frames;
        }
        const float db0 = control.volume_db_.advance(n);
        const float db1 = control.volume_db_.current();
        const float rate = control.rate_.advance(n);
        const bool silent_hold = voice.state == VoiceControl::Request::Pause && voice.fade == 0.0f;
        bool retire = false;
        if (!silent_hold) {
            voice.source->process(voice_out, rate, sample_rate_);
            const float a0 = db_to_amplitude(db0);
            const float a1 = db_to_amplitude(db1);
            float gl0 = 1.0f, gr0 = 1.0f, gl1 = 1.0f, gr1 = 1.0f;
            if (voice.track) {
                SpatialTrack& track = *voice.track;
                Vec3 at{track.position_[0].advance(n), track.position_[1].advance(n),
                        track.position_[2].advance(n)};
                const float strength = track.strength_.advance(n);
                Vec3 rel{at.x - ears.x, at.y - ears.y, at.z - ears.z};
                const float d = std::sqrt(rel.x * rel.x + rel.y * rel.y + rel.z * rel.z);
                const auto& s = track.settings_;
                float attenuation = 1.0f;
                if (d >= s.max_distance)
                    attenuation = d <= s.min_distance ? 1.0f : 0.0f;
                else if (d > s.min_distance)
                    attenuation = std::pow(
                        1.0f - (d - s.min_distance) / (s.max_distance - s.min_distance), s.rolloff);
                float pan = 0.0f;
                if (d > 1e-6f)
                    pan = std::clamp(strength * rotate(conjugate(facing), rel).x / d, -1.0f, 1.0f);
                gl1 = attenuation * std::min(1.0f, 1.0f - pan);
                gr1 = attenuation * std::min(1.0f, 1.0f + pan);
                if (!voice.gains_known) {
                    voice.gain_left = gl1;
                    voice.gain_right = gr1;
                    voice.gains_known = true;
                }
                gl0 = voice.gain_left;
                gr0 = voice.gain_right;
                voice.gain_left = gl1;
                voice.gain_right = gr1;
            }
            const float inv = 1.0f / static_cast<float>(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const float t = static_cast<float>(i) * inv;
                const float amp = (a0 + (a1 - a0) * t) * voice.fade;
                mix[i].left += voice_out[i].left * amp * (gl0 + (gl1 - gl0) * t);
                mix[i].right += voice_out[i].right * amp * (gr0 + (gr1 - gr0) * t);
                if (voice.fade != voice.fade_target) {
                    voice.fade += voice.fade_step;
                    if ((voice.fade_step >= 0 && voice.fade >= voice.fade_target) ||
                        (voice.fade_step < 0 && voice.fade <= voice.fade_target))
                        voice.fade = voice.fade_target;
                }
            }
            retire = voice.source->finished() ||
                     (voice.state == VoiceControl::Request::Stop && voice.fade == 0.0f);
        }
        if (retire) {
            control.done_.store(true, std::memory_order_release);
            active_[v] = active_.back();
            active_.pop_back();
            continue;
        }
        ++v;
    }
    for (auto& effect : effects_)
        effect->process(mix);
}

}  // namespace vorn::audio
