#include "vorn_av/video_decoder.hpp"

#include <vorn_log/log.hpp>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace vorn::av {

namespace {

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

constexpr int kIoBufferBytes = 32 * 1024;

// The file in memory as the container library's byte stream.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;

    static int read(void* opaque, std::uint8_t* out, int wanted) {
        auto& f = *static_cast<MemoryFile*>(opaque);
        if (f.at >= f.bytes.size()) return AVERROR_EOF;
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(wanted), f.bytes.size() - f.at);
        std::memcpy(out, f.bytes.data() + f.at, n);
        f.at += n;
        return static_cast<int>(n);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto& f = *static_cast<MemoryFile*>(opaque);
        const auto size = static_cast<std::int64_t>(f.bytes.size());
        if (whence & AVSEEK_SIZE) return size;
        std::int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                base = 0;
                break;
            case SEEK_CUR:
                base = static_cast<std::int64_t>(f.at);
                break;
            case SEEK_END:
                base = size;
                break;
            default:
                return AVERROR(EINVAL);
        }
        if (offset > size || offset < -size) return AVERROR(EINVAL);
        const std::int64_t to = base + offset;
        if (to < 0 || to > size) return AVERROR(EINVAL);
        f.at = static_cast<std::size_t>(to);
        return to;
    }
};

// A container that names other files or URLs (playlists, references) must not reach them:
// the bytes we were given are the whole video.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Players play MP4 files. Every other demuxer and decoder the system's libraries carry is kept
// away from the bytes: a world's file is untrusted, and some of those decoders crash on a few
// hostile bytes (the JPEG XL one on 85). Only the MP4 demuxer reads the file, and only these
// native decoders (no hardware wrappers, no external libraries) see its video samples.
constexpr const char* kMp4Demuxer = "mov";
constexpr const char* kVideoDecoders = "h264,hevc,mpeg4";

const AVCodec* video_decoder_for(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H264:
            return avcodec_find_decoder_by_name("h264");
        case AV_CODEC_ID_HEVC:
            return avcodec_find_decoder_by_name("hevc");
        case AV_CODEC_ID_MPEG4:
            return avcodec_find_decoder_by_name("mpeg4");
        default:
            return nullptr;
    }
}

}  // namespace

struct VideoDecoder::Impl {
    MemoryFile file;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    bool input_done = false;
    std::vector<std::uint8_t> scratch_y, scratch_uv;

