// Labels' text with its effects, buttons' icons, suffixes and keyboard shortcuts, and the key
// events a focused widget forwards to its script.

#include "screen_pass.hpp"

#include <vorn_ui_protocol/props.hpp>
#include <vorn_ui_protocol/validation.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::ui {

namespace {

// Paints the text of labels and buttons, and turns raw key events into shortcut hits and script
// callbacks. Two key tables work in opposite directions: one maps a parsed shortcut key to the
// toolkit's key for matching, the other maps a toolkit key to the name a script receives. Shortcut
// matching and key forwarding both read the frame's raw events without removing them, so one press
// can serve both. A shortcut marks itself as used in the context's temporary memory, while
// forwarded keys go into the pass's `out` queue.
std::optional<gui::Key> gui_key_of(up::ShortcutKey key) {
    const auto k = static_cast<int>(key);
    using K = up::ShortcutKey;
    // These ranges rely on both enums keeping letters, digits and function keys in consecutive
    // order: 0 to 25 are letters, 26 to 35 digits, 36 to 47 F1 to F12. Value 28 becomes Num0 + 2,
    // which is Num2. Reordering either enum would remap keys without a compile error.
    if (k < 26) return gui::Key(int(gui::Key::A) + k);
    if (k < 36) return gui::Key(int(gui::Key::Num0) + k - 26);
    if (k < 48) return gui::Key(int(gui::Key::F1) + k - 36);
    if (k < 60) return std::nullopt;  // F13 and above
    // The remaining keys are matched by name, so their order in the two enums does not matter. A
    // key that ends in the default gives no value, and a shortcut using it never fires.
    switch (key) {
        case K::Enter:
            return gui::Key::Enter;
        case K::Escape:
            return gui::Key::Escape;
        case K::Tab:
            return gui::Key::Tab;
        case K::Space:
            return gui::Key::Space;
        case K::Backspace:
            return gui::Key::Backspace;
        case K::Delete:
            return gui::Key::Delete;
        case K::Home:
            return gui::Key::Home;
        case K::End:
            return gui::Key::End;
        case K::PageUp:
            return gui::Key::PageUp;
        case K::PageDown:
            return gui::Key::PageDown;
        case K::ArrowLeft:
            return gui::Key::ArrowLeft;
        case K::ArrowRight:
            return gui::Key::ArrowRight;
        case K::ArrowUp:
            return gui::Key::ArrowUp;
        case K::ArrowDown:
            return gui::Key::ArrowDown;
        default:
            return std::nullopt;
    }
}

// The name scripts know a key by; none for keys they are not told of.
std::optional<std::string> script_key_name(gui::Key key) {
    const int k = static_cast<int>(key);
    // Letters are named in lower case whether or not shift is down, because shift travels as its
    // own payload field. Key C has offset 2 and gives "c".
    if (k >= int(gui::Key::A) && k <= int(gui::Key::Z))
        return std::string(1, char('a' + (k - int(gui::Key::A))));
    if (k >= int(gui::Key::Num0) && k <= int(gui::Key::Num9))
        return "Num" + std::to_string(k - int(gui::Key::Num0));
    // F1 has offset 0, hence the + 1: F5 has offset 4 and gives "F5".
    if (k >= int(gui::Key::F1) && k <= int(gui::Key::F12))
        return "F" + std::to_string(k - int(gui::Key::F1) + 1);
    switch (key) {
        case gui::Key::ArrowDown:
            return "ArrowDown";
        case gui::Key::ArrowLeft:
            return "ArrowLeft";
        case gui::Key::ArrowRight:
            return "ArrowRight";
        case gui::Key::ArrowUp:
            return "ArrowUp";
        case gui::Key::Escape:
            return "Escape";
        case gui::Key::Tab:
            return "Tab";
        case gui::Key::Backspace:
            return "Backspace";
        case gui::Key::Enter:
            return "Enter";
        case gui::Key::Space:
            return "Space";
        case gui::Key::Delete:
            return "Delete";
        case gui::Key::Home:
            return "Home";
        case gui::Key::End:
            return "End";
        case gui::Key::PageUp:
            return "PageUp";
        case gui::Key::PageDown:
            return "PageDown";
        default:
            return std::nullopt;
    }
}

}  // namespace

