/*
 * Turns a widget tree, a single widget or a style into JSON text. The public functions at the end
 * build a document in memory, with one builder per data type, and pass it to dump for the text.
 * The document type keeps keys in insertion order, so the order of the assignments is the order of
 * the output. Variant values become one-key objects whose key names the type held, while plain
 * enums become bare strings. Floats go through their shortest decimal text.
 */
#include "vorn_ui_protocol/tree_json.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vorn::ui_protocol {
namespace {

using Json = nlohmann::ordered_json;

// The shortest decimal text that reads back as the same f32.
std::string shortest(float value) {
    char buffer[32];
    // to_chars writes no terminating zero, so the string is built from the returned end pointer.
    // Without a format argument it may choose exponent notation for very large or very small
    // values.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

// Written through that text, so that the JSON number is the f32's own decimal and not the
// longer expansion of its double value.
Json number(float value) {
    // JSON has no NaN or infinity, so such a value becomes null. An animation with infinite
    // iterations is therefore written with "iterations": null.
    if (!std::isfinite(value)) return nullptr;
    const std::string text = shortest(value);
    // For 0.1f the text is "0.1", which is parsed as the double 0.1 and printed as 0.1. Converting
    // the float directly would print 0.10000000149011612.
    return std::strtod(text.c_str(), nullptr);
}

// An absent value becomes an explicit null, so the key stays in the object. The put overloads
// further down leave the key out instead.
Json optional_number(const std::optional<float>& value) {
    return value ? number(*value) : Json(nullptr);
}

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json numbers(const float* values, std::size_t count) {
    Json out = Json::array();
    // A value that is not finite becomes a null element, so the array keeps its length and the
    // positions of the others.
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(number(values[i]));
    return out;
}

// Wraps a payload as {"tag": payload}, for example {"Number":1.5}. The payload is taken by value
// so that callers can move large arrays into it.
Json tagged(const char* tag, Json payload) {
    Json out = Json::object();
    out[tag] = std::move(payload);
    return out;
}

Json easing(const Easing& e) {
    // With no default branch, the compiler can warn when a new enumerator is left out. The return
    // after the switch covers a value outside the enum.
    switch (e.kind) {
        case Easing::Kind::Linear:
            return "Linear";
        case Easing::Kind::Ease:
            return "Ease";
        case Easing::Kind::EaseIn:
            return "EaseIn";
        case Easing::Kind::EaseOut:
            return "EaseOut";
        case Easing::Kind::EaseInOut:
            return "EaseInOut";
        case Easing::Kind::CubicBezier:
            return tagged("CubicBezier", numbers(e.bezier.data(), e.bezier.size()));
        case Easing::Kind::Steps:
            // The pair is read by position, first the step count and then the flag, as in
            // {"Steps":[4,true]}.
            return tagged("Steps", Json::array({e.steps, e.jump_at_end}));
    }
    return "Linear";
}

// The returned names are string literals, so the pointer stays valid for the whole run. A value
// outside the enum gives "Normal".
const char* direction_name(AnimationDirection d) {
    switch (d) {
        case AnimationDirection::Normal:
            return "Normal";
        case AnimationDirection::Reverse:
            return "Reverse";
        case AnimationDirection::Alternate:
            return "Alternate";
        case AnimationDirection::AlternateReverse:
            return "AlternateReverse";
    }
    return "Normal";
}

const char* fill_name(AnimationFill f) {
    switch (f) {
        case AnimationFill::None:
            return "None";
        case AnimationFill::Forwards:
            return "Forwards";
        case AnimationFill::Backwards:
            return "Backwards";
        case AnimationFill::Both:
            return "Both";
    }
    return "None";
}

const char* anchor_name(AnchorPosition a) {
    // Indexed by the enumerator's value, so the names must stand in the order in which
    // AnchorPosition declares its members. Value 4 gives "Center".
    static constexpr const char* names[] = {"TopLeft",    "TopCenter",    "TopRight",
                                            "LeftCenter", "Center",       "RightCenter",
                                            "BottomLeft", "BottomCenter", "BottomRight"};
    const auto i = static_cast<std::size_t>(a);
    // The bounds test turns a value past the table into "TopLeft" instead of reading beyond the
    // array. A negative value becomes a huge index in the cast and takes the same way out.
    return i < std::size(names) ? names[i] : "TopLeft";
}

// Shadows carry their colour as the array [r,g,b,a], whereas style_value writes a colour property
// as an object with the keys r, g, b and a. A reader of the output has to expect both shapes.
Json colour_bytes(const StyleColor& c) {
    return Json::array({c.r, c.g, c.b, c.a});
}

Json shadow(const ShadowDef& s) {
    Json out = Json::object();
    out["offset"] = numbers(s.offset.data(), s.offset.size());
    out["blur"] = number(s.blur);
    out["spread"] = number(s.spread);
    out["color"] = colour_bytes(s.color);
    out["inset"] = s.inset;
    return out;
}

// The branch is picked at compile time from the exact type held. The last else takes whatever is
// left as a shadow, so a new alternative of StyleValue needs its own branch above it.
Json style_value(const StyleValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, StyleColor>) {
                Json c = Json::object();
                c["r"] = v.r;
                c["g"] = v.g;
                c["b"] = v.b;
                c["a"] = v.a;
                return tagged("Color", std::move(c));
            } else if constexpr (std::is_same_v<V, float>) {
                return tagged("Number", number(v));
            } else if constexpr (std::is_same_v<V, std::string>) {
                return tagged("String", v);
            } else if constexpr (std::is_same_v<V, StyleVec2>) {
                return tagged("Vec2", numbers(v.data(), v.size()));
            } else if constexpr (std::is_same_v<V, StyleVec4>) {
                return tagged("Vec4", numbers(v.data(), v.size()));
            } else if constexpr (std::is_same_v<V, bool>) {
                return tagged("Bool", v);
            } else {
                return tagged("Shadow", shadow(v));
            }
        },
        value);
}

