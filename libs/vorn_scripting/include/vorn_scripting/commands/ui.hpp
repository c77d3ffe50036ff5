#pragma once
// The pointer, the cursor, the browser overlay and script UI drawn into a render target.
// What a command is, and how its kind number and name are fixed: vorn_scripting/mutation.hpp.

#include <array>
#include <cstdint>
#include <string>

#include "vorn_scripting/mutation.hpp"

namespace vorn::scripting {

struct RequestPointerLock {
    static constexpr MutationKind kKind = 44;
};

struct ReleasePointerLock {
    static constexpr MutationKind kKind = 45;
};

enum class ScriptCursorKind : std::uint8_t { Icon, Image, Model };

struct ScriptCursorSpec {
    ScriptCursorKind kind = ScriptCursorKind::Icon;
    std::string source;      // icon name, image path or model URL
    std::string placement;   // model cursors only
    bool billboard = false;  // model cursors only
    bool hide_native = false;
    bool load_model = false;  // a model cursor whose model still has to be fetched
    bool visible = true;
    // Points on screen; the image's rotation is in degrees.
    std::array<float, 2> size{32, 32};
    std::array<float, 2> hotspot{0, 0};
    float image_scale = 1;
    float image_rotation = 0;
    // The model's placement in the cursor's own small scene; the rotation is x, y, z, w.
    std::array<float, 3> model_scale{1, 1, 1};
    std::array<float, 4> model_rotation{0, 0, 0, 1};
    std::array<float, 3> model_offset{0, 0, 0};
    bool operator==(const ScriptCursorSpec&) const = default;
};

struct CursorSet {
    static constexpr MutationKind kKind = 75;
    ScriptCursorSpec spec;
};

struct CursorClear {
    static constexpr MutationKind kKind = 76;
};

struct BrowserOpen {
    static constexpr MutationKind kKind = 81;
    std::string url;
};

struct BrowserClose {
    static constexpr MutationKind kKind = 82;
};

// A screen (or one element of it, when `element` is not empty) drawn into the render target the
// `target` text names. The element path places the element's corner at `origin` and draws it at
// `scale` (not above 0: 1), over what the target holds unless `clear`.
struct UiScreenRenderRequest {
    static constexpr MutationKind kKind = 135;
    std::string screen;
    std::string target;
    std::string element;
    float scale = 0;
    float origin_x = 0, origin_y = 0;
    bool clear = true;
};

}  // namespace vorn::scripting
