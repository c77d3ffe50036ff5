#include "gui/context.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "gui/style.hpp"
#include "gui/text.hpp"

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
    layers_.clear();
}

PassOutput Context::end_pass() {
    PassOutput out;
    out.pixels_per_point = pixels_per_point_;
    out.repaint_after = repaint_after_;
    out.discard_requested = discard_requested_;
    out.discard_reasons = discard_reasons_;
    out.passes = 1;
    // A discarded pass showed nothing, so the frame after it must be drawn at once.
    if (discard_requested_) {
        out.repaint_after = 0;
    } else {
        size_t total = 0;
        for (const auto& [id, list] : layers_)
            total += list.size();
        out.shapes.reserve(total);
        for (int band = 0; band < order_count; ++band) {
            for (const LayerId& layer : order_) {
                if (static_cast<int>(layer.order) != band) continue;
                auto it = layers_.find(layer);
                if (it == layers_.end()) continue;
                auto& shapes = it->second.shapes();
                std::move(shapes.begin(), shapes.end(), std::back_inserter(out.shapes));
            }
        }
    }
    layers_.clear();
    if (fonts_) fonts_->end_pass();
    // Layers that no pass uses any more are forgotten once there are many of them, so ids made
    // up per frame cannot grow the order list without bound.
    if (order_.size() > max_remembered_layers) {
        std::erase_if(order_, [&](const LayerId& l) {
            return std::find(used_order_.begin(), used_order_.end(), l) == used_order_.end();
        });
    }
    used_order_.clear();
    in_pass_ = false;
    return out;
}

ShapeList& Context::layer_shapes(LayerId layer) {
    auto [it, fresh] = layers_.try_emplace(layer);
    if (fresh) {
        if (std::find(order_.begin(), order_.end(), layer) == order_.end()) order_.push_back(layer);
        used_order_.push_back(layer);
    }
    return it->second;
}

size_t Context::layer_shape_count(LayerId layer) const {
    auto it = layers_.find(layer);
    return it == layers_.end() ? 0 : it->second.size();
}

void Context::move_to_top(LayerId layer) {
    std::erase(order_, layer);
    order_.push_back(layer);
    if (std::find(used_order_.begin(), used_order_.end(), layer) == used_order_.end())
        used_order_.push_back(layer);
}

std::vector<LayerId> Context::layer_order(Order band) const {
    std::vector<LayerId> out;
    for (const LayerId& l : order_)
        if (l.order == band) out.push_back(l);
    return out;
}

TessellationOptions Context::tessellation_options() const {
    TessellationOptions o;
    o.pixels_per_point = pixels_per_point_;
    if (fonts_) {
        Size atlas = fonts_->atlas_size();
        o.font_atlas_size = {atlas.width, atlas.height};
        o.font_atlas_generation = fonts_->atlas_generation();
    }
    return o;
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
