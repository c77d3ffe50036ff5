#pragma once
// The per-tick audio/video pump: takes the recording requests scripts queued, and advances the
// running recording (the frame the renderer drew this tick, the master mix from the mix tap,
// both kept in an MP4 in memory and written into the VFS when it ends).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <result/result.hpp>

namespace gpu {
struct DeviceObject;
struct QueueObject;
struct TextureViewObject;
}  // namespace gpu
namespace vorn::audio {
class AudioEngine;
}
namespace vorn::av {
class VulkanEncoderDevice;
}
namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

// The frame the renderer drew this tick: its size, a view of a texture compute can sample (the
// headless target, or the copy a window's present kept), and a reader of its RGBA8 pixels for
// the frames that are converted on the CPU.
struct ViewportFrame {
    std::uint32_t width = 0, height = 0;
    std::function<Result<std::vector<std::uint8_t>>()> read_rgba;
    std::shared_ptr<gpu::TextureViewObject> view;
};

// The renderer's device and queue: a recording converts texture frames there. With hardware
// encoding, the renderer's encoder device too.
struct EncodeContext {
    std::shared_ptr<gpu::DeviceObject> device;
    std::shared_ptr<gpu::QueueObject> queue;
    std::shared_ptr<av::VulkanEncoderDevice> encoder_device;
};

struct RecordingSession;

struct AvState {
    AvState();
    ~AvState();
    AvState(const AvState&) = delete;
    AvState& operator=(const AvState&) = delete;
    std::unique_ptr<RecordingSession> recording;
    // The clock a recording keeps time by (read when it starts and at every tick); tests step
    // it by hand.
    std::function<std::chrono::steady_clock::time_point()> clock = [] {
        return std::chrono::steady_clock::now();
    };
    bool active() const { return recording != nullptr; }
};

// Once at bring-up: frames are encoded on the CPU, so every adapter can record H.264.
void publish_video_encode_support();

void av_pump(AvState& state, const std::optional<EncodeContext>& encode,
             const std::optional<ViewportFrame>& frame, vfs::SceneVfs* vfs,
             const std::shared_ptr<audio::AudioEngine>& audio);

// Whether requests wait for the next pump (the windowed loop keeps its frames readable then).
bool av_commands_pending();

}  // namespace vorn::engine