    ~Impl() {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io != nullptr) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

VideoDecoder::VideoDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoDecoder::~VideoDecoder() = default;

Result<std::unique_ptr<VideoDecoder>> VideoDecoder::open(std::vector<std::uint8_t> bytes) {
    if (bytes.size() > kMaxVideoFileBytes)
        return make_error(fmt::format("video file of {} bytes is too large (at most {} bytes)",
                                      bytes.size(), kMaxVideoFileBytes));
    if (bytes.empty()) return make_error("video file is empty");
    // The libraries' own complaints about a bad file would go to stderr; what matters reaches
    // the caller as the error text.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto d = std::make_unique<Impl>();
    d->file.bytes = std::move(bytes);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return make_error("av_malloc: out of memory");
    d->io = avio_alloc_context(buffer, kIoBufferBytes, 0, &d->file, &MemoryFile::read, nullptr,
                               &MemoryFile::seek);
    if (d->io == nullptr) {
        av_free(buffer);
        return make_error("avio_alloc_context returned null");
    }
    d->format = avformat_alloc_context();
    if (d->format == nullptr) return make_error("avformat_alloc_context returned null");
    d->format->pb = d->io;
    d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    d->format->io_open = &refuse_nested_open;
    // Stream probing opens decoders of its own, audio ones included: none outside the list.
    d->format->codec_whitelist = av_strdup(kVideoDecoders);
    d->format->format_whitelist = av_strdup(kMp4Demuxer);
    const AVInputFormat* mp4 = av_find_input_format(kMp4Demuxer);
    if (mp4 == nullptr) return make_error("the MP4 demuxer is missing from libavformat");
    if (int rc = avformat_open_input(&d->format, nullptr, mp4, nullptr); rc < 0)
        return make_error("avformat_open_input: " + av_text(rc));  // frees the context
    if (int rc = avformat_find_stream_info(d->format, nullptr); rc < 0)
        return make_error("avformat_find_stream_info: " + av_text(rc));
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d->stream < 0) return make_error("av_find_best_stream: " + av_text(d->stream));
    AVStream* stream = d->format->streams[d->stream];
    const AVCodecParameters* par = stream->codecpar;
    const AVCodec* decoder = video_decoder_for(par->codec_id);
    if (decoder == nullptr) {
        const char* name = avcodec_get_name(par->codec_id);
        return make_error(fmt::format("video codec {} is not played (H.264, HEVC or MPEG-4)",
                                      name ? name : "unknown"));
    }
    if (par->width <= 0 || par->height <= 0)
        return make_error(
            fmt::format("video stream has no frame size ({}x{})", par->width, par->height));
    if (par->width > static_cast<int>(kMaxVideoSide) ||
        par->height > static_cast<int>(kMaxVideoSide))
        return make_error(fmt::format("video frame {}x{} is larger than {}x{}", par->width,
                                      par->height, kMaxVideoSide, kMaxVideoSide));
    d->codec = avcodec_alloc_context3(decoder);
    if (d->codec == nullptr) return make_error("avcodec_alloc_context3 returned null");
    if (int rc = avcodec_parameters_to_context(d->codec, par); rc < 0)
        return make_error("avcodec_parameters_to_context: " + av_text(rc));
    d->codec->max_pixels = std::int64_t{kMaxVideoSide} * kMaxVideoSide;
    d->codec->codec_whitelist = av_strdup(kVideoDecoders);
    d->codec->thread_count = 1;
    if (int rc = avcodec_open2(d->codec, decoder, nullptr); rc < 0)
        return make_error("avcodec_open2: " + av_text(rc));
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (d->frame == nullptr || d->packet == nullptr)
        return make_error("av_frame_alloc: out of memory");

