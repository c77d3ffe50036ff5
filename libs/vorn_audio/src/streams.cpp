// Ring-fed output streams and the tap of the final mix: the two lock-free bridges between
// ordinary threads and the mixer's device thread.

#include "vorn_audio/engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vorn::audio {

std::string RingStreamError::text() const {
    switch (kind) {
        case Kind::BackendUnavailable:
            return "audio backend unavailable";
        case Kind::SampleRateMismatch:
            return fmt::format(
                "stream sample rate {} Hz does not match device rate {} Hz (v1 requires a match — "
                "query AudioEngine::output_config and use that rate)",
                requested, limit);
        case Kind::EmptyCapacity:
            return "ring_capacity_frames must be > 0";
        case Kind::CapacityTooLarge:
            return fmt::format(
                "ring_capacity_frames {} exceeds host cap {} (cap exists to bound a single "
                "stream's "
                "worst-case allocation)",
                requested, limit);
        case Kind::MixerRefused:
            return std::string(Mixer::kName) + ": " + message;
    }
    return message;
}

RingStreamWriter::RingStreamWriter(std::shared_ptr<SampleRing> ring,
                                   std::shared_ptr<RingStreamState> state, RingStreamConfig config)
    : ring_(std::move(ring)), state_(std::move(state)), config_(config) {}

RingStreamSound::RingStreamSound(std::shared_ptr<SampleRing> ring,
                                 std::shared_ptr<RingStreamState> state, bool stereo)
    : ring_(std::move(ring)), state_(std::move(state)), stereo_(stereo) {}

void RingStreamSound::process(std::span<StereoFrame> out, double, std::uint32_t) {
    RingStreamState& state = *state_;
    // closed between two checks of the mixer: nothing more is taken from the ring
    if (state.closed.load(std::memory_order_acquire)) {
        std::fill(out.begin(), out.end(), StereoFrame{});
        return;
    }
    if (state.flush_requested.exchange(false, std::memory_order_acq_rel)) ring_->clear();
    const std::size_t width = stereo_ ? 2 : 1;
    std::array<float, 2> frame{};
    for (StereoFrame& o : out) {
        if (state.paused.load(std::memory_order_relaxed)) {
            o = {};
            continue;
        }
        const float volume = state.volume.load(std::memory_order_relaxed);
        // A lone sample short of a whole frame is dropped with the underrun.
        if (ring_->pop(std::span<float>(frame.data(), width)) < width) {
            state.underrun.store(true, std::memory_order_relaxed);
            o = {};
            continue;
        }
        state.frames_played.fetch_add(1, std::memory_order_relaxed);
        o.left = frame[0] * volume;
        o.right = (stereo_ ? frame[1] : frame[0]) * volume;
    }
}

MixTapEffect::MixTapEffect(std::shared_ptr<SampleRing> ring, std::shared_ptr<TapControl> control)
    : ring_(std::move(ring)), control_(std::move(control)) {}

void MixTapEffect::process(std::span<StereoFrame> block) {
    if (!control_->enabled.load(std::memory_order_acquire)) return;
    // Frames go in whole, a chunk per push: a reader draining between the two halves of a frame
    // would otherwise take the left sample alone and read every later frame channel-swapped.
    constexpr std::size_t kChunkFrames = 128;
    std::array<float, 2 * kChunkFrames> chunk;
    for (std::size_t at = 0; at < block.size(); at += kChunkFrames) {
        const std::size_t room = (ring_->capacity() - ring_->occupied()) / 2;
        const std::size_t frames = std::min({kChunkFrames, block.size() - at, room});
        for (std::size_t i = 0; i < frames; ++i) {
            chunk[2 * i] = block[at + i].left;
            chunk[2 * i + 1] = block[at + i].right;
        }
        ring_->push(std::span<const float>(chunk.data(), 2 * frames));
        if (frames < std::min(kChunkFrames, block.size() - at)) {
            control_->overrun.store(true, std::memory_order_release);
            return;
        }
    }
}

MixTap::MixTap(std::shared_ptr<TapControl> control, std::shared_ptr<SampleRing> ring)
    : control_(std::move(control)), ring_(std::move(ring)) {}

void MixTap::start() {
    std::lock_guard lock(consumer_mutex_);
    ring_->clear();
    control_->overrun.store(false);
    control_->enabled.store(true, std::memory_order_release);
}

void MixTap::stop() {
    control_->enabled.store(false, std::memory_order_release);
    std::lock_guard lock(consumer_mutex_);
    ring_->clear();
}

void MixTap::drain(std::vector<float>& out) {
    std::lock_guard lock(consumer_mutex_);
    const std::size_t queued = ring_->occupied();
    const std::size_t at = out.size();
    out.resize(at + queued);
    const std::size_t got = ring_->pop(std::span<float>(out.data() + at, queued));
    out.resize(at + got);
}

Result<RingStreamConfig> AudioEngine::stream_config_for_device(std::uint16_t channels) const {
    if (!output_ok_) return make_error("Audio device not available");
    RingStreamConfig config;
    config.ring_capacity_frames = std::min<std::uint64_t>(
        std::max<std::uint64_t>(output_sample_rate_ / 2, 1), kRingCapacityCap);
    config.sample_rate = output_sample_rate_;
    config.stereo = channels > 1;
    return config;
}

Result<std::pair<std::uint64_t, RingStreamWriter>, RingStreamError> AudioEngine::open_ring_stream(
    const RingStreamConfig& config) {
    using Kind = RingStreamError::Kind;
    if (config.ring_capacity_frames == 0) return RingStreamError{Kind::EmptyCapacity};
    if (config.ring_capacity_frames > kRingCapacityCap)
        return RingStreamError{Kind::CapacityTooLarge, config.ring_capacity_frames,
                               kRingCapacityCap};
    if (!mixer_ || !output_ok_) return RingStreamError{Kind::BackendUnavailable};
    if (config.sample_rate != output_sample_rate_)
        return RingStreamError{Kind::SampleRateMismatch, config.sample_rate, output_sample_rate_};
    auto ring = std::make_shared<SampleRing>(
        static_cast<std::size_t>(config.ring_capacity_frames * (config.stereo ? 2 : 1)));
    auto state = std::make_shared<RingStreamState>();
    RingStreamWriter writer(ring, state, config);
    auto played =
        mixer_->play(std::make_unique<RingStreamSound>(ring, state, config.stereo), 0.0f, 1.0);
    if (!played) return RingStreamError{Kind::MixerRefused, 0, 0, played.error()};
    const std::uint64_t id = next_stream_id_++;
    stream_states_[id] = state;
    return std::pair<std::uint64_t, RingStreamWriter>{id, std::move(writer)};
}

void AudioEngine::stop_stream(std::uint64_t id) {
    if (auto found = stream_states_.find(id); found != stream_states_.end()) {
        found->second->closed.store(true, std::memory_order_release);
        stream_states_.erase(found);
    }
    streaming_sources_.erase(id);
    std::erase_if(entity_streams_, [id](const auto& entry) { return entry.second == id; });
}

void AudioEngine::release_entity_stream(std::uint64_t entity) {
    auto found = entity_streams_.find(entity);
    if (found == entity_streams_.end()) return;
    const std::uint64_t id = found->second;
    entity_streams_.erase(found);
    stop_stream(id);
}

}  // namespace vorn::audio
