#include "vorn_engine/av_pump.hpp"

#include <vorn_audio/engine.hpp>
#include <vorn_av/mp4_muxer.hpp>
#include <vorn_av/opus_encoder.hpp>
#include <vorn_av/requests.hpp>
#include <vorn_av/video_encoder.hpp>
#include <vorn_log/log.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace vorn::engine {

using Clock = std::chrono::steady_clock;

struct RecordingAudio {
    std::unique_ptr<av::OpusAudioEncoder> encoder;
    std::vector<float> staging;
    std::shared_ptr<audio::AudioEngine> engine;
    std::uint32_t stream_index = 1;
    std::uint32_t sample_rate = 48000;
    // The mixer fills whole device buffers ahead of playback, so the tap holds sound from the
    // future; it waits here until the wall clock reaches it, and what lies past the last video
    // frame is never encoded.
    std::vector<float> ahead;
    std::uint64_t frames_encoded = 0;
    // Silence written for time the tap had not delivered by then. Should the tap's sound for
    // that time come after all, up to this many frames of it are dropped.
    std::uint64_t frames_filled = 0;
};

struct RecordingSession {
    std::unique_ptr<av::VideoEncoder> encoder;
    av::Mp4Muxer muxer;
    std::optional<av::Packet> held;
    std::optional<RecordingAudio> audio;
    std::optional<std::int64_t> max_ticks;
    std::string path;
    bool frames_mode = true;
    std::uint32_t frames_left = 0;
    std::function<Clock::time_point()> clock;
    Clock::time_point start;
    std::int64_t next_due = 0;
    std::optional<std::int64_t> last_frame_pts;
    std::int64_t frame_duration = 3000;
    std::uint32_t width = 0, height = 0;
};

AvState::AvState() = default;
AvState::~AvState() = default;

namespace {

constexpr const char* kCpuCodec = "h264";

std::int64_t ticks_since(const RecordingSession& s) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(s.clock() - s.start).count();
    return static_cast<std::int64_t>(static_cast<__int128>(ns) * 90000 / 1'000'000'000);
}

std::uint8_t qp_for(std::uint32_t quality) {
    const std::uint32_t q = std::clamp<std::uint32_t>(quality, 1, 100);
    const float qp = 40.0f - 28.0f * static_cast<float>(q) / 100.0f;
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::floor(qp + 0.5f)), 1, 51));
}

void end_recording() {
    av::set_recording_flag(false);
    av::set_current_recording(std::nullopt);
}

Result<void> write_video(RecordingSession& s, av::Packet packet) {
    if (s.held) {
        s.held->duration = std::max<std::int64_t>(packet.pts - s.held->pts, 1);
        if (auto written = s.muxer.write_packet(*s.held); !written) return written;
    }
    s.held = std::move(packet);
    return {};
}

Result<void> write_audio_packets(RecordingSession& s) {
    while (auto packet = s.audio->encoder->next_packet()) {
        packet->stream_index = s.audio->stream_index;
        if (auto written = s.muxer.write_packet(*packet); !written) return written;
    }
    return {};
}

// How far the tap may fall behind the recording's clock, or run ahead of it with sound owed
// for time already filled, before the track is put back in step.
constexpr std::uint32_t kAudioLagBoundMs = 200;

