// Streaming playback: Opus clips decoded a packet at a time into ring streams, topped up once
// per frame on the main thread under the engine lock.

#include "vorn_audio/engine.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vorn::audio {

namespace {

// A pitch from a script may be anything: zero, negative or NaN plays very slowly instead of
// stalling, and a huge one is bounded so that one output frame never decodes without end.
double stream_step(float pitch, std::uint32_t clip_rate, std::uint32_t device_rate) {
    constexpr double kMinPitch = 0.01, kMaxPitch = 64.0;
    double p = std::isnan(pitch) ? kMinPitch : std::clamp<double>(pitch, kMinPitch, kMaxPitch);
    return p * clip_rate / device_rate;
}

constexpr std::size_t kDiscardAfterFrames = 1024;

}  // namespace

StreamingSource::StreamingSource(OpusStreamDecoder d, RingStreamWriter w, double step_,
                                 bool looping_)
    : decoder(std::move(d)), writer(std::move(w)), step(step_), looping(looping_) {
    channels = decoder.channels();
    scratch.resize(channels * kOpusBlockFrames);
}

void StreamingSource::fill() {
    const std::size_t width = static_cast<std::size_t>(channels);
    for (;;) {
        if (finished) return;
        const std::size_t queued = writer.occupied(), capacity = writer.capacity();
        if (capacity < queued || capacity - queued < width) return;
        const auto g = static_cast<std::size_t>(std::floor(position));
        while (decoded.size() / width < g + 2) {
            auto frames = decoder.next_packet(scratch);
            if (!frames) {
                finished = true;  // a corrupt packet ends the stream quietly
                return;
            }
            if (*frames > 0) {
                decoded.insert(decoded.end(), scratch.begin(),
                               scratch.begin() + static_cast<std::ptrdiff_t>(*frames * width));
                produced_since_restart = true;
                continue;
            }
            // a looping clip that yields nothing at all would restart without end
            if (looping && produced_since_restart) {
                decoder.restart();
                produced_since_restart = false;
                continue;
            }
            finished = true;
            return;
        }
        const auto frac = static_cast<float>(position - static_cast<double>(g));
        float frame[2] = {0.0f, 0.0f};
        for (std::size_t c = 0; c < width; ++c) {
            const float a = decoded[g * width + c], b = decoded[(g + 1) * width + c];
            frame[c] = a + (b - a) * frac;
        }
        writer.push(std::span<const float>(frame, width));
        position += step;
        const std::size_t consumed =
            std::min(decoded.size() / width, static_cast<std::size_t>(std::floor(position)));
        if (consumed > kDiscardAfterFrames) {
            decoded.erase(decoded.begin(),
                          decoded.begin() + static_cast<std::ptrdiff_t>(consumed * width));
            position -= static_cast<double>(consumed);
        }
    }
}

// The ring starts full and paused; it is heard from here on.
void AudioEngine::start_streaming_source(std::uint64_t id, OpusStreamDecoder decoder,
                                         RingStreamWriter writer, float volume, float pitch,
                                         bool looping) {
    auto state = writer.state();
    state->volume.store(volume);
    const double step = stream_step(pitch, decoder.sample_rate(), output_sample_rate_);
    StreamingSource source(std::move(decoder), std::move(writer), step, looping);
    source.fill();
    state->paused.store(false);
    streaming_sources_.insert_or_assign(id, std::move(source));
}

Result<std::shared_ptr<AudioPlayback>> AudioEngine::play_stream(std::span<const std::uint8_t> bytes,
                                                                float volume, float pitch,
                                                                bool looping) {
    if (!output_ok_) return make_error("Audio device not available");
    auto decoder = OpusStreamDecoder::create(bytes);
    if (!decoder) return make_error(decoder.error());
    auto request = stream_config_for_device(decoder->channels());
    if (!request) return make_error(request.error());
    auto opened = open_ring_stream(*request);
    if (!opened) return make_error(opened.error().text());
    auto [id, writer] = std::move(*opened);
    auto state = writer.state();
    start_streaming_source(id, std::move(*decoder), std::move(writer), volume, pitch, looping);
    return std::make_shared<AudioPlayback>(AudioPlayback::Stream{id, state}, output_sample_rate_);
}

Result<std::shared_ptr<AudioPlayback>> AudioEngine::play_stream_spatial(
    std::span<const std::uint8_t> bytes, float volume, float pitch, bool looping,
    float max_distance, float rolloff) {
    if (!output_ok_) return make_error("Audio device not available");
    if (!listener_ready_) return make_error("Spatial audio scene not available");
    auto decoder = OpusStreamDecoder::create(bytes);
    if (!decoder) return make_error(decoder.error());
    auto request = stream_config_for_device(decoder->channels());
    if (!request) return make_error(request.error());
    auto ring = std::make_shared<SampleRing>(
        static_cast<std::size_t>(request->ring_capacity_frames * (request->stereo ? 2 : 1)));
    auto state = std::make_shared<RingStreamState>();
    RingStreamWriter writer(ring, state, *request);
    const SpatialTrackSettings settings = spatial_settings(max_distance, rolloff);
    if (!mixer_) return make_error("Audio engine not available");
    auto track = mixer_->add_spatial_track(settings);
    if (!track) return make_error(fmt::format("Failed to create spatial track: {}", track.error()));
    auto sound = mixer_->play(std::make_unique<RingStreamSound>(ring, state, request->stereo), 0.0f,
                              1.0, *track);
    if (!sound) return make_error(fmt::format("Failed to play spatial stream: {}", sound.error()));
    const std::uint64_t id = next_stream_id_++;
    stream_states_[id] = state;
    start_streaming_source(id, std::move(*decoder), std::move(writer), volume, pitch, looping);
    return std::make_shared<AudioPlayback>(
        AudioPlayback::SpatialStream{id, state, std::move(*track)}, output_sample_rate_);
}

void AudioEngine::bind_entity_stream(std::uint64_t entity, std::uint64_t id) {
    auto found = entity_streams_.find(entity);
    const std::optional<std::uint64_t> previous =
        found == entity_streams_.end() ? std::nullopt : std::optional(found->second);
    entity_streams_[entity] = id;
    if (previous && *previous != id) stop_stream(*previous);
}

std::optional<std::uint64_t> AudioEngine::entity_stream(std::uint64_t entity) const {
    auto found = entity_streams_.find(entity);
    if (found == entity_streams_.end()) return std::nullopt;
    return found->second;
}

void AudioEngine::pump_streams() {
    std::vector<std::uint64_t> drained;
    for (auto& [id, source] : streaming_sources_) {
        source.fill();
        if (source.finished && source.writer.occupied() == 0) drained.push_back(id);
    }
    for (std::uint64_t id : drained)
        stop_stream(id);
}

}  // namespace vorn::audio
