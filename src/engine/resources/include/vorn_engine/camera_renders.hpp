#pragma once
// Which camera draws the main view and which cameras draw into named offscreen textures this
// frame: the requests that scripts and systems queue for offscreen targets, the frame's
// camera-to-texture renders, and the viewport camera the frame render draws from.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn::engine {

struct EnsureOffscreenTarget {
    std::string name;
    std::optional<std::string> format;  // a render-target format name; none: the surface's
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 0.0f;
    bool screen_sized = false;
};

struct CameraTextureRender {
    std::string target;
    std::string camera_id;
    std::string projection = "perspective";
    float fov = 60.0f;  // degrees
    float near = 0.1f;
    float far = 1000.0f;
    float ortho_height = 0.0f;
    bool operator==(const CameraTextureRender&) const = default;
};

// A texture a script declared with its size before any target exists under its name.
struct DeclaredTexture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> format;
};

struct OffscreenTargetRequests {
    std::vector<EnsureOffscreenTarget> ensure_targets;  // drained every frame
    std::vector<std::string> release_targets;           // drained every frame
    std::vector<CameraTextureRender> camera_renders;    // consumed later in the same frame
    std::set<std::string> release_after_capture;
    std::map<std::string, DeclaredTexture> declared_textures;
};

struct ViewportCamera {
    std::array<float, 4> rotation{0, 0, 0, 1};  // x, y, z, w
    std::optional<std::string> camera_id;
    std::int32_t projection_kind = 0;  // 0 perspective, 1 orthographic
    float ortho_height = 0.0f;
    std::array<float, 3> position{0, 0, 0};
    float fov = 60.0f;
    float near = 0.1f;
    float far = 1000.0f;
    std::uint32_t layer_include_mask = 0xFFFFFFFFu;
    std::uint32_t debug_channel = 0;
};

// A pose that the start-up's camera placement gave the main view: the viewport is drawn from
// it whichever camera wins, keeping that camera's projection (a world without a camera is
// drawn with the default projection).
struct ViewportPlacement {
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 4> rotation{0, 0, 0, 1};  // x, y, z, w
};

}  // namespace vorn::engine
