// Clip bytes are outside input: every decoder must answer with a clip or an error.
#include "vorn_audio/blob.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// Runs one input through header parsing, whole-clip decoding, packet streaming and container
// decoding in turn. Results are discarded, so only a crash, hang or sanitizer report marks a
// failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    (void)vorn::audio::parse_vaud_header(bytes);
    // Only mono or stereo clips are re-encoded, as raw PCM, which keeps the Opus encoder out of
    // this path.
    if (auto clip = vorn::audio::decode_vaud(bytes);
        clip && clip->channels >= 1 && clip->channels <= 2)
        (void)vorn::audio::encode_vaud(clip->samples, 48000, clip->channels, {.opus = false});
    if (auto reader = vorn::audio::OpusStreamDecoder::create(bytes)) {
        std::vector<float> scratch(std::size_t{reader->channels()} * vorn::audio::kOpusBlockFrames);
        // The cap bounds the work per input: 64 packets of at most 960 frames are 61,440 frames,
        // 1.28 s at 48 kHz.
        for (int i = 0; i < 64; ++i) {
            auto frames = reader->next_packet(scratch);
            if (!frames || *frames == 0) break;
        }
    }
    (void)vorn::audio::decode_to_pcm(std::vector<std::uint8_t>(data, data + size));
    return 0;
}