// Encodes the tapped sound up to `until`, at the latest `now` (90 kHz ticks since the
// recording's start). The track keeps the recording's time, not the mixer's: a mixer starved
// of the processor delivers its sound late or never, and a track that only counted what
// arrived would end short of the video and drift out of step with it. So a tap lagging by more
// than the bound is caught up with silence, and at the end (`closing`) any gap is; sound that
// arrives afterwards for the filled time is dropped once the tap runs ahead of the clock by
// more than the bound.
Result<void> pump_recording_audio(RecordingSession& s, std::int64_t now, std::int64_t until,
                                  bool closing) {
    if (!s.audio) return {};
    RecordingAudio& a = *s.audio;
    a.staging.clear();
    if (auto tap = a.engine->mix_tap()) tap->drain(a.staging);
    a.ahead.insert(a.ahead.end(), a.staging.begin(), a.staging.end());
    const auto frames_at = [&a](std::int64_t ticks) {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(ticks, 0)) * a.sample_rate /
               90000;
    };
    const std::uint64_t now_frames = frames_at(now);
    const std::uint64_t due_frames = std::min(frames_at(until), now_frames);
    const std::uint64_t bound = std::uint64_t{a.sample_rate} * kAudioLagBoundMs / 1000;
    if (const std::uint64_t reach = a.frames_encoded + a.ahead.size() / 2;
        a.frames_filled > 0 && reach > now_frames + bound) {
        // The oldest held sound is what came late.
        const std::uint64_t late =
            std::min({a.frames_filled, reach - now_frames, std::uint64_t{a.ahead.size() / 2}});
        a.ahead.erase(a.ahead.begin(), a.ahead.begin() + static_cast<std::ptrdiff_t>(late * 2));
        a.frames_filled -= late;
    }
    // A device that mixes faster than real time must not grow this without end. What a stalled
    // main thread finds in the tap is no such excess: it is sound for the time that passed.
    if (const std::uint64_t most = now_frames + std::uint64_t{a.sample_rate} * 2,
        reach = a.frames_encoded + a.ahead.size() / 2;
        reach > most) {
        const std::uint64_t excess = std::min<std::uint64_t>(reach - most, a.ahead.size() / 2);
        a.ahead.erase(a.ahead.begin(), a.ahead.begin() + static_cast<std::ptrdiff_t>(excess * 2));
    }
    const std::uint64_t room = due_frames > a.frames_encoded ? due_frames - a.frames_encoded : 0;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, a.ahead.size() / 2));
    if (take > 0) {
        a.encoder->push(std::span<const float>(a.ahead.data(), take * 2));
        a.ahead.erase(a.ahead.begin(), a.ahead.begin() + static_cast<std::ptrdiff_t>(take * 2));
        a.frames_encoded += take;
    }
    const std::uint64_t gap = due_frames > a.frames_encoded ? due_frames - a.frames_encoded : 0;
    if (gap > bound || (closing && gap > 0)) {
        // A second at a time: a main thread that stalled for minutes owes that much silence.
        a.staging.assign(std::size_t{a.sample_rate} * 2, 0.0f);
        for (std::uint64_t left = gap; left > 0;) {
            const std::uint64_t piece = std::min<std::uint64_t>(left, a.sample_rate);
            a.encoder->push(std::span<const float>(a.staging.data(), piece * 2));
            if (auto drained = a.encoder->drain(false); !drained) return drained;
            left -= piece;
        }
        a.frames_encoded += gap;
        a.frames_filled += gap;
    }
    if (auto drained = a.encoder->drain(false); !drained) return drained;
    return write_audio_packets(s);
}

Result<void> finalize_recording(std::unique_ptr<RecordingSession> session, vfs::SceneVfs* vfs) {
    RecordingSession& s = *session;
    const std::int64_t video_end =
        s.last_frame_pts ? *s.last_frame_pts + s.frame_duration : ticks_since(s);
    Result<void> pumped =
        pump_recording_audio(s, std::max(ticks_since(s), video_end), video_end, true);
    if (s.audio) {
        if (auto tap = s.audio->engine->mix_tap()) {
            tap->stop();
            if (tap->overrun())
                VORN_WARN("av.record: audio tap overran during the session — the track has gaps");
        }
    }
    if (!pumped) return pumped;
    if (s.audio) {
        if (auto drained = s.audio->encoder->drain(true); !drained) return drained;
        if (auto written = write_audio_packets(s); !written) return written;
    }
    while (auto packet = s.encoder->next_packet())
        if (auto written = write_video(s, std::move(*packet)); !written) return written;
    if (s.held) {
        s.held->duration = std::max<std::int64_t>(s.frame_duration, 1);
        if (auto written = s.muxer.write_packet(*s.held); !written) return written;
        s.held.reset();
    }
    auto file = s.muxer.write_trailer();
    if (!file) return make_error(file.error());
    if (vfs == nullptr) {
        VORN_WARN("av.record: no VFS available — {} bytes dropped for {}", file->size(), s.path);
        return {};
    }
    const std::size_t size = file->size();
    if (auto stored = vfs->write(s.path, *file); !stored) {
        static constexpr const char* kKinds[] = {"NotFound", "Io", "Other"};
        const auto& e = stored.error();
        return make_error(fmt::format("VFS write failed at {}: {}(\"{}\")", s.path,
                                      kKinds[static_cast<int>(e.kind)], e.message));
    }
    VORN_INFO("av.record: wrote {} bytes to {}", size, s.path);
    return {};
}

