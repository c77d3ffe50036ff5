#include "vorn_av/opus_encoder.hpp"

#include <opus/opus.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vorn::av {

std::string to_string(const Rational& r) {
    return fmt::format("Rational {{ num: {}, den: {} }}", r.num, r.den);
}

LinearResampler::LinearResampler(std::uint16_t channels, double step)
    : last_frame_(channels, 0.0f), channels_(channels), step_(step) {}

void LinearResampler::process(std::span<const float> chunk, std::vector<float>& out) {
    if (channels_ == 0 || chunk.size() < channels_ || !(step_ > 0.0)) return;
    const std::size_t n = chunk.size() / channels_;
    const auto t = static_cast<double>(n - 1);
    double u = has_last_ ? position_ - 1.0 : position_;
    auto sample = [&](std::int64_t frame, std::uint16_t c) {
        return frame < 0 ? last_frame_[c] : chunk[static_cast<std::size_t>(frame) * channels_ + c];
    };
    while (u <= t) {
        const auto i0 = static_cast<std::int64_t>(std::floor(u));
        const std::int64_t i1 = std::min<std::int64_t>(i0 + 1, static_cast<std::int64_t>(n - 1));
        const auto frac = static_cast<float>(u - static_cast<double>(i0));
        for (std::uint16_t c = 0; c < channels_; ++c) {
            const float s0 = sample(i0, c), s1 = sample(i1, c);
            out.push_back(s0 + (s1 - s0) * frac);
        }
        u += step_;
    }
    position_ = u - t;
    for (std::uint16_t c = 0; c < channels_; ++c)
        last_frame_[c] = chunk[(n - 1) * channels_ + c];
    has_last_ = true;
}

struct OpusAudioEncoder::Codec {
    ::OpusEncoder* encoder = nullptr;
    ~Codec() {
        if (encoder != nullptr) opus_encoder_destroy(encoder);
    }
};

OpusAudioEncoder::~OpusAudioEncoder() = default;

Result<std::unique_ptr<OpusAudioEncoder>> OpusAudioEncoder::create(std::uint32_t input_rate,
                                                                   std::uint16_t channels,
                                                                   std::uint32_t bitrate) {
    int error = OPUS_OK;
    auto codec = std::make_unique<Codec>();
    if (channels == 1 || channels == 2)
        codec->encoder = opus_encoder_create(static_cast<opus_int32>(kRate), channels,
                                             OPUS_APPLICATION_AUDIO, &error);
    else
        error = OPUS_BAD_ARG;
    if (codec->encoder == nullptr || error != OPUS_OK)
        return make_error(fmt::format("Opus encoder init: {}", opus_strerror(error)));
    opus_encoder_ctl(codec->encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(
                                         std::clamp<std::uint32_t>(bitrate, 6000, 512000))));
    std::unique_ptr<OpusAudioEncoder> self(new OpusAudioEncoder());
    self->codec_ = std::move(codec);
    self->channels_ = channels;
    if (input_rate != kRate && input_rate != 0)
        self->resampler_.emplace(channels, static_cast<double>(input_rate) / kRate);
    StreamInfo& info = self->info_;
    const std::uint8_t head[19] = {
        'O', 'p', 'u',  's',  'H',  'e',  'a', 'd', 1, static_cast<std::uint8_t>(channels),
        0,   0,   0x80, 0xBB, 0x00, 0x00,  // 48000, little-endian
        0,   0,   0};
    info.extra_data.assign(std::begin(head), std::end(head));
    info.time_base = {1, kRate};
    info.frame_rate = {0, 1};
    info.codec = av::Codec::Opus;
    info.sample_rate = kRate;
    info.channels = channels;
    return self;
}

void OpusAudioEncoder::push(std::span<const float> samples) {
    if (samples.size() < channels_) return;
    if (resampler_)
        resampler_->process(samples, input_);
    else
        input_.insert(input_.end(), samples.begin(), samples.end());
}

Result<void> OpusAudioEncoder::encode_frame(const float* samples, const char* failure) {
    const int length = opus_encode_float(codec_->encoder, samples, static_cast<int>(kFrame),
                                         output_.data(), static_cast<opus_int32>(output_.size()));
    if (length < 0) return make_error(fmt::format("{}: {}", failure, opus_strerror(length)));
    Packet packet;
    packet.data.assign(output_.begin(), output_.begin() + length);
    packet.pts = packet.dts = next_pts_;
    packet.duration = kFrame;
    packet.flags = Packet::kKeyFrame;
    packet.stream_index = 0;
    packets_.push_back(std::move(packet));
    next_pts_ += kFrame;
    return {};
}

Result<void> OpusAudioEncoder::drain(bool final) {
    const std::size_t frame = std::size_t{kFrame} * channels_;
    std::size_t used = 0;
    Result<void> result;
    while (input_.size() - used >= frame) {
        result = encode_frame(input_.data() + used, "Opus encode");
        if (!result) break;
        used += frame;
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));
    if (!result) return result;
    if (final && !input_.empty()) {
        input_.resize(frame, 0.0f);
        result = encode_frame(input_.data(), "Opus encode (final)");
        input_.clear();
    }
    return result;
}

std::optional<Packet> OpusAudioEncoder::next_packet() {
    if (packets_.empty()) return std::nullopt;
    Packet packet = std::move(packets_.front());
    packets_.pop_front();
    return packet;
}

}  // namespace vorn::av
