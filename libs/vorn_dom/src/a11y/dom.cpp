#include "vorn_dom/dom.hpp"

#include "vorn_ui_protocol/props.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorn::dom {
namespace {

namespace up = ui_protocol;
using up::WidgetKindTag;

constexpr std::string_view kAllowedTags[] = {
    "div",     "span",    "section", "article",  "header", "footer",   "main",     "aside",
    "nav",     "button",  "input",   "textarea", "select", "fieldset", "legend",   "label",
    "ul",      "ol",      "li",      "dl",       "dt",     "dd",       "table",    "thead",
    "tbody",   "tr",      "td",      "th",       "img",    "canvas",   "progress", "meter",
    "details", "summary", "dialog",  "kbd",      "code",   "pre",      "p",        "h1",
    "h2",      "h3",      "h4",      "h5",       "h6",     "hr"};

struct KindDefaults {
    std::string_view tag;
    std::optional<std::string_view> role;
    bool interactive = false;
};

KindDefaults kind_defaults(WidgetKindTag kind) {
    switch (kind) {
        case WidgetKindTag::Label:
        case WidgetKindTag::RichText:
            return {"span"};
        case WidgetKindTag::Button:
            return {"button", std::nullopt, true};
        case WidgetKindTag::Image:
            return {"img"};
        case WidgetKindTag::Svg:
            return {"svg", "img"};
        case WidgetKindTag::Viewport:
            return {"div", "img"};
        case WidgetKindTag::Terminal:
            return {"div", "log", true};
        case WidgetKindTag::Slider:
        case WidgetKindTag::Checkbox:
        case WidgetKindTag::TextInput:
        case WidgetKindTag::DatePicker:
        case WidgetKindTag::ColorPicker:
            return {"input", std::nullopt, true};
        case WidgetKindTag::Grid:
            return {"div", "grid"};
        case WidgetKindTag::Spacer:
            return {""};
        case WidgetKindTag::Modal:
            return {"dialog", "alertdialog"};
        case WidgetKindTag::Popup:
            return {"div", "dialog"};
        case WidgetKindTag::Scene:
            return {"div", "application", true};
        case WidgetKindTag::Panel:
            return {"section"};
        case WidgetKindTag::Window:
            return {"dialog"};
        case WidgetKindTag::Collapsible:
            return {"details", std::nullopt, true};
        case WidgetKindTag::Table:
            return {"table"};
        case WidgetKindTag::TopPanel:
            return {"header"};
        case WidgetKindTag::BottomPanel:
            return {"footer"};
        case WidgetKindTag::LeftPanel:
        case WidgetKindTag::RightPanel:
            return {"aside"};
        case WidgetKindTag::CentralPanel:
            return {"main"};
        case WidgetKindTag::Canvas:
            return {"canvas", "img"};
        case WidgetKindTag::DockArea:
            return {"div", "group"};
        case WidgetKindTag::DockPanel:
            return {"div", "tabpanel"};
        default:
            return {"div"};
    }
}

std::optional<std::string_view> allowed_tag(std::string_view requested) {
    for (std::string_view tag : kAllowedTags)
        if (tag == requested) return tag;
    return std::nullopt;
}

std::string join(const float* values, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += f32_text(values[i]);
    }
    return out;
}

// The text form of a value for an aria attribute; none for the kinds without one.
std::optional<std::string> value_text(const up::WidgetPropValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<V, float>) {
                return f32_text(v);
            } else if constexpr (std::is_same_v<V, bool>) {
                return std::string(v ? "true" : "false");
            } else if constexpr (std::is_same_v<V, std::uint32_t> ||
                                 std::is_same_v<V, std::uint64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<V, std::vector<float>>) {
                return join(v.data(), v.size());
            } else if constexpr (std::is_same_v<V, std::array<float, 2>> ||
                                 std::is_same_v<V, std::array<float, 4>>) {
                return join(v.data(), v.size());
            } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
                std::string out;
                for (std::size_t i = 0; i < v.size(); ++i)
                    out += (i ? " " : "") + v[i];
                return out;
            } else if constexpr (std::is_same_v<V, up::AnchorPosition>) {
                static constexpr const char* names[] = {
                    "TopLeft",     "TopCenter",  "TopRight",     "LeftCenter", "Center",
                    "RightCenter", "BottomLeft", "BottomCenter", "BottomRight"};
                return std::string(names[static_cast<std::size_t>(v)]);
            } else {
                return std::nullopt;
            }
        },
        value);
}

