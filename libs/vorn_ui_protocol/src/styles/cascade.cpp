/*
 * Builds a widget's effective style by layering theme entries and then the inline style into one
 * result, with later layers overriding earlier ones property by property.
 */
#include "vorn_ui_protocol/style.hpp"

namespace vorn::ui_protocol {

void merge_style(Style& target, const Style& source) {
    for (const auto& [key, value] : source.properties)
        target.properties.insert_or_assign(key, value);
    for (const auto& [name, state] : source.states) {
        auto it = target.states.find(name);
        if (it != target.states.end())
            merge_style(*it->second, *state);
        else
            target.states.emplace(name, state);
    }
    if (source.transition) target.transition = source.transition;
    if (source.animation) target.animation = source.animation;
}

Style resolve_widget_style(const ThemeStyles& theme, std::string_view widget_type,
                           const std::vector<std::string>& classes, const Style& inline_style) {
    Style result;
    auto merge_named = [&](const std::string& name) {
        if (auto it = theme.find(name); it != theme.end()) merge_style(result, it->second);
    };
    std::string type(widget_type);
    merge_named(type);
    // For type "button" and class "primary" the layers are "button", "primary", ".primary",
    // "button.primary". The order of classes counts, so a later class overrides an earlier one
    // even where that one matched with its type.
    for (const auto& c : classes) {
        merge_named(c);
        merge_named("." + c);
        merge_named(type + "." + c);
    }
    merge_style(result, inline_style);
    return result;
}

}  // namespace vorn::ui_protocol