Result<std::unique_ptr<RecordingSession>> start_recording(
    const av::StartRecording& request, const std::optional<EncodeContext>& encode,
    const std::optional<ViewportFrame>& frame, const std::shared_ptr<audio::AudioEngine>& engine,
    const std::function<Clock::time_point()>& clock) {
    const std::uint32_t default_w = frame ? frame->width & ~1u : 0,
                        default_h = frame ? frame->height & ~1u : 0;
    const std::uint32_t width = request.width != 0 ? request.width : default_w;
    const std::uint32_t height = request.height != 0 ? request.height : default_h;
    const av::EncodeSupport support = av::encode_support();
    if (!support.supported) return make_error("video encode unsupported on this adapter");
    const std::uint32_t fps = std::max<std::uint32_t>(request.fps, 1);
    std::string codec = request.codec;
    if (!codec.empty()) {
        if (std::find(support.codecs.begin(), support.codecs.end(), codec) ==
            support.codecs.end()) {
            std::string list;
            for (const auto& c : support.codecs)
                list += (list.empty() ? "" : ", ") + c;
            return make_error(fmt::format(
                "codec {} is not encodable on this device (supported: {})", codec, list));
        }
    } else {
        if (support.codecs.empty()) return make_error("encoder device reports no encodable codecs");
        codec = support.codecs.front();
    }
    av::VideoEncoderConfig config;
    if (codec == "h265")
        config.codec = av::VideoCodec::H265, config.profile = 0;
    else if (codec == "h264")
        config.codec = av::VideoCodec::H264, config.profile = 1;
    else if (codec == "av1")
        config.codec = av::VideoCodec::Av1, config.profile = 0;
    else
        return make_error(fmt::format("unknown codec name {}", codec));
    bool chroma444 = false;
    if (request.chroma == "444")
        chroma444 = true;
    else if (!request.chroma.empty() && request.chroma != "420")
        return make_error(
            fmt::format("unknown chroma {} (expected \"420\" or \"444\")", request.chroma));
    if (chroma444 && config.codec != av::VideoCodec::H265)
        return make_error(
            fmt::format("4:4:4 chroma requires the h265 codec; {} encodes 4:2:0 only", codec));
    bool full = false;
    if (request.range == "full" || request.range == "pc")
        full = true;
    else if (!request.range.empty() && request.range != "limited" && request.range != "tv")
        return make_error(
            fmt::format("unknown range {} (expected \"limited\" or \"full\")", request.range));
    config.time_base = {1, 90000};
    config.frame_rate = {fps, 1};
    config.width = width;
    config.height = height;
    config.grain = static_cast<float>(std::min<std::uint32_t>(request.grain, 100)) / 100.0f * 12.0f;
    config.bitrate = 6'000'000;
    config.gop_period = chroma444 ? 1 : 60;
    config.dpb_slots = 2;
    config.rate_control = av::ConstantQp{qp_for(request.quality)};
    config.chroma444 = chroma444;
    config.full_range = full;
    // Frames whose texture compute can sample are converted on the renderer's device; the
    // others are read back as RGBA bytes and converted on the CPU.
    const av::EncoderGpu gpu{encode ? encode->device : nullptr, encode ? encode->queue : nullptr,
                             encode ? encode->encoder_device : nullptr};
    const bool on_gpu = encode && encode->device && encode->queue && frame && frame->view;
    auto encoder = av::VideoEncoder::create(config, on_gpu ? &gpu : nullptr);
    if (!encoder) return make_error(encoder.error());
    auto session = std::make_unique<RecordingSession>();
    session->encoder = std::move(*encoder);
    if (auto added = session->muxer.add_stream(session->encoder->stream_info()); !added)
        return make_error(added.error());
    if (request.audio) {
        std::shared_ptr<audio::MixTap> tap = engine ? engine->mix_tap() : nullptr;
        if (!engine) {
            VORN_WARN("av.record: no audio engine available — recording video only");
        } else if (!tap || tap->sample_rate() == 0) {
            VORN_WARN("av.record: audio backend not running — recording video only");
        } else {
            tap->start();
            auto opus = av::OpusAudioEncoder::create(tap->sample_rate(), 2, 128000);
            if (!opus) {
                tap->stop();
                VORN_WARN("av.record: Opus encoder init failed ({}) — recording video only",
                          opus.error());
            } else if (auto index = session->muxer.add_stream((*opus)->stream_info()); !index) {
                tap->stop();
                VORN_WARN("av.record: audio track registration failed ({}) — recording video only",
                          index.error());
            } else {
                session->audio =
                    RecordingAudio{std::move(*opus), {}, engine, *index, tap->sample_rate(), {}, 0};
            }
        }
    }
    if (auto header = session->muxer.write_header(); !header) {
        if (session->audio)
            if (auto tap = engine->mix_tap()) tap->stop();
        return make_error(header.error());
    }
    session->frame_duration = 90000 / fps;
    if (request.max_duration_ms) {
        const std::uint64_t ms = *request.max_duration_ms;
        session->max_ticks =
            ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 90)
                ? std::numeric_limits<std::int64_t>::max()
                : static_cast<std::int64_t>(ms * 90);
    }
    session->frames_mode = !request.max_duration_ms;
    session->frames_left = request.frames;
    session->path = request.path;
    session->width = width;
    session->height = height;
    av::set_current_recording(request.path);
    if (session->frames_mode)
        VORN_INFO("av.record: started {} {}x{} @ {}fps × {} frames → {}", codec, width, height, fps,
                  request.frames, request.path);
    else
        VORN_INFO("av.record: started {} {}x{} @ {}fps × {:.1f}s → {}", codec, width, height, fps,
                  static_cast<double>(*request.max_duration_ms) / 1000.0, request.path);
    session->clock = clock;
    session->start = clock();
    return session;
}

