#include "vorn_av/video_player.hpp"

#include <vorn_log/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace vorn::av {

namespace {

struct PendingLoad {
    std::vector<std::uint8_t> bytes;
    bool autoplay = false;
};

struct PlayerTables {
    std::map<std::string, VideoPlayer, std::less<>> players;
    std::map<std::string, PendingLoad, std::less<>> loads;
    std::vector<VideoFrame> frames;
    std::uint64_t next_id = 0;
};

PlayerTables& tables() {
    thread_local PlayerTables t;
    return t;
}

VideoPlayer* find(std::string_view id) {
    auto& players = tables().players;
    auto it = players.find(id);
    return it == players.end() ? nullptr : &it->second;
}

float clamp_rate(float rate) {
    return rate > 0.0f ? rate : 0.0f;  // NaN compares false and becomes 0
}

void seek_player(VideoPlayer& p, double seconds) {
    p.position = seconds > 0.0 ? seconds : 0.0;
    if (!p.decoder) return;
    if (auto sought = p.decoder->seek(p.position); !sought)
        VORN_WARN("[video] Seek to {:.3f}s failed, playback continues from where it was: {}",
                  seconds, sought.error());
}

void play_player(VideoPlayer& p) {
    switch (p.state) {
        case VideoPlayerState::Ready:
        case VideoPlayerState::Paused:
            p.state = VideoPlayerState::Playing;
            break;
        case VideoPlayerState::Ended:
            seek_player(p, 0.0);
            p.state = VideoPlayerState::Playing;
            break;
        default:
            break;
    }
}

void restart_loop(VideoPlayer& p) {
    if (!p.decoder) return;
    if (auto sought = p.decoder->seek(0.0); !sought)
        VORN_WARN("[video] Loop restart could not seek to the start: {}", sought.error());
}

void open_pending(const VideoTargetSizeSink& on_size) {
    auto& t = tables();
    auto loads = std::move(t.loads);
    t.loads.clear();
    for (auto& [id, load] : loads) {
        VideoPlayer* p = find(id);
        if (p == nullptr) continue;  // destroyed before its bytes arrived
        auto decoder = VideoDecoder::open(std::move(load.bytes));
        if (!decoder) {
            VORN_ERROR("[video] Failed to load video for rt:{}: {}", id, decoder.error());
            // The script sees why in the player's report; a later load may still succeed.
            p->error = decoder.error();
            p->state = VideoPlayerState::Error;
            continue;
        }
        p->decoder.reset();
        p->info = (*decoder)->info();
        p->decoder = std::move(*decoder);
        p->error.reset();
        p->state = VideoPlayerState::Ready;
        p->position = 0.0;
        VORN_INFO("[video] Loaded video for rt:{}", id);
        if (on_size) on_size(id, p->info->width, p->info->height);
        if (load.autoplay || p->autoplay) play_player(*p);
    }
}

void step_player(const std::string& id, VideoPlayer& p, double dt, std::vector<VideoFrame>& out) {
    const double duration = p.info->duration;
    p.position += static_cast<double>(p.rate) * dt;
    // A container without a duration plays until its stream runs out (below), instead of
    // ending at once or looping on a division by zero.
    if (duration > 0.0 && p.position >= duration) {
        if (!p.loop) {
            p.position = duration;
            p.state = VideoPlayerState::Ended;
            return;
        }
        p.position = std::fmod(p.position, duration);
        restart_loop(p);
    }
    if (!p.decoder) return;
    auto frame = p.decoder->read_frame();
    if (!frame) {
        VORN_WARN("[video] MF NV12 decode error: {}", frame.error());
        return;
    }
    if (!*frame) {
        if (duration > 0.0) return;  // the clock ends or loops the clip
        if (p.loop) {
            p.position = 0.0;
            restart_loop(p);
        } else {
            p.state = VideoPlayerState::Ended;
        }
        return;
    }
    out.push_back(VideoFrame{id, std::move((*frame)->y), std::move((*frame)->uv), p.info->width,
                             p.info->height});
}

}  // namespace