// Declared ahead because the two builders call each other: a keyframe holds a whole style, and a
// style can hold an animation.
Json style(const Style& s);

Json animation(const AnimationSpec& a) {
    Json out = Json::object();
    Json keyframes = Json::array();
    for (const auto& k : a.keyframes) {
        Json frame = Json::object();
        frame["offset"] = number(k.offset);
        frame["style"] = style(k.style);
        // Keyframes keep their stored order; they are not sorted by offset here.
        keyframes.push_back(std::move(frame));
    }
    out["keyframes"] = std::move(keyframes);
    out["duration_s"] = number(a.duration_s);
    out["easing"] = easing(a.easing);
    out["delay_s"] = number(a.delay_s);
    out["iterations"] = number(a.iterations);
    out["direction"] = direction_name(a.direction);
    out["fill"] = fill_name(a.fill);
    out["delay_stagger_s"] = number(a.delay_stagger_s);
    return out;
}

// The "properties" key is written even when there are none, while states, transition and animation
// appear only when set. An empty style gives {"properties":{}}.
Json style(const Style& s) {
    Json out = Json::object();
    Json properties = Json::object();
    // Keys come out in the iteration order of the container, since the JSON object does not sort
    // them.
    for (const auto& [key, value] : s.properties)
        properties[key] = style_value(value);
    out["properties"] = std::move(properties);
    if (!s.states.empty()) {
        Json states = Json::object();
        // A state is a full style of its own, so this call recurses as deep as states are nested.
        for (const auto& [key, value] : s.states)
            states[key] = style(*value);
        out["states"] = std::move(states);
    }
    if (s.transition) {
        Json entries = Json::array();
        for (const auto& e : s.transition->entries) {
            Json entry = Json::object();
            entry["property"] = e.property;
            entry["duration_s"] = number(e.duration_s);
            entry["easing"] = easing(e.easing);
            entry["delay_s"] = number(e.delay_s);
            entries.push_back(std::move(entry));
        }
        // The inner braces form one key and value pair, the outer ones the list of pairs, which
        // gives {"entries":[...]}.
        out["transition"] = Json::object({{"entries", std::move(entries)}});
    }
    // The first star unwraps s.animation, the second reaches the AnimationSpec it holds.
    if (s.animation) out["animation"] = animation(**s.animation);
    return out;
}

// A percentage becomes a string and other coordinates a bare number, so the JSON type tells them
// apart: 12.5 percent is "12.5%", while a plain 12.5 is 12.5. The two axes of a point may differ,
// as in ["50%",10].
Json coord(const CanvasCoord& c) {
    if (c.kind == CanvasCoord::Kind::Percent) return shortest(c.value) + "%";
    return number(c.value);
}

Json point(const CanvasPoint& p) {
    return Json::array({coord(p.x), coord(p.y)});
}

Json points(const std::vector<CanvasPoint>& list) {
    Json out = Json::array();
    for (const auto& p : list)
        out.push_back(point(p));
    return out;
}

// A missing optional leaves no key behind, so a canvas command lists only the options that were
// set.
void put(Json& out, const char* key, const std::optional<float>& value) {
    if (value) out[key] = number(*value);
}
void put(Json& out, const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
}

