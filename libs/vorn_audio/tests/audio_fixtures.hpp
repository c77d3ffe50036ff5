#pragma once
// Clips written by the platform encoder, and an output device the test pulls frames from.

#include <sndfile.h>

#include "vorn_audio/engine.hpp"

#include <cstring>
#include <memory>
#include <vector>

namespace test_audio {

struct Sink {
    std::vector<std::uint8_t> bytes;
    sf_count_t position = 0;
};

inline std::vector<std::uint8_t> encode(const std::vector<float>& interleaved, int channels,
                                        int rate, int format) {
    Sink sink;
    SF_VIRTUAL_IO io{
        [](void* u) { return static_cast<sf_count_t>(static_cast<Sink*>(u)->bytes.size()); },
        [](sf_count_t offset, int whence, void* u) {
            auto* s = static_cast<Sink*>(u);
            sf_count_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? s->position
                                                   : static_cast<sf_count_t>(s->bytes.size());
            s->position = base + offset;
            return s->position;
        },
        [](void* ptr, sf_count_t count, void* u) {
            auto* s = static_cast<Sink*>(u);
            sf_count_t size = static_cast<sf_count_t>(s->bytes.size());
            sf_count_t take = std::max<sf_count_t>(0, std::min(count, size - s->position));
            if (take > 0)
                std::memcpy(ptr, s->bytes.data() + s->position, static_cast<size_t>(take));
            s->position += take;
            return take;
        },
        [](const void* ptr, sf_count_t count, void* u) {
            auto* s = static_cast<Sink*>(u);
            if (s->bytes.size() < static_cast<size_t>(s->position + count))
                s->bytes.resize(static_cast<size_t>(s->position + count));
            std::memcpy(s->bytes.data() + s->position, ptr, static_cast<size_t>(count));
            s->position += count;
            return count;
        },
        [](void* u) { return static_cast<Sink*>(u)->position; }};
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (file == nullptr) return {};
    sf_writef_float(file, interleaved.data(),
                    static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
    return sink.bytes;
}

// A device whose frames the test renders by hand, at a fixed configuration.
class PulledDevice final : public vorn::audio::OutputDevice {
  public:
    struct Shared {
        RenderFn render;
        std::uint16_t channels = 2;
    };
    PulledDevice(std::shared_ptr<Shared> shared, vorn::audio::OutputConfig config,
                 bool fail = false)
        : shared_(std::move(shared)), config_(config), fail_(fail) {}
    vorn::Result<vorn::audio::OutputConfig> open() override {
        if (fail_) return vorn::make_error("no device here");
        shared_->channels = config_.channels;
        return config_;
    }
    vorn::Result<void> start(RenderFn render) override {
        shared_->render = std::move(render);
        return {};
    }
    void close() override { shared_->render = nullptr; }

  private:
    std::shared_ptr<Shared> shared_;
    vorn::audio::OutputConfig config_;
    bool fail_;
};

inline std::vector<float> pull(PulledDevice::Shared& shared, std::size_t frames) {
    std::vector<float> out(frames * shared.channels);
    if (shared.render) shared.render(out.data(), frames, shared.channels);
    return out;
}

}  // namespace test_audio