    VideoInfo info;
    info.width = static_cast<std::uint32_t>(par->width);
    info.height = static_cast<std::uint32_t>(par->height);
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    info.fps = rate.num > 0 && rate.den > 0
                   ? static_cast<float>(rate.num) / static_cast<float>(rate.den)
                   : 30.0f;
    if (!std::isfinite(info.fps) || info.fps <= 0.0f) info.fps = 30.0f;
    if (d->format->duration != AV_NOPTS_VALUE && d->format->duration > 0)
        info.duration = static_cast<double>(d->format->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        info.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (!std::isfinite(info.duration) || info.duration < 0) info.duration = 0;
    VORN_INFO("[video] MF decoder: {}x{}, {:.1f}s, {:.1f}fps (software, {})", info.width,
              info.height, info.duration, static_cast<double>(info.fps), decoder->name);
    std::unique_ptr<VideoDecoder> out(new VideoDecoder(std::move(d)));
    out->info_ = info;
    return out;
}

Result<std::optional<Nv12Planes>> VideoDecoder::read_frame() {
    Impl& d = *impl_;
    for (;;) {
        const int got = avcodec_receive_frame(d.codec, d.frame);
        if (got == AVERROR_EOF) return std::optional<Nv12Planes>{};
        if (got == 0) break;
        if (got != AVERROR(EAGAIN)) return make_error("avcodec_receive_frame: " + av_text(got));
        if (d.input_done) return std::optional<Nv12Planes>{};
        const int read = av_read_frame(d.format, d.packet);
        if (read < 0) {
            // The end of the input, or bytes the demuxer can no longer make sense of: either way
            // no further packets come, and what the decoder still holds is drained.
            d.input_done = true;
            if (int rc = avcodec_send_packet(d.codec, nullptr); rc < 0 && rc != AVERROR_EOF)
                return make_error("avcodec_send_packet: " + av_text(rc));
            if (read != AVERROR_EOF) return make_error("av_read_frame: " + av_text(read));
            continue;
        }
        if (d.packet->stream_index != d.stream) {
            av_packet_unref(d.packet);
            continue;
        }
        const int sent = avcodec_send_packet(d.codec, d.packet);
        av_packet_unref(d.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return make_error("avcodec_send_packet: " + av_text(sent));
    }

    // Frames reach the upload at the size the video opened with; a stream that changes size
    // midway is scaled back to it.
    const int w = static_cast<int>(info_.width), h = static_cast<int>(info_.height);
    struct Unref {
        AVFrame* f;
        ~Unref() { av_frame_unref(f); }
    } unref{d.frame};
    if (d.frame->width <= 0 || d.frame->height <= 0 ||
        d.frame->width > static_cast<int>(kMaxVideoSide) ||
        d.frame->height > static_cast<int>(kMaxVideoSide))
        return make_error(
            fmt::format("decoded frame has size {}x{}", d.frame->width, d.frame->height));
    d.scaler = sws_getCachedContext(d.scaler, d.frame->width, d.frame->height,
                                    static_cast<AVPixelFormat>(d.frame->format), w, h,
                                    AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (d.scaler == nullptr) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(d.frame->format));
        return make_error(fmt::format("cannot convert {} frames to NV12", name ? name : "unknown"));
    }
    // The scaler writes whole chroma pairs and rows; the packed planes keep width bytes of each
    // row and height / 2 rows, rounded down.
    const int pitch_y = FFALIGN(w, 64), pitch_uv = FFALIGN(2 * ((w + 1) / 2), 64);
    const int rows_uv = (h + 1) / 2;
    d.scratch_y.resize(static_cast<std::size_t>(pitch_y) * h + 64);
    d.scratch_uv.resize(static_cast<std::size_t>(pitch_uv) * rows_uv + 64);
    std::uint8_t* dst[4] = {d.scratch_y.data(), d.scratch_uv.data(), nullptr, nullptr};
    const int dst_pitch[4] = {pitch_y, pitch_uv, 0, 0};
    if (int rc = sws_scale(d.scaler, d.frame->data, d.frame->linesize, 0, d.frame->height, dst,
                           dst_pitch);
        rc <= 0)
        return make_error("sws_scale: " + (rc < 0 ? av_text(rc) : std::string("no rows")));
    Nv12Planes planes;
    const std::size_t uw = static_cast<std::size_t>(w);
    planes.y.resize(uw * static_cast<std::size_t>(h));
    planes.uv.resize(uw * static_cast<std::size_t>(h / 2));
    for (int r = 0; r < h; ++r)
        std::memcpy(planes.y.data() + uw * r,
                    d.scratch_y.data() + static_cast<std::size_t>(pitch_y) * r, uw);
    for (int r = 0; r < h / 2; ++r)
        std::memcpy(planes.uv.data() + uw * r,
                    d.scratch_uv.data() + static_cast<std::size_t>(pitch_uv) * r, uw);
    return std::optional<Nv12Planes>(std::move(planes));
}

Result<void> VideoDecoder::seek(double seconds) {
    Impl& d = *impl_;
    std::int64_t ts = 0;
    const double scaled = seconds * AV_TIME_BASE;
    if (std::isnan(scaled) || scaled <= 0)
        ts = 0;
    else if (scaled >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        ts = std::numeric_limits<std::int64_t>::max();
    else
        ts = static_cast<std::int64_t>(scaled);
    if (int rc = av_seek_frame(d.format, -1, ts, AVSEEK_FLAG_BACKWARD); rc < 0)
        return make_error("av_seek_frame: " + av_text(rc));
    avcodec_flush_buffers(d.codec);
    d.input_done = false;
    return {};
}

}  // namespace vorn::av