// A left-aligned button's icon before its label and suffix at its right edge; gives
// where the label starts.
float ScreenPass::paint_button_extras(gui::Painter& painter, const Built& b,
                                      const up::StyleProps& s, const gui::Rect& rect) {
    const up::Widget& w = *b.widget;
    // The running left edge for what is drawn next. With the rect at 10, a left padding of 8 and
    // an icon 16 wide, the label starts at 10 + 8 + 16 + 2 = 36; without an icon it starts at 18.
    float x = rect.x + b.padding.left;
    const float cy = rect.center().y;
    gui::Fonts& fonts = *ctx.fonts();
    const float ppp = ctx.pixels_per_point();
    // An unlimited wrap width keeps the icon and the suffix on one line each.
    const float unbounded = std::numeric_limits<float>::infinity();
    if (auto icon = up::widget_prop_str(w.props, "icon")) {
        // A copy, so that the icon's colour does not leak into the label's own format. `b.format`
        // has to be set before this method is called.
        gui::TextFormat format = *b.format;
        if (auto c = style_color(s, "iconColor")) format.color = to_color32(*c);
        auto galley = fonts.layout_text(*icon, format, unbounded, ppp);
        painter.galley({x, cy - galley->size().height / 2}, galley);
        x += galley->size().width + 2;
    }
    if (auto suffix = up::widget_prop_str(w.props, "suffix")) {
        // Starts from a default format instead of the label's, so only the size and colour set
        // below apply to the suffix.
        gui::TextFormat format;
        format.size =
            std::clamp(finite_or(up::style_value_as_number_opt(up::style_value(s, "suffixSize")),
                                 b.format->size),
                       1.0f, max_font_size);
        format.color =
            to_color32(style_color(s, "suffixColor").value_or(up::StyleColor{96, 96, 96, 255}));
        auto galley = fonts.layout_text(*suffix, format, unbounded, ppp);
        // The suffix is placed from the right edge, so its width must be known first, which is why
        // layout comes before the position. It leaves `x` alone: the returned label start depends
        // on the icon only.
        painter.galley({rect.x + rect.width - b.padding.right - galley->size().width,
                        cy - galley->size().height / 2},
                       galley);
    }
    return x;
}

// Whether the button's shortcut was pressed in this pass and not yet taken by another
// widget: a press fires one button.
bool ScreenPass::shortcut_pressed(const up::Widget& w) {
    // A missing, unparsable or unmapped shortcut ends here, before any event is read or any mark
    // is written.
    auto text = up::widget_prop_str(w.props, "shortcut");
    if (!text) return false;
    auto shortcut = up::parse_shortcut(*text);
    if (!shortcut) return false;
    const auto key = gui_key_of(shortcut->key);
    if (!key) return false;
    // Keys typed into a text field are the field's.
    if (auto focused = ctx.focused();
        focused && ctx.memory().get_temp<bool>(focused->with("__vui_text_edit")))
        return false;
    // Modifiers must match exactly, so a command+S shortcut ignores command+shift+S. The count is
    // only compared with zero: two matching presses in one pass still give a single true.
    int presses = 0;
    for (const gui::Event& e : ctx.input().raw.events)
        if (const auto* k = std::get_if<gui::event::KeyEvent>(&e))
            if (k->pressed && k->key == *key && k->modifiers.command == shortcut->command &&
                k->modifiers.alt == shortcut->alt && k->modifiers.shift == shortcut->shift)
                ++presses;
    if (presses == 0) return false;
    // The mark is named after the key and its modifiers, not the widget, so buttons with the same
    // combination compete for one slot while others are unaffected. Command is bit 1, alt 2 and
    // shift 4; command with shift gives 5.
    const gui::Id taken =
        gui::Id::from("__vui_shortcut")
            .with(std::uint64_t(*key))
            .with(std::uint64_t(shortcut->command | shortcut->alt << 1 | shortcut->shift << 2));
    // Storing the pass number instead of a flag means nothing has to be cleared, since a mark from
    // an earlier pass no longer compares equal. The first caller in a pass wins, and asking again
    // in that pass gives false even for the same widget, so ask once and keep the answer.
    std::uint64_t* pass = ctx.memory().get_temp<std::uint64_t>(taken);
    if (pass && *pass == ctx.cumulative_pass_nr()) return false;
    ctx.memory().insert_temp<std::uint64_t>(taken, ctx.cumulative_pass_nr());
    return true;
}