// Unlike the tagged values, a command is one flat object: "kind" comes first and the fields of the
// held type follow beside it. A line without a width has just kind, a, b and color.
Json canvas_command(const CanvasCommand& command) {
    Json out = Json::object();
    out["kind"] = std::string(canvas_command_kind(command));
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, canvas::Line>) {
                out["a"] = point(c.a);
                out["b"] = point(c.b);
                out["color"] = c.color;
                put(out, "width", c.width);
            } else if constexpr (std::is_same_v<C, canvas::Bezier>) {
                out["p0"] = point(c.p0);
                out["p1"] = point(c.p1);
                out["p2"] = point(c.p2);
                out["p3"] = point(c.p3);
                out["color"] = c.color;
                put(out, "width", c.width);
            } else if constexpr (std::is_same_v<C, canvas::Polyline>) {
                out["points"] = points(c.points);
                out["color"] = c.color;
                put(out, "width", c.width);
            } else if constexpr (std::is_same_v<C, canvas::Rect>) {
                out["min"] = point(c.min);
                out["max"] = point(c.max);
                put(out, "fill", c.fill);
                put(out, "stroke", c.stroke);
                put(out, "width", c.width);
                put(out, "rounding", c.rounding);
            } else if constexpr (std::is_same_v<C, canvas::Circle>) {
                out["center"] = point(c.center);
                out["radius"] = number(c.radius);
                put(out, "fill", c.fill);
                put(out, "stroke", c.stroke);
                put(out, "width", c.width);
            } else if constexpr (std::is_same_v<C, canvas::Text>) {
                out["pos"] = point(c.pos);
                out["text"] = c.text;
                out["color"] = c.color;
                // The one key in these branches that is spelled differently from its member.
                put(out, "fontSize", c.font_size);
                put(out, "font", c.font);
                put(out, "align", c.align);
            } else if constexpr (std::is_same_v<C, canvas::Polygon>) {
                out["points"] = points(c.points);
                put(out, "fill", c.fill);
                put(out, "stroke", c.stroke);
                put(out, "width", c.width);
            } else {
                // The remaining alternative has a list of colours where the other line shapes have
                // a single one. Lists are written whole, and their lengths are not compared here.
                out["points"] = points(c.points);
                out["colors"] = c.colors;
                put(out, "width", c.width);
            }
        },
        command);
    return out;
}

// The tag keeps apart values that would look alike in JSON. The array [1,2] may be an F32Array or
// an F32x2, and the number 3 may be an F32, a U32 or a Usize. The final else takes the anchor
// position, so a new alternative needs its branch before it.
Json prop_value(const WidgetPropValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return tagged("String", v);
            } else if constexpr (std::is_same_v<V, float>) {
                return tagged("F32", number(v));
            } else if constexpr (std::is_same_v<V, bool>) {
                return tagged("Bool", v);
            } else if constexpr (std::is_same_v<V, std::uint32_t>) {
                return tagged("U32", v);
            } else if constexpr (std::is_same_v<V, std::vector<float>>) {
                return tagged("F32Array", numbers(v.data(), v.size()));
            } else if constexpr (std::is_same_v<V, std::array<float, 2>>) {
                return tagged("F32x2", numbers(v.data(), v.size()));
            } else if constexpr (std::is_same_v<V, std::array<float, 4>>) {
                return tagged("F32x4", numbers(v.data(), v.size()));
            } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
                return tagged("StringArray", v);
            } else if constexpr (std::is_same_v<V, std::uint64_t>) {
                return tagged("Usize", v);
            } else if constexpr (std::is_same_v<V, std::vector<DialogueOption>>) {
                Json list = Json::array();
                for (const auto& o : v) {
                    // The absent texts are written as null, so an option has the same four keys
                    // whether or not it has an action.
                    Json option = Json::object();
                    option["text"] = o.text;
                    option["on_select"] = optional_text(o.on_select);
                    option["enabled"] = o.enabled;
                    option["callback"] = optional_text(o.callback);
                    list.push_back(std::move(option));
                }
                return tagged("DialogueOptions", std::move(list));
            } else if constexpr (std::is_same_v<V, std::vector<HotbarSlot>>) {
                Json list = Json::array();
                for (const auto& s : v) {
                    // As with dialogue options, missing fields become null and a slot keeps its
                    // seven keys.
                    Json slot = Json::object();
                    slot["icon"] = optional_text(s.icon);
                    slot["count"] = s.count;
                    slot["tooltip"] = optional_text(s.tooltip);
                    slot["on_use"] = optional_text(s.on_use);
                    slot["label"] = optional_text(s.label);
                    slot["callback"] = optional_text(s.callback);
                    slot["cooldown"] = optional_number(s.cooldown);
                    list.push_back(std::move(slot));
                }
                return tagged("HotbarSlots", std::move(list));
            } else if constexpr (std::is_same_v<V, Boxed<CanvasSpec>>) {
                // The box is opened with an arrow, and the command list goes one level down:
                // {"Canvas":{"commands":[...]}}. Commands keep their order.
                Json commands = Json::array();
                for (const auto& c : v->commands)
                    commands.push_back(canvas_command(c));
                return tagged("Canvas", Json::object({{"commands", std::move(commands)}}));
            } else if constexpr (std::is_same_v<V, Boxed<std::vector<RichTextSegment>>>) {
                Json list = Json::array();
                for (const auto& s : *v) {
                    Json segment = Json::object();
                    segment["text"] = s.text;
                    segment["color"] = s.color;
                    segment["italic"] = s.italic;
                    segment["monospace"] = s.monospace;
                    list.push_back(std::move(segment));
                }
                return tagged("RichText", std::move(list));
            } else {
                // Written by name, for example {"Anchor":"Center"}.
                return tagged("Anchor", anchor_name(v));
            }
        },
        value);
}

