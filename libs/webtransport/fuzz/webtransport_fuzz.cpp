// Feeds arbitrary bytes to every parser of relay input. The first byte picks the parser so one
// corpus covers them all; the parsers must never crash, hang or over-read.
#include <cstddef>
#include <cstdint>

#include "codec.hpp"

using namespace webtransport::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ByteView in(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0: {
            size_t pos = 0;
            while (pos < in.size()) {
                FrameHeader header = read_frame_header(in.subspan(pos), 1 << 16);
                if (header.status != FrameHeader::Complete) break;
                pos += header.header_length + header.payload_length;
            }
            break;
        }
        case 1:
            (void)decode_settings(in);
            break;
        case 2:
            (void)qpack_decode(in, 1 << 16);
            break;
        case 3:
            (void)huffman_decode(in);
            break;
        case 4: {
            Bytes buffer(in.begin(), in.end());
            auto capsules = take_capsules(buffer, 1 << 16);
            if (capsules) {
                for (auto& capsule : *capsules)
                    (void)decode_close_capsule(capsule.value);
            }
            break;
        }
        case 5: {
            FrameSplitter splitter(4096, 1 << 16);
            // Split the input in two appends to exercise frames that straddle reads.
            size_t half = in.size() / 2;
            splitter.append(in.first(half));
            splitter.append(in.subspan(half));
            (void)splitter.take_payloads();
            break;
        }
        case 6: {
            std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
            (void)parse_https_url(text);
            break;
        }
    }
    return 0;
}