// The label's text with its shadows (last first) and outline beneath it.
void ScreenPass::paint_label_text(gui::Painter& painter, const Built& b, gui::Vec2 pos,
                                  std::optional<gui::Color32> colour, const gui::Rect& rect) {
    float angle = 0;
    if (b.rotation != 0) {
        // Turned about the rect's centre: the text's centre lands there.
        angle = b.rotation;
        // The incoming `pos` is replaced: the rotated half size is subtracted from the rect's
        // centre. For text 40 by 10 turned by 90 degrees, half is (20, 5) and rotates to (-5, 20),
        // so the text's origin goes to the centre plus (5, -20).
        const gui::Size size = b.galley->size();
        const float c = std::cos(angle), s = std::sin(angle);
        const gui::Vec2 half{size.width / 2, size.height / 2};
        pos = rect.center() - gui::Vec2{half.x * c - half.y * s, half.x * s + half.y * c};
    }
    // A rotated label with nothing else to thicken it shows no shadows.
    if (b.shadows && (b.rotation == 0 || b.stroke)) {
        // Later paint covers earlier paint, so walking the list backwards leaves its first shadow
        // on top of the others.
        for (auto it = b.shadows->rbegin(); it != b.shadows->rend(); ++it) {
            const TextShadow& shadow = *it;
            // Blur is built from whole copies of the text, each moved by its sample's offset and
            // drawn with the sample's own alpha in place of the shadow's.
            for (const ShadowSample& sample : shadow_samples(shadow.blur, shadow.color.a))
                painter.galley(pos + gui::Vec2{shadow.dx, shadow.dy} + sample.offset, b.galley,
                               gui::Color32::from_unmultiplied(shadow.color.r, shadow.color.g,
                                                               shadow.color.b, sample.alpha),
                               angle);
        }
    }
    // The ring is widened by the bold amount, or the thickened glyphs painted next would cover
    // part of the outline. A stroke of 2 with bold 1 asks for stamps at 3; a negative bold counts
    // as 0.
    if (b.stroke)
        for (gui::Vec2 offset : ring_stamps(b.stroke->width + std::max(b.bold, 0.0f)))
            painter.galley(pos + offset, b.galley, to_color32(b.stroke->color), angle);
    // Bold is made by stamping the same galley around its position in the text's colour. The
    // unshifted copy follows last, so it lies above shadows, outline and stamps.
    for (gui::Vec2 offset : ring_stamps(b.bold))
        painter.galley(pos + offset, b.galley, colour, angle);
    painter.galley(pos, b.galley, colour, angle);
}

// Every key press and release of the frame, for a focused widget that listens for keys.
void ScreenPass::forward_key_events(const up::Widget& w) {
    auto callback = up::widget_prop_str(w.props, "onKey");
    if (!callback || callback->empty()) return;
    for (const gui::Event& e : ctx.input().raw.events) {
        const auto* k = std::get_if<gui::event::KeyEvent>(&e);
        if (!k) continue;
        // A key without a script name is skipped whole, so a callback always receives a "key"
        // field.
        auto name = script_key_name(k->key);
        if (!name) continue;
        PayloadValue::Table t;
        t["key"] = PayloadValue(std::move(*name));
        t["pressed"] = PayloadValue(k->pressed);
        t["repeat"] = PayloadValue(k->repeat);
        t["shift"] = PayloadValue(k->modifiers.shift);
        // "ctrl" carries the toolkit's command modifier, the same flag that shortcuts are matched
        // against.
        t["ctrl"] = PayloadValue(k->modifiers.command);
        t["alt"] = PayloadValue(k->modifiers.alt);
        // Each event gets its own entry, in input order, so a press and release within one frame
        // reach the script as two calls in the right sequence.
        out.push_back({std::string(*callback), std::string(screen), PayloadValue(std::move(t)),
                       std::nullopt, InteractionKind::ValueChanged});
    }
}

}  // namespace vorn::ui
