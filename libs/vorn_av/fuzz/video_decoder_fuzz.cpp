// Any bytes as a video file: opened, a few frames read, sought back and read again. Errors are
// expected; crashes, leaks and hangs are the faults.
#include "vorn_av/video_decoder.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoder = vorn::av::VideoDecoder::open(std::vector<std::uint8_t>(data, data + size));
    if (!decoder) return 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 8; ++i) {
            auto frame = (*decoder)->read_frame();
            if (frame && !*frame) break;
        }
        (void)(*decoder)->seek(0.0);
    }
    return 0;
}