std::vector<std::uint8_t> nv12_to_rgba(const VideoFrame& frame) {
    const std::size_t w = frame.width, h = frame.height;
    std::vector<std::uint8_t> rgba(w * h * 4);
    if (frame.y.size() < w * h) return rgba;
    const std::size_t uv_rows = std::min(h / 2, frame.uv.size() / std::max<std::size_t>(w, 1));
    const std::size_t pairs = w / 2;
    auto code = [](double v) {
        return static_cast<std::uint8_t>(std::clamp(v * 255.0 + 0.5, 0.0, 255.0));
    };
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* chroma =
            uv_rows > 0 ? frame.uv.data() + std::min(y / 2, uv_rows - 1) * w : nullptr;
        for (std::size_t x = 0; x < w; ++x) {
            double cb = 0.0, cr = 0.0;
            if (chroma != nullptr && pairs > 0) {
                const std::size_t pair = std::min(x / 2, pairs - 1);
                cb = (chroma[2 * pair] - 128.0) / 224.0;
                cr = (chroma[2 * pair + 1] - 128.0) / 224.0;
            }
            const double luma = (frame.y[y * w + x] - 16.0) / 219.0;
            std::uint8_t* out = rgba.data() + (y * w + x) * 4;
            out[0] = code(luma + 1.5748 * cr);
            out[1] = code(luma - 0.187324 * cb - 0.468124 * cr);
            out[2] = code(luma + 1.8556 * cb);
            out[3] = 255;
        }
    }
    return rgba;
}

std::string_view video_state_name(VideoPlayerState state) {
    switch (state) {
        case VideoPlayerState::Loading:
            return "loading";
        case VideoPlayerState::Ready:
            return "ready";
        case VideoPlayerState::Playing:
            return "playing";
        case VideoPlayerState::Paused:
            return "paused";
        case VideoPlayerState::Ended:
            return "ended";
        case VideoPlayerState::Error:
            return "error";
    }
    return "error";
}

std::string create_video_player(float rate, bool loop, bool autoplay) {
    auto& t = tables();
    std::string id = fmt::format("video_{}", t.next_id++);
    VideoPlayer p;
    p.rate = clamp_rate(rate);
    p.loop = loop;
    p.autoplay = autoplay;
    t.players.insert_or_assign(id, std::move(p));
    return id;
}

bool play_video(std::string_view id) {
    VideoPlayer* p = find(id);
    if (p != nullptr) play_player(*p);
    return p != nullptr;
}

bool pause_video(std::string_view id) {
    VideoPlayer* p = find(id);
    if (p != nullptr && p->state == VideoPlayerState::Playing) p->state = VideoPlayerState::Paused;
    return p != nullptr;
}

bool stop_video(std::string_view id) {
    VideoPlayer* p = find(id);
    if (p == nullptr) return false;
    if (p->state == VideoPlayerState::Playing || p->state == VideoPlayerState::Paused ||
        p->state == VideoPlayerState::Ended) {
        p->state = VideoPlayerState::Ready;
        seek_player(*p, 0.0);
    }
    return true;
}

bool seek_video(std::string_view id, double seconds) {
    VideoPlayer* p = find(id);
    if (p != nullptr) seek_player(*p, seconds);
    return p != nullptr;
}

bool set_video_rate(std::string_view id, float rate) {
    VideoPlayer* p = find(id);
    if (p != nullptr) p->rate = clamp_rate(rate);
    return p != nullptr;
}

bool set_video_loop(std::string_view id, bool loop) {
    VideoPlayer* p = find(id);
    if (p != nullptr) p->loop = loop;
    return p != nullptr;
}

std::optional<VideoPlayerReport> video_info(std::string_view id) {
    const VideoPlayer* p = find(id);
    if (p == nullptr) return std::nullopt;
    return VideoPlayerReport{p->state, p->position, p->rate, p->loop, p->info, p->error};
}

bool destroy_video_player(std::string_view id) {
    auto& players = tables().players;
    auto it = players.find(id);
    if (it == players.end()) return false;
    players.erase(it);
    return true;
}

bool video_autoplay(std::string_view id) {
    const VideoPlayer* p = find(id);
    return p != nullptr && p->autoplay;
}

void deliver_video_bytes(std::string id, std::vector<std::uint8_t> bytes, bool autoplay) {
    VORN_INFO("[video] deliver_video_bytes: rt_handle={} bytes={} autoplay={}", id, bytes.size(),
              autoplay);
    tables().loads.insert_or_assign(std::move(id), PendingLoad{std::move(bytes), autoplay});
}

std::optional<PendingVideoLoadView> pending_video_load(std::string_view id) {
    const auto& loads = tables().loads;
    auto it = loads.find(id);
    if (it == loads.end()) return std::nullopt;
    return PendingVideoLoadView{it->second.bytes.size(), it->second.autoplay};
}

void tick_video_players(double dt, const VideoTargetSizeSink& on_size) {
    open_pending(on_size);
    auto& t = tables();
    for (auto& [id, p] : t.players)
        if (p.state == VideoPlayerState::Playing && p.info) step_player(id, p, dt, t.frames);
}

std::vector<VideoFrame> take_video_frames() {
    return std::exchange(tables().frames, {});
}

void reset_video_players() {
    auto& t = tables();
    t.players.clear();
    t.loads.clear();
    t.frames.clear();
}

}  // namespace vorn::av
