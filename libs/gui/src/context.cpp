#include "gui/context.hpp"

#include <algorithm>
#include <cmath>

#include "gui/style.hpp"

namespace gui {

Context::Context() : Context(nullptr) {}

Context::Context(std::shared_ptr<const Style> style) {
    set_style(std::move(style));
    input_.screen_rect = {0, 0, 10000, 10000};
}

Context::~Context() = default;

void Context::set_style(std::shared_ptr<const Style> style) {
    style_ = style ? std::move(style) : std::make_shared<const Style>();
}

void Context::set_max_passes(int passes) {
    max_passes_ = std::clamp(passes, 1, max_passes_limit);
}

void Context::set_pixels_per_point(float ppp) {
    if (std::isnan(ppp)) return;
    next_pixels_per_point_ = std::clamp(ppp, min_pixels_per_point, max_pixels_per_point);
    if (!in_pass_) pixels_per_point_ = next_pixels_per_point_;
}

void Context::begin_pass(RawInput input) {
    if (in_pass_) end_pass();  // a forgotten end: close the old pass rather than nest
    in_pass_ = true;
    ++cumulative_pass_nr_;
    pixels_per_point_ = next_pixels_per_point_;
    discard_requested_ = false;
    if (pass_in_frame_ == 0) {
        discard_reasons_.clear();
        repaint_after_ = std::numeric_limits<double>::infinity();
    }
    input_ = next_input_state(input_, std::move(input));
}

PassOutput Context::end_pass() {
    PassOutput out;
    out.pixels_per_point = pixels_per_point_;
    out.repaint_after = repaint_after_;
    out.discard_requested = discard_requested_;
    out.discard_reasons = discard_reasons_;
    out.passes = 1;
    // A discarded pass showed nothing, so the frame after it must be drawn at once.
    if (discard_requested_) out.repaint_after = 0;
    in_pass_ = false;
    return out;
}

void Context::request_repaint_after(double seconds) {
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    repaint_after_ = std::min(repaint_after_, seconds);
}

void Context::request_discard(std::string_view reason) {
    discard_requested_ = true;
    if (discard_reasons_.size() < 16) discard_reasons_.emplace_back(reason);
}

bool Context::needs_sizing_pass(Id id) {
    if (memory_.get_temp<SizingSeen>(id)) return false;
    memory_.insert_temp(id, SizingSeen{});
    request_discard("new content measured in a sizing pass");
    return true;
}

void Context::forget_size(Id id) {
    memory_.remove_temp<SizingSeen>(id);
}

float Context::Animation::value_at(double now) const {
    if (!(duration > 0)) return to;
    double t = (now - start) / duration;
    if (!(t < 1)) return to;
    if (t <= 0) return from;
    return from + (to - from) * static_cast<float>(t);
}

float Context::animate_bool(Id id, bool value) {
    return animate_bool_with_time(id, value, style_->animation_time);
}

float Context::animate_bool_with_time(Id id, bool value, float seconds) {
    return animate_value_with_time(id, value ? 1.0f : 0.0f, seconds);
}

float Context::animate_value_with_time(Id id, float target, float seconds) {
    seconds = clamp_finite(seconds, 0, max_animation_seconds, 0);
    double now = input_.time;
    Animation* anim = memory_.get_temp<Animation>(id);
    if (!anim) {
        Animation first;
        first.from = first.to = std::isfinite(target) ? target : 0.0f;
        memory_.insert_temp(id, first);
        return first.to;
    }
    if (std::isfinite(target) && target != anim->to) {
        anim->from = anim->value_at(now);
        anim->to = target;
        anim->start = now;
        anim->duration = seconds;
    }
    float value = anim->value_at(now);
    if (value != anim->to) request_repaint();
    return value;
}

}  // namespace gui