void abort_recording(AvState& state, vfs::SceneVfs* vfs) {
    (void)finalize_recording(std::move(state.recording), vfs);
    end_recording();
}

// A frame compute cannot sample: its pixels read back and converted on the CPU.
Result<void> send_read_back_frame(RecordingSession& s, const ViewportFrame& frame,
                                  std::int64_t pts) {
    if (!frame.read_rgba) return make_error("the frame cannot be read");
    auto pixels = frame.read_rgba();
    if (!pixels) return make_error(pixels.error());
    // The frame is encoded at the session's size: an odd viewport loses its last column or row;
    // one that shrank since the start no longer matches.
    std::vector<std::uint8_t> cropped;
    av::CpuRgbaFrame rgba{*pixels, frame.width, frame.height};
    if ((frame.width != s.width || frame.height != s.height) && frame.width >= s.width &&
        frame.height >= s.height && pixels->size() == std::size_t{frame.width} * frame.height * 4) {
        cropped.resize(std::size_t{s.width} * s.height * 4);
        for (std::uint32_t y = 0; y < s.height; ++y)
            std::copy_n(
                pixels->begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * frame.width * 4),
                std::size_t{s.width} * 4,
                cropped.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * s.width * 4));
        rgba = av::CpuRgbaFrame{cropped, s.width, s.height};
    }
    return s.encoder->send_frame(rgba, pts);
}

