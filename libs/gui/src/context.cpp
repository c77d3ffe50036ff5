/*
 * Holds the state of an immediate-mode GUI and runs its passes. begin_pass takes the input and
 * settles pointer and key events against the widgets recorded in the pass before; the code in
 * between paints into per-layer lists and calls interact; end_pass applies layer transforms and
 * joins the lists back to front. Hit testing therefore works on the last pass's layout, and
 * interact both answers for now and records for the next one. Raise order, focus, presses and
 * animations outlive a pass, while shapes and transforms do not.
 */
#include "gui/context.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "gui/style.hpp"
#include "gui/text.hpp"

namespace gui {

Context::Context() : Context(nullptr) {}

// The large screen lets layout work before any input has brought a real size.
Context::Context(std::shared_ptr<const Style> style) {
    set_style(std::move(style));
    input_.screen_rect = {0, 0, 10000, 10000};
}

Context::~Context() = default;

// Null selects a default Style, so style_ can be dereferenced without a check elsewhere.
void Context::set_style(std::shared_ptr<const Style> style) {
    style_ = style ? std::move(style) : std::make_shared<const Style>();
}

void Context::set_max_passes(int passes) {
    max_passes_ = std::clamp(passes, 1, max_passes_limit);
}

// During a pass the new scale waits for the next begin_pass, so one pass is laid out and
// tessellated at a single scale. NaN is ignored, since std::clamp would let it through.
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
    cursor_icon_ = CursorIcon::Default;
    // Discard reasons and the repaint time gather over all passes of a frame, so they are cleared
    // in its first pass alone.
    if (pass_in_frame_ == 0) {
        discard_reasons_.clear();
        repaint_after_ = std::numeric_limits<double>::infinity();
    }
    input_ = next_input_state(input_, std::move(input));
    // Drops shapes painted between passes. Pointer events come last because they read the new
    // input_.
    recycle_layers();
    process_pointer_events();
}

