/*
 * Carries queued input, command-line overrides, stop requests, screenshots and audio/video work as
 * steps that a run mode calls around an engine frame. Injected events and overrides write into the
 * world before the frame, so the frame already acts on them. A screenshot can span several frames:
 * before_frame takes a queued request and gives its path to the renderer, and after_frame watches
 * that path until it clears or the frame limit is reached. pump_av comes last, since it's given
 * the frame just drawn.
 */
#include "modes.hpp"

#include <ecs/query.hpp>
#include <ecs/transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_engine/camera_renders.hpp>
#include <vorn_engine/input.hpp>
#include <vorn_engine/renderer_state.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/host_tables.hpp>
#include <vorn_startup/startup_resources.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <vector>

namespace vorn::native {
namespace {

// Joins several lambdas into one callable whose overload is picked by the variant's current
// alternative. std::visit requires every alternative to be accepted, so adding an input event
// without a lambda for it fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

float clamp01(float v) {
    return std::min(std::max(v, 0.0f), 1.0f);
}

// A float by the standard decimal grammar, nothing else around it.
std::optional<float> parse_float(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view body = text;
    bool negative = false;
    // The sign is taken off here because from_chars accepts no leading plus. The check below then
    // rejects a second sign, which from_chars would take if it were a minus: +-5 fails instead of
    // becoming -5.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    std::string lower;
    for (char c : body)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
    if (lower == "nan") return NAN;
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    float value = 0;
    // The whole text has to be consumed, so 1.5x and a trailing space fail, and so does a value
    // too large for a float, such as 1e50.
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

void apply_injected_input(engine::InjectedInputQueue& queue, engine::EcsWorld& world,
                          std::uint32_t width, std::uint32_t height) {
    // Without a size the fractions can't be scaled, so the events stay queued for a later call
    // instead of being lost.
    if (width == 0 || height == 0) return;
    std::deque<input::InputEvent> events;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        events.swap(queue.events);
    }
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    using E = input::InputEvent;
    for (E& event : events) {
        std::visit(
            Overloaded{
                [&](E::MouseMove& e) {
                    // Positions arrive as fractions of the view and are held inside it: at a width
                    // of 1280, 0.5 becomes 640 and 1.5 becomes 1280.
                    engine::inject_mouse_move(world, w * clamp01(e.x), h * clamp01(e.y));
                },
                [&](E::MouseDown& e) {
                    engine::inject_mouse_button_down(world, input::window_button(e.button),
                                                     w * clamp01(e.x), h * clamp01(e.y));
                },
                [&](E::MouseUp& e) {
                    engine::inject_mouse_button_up(world, input::window_button(e.button),
                                                   w * clamp01(e.x), h * clamp01(e.y));
                },
                [&](E::MouseWheel& e) { engine::inject_mouse_wheel(world, e.dx, -e.dy); },
                [&](E::KeyDown& e) {
                    const input::Modifiers& m = e.modifiers;
                    engine::inject_key_event(world, e.code, m.shift, m.ctrl, m.alt, e.repeat);
                },
                [&](E::KeyUp& e) {
                    const input::Modifiers& m = e.modifiers;
                    engine::inject_key_up(world, e.code, m.shift, m.ctrl, m.alt);
                },
                [&](E::Text& e) { engine::inject_text(world, e.text); },
                [&](E::TouchDown& e) {
                    engine::inject_touch_start(world, e.id, w * clamp01(e.x), h * clamp01(e.y),
                                               e.pressure);
                },
                [&](E::TouchMove& e) {
                    engine::inject_touch_move(world, e.id, w * clamp01(e.x), h * clamp01(e.y),
                                              e.pressure);
                },
                [&](E::TouchUp& e) { engine::inject_touch_end(world, e.id); },
                [&](E::TouchCancel& e) { engine::inject_touch_cancel(world, e.id); },
            },
            event.event);
    }
}

// Expects six comma-separated numbers: x, y, z, pitch, yaw, distance, with the angles in degrees.
// Returns false without touching the world when a field fails to parse, the count differs or no
// camera state exists yet; the windowed tick calls again until it gets true.
bool apply_camera_override(engine::EcsWorld& world, const std::string& camera) {
    std::vector<float> values;
    std::string_view rest = camera;
    while (true) {
        // For the last field comma is npos, and substr then takes the rest of the text. An empty
        // field, as in 1,,2 or after a trailing comma, fails in parse_float.
        auto comma = rest.find(',');
        auto value = parse_float(rest.substr(0, comma));
        if (!value) return false;
        values.push_back(*value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (values.size() != 6) return false;
    auto* state = world.resource<engine::CameraState>();
    if (state == nullptr) return false;
    constexpr float kDegrees = 0.017453292f;
    float x = values[0], y = values[1], z = values[2], pitch_deg = values[3], yaw_deg = values[4];
    state->position[0] = x;
    state->position[1] = y;
    state->position[2] = z;
    state->yaw = yaw_deg * kDegrees;
    // The text gives pitch before yaw. The pitch is held to the state's own limits, so the log
    // line below, which prints the requested degrees, can differ from the pitch in use.
    state->pitch = std::clamp(pitch_deg * kDegrees, state->pitch_min, state->pitch_max);
    // Rotation about Y by -yaw, then about X by -pitch (no roll).
    float sy = std::sin(-state->yaw / 2), cy = std::cos(-state->yaw / 2);
    float sx = std::sin(-state->pitch / 2), cx = std::cos(-state->pitch / 2);
    // Product of the two half-angle quaternions, stored x, y, z, w. With yaw 0, sy is 0 and cy is
    // 1, which leaves the plain pitch rotation (sx, 0, 0, cx).
    state->rotation[0] = cy * sx;
    state->rotation[1] = sy * cx;
    state->rotation[2] = -sy * sx;
    state->rotation[3] = cy * cx;
    state->distance = values[5];
    world.mark_changed<engine::CameraState>();
    // The view itself: seen from the position, turned by the yaw about the vertical axis and
    // then by the (clamped) pitch, a negative pitch looking down.
    const glm::quat view = glm::angleAxis(state->yaw, glm::vec3(0, 1, 0)) *
                           glm::angleAxis(state->pitch, glm::vec3(1, 0, 0));
    world.ecs().insert_resource(
        engine::ViewportPlacement{{x, y, z}, {view.x, view.y, view.z, view.w}});
    VORN_INFO(
        "Camera override applied: position=({:.2f}, {:.2f}, {:.2f}), pitch={:.2f}\u00b0, "
        "yaw={:.2f}\u00b0, distance={:.2f}",
        x, y, z, pitch_deg, yaw_deg, values[5]);
    return true;
}

void apply_select_override(engine::EcsWorld& world, const std::string& select) {
    bool found = false;
    world.ecs()
        .query<ecs::Read<engine::components::identity::EntityId>, ecs::Read<ecs::Transform>>()
        .each([&](const engine::components::identity::EntityId& id, const ecs::Transform&) {
            if (!found && id.id == select) found = true;
        });
    if (!found) return;
    auto* editor = world.resource<engine::EditorState>();
    if (editor == nullptr) return;
    editor->selected_entity_id = select;
    world.mark_changed<engine::EditorState>();
    VORN_INFO("Selected object: {}", select);
}

void forward_script_stop_request() {
    if (auto reason = scripting::take_engine_stop_request())
        engine::post_stop_request(std::move(*reason));
}

// A frame that draws nothing (no camera yet, a minimised window) leaves the request pending;
// after this many such frames the capture answers as failed rather than waiting out its budget.
constexpr int kCaptureFrameLimit = 120;

void CaptureStep::before_frame(engine::Renderer* renderer) {
    // One capture is in hand at a time; further requests stay in the queue until after_frame lets
    // this one go.
    if (active_) return;
    active_ = engine::capture_queue().take();
    if (!active_) return;
    frames_waited_ = 0;
    if (renderer == nullptr || !renderer->state) {
        engine::capture_queue().finish(active_->id);
        active_.reset();
        return;
    }
    engine::request_screenshot(*renderer, active_->path);
}

void CaptureStep::after_frame(engine::Renderer* renderer) {
    if (!active_) return;
    const bool pending = renderer != nullptr && renderer->state &&
                         renderer->state->pending_screenshot == active_->path;
    // The count goes up only on frames that leave the request open. The 120th such frame falls
    // through, withdraws the path so that a later frame doesn't write it, and finishes the
    // request.
    if (pending && ++frames_waited_ < kCaptureFrameLimit) return;
    if (pending) renderer->state->pending_screenshot.reset();
    // When finish returns false the image is deleted. The file may not exist, so the error from
    // remove is dropped.
    if (!engine::capture_queue().finish(active_->id)) {
        std::error_code ignored;
        std::filesystem::remove(active_->path, ignored);
    }
    active_.reset();
}

void pump_av(engine::EcsWorld& world, engine::AvState& state,
             const std::optional<engine::ViewportFrame>& frame) {
    auto* vfs = world.resource<engine::VfsResource>();
    auto* audio = world.resource<engine::AudioEngineResource>();
    auto* renderer = world.resource<engine::RendererResource>();
    engine::av_pump(state, encode_context_of(renderer ? renderer->renderer.get() : nullptr), frame,
                    vfs ? vfs->vfs.get() : nullptr,
                    audio ? audio->engine : std::shared_ptr<audio::AudioEngine>());
}

std::optional<engine::ViewportFrame> drawn_viewport_frame(engine::Renderer* renderer) {
    if (renderer == nullptr) return std::nullopt;
    // The closure keeps the bare renderer pointer, so the frame must not be used after the
    // renderer is gone. Pixels are read when the closure is called, not here.
    engine::ViewportFrame frame{renderer->target.width, renderer->target.height,
                                [renderer] { return engine::read_drawn_frame(*renderer); }};
    // Compute samples the headless target itself; a window's image is gone after its present,
    // so there it samples the copy the present kept.
    const auto& state = renderer->state;
    if (state && !state->surface && state->headless_color_target)
        frame.view = state->headless_color_target->view;
    else if (state && state->surface && state->presented_copy)
        frame.view = state->presented_copy->view;
    return frame;
}

std::optional<engine::EncodeContext> encode_context_of(const engine::Renderer* renderer) {
    if (renderer == nullptr || !renderer->state) return std::nullopt;
    return engine::EncodeContext{
        renderer->state->device, renderer->state->queue,
        renderer->video_encoder ? renderer->video_encoder->device : nullptr};
}

}  // namespace vorn::native