void recording_step(AvState& state, const std::optional<ViewportFrame>& frame, vfs::SceneVfs* vfs) {
    RecordingSession& s = *state.recording;
    if (!frame) {
        av::set_recording_error("no viewport frame available — session aborted");
        VORN_WARN("av.record: no viewport frame available — aborting session");
        abort_recording(state, vfs);
        return;
    }
    if (ticks_since(s) >= s.next_due) {
        const std::int64_t pts = ticks_since(s);
        Result<void> captured = [&]() -> Result<void> {
            Result<void> sent;
            if (frame->view && s.encoder->converts_on_gpu())
                sent =
                    s.encoder->send_frame(av::GpuTextureFrame{frame->view, s.width, s.height}, pts);
            else
                sent = send_read_back_frame(s, *frame, pts);
            if (!sent) return sent;
            s.last_frame_pts = pts;
            while (auto packet = s.encoder->next_packet())
                if (auto written = write_video(s, std::move(*packet)); !written) return written;
            return {};
        }();
        if (!captured) {
            av::set_recording_error(
                fmt::format("frame capture failed, session aborted: {}", captured.error()));
            VORN_ERROR("av.record: frame capture failed, aborting: {}", captured.error());
            abort_recording(state, vfs);
            return;
        }
        s.next_due =
            std::min(pts + s.frame_duration, std::max(s.next_due + s.frame_duration, pts + 1));
        if (s.frames_mode && s.frames_left > 0) --s.frames_left;
    }
    // Sound past the video's end would outlast it in the file: a capture that took longer than
    // a frame leaves the clock beyond it until the next capture.
    const std::int64_t now = ticks_since(s);
    const std::int64_t video_end = s.last_frame_pts ? *s.last_frame_pts + s.frame_duration : now;
    if (auto audio = pump_recording_audio(s, now, video_end, false); !audio) {
        VORN_ERROR("av.record: audio capture failed, aborting: {}", audio.error());
        abort_recording(state, vfs);
        return;
    }
    const bool done = (s.frames_mode && s.frames_left == 0) ||
                      (s.max_ticks && ticks_since(s) >= *s.max_ticks);
    if (done) {
        if (auto finished = finalize_recording(std::move(state.recording), vfs); !finished)
            VORN_ERROR("av.record: finalize failed: {}", finished.error());
        end_recording();
    }
}

}  // namespace

void publish_video_encode_support() {
    av::publish_encode_support(av::EncodeSupport{true, true, std::nullopt, {kCpuCodec}});
}

void av_pump(AvState& state, const std::optional<EncodeContext>& encode,
             const std::optional<ViewportFrame>& frame, vfs::SceneVfs* vfs,
             const std::shared_ptr<audio::AudioEngine>& audio) {
    for (av::AvRequest& request : av::take_av_requests()) {
        if (auto* start = std::get_if<av::StartRecording>(&request)) {
            if (state.recording) {
                VORN_WARN(
                    "av.record: a recording is already in progress — dropping second request for "
                    "{}",
                    start->path);
                continue;
            }
            auto session = start_recording(*start, encode, frame, audio, state.clock);
            if (!session) {
                end_recording();
                av::set_recording_error(
                    fmt::format("failed to start session: {}", session.error()));
                VORN_ERROR("av.record: failed to start session: {}", session.error());
                continue;
            }
            state.recording = std::move(*session);
        } else if (state.recording) {
            if (auto finished = finalize_recording(std::move(state.recording), vfs); !finished) {
                av::set_recording_error(
                    fmt::format("finalize after stop failed: {}", finished.error()));
                VORN_ERROR("av.record: finalize after stop failed: {}", finished.error());
            }
            end_recording();
        }
    }
    if (state.recording) recording_step(state, frame, vfs);
}

bool av_commands_pending() {
    return av::av_requests_pending();
}

}  // namespace vorn::engine