void kind_attributes(const up::Widget& w, std::map<std::string, std::string>& attrs) {
    const auto& p = w.props;
    auto set = [&](const char* key, std::string value) { attrs[key] = std::move(value); };
    switch (w.widget_type.tag) {
        case WidgetKindTag::Button:
            if (!up::widget_prop_str(p, "text"))
                if (auto tooltip = up::widget_prop_str(p, "tooltip"))
                    set("aria-label", std::string(*tooltip));
            break;
        case WidgetKindTag::Image:
            if (auto src = up::widget_prop_str(p, "src")) set("alt", std::string(*src));
            break;
        case WidgetKindTag::Viewport:
            set("aria-label", "3D Viewport");
            break;
        case WidgetKindTag::Slider:
            set("type", "range");
            for (const char* key : {"value", "min", "max"})
                if (auto n = up::widget_prop_number(p, key)) set(key, f32_text(*n));
            break;
        case WidgetKindTag::Checkbox:
            set("type", "checkbox");
            if (up::widget_prop_bool_opt(p, "checked") == true) set("checked", "");
            if (auto text = up::widget_prop_str(p, "text")) set("aria-label", std::string(*text));
            break;
        case WidgetKindTag::TextInput:
            set("type", up::widget_prop_bool_opt(p, "password") == true ? "password" : "text");
            if (auto text = up::widget_prop_str(p, "text")) set("value", std::string(*text));
            if (auto placeholder = up::widget_prop_str(p, "placeholder"))
                set("placeholder", std::string(*placeholder));
            break;
        case WidgetKindTag::Window:
            if (auto title = up::widget_prop_str(p, "title"))
                set("aria-label", std::string(*title));
            break;
        case WidgetKindTag::Collapsible:
            if (up::widget_prop_bool_opt(p, "open") == true) set("open", "");
            break;
        case WidgetKindTag::ColorPicker:
            set("type", "color");
            break;
        default:
            break;
    }
}

}  // namespace

std::string f32_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest round-trip digits come in scientific form; they are then placed
    // positionally, padded with zeros, so that no exponent is written.
    char buffer[64];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (error != std::errc()) return "0";
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    // The decimal point falls after digit number exponent + 1.
    const int point = exponent + 1;
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::optional<DomElement> build_dom_element(const up::Widget& w) {
    const auto& p = w.props;
    if (up::widget_prop_bool_opt(p, "visible") == false) return std::nullopt;
    const WidgetKindTag kind = w.widget_type.tag;
    KindDefaults defaults = kind_defaults(kind);
    const auto requested_tag = up::widget_prop_str(p, "tag");
    if (kind == WidgetKindTag::Spacer && !requested_tag) return std::nullopt;
    DomElement element;
    element.tag = defaults.tag;
    element.interactive = defaults.interactive;
    if (kind == WidgetKindTag::TextInput && up::widget_prop_bool_opt(p, "multiline") == true)
        element.tag = "textarea";
    if (requested_tag)
        if (auto tag = allowed_tag(*requested_tag)) element.tag = *tag;
    if (auto role = up::widget_prop_str(p, "role"))
        element.role = std::string(*role);
    else if (defaults.role)
        element.role = std::string(*defaults.role);

    if (auto tooltip = up::widget_prop_str(p, "tooltip"))
        element.attrs["title"] = std::string(*tooltip);
    if (up::widget_prop_bool_opt(p, "enabled") == false) element.attrs["disabled"] = "";
    for (const auto& [key, value] : p.values) {
        if (key.size() <= 4 || key.compare(0, 4, "aria") != 0) continue;
        auto text = value_text(value);
        if (!text) continue;
        std::string name = "aria-";
        for (char c : std::string_view(key).substr(4))
            name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        element.attrs[name] = std::move(*text);
    }
    kind_attributes(w, element.attrs);
    if (element.role) element.attrs["role"] = *element.role;
    if (element.interactive) element.attrs["data-widget-id"] = w.id;

    if (kind == WidgetKindTag::Label || kind == WidgetKindTag::Button)
        if (auto text = up::widget_prop_str(p, "text")) element.text = std::string(*text);

    if (kind == WidgetKindTag::Collapsible)
        if (auto title = up::widget_prop_str(p, "title")) {
            DomElement summary;
            summary.id = w.id + "_summary";
            summary.tag = "summary";
            summary.text = std::string(*title);
            element.children.push_back(std::move(summary));
        }
    for (const auto& child : w.children)
        if (auto built = build_dom_element(child)) element.children.push_back(std::move(*built));
    element.id = w.id;
    return element;
}

DomDocument build_dom_document(const std::vector<ScreenEntry>& screens) {
    DomDocument document;
    for (const auto& entry : screens) {
        if (!entry.root) continue;
        if (auto root = build_dom_element(*entry.root))
            document.push_back(DomScreen{entry.screen, std::move(*root), entry.layer});
    }
    return document;
}

}  // namespace vorn::dom
