#include "zstd_util.hpp"

#include <zstd.h>

#include <algorithm>
#include <memory>

namespace vorn::pack {

Result<Decoded> zstd_decode(std::span<const std::uint8_t> input, std::uint64_t keep,
                            std::uint64_t count_limit) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!ctx) return err("cannot create a zstd decoder");
    Decoded out;
    // The frame's declared size is a hint from the input and may lie: it sizes the first
    // buffer only up to a modest bound, and the buffer then grows with real output.
    constexpr std::uint64_t kMaxInitial = 16u << 20;
    std::uint64_t initial = 64 * 1024;
    unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
        initial = std::min<std::uint64_t>(declared, kMaxInitial);
    }
    out.bytes.resize(static_cast<std::size_t>(std::min(initial, keep)));

    std::array<std::uint8_t, 64 * 1024> scratch;
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    std::size_t kept = 0;
    while (true) {
        if (kept == out.bytes.size() && kept < keep) {
            std::uint64_t grown = std::max<std::uint64_t>(kept * 2, 64 * 1024);
            out.bytes.resize(static_cast<std::size_t>(std::min(grown, keep)));
        }
        ZSTD_outBuffer o;
        bool into_scratch = kept >= keep;
        if (into_scratch)
            o = {scratch.data(), scratch.size(), 0};
        else
            o = {out.bytes.data() + kept, out.bytes.size() - kept, 0};
        std::size_t last = ZSTD_decompressStream(ctx.get(), &o, &in);
        if (ZSTD_isError(last)) return err(std::string(ZSTD_getErrorName(last)));
        if (!into_scratch) kept += o.pos;
        out.total += o.pos;
        if (out.total > count_limit) break;
        // 0 means the frame is decoded and fully flushed; more input may start another.
        if (in.pos == in.size && last == 0) break;
        if (in.pos == in.size && o.pos == 0 && last != 0) return err("truncated zstd frame");
    }
    out.bytes.resize(kept);
    return out;
}

Result<persistence::Bytes> zstd_encode(std::span<const std::uint8_t> input, int level) {
    persistence::Bytes out(ZSTD_compressBound(input.size()));
    std::size_t n = ZSTD_compress(out.data(), out.size(), input.data(), input.size(), level);
    if (ZSTD_isError(n)) return err(std::string(ZSTD_getErrorName(n)));
    out.resize(n);
    return out;
}

}  // namespace vorn::pack