// A built-in kind is a bare string, while a custom one is {"Custom": name}, so a custom widget
// that shares a built-in's name can still be told apart.
Json kind(const WidgetKind& k) {
    if (k.is_custom()) return tagged("Custom", k.custom);
    return std::string(k.variant_name());
}

// Children are filled from an explicit stack, one at a time, each after its parent's own
// fields, so building the document does not recurse per level.
Json widget(const Widget& root) {
    // Writes the fields that precede the children and reserves the "children" key with an empty
    // array. Creating that key here fixes its place before "props", which finish adds later.
    auto shell = [](const Widget& w) {
        Json out = Json::object();
        out["id"] = w.id;
        out["widget_type"] = kind(w.widget_type);
        out["classes"] = w.classes;
        out["inline_style"] = style(w.inline_style);
        out["children"] = Json::array();
        return out;
    };
    // Runs once the children are attached. The raw and mismatched fields appear only when the
    // widget has them, so an ordinary widget ends with "props".
    auto finish = [](const Widget& w, Json& out) {
        Json values = Json::object();
        for (const auto& [key, value] : w.props.values)
            values[key] = prop_value(value);
        out["props"] = Json::object({{"values", std::move(values)}});
        if (w.raw_type_str) out["raw_type_str"] = *w.raw_type_str;
        if (!w.mismatched_top_level_keys.empty())
            out["mismatched_top_level_keys"] = w.mismatched_top_level_keys;
        if (w.raw_anchor_str) out["raw_anchor_str"] = *w.raw_anchor_str;
    };
    // One entry for each widget on the path from the root to the current one. The JSON is partly
    // built, and next is the index of the child to visit next. The widget pointer refers to the
    // caller's tree, which must not change during the walk.
    struct Frame {
        const Widget* widget;
        Json json;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({&root, shell(root)});
    while (true) {
        // This reference holds only until the stack is pushed or popped, so it is fetched anew on
        // each pass.
        Frame& top = stack.back();
        if (top.next < top.widget->children.size()) {
            // The index moves on before the push, because push_back may relocate the frames and
            // leave top dangling. The child reference points into the tree, not the stack, and
            // survives.
            const Widget& child = top.widget->children[top.next++];
            stack.push_back({&child, shell(child)});
            continue;
        }
        finish(*top.widget, top.json);
        // A single remaining frame is the root with its children done, which ends the loop.
        if (stack.size() == 1) return std::move(top.json);
        // The document is moved out before pop_back destroys its frame, after which back() is the
        // parent. For a root with children A and B, A is completed and appended before B is
        // pushed, so the child order is kept.
        Json done = std::move(top.json);
        stack.pop_back();
        stack.back().json["children"].push_back(std::move(done));
    }
}

// Invalid UTF-8 becomes the replacement character instead of making dump throw, and valid
// non-ASCII text is written unescaped. A negative indent gives a single line.
std::string dump(const Json& json, int indent) {
    return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// The tree form wraps the widget in {"root": ...}, while widget_to_json below writes the same
// object without that wrapper.
std::string widget_tree_to_json(const WidgetTree& tree, int indent) {
    Json out = Json::object();
    out["root"] = widget(tree.root);
    return dump(out, indent);
}

std::string widget_to_json(const Widget& w, int indent) {
    return dump(widget(w), indent);
}

std::string style_to_json(const Style& s, int indent) {
    return dump(style(s), indent);
}

}  // namespace vorn::ui_protocol