// Closes the pass and hands over its shapes. A discarded pass returns none and asks for an
// immediate repaint.
PassOutput Context::end_pass() {
    PassOutput out;
    out.pixels_per_point = pixels_per_point_;
    out.cursor_icon = cursor_icon_;
    out.repaint_after = repaint_after_;
    out.discard_requested = discard_requested_;
    out.discard_reasons = discard_reasons_;
    out.passes = 1;
    // A discarded pass showed nothing, so the frame after it must be drawn at once.
    if (discard_requested_) {
        out.repaint_after = 0;
    } else {
        // Transforms have to be applied while the shapes are still in their layer's list; once
        // joined, nothing tells the layers apart.
        for (const auto& [layer, t] : transforms_) {
            auto it = layers_.find(layer);
            if (it == layers_.end()) continue;
            LayerTransform tr = t;
            it->second.map_vertices(
                0, it->second.size(), [tr](Vec2 p) { return tr.apply(p); }, tessellation_options());
        }
        size_t total = 0;
        for (const auto& [id, list] : layers_)
            total += list.size();
        out.shapes.reserve(total);
        // The band decides first and the raise order second. With order_ holding A in band 1, B in
        // band 0 and C in band 1, the output is B, A, C.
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
    recycle_layers();
    // A transform lasts for one pass and must be set again in the next.
    transforms_.clear();
    if (fonts_) fonts_->end_pass();
    // Layers that no pass uses any more are forgotten once there are many of them, so ids made
    // up per frame cannot grow the order list without bound.
    if (order_.size() > max_remembered_layers) {
        std::erase_if(order_, [&](const LayerId& l) {
            return std::find(used_order_.begin(), used_order_.end(), l) == used_order_.end();
        });
    }
    // Cleared after the pruning above, which reads it to tell which layers are still in use.
    used_order_.clear();
    in_pass_ = false;
    return out;
}

// Set this before the layer's widgets are added: interact looks the transform up at the moment of
// the call, whereas shapes are mapped together in end_pass. A later call for the same layer
// replaces the earlier one. The scale stays positive, so a layer cannot collapse or flip.
void Context::set_layer_transform(LayerId layer, float scale, Vec2 translation) {
    LayerTransform t;
    t.scale = clamp_finite(scale, 1.0e-3f, 1.0e3f, 1);
    t.translation = {clamp_finite(translation.x, -1.0e7f, 1.0e7f, 0),
                     clamp_finite(translation.y, -1.0e7f, 1.0e7f, 0)};
    transforms_[layer] = t;
}

void Context::recycle_layers() {
    // The lists keep their storage for the next pass: a pass of thousands of shapes would
    // otherwise allocate (and fault in) its lists anew every frame.
    for (auto& [layer, list] : layers_) {
        list.clear();
        // The cap bounds the memory kept after a pass that used unusually many layers.
        if (spare_lists_.size() < 64) spare_lists_.push_back(std::move(list));
    }
    layers_.clear();
    // References from layer_shapes are dead after the clear, and this counter changes each time
    // that happens.
    ++layer_lists_epoch_;
}

// Finds or starts a layer's list for this pass. The reference holds until the lists are next
// recycled.
ShapeList& Context::layer_shapes(LayerId layer) {
    auto [it, fresh] = layers_.try_emplace(layer);
    if (fresh) {
        if (!spare_lists_.empty()) {
            it->second = std::move(spare_lists_.back());
            spare_lists_.pop_back();
        }
        // A layer seen in an earlier pass keeps its place in order_, while used_order_ notes just
        // the current use.
        if (std::find(order_.begin(), order_.end(), layer) == order_.end()) order_.push_back(layer);
        used_order_.push_back(layer);
    }
    return it->second;
}

size_t Context::layer_shape_count(LayerId layer) const {
    auto it = layers_.find(layer);
    return it == layers_.end() ? 0 : it->second.size();
}

// Re-adds each of the other context's layers at the end, so they finish on top in their own order.
// With [B, A] here and [B, C] there, the result is [A, B, C].
void Context::copy_layer_order_from(const Context& other) {
    for (const LayerId& layer : other.order_) {
        std::erase(order_, layer);
        order_.push_back(layer);
    }
}

void Context::copy_sizing_from(const Context& other, Id id) {
    if (other.memory_.get_temp<SizingSeen>(id)) memory_.insert_temp(id, SizingSeen{});
}

// Raises the layer above others of its band; it does not cross into another band, since painting
// and hit testing compare the band first. Noting it as used keeps it from being pruned at the end
// of the pass.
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

// The earliest request wins: 2 seconds and then 0.5 leaves 0.5. Negative values and NaN mean at
// once.
void Context::request_repaint_after(double seconds) {
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    repaint_after_ = std::min(repaint_after_, seconds);
}

void Context::request_discard(std::string_view reason) {
    discard_requested_ = true;
    // Reasons past the sixteenth are dropped, but the discard itself still stands.
    if (discard_reasons_.size() < 16) discard_reasons_.emplace_back(reason);
}

// True once per id, until forget_size removes the mark. The mark is set at once, so the repeated
// pass gets false and discards cannot go on endlessly.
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
    // The negated comparison sends NaN to the target along with zero and negative durations.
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

// Moves a stored value towards target over the given time. The first call for an id returns the
// target directly, so new widgets do not animate in.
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
    // A new target starts from the value shown right now, so reversing halfway does not jump. A
    // target that is not finite is ignored and the old one kept. The duration is read only here,
    // so changing it alone does not affect a running animation.
    if (std::isfinite(target) && target != anim->to) {
        anim->from = anim->value_at(now);
        anim->to = target;
        anim->start = now;
        anim->duration = seconds;
    }
    float value = anim->value_at(now);
    // Keeps passes coming until the target is reached.
    if (value != anim->to) request_repaint();
    return value;
}

}  // namespace gui

namespace gui {
namespace {
constexpr float drag_threshold = 6;  // points the pointer moves before a press becomes a drag
}

// Returns nullopt for a transform that flattens the plane or nearly does. Scale 2 with translation
// 10 inverts to scale 0.5 with translation -5, which takes 16 back to 3.
std::optional<Affine2> Affine2::inverse() const {
    const float det = a * d - b * c;
    if (!std::isfinite(det) || std::abs(det) < 1e-12f) return std::nullopt;
    Affine2 inv{d / det, -b / det, -c / det, a / det, 0, 0};
    inv.tx = -(inv.a * tx + inv.c * ty);
    inv.ty = -(inv.b * tx + inv.d * ty);
    const float all[] = {inv.a, inv.b, inv.c, inv.d, inv.tx, inv.ty};
    // Dividing by a small determinant can still overflow, so the result is checked as well.
    for (float v : all)
        if (!std::isfinite(v)) return std::nullopt;
    return inv;
}

// The right operand acts first. A translation by 10 times a scale by 2 takes 3 to 6 and then to
// 16.
Affine2 operator*(const Affine2& l, const Affine2& r) {
    Affine2 m;
    m.a = l.a * r.a + l.c * r.b;
    m.b = l.b * r.a + l.d * r.b;
    m.c = l.a * r.c + l.c * r.d;
    m.d = l.b * r.c + l.d * r.d;
    m.tx = l.a * r.tx + l.c * r.ty + l.tx;
    m.ty = l.b * r.tx + l.d * r.ty + l.ty;
    return m;
}

// Nests within the innermost transform already pushed for the same layer. Each push needs its pop,
// and leftovers are cleared when the next pass begins.
void Context::push_hit_transform(LayerId layer, const Affine2& t) {
    const Affine2* outer = hit_transform_of(layer);
    // The product is built before push_back runs, which matters because outer points into the same
    // vector.
    hit_transforms_.push_back({layer, outer ? *outer * t : t});
}

// Searches from the newest entry, so the innermost transform of the layer is found first.
const Affine2* Context::hit_transform_of(const LayerId& layer) const {
    for (auto it = hit_transforms_.rbegin(); it != hit_transforms_.rend(); ++it)
        if (it->layer == layer) return &it->to_screen;
    return nullptr;
}

void Context::pop_hit_transform() {
    if (!hit_transforms_.empty()) hit_transforms_.pop_back();
}

// Joins two widgets into one response that reacts when either does. Identity and the fields not
// merged here stay those of the left side.
Response Response::union_with(const Response& o) const {
    Response r = *this;
    r.rect = rect.union_with(o.rect);
    r.hovered |= o.hovered;
    r.clicked |= o.clicked;
    r.click_count = std::max(click_count, o.click_count);
    r.secondary_clicked |= o.secondary_clicked;
    r.pressed |= o.pressed;
    r.drag_started |= o.drag_started;
    r.dragged |= o.dragged;
    r.drag_stopped |= o.drag_stopped;
    r.has_focus |= o.has_focus;
    r.gained_focus |= o.gained_focus;
    r.lost_focus |= o.lost_focus;
    r.changed |= o.changed;
    return r;
}

// Built on first need, at most once per pass. When an id was recorded more than once, its last
// record wins.
void Context::build_prev_index() {
    if (prev_index_built_) return;
    prev_index_built_ = true;
    prev_widget_index_.reserve(prev_widgets_.size());
    for (size_t i = 0; i < prev_widgets_.size(); ++i)
        prev_widget_index_[prev_widgets_[i].id] = i;
}

// Puts the band above any position within it: band 2 at position 3 ranks 33554435. A layer not in
// the order list ranks above the known ones of its band.
int Context::layer_rank(const LayerId& layer) const {
    auto it = std::find(order_.begin(), order_.end(), layer);
    int pos = it == order_.end() ? int(order_.size()) : int(it - order_.begin());
    return int(layer.order) * (1 << 24) + pos;
}

std::optional<size_t> Context::hit_test(Vec2 pos, bool interactive_only) const {
    // The topmost layer with anything under the pointer wins; within it, the last interactive
    // widget, else the last one at all (a layout's own rectangle never hides the widgets in it).
    int best_rank = -1;
    for (const WidgetRecord& w : prev_widgets_)
        if (covers(w, prev_moved_, pos)) best_rank = std::max(best_rank, layer_rank(w.layer));
    if (best_rank < 0) return std::nullopt;
    std::optional<size_t> any, interactive;
    for (size_t i = 0; i < prev_widgets_.size(); ++i) {
        const WidgetRecord& w = prev_widgets_[i];
        if (!covers(w, prev_moved_, pos) || layer_rank(w.layer) != best_rank) continue;
        any = i;
        if (w.sense != Sense::Hover) interactive = i;
    }
    if (interactive) return interactive;
    // When the topmost layer has nothing interactive here, the answer is empty rather than a
    // widget from a lower layer, so presses do not fall through.
    return interactive_only ? std::nullopt : any;
}

// Looks at last pass's widgets, so a layer that first appears in this pass is not found yet.
std::optional<LayerId> Context::layer_at(Vec2 pos) const {
    auto hit = hit_test(pos, false);
    if (!hit) return std::nullopt;
    return prev_widgets_[*hit].layer;
}

// A click soon after one on the same widget, near it, makes a double click; a third click
// starts over rather than making another.
void Context::note_click(Id id, Vec2 pos) {
    constexpr double double_click_seconds = 0.3;
    constexpr float double_click_distance = 6;
    if (last_click_ && last_click_->id == id &&
        input_.time - last_click_->time <= double_click_seconds &&
        (pos - last_click_->pos).length() <= double_click_distance) {
        ++double_clicks_[id];
        last_click_.reset();
        return;
    }
    last_click_ = LastClick{id, input_.time, pos};
}

// Turns the pass's events into presses, clicks, drags and focus, and stores the results under
// widget ids for interact to pick up. What was pressed and whether it is being dragged carry over,
// since a press can span many passes.
void Context::process_pointer_events() {
    prev_widgets_ = std::move(widgets_);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly.
    widgets_.clear();
    prev_moved_ = std::move(moved_);
    moved_.clear();
    hit_transforms_.clear();
    prev_widget_index_.clear();
    prev_index_built_ = false;
    clicks_.clear();
    secondary_clicks_.clear();
    released_.clear();
    double_clicks_.clear();
    drag_stopped_.reset();
    drag_began_this_pass_ = false;
    // Saved before events change it; interact compares the two to report focus gained or lost.
    focused_last_pass_ = focused_;

    if (!input_.raw.events.empty()) build_prev_index();
    auto id_at = [&](Vec2 p) -> std::optional<Id> {
        auto hit = hit_test(p, true);
        return hit ? std::optional<Id>(prev_widgets_[*hit].id) : std::nullopt;
    };
    // Tab order is the order in which the widgets were recorded.
    std::vector<Id> focusable;
    for (const WidgetRecord& w : prev_widgets_)
        if (has(w.sense, Sense::Focus)) focusable.push_back(w.id);

    for (const Event& e : input_.raw.events) {
        if (auto* m = std::get_if<event::PointerMoved>(&e)) {
            // Distance is taken from the press, not from the last move. From {100, 100}, moving to
            // {104, 104} is about 5.7 and still a click; {105, 104} is about 6.4 and starts a
            // drag. A widget that does not sense drags stays a click however far the pointer goes.
            if (active_ && !dragging_ && (m->pos - press_pos_).length() >= drag_threshold) {
                auto it = prev_widget_index_.find(*active_);
                if (it != prev_widget_index_.end() &&
                    has(prev_widgets_[it->second].sense, Sense::Drag)) {
                    dragging_ = true;
                    drag_began_this_pass_ = true;
                }
            }
        } else if (auto* b = std::get_if<event::PointerButtonEvent>(&e)) {
            std::optional<Id> hit = id_at(b->pos);
            if (b->button == PointerButton::Primary) {
                if (b->pressed) {
                    active_ = hit;
                    press_pos_ = b->pos;
                    dragging_ = false;
                    auto it = hit ? prev_widget_index_.find(*hit) : prev_widget_index_.end();
                    if (it != prev_widget_index_.end() &&
                        has(prev_widgets_[it->second].sense, Sense::Focus)) {
                        focused_ = hit;
                    } else {
                        focused_.reset();  // a press elsewhere takes focus away
                    }
                } else {
                    // A click needs press and release on the same widget with no drag in between.
                    if (active_ && hit == active_ && !dragging_) {
                        ++clicks_[*active_];
                        note_click(*active_, b->pos);
                    }
                    if (active_ && dragging_) drag_stopped_ = active_;
                    // The bits are 1 for primary, 2 for secondary and 4 for middle, as in
                    // buttons_held. They go to the pressed widget wherever the release lands.
                    if (active_) released_[*active_] |= 1;
                    active_.reset();
                    dragging_ = false;
                }
            } else if (b->button == PointerButton::Secondary) {
                if (b->pressed) {
                    secondary_active_ = hit;
                } else {
                    if (secondary_active_ && hit == secondary_active_) ++secondary_clicks_[*hit];
                    if (secondary_active_) released_[*secondary_active_] |= 2;
                    secondary_active_.reset();
                }
            } else if (b->button == PointerButton::Middle) {
                if (b->pressed) {
                    middle_active_ = hit;
                } else {
                    if (middle_active_) released_[*middle_active_] |= 4;
                    middle_active_.reset();
                }
            }
        } else if (auto* k = std::get_if<event::KeyEvent>(&e); k && k->pressed) {
            if (k->key == Key::Escape) focused_.reset();
            if (k->key == Key::Tab && !focusable.empty()) {
                // A focused widget that is gone from the last pass is not found and counts as no
                // focus.
                auto it = focused_ ? std::find(focusable.begin(), focusable.end(), *focused_)
                                   : focusable.end();
                size_t n = focusable.size();
                // Without focus, Tab goes to the first widget and Shift+Tab to the last. Adding n
                // before subtracting 1 keeps the unsigned index from wrapping below zero: with 3
                // widgets, going back from 0 gives (0 + 3 - 1) % 3 = 2.
                size_t at = it == focusable.end() ? (k->modifiers.shift ? n - 1 : 0)
                            : k->modifiers.shift  ? (size_t(it - focusable.begin()) + n - 1) % n
                                                  : (size_t(it - focusable.begin()) + 1) % n;
                focused_ = focusable[at];
            }
        } else if (std::holds_alternative<event::PointerGone>(e)) {
            // Leaving the window ends no press: the release may still come from outside.
        }
    }
    // Done after the events and with the final pointer position. Hover-only widgets count here,
    // unlike for presses.
    hovered_.reset();
    if (input_.pointer_pos) {
        auto hit = hit_test(*input_.pointer_pos, false);
        if (hit) hovered_ = prev_widgets_[*hit].id;
    }
}

// Records a widget for the next pass's hit tests and answers with what this pass's events did to
// its id. An id therefore has to stay the same from pass to pass for clicks and drags to reach it.
Response Context::interact(LayerId layer, const gui::Rect& clip, const gui::Rect& rect, Id id,
                           Sense sense) {
    Response r;
    r.id = id;
    r.rect = rect;
    r.layer = layer;
    r.sense = sense;
    // A layer takes its place in the raise order when it is first used, by a shape or a widget.
    if (std::find(used_order_.begin(), used_order_.end(), layer) == used_order_.end()) {
        if (std::find(order_.begin(), order_.end(), layer) == order_.end()) order_.push_back(layer);
        used_order_.push_back(layer);
    }
    gui::Rect placed = rect;
    // Maps are asked only when they hold something: most passes have no transforms or clicks,
    // and every widget of the pass comes through here.
    auto t = transforms_.empty() ? transforms_.end() : transforms_.find(layer);
    WidgetRecord record{id, layer, {}, sense};
    std::optional<MovedRect> moved;
    const Affine2* moved_by = hit_transforms_.empty() ? nullptr : hit_transform_of(layer);
    // The nested transforms of the layer's content apply first and the transform of the whole
    // layer after them.
    if (moved_by) {
        Affine2 to_screen = *moved_by;
        if (t != transforms_.end()) {
            const LayerTransform& lt = t->second;
            to_screen =
                Affine2{lt.scale, 0, 0, lt.scale, lt.translation.x, lt.translation.y} * to_screen;
        }
        // All four corners are mapped because a rotated rectangle can have its extremes at any of
        // them. The box around them is a quick test, and the inverse kept in moved allows the
        // exact one.
        const Vec2 corners[] = {
            to_screen.apply(rect.min()), to_screen.apply({rect.x + rect.width, rect.y}),
            to_screen.apply({rect.x, rect.y + rect.height}), to_screen.apply(rect.max())};
        Vec2 lo = corners[0], hi = corners[0];
        for (const Vec2& p : corners) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
        }
        placed = gui::Rect::from_min_max(lo, hi);
        if (auto back = to_screen.inverse())
            moved = MovedRect{*back, rect};
        else
            placed = {};  // folded flat: drawn as nothing, so hit nowhere
    } else if (t != transforms_.end()) {
        placed = gui::Rect::from_min_max(t->second.apply(rect.min()), t->second.apply(rect.max()));
    }
    // Parts cut off by the clip cannot be hit.
    record.rect = placed.intersect(clip);
    const bool inside =
        input_.pointer_pos && record.rect.contains(*input_.pointer_pos) &&
        (!moved || moved->local.contains(moved->screen_to_local.apply(*input_.pointer_pos)));
    // Past the limit a widget still gets its response but is not recorded, so the next pass cannot
    // hit it. record.moved is an index into moved_, so the two are added together.
    if (widgets_.size() < max_widgets_per_pass) {
        if (moved) {
            record.moved = int32_t(moved_.size());
            moved_.push_back(*moved);
        }
        widgets_.push_back(record);
    }
    if (inside) {
        // Only widgets under the pointer need to know whether the last pass had them.
        build_prev_index();
        bool seen_before = prev_widget_index_.count(id) > 0;
        // A widget new in this pass was unknown to hit testing, so it counts as hovered at once if
        // nothing else is, instead of one pass late.
        r.hovered = hovered_ == id || (!seen_before && !hovered_);
    }
    if (auto it = clicks_.empty() ? clicks_.end() : clicks_.find(id);
        it != clicks_.end() && has(sense, Sense::Click)) {
        r.click_count = it->second;
        r.clicked = true;
    }
    r.secondary_clicked =
        !secondary_clicks_.empty() && secondary_clicks_.count(id) > 0 && has(sense, Sense::Click);
    // Needs no check of sense, because a press is given only to interactive widgets.
    r.pressed = active_ == id && input_.pointer_down(PointerButton::Primary);
    if (has(sense, Sense::Click)) {
        r.double_clicked = !double_clicks_.empty() && double_clicks_.count(id) > 0;
        r.buttons_held = uint8_t(
            (r.pressed ? 1 : 0) |
            (secondary_active_ == id && input_.pointer_down(PointerButton::Secondary) ? 2 : 0) |
            (middle_active_ == id && input_.pointer_down(PointerButton::Middle) ? 4 : 0));
        if (auto it = released_.empty() ? released_.end() : released_.find(id);
            it != released_.end())
            r.buttons_released = it->second;
    }
    if (has(sense, Sense::Drag)) {
        r.dragged = active_ == id && dragging_;
        r.drag_started = r.dragged && drag_began_this_pass_;
        r.drag_stopped = drag_stopped_ == id;
        // The whole pointer movement of this pass; movement from earlier passes, before the
        // threshold was crossed, is not made up for.
        if (r.dragged) r.drag_delta = input_.pointer_delta;
    }
    if (has(sense, Sense::Focus)) {
        r.has_focus = focused_ == id;
        r.gained_focus = r.has_focus && focused_last_pass_ != id;
        r.lost_focus = !r.has_focus && focused_last_pass_ == id;
    }
    return r;
}

// Prefers this pass's record and falls back to the last one. The rectangle is the transformed and
// clipped one, not the one handed to interact.
std::optional<gui::Rect> Context::widget_rect(Id id) const {
    for (auto it = widgets_.rbegin(); it != widgets_.rend(); ++it)
        if (it->id == id) return it->rect;
    for (auto it = prev_widgets_.rbegin(); it != prev_widgets_.rend(); ++it)
        if (it->id == id) return it->rect;
    return std::nullopt;
}

}  // namespace gui
