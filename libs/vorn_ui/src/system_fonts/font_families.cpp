// A style's fontFamily text to a family the GUI holds: generic names, faces of installed fonts
// (looked up once per name and style for the life of the process), or the GUI's own families;
// what resolves to nothing falls back with one warning per family text.

#include "widget_support.hpp"

#include <gui/text.hpp>
#include <vorn_log/log.hpp>
#include <vorn_ui_protocol/style.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

namespace vorn::ui {

namespace {

constexpr std::array<std::string_view, 14> kGenericFamilies = {
    "serif",     "sans-serif", "monospace",     "cursive",      "fantasy",
    "system-ui", "ui-serif",   "ui-sans-serif", "ui-monospace", "ui-rounded",
    "emoji",     "math",       "fangsong",      "proportional"};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

struct SystemFontState {
    std::mutex mutex;
    std::set<std::tuple<std::string, bool, bool>> attempted;
    std::set<std::string> warned;
};
SystemFontState& font_state() {
    static auto* s = new SystemFontState();
    return *s;
}

bool has_family(gui::Fonts& fonts, const std::string& name) {
    return !fonts.family(name).empty();
}

// The installed face for (name, bold, italic), added to the GUI as family "os::<name>".
void load_installed(gui::Fonts& fonts, const std::string& name, const std::string& lower, bool bold,
                    bool italic) {
    auto& state = font_state();
    {
        std::lock_guard lock(state.mutex);
        if (!state.attempted.insert({lower, bold, italic}).second) return;
    }
    auto found = gui::find_system_font(name, bold ? 700 : 400, italic);
    if (!found) return;
    const std::string face = "os::" + lower + "::" + (bold ? "b" : "r") + (italic ? "i" : "u");
    if (!fonts.add_face_file(face, found->path, found->face_index)) return;
    std::vector<std::string> members = fonts.family("os::" + lower);
    members.push_back(face);
    fonts.set_family("os::" + lower, members);
}

}  // namespace

std::string resolve_font_family(gui::Fonts& fonts, std::string_view text, float weight,
                                bool italic) {
    if (text.empty()) return "default";
    const bool bold = weight >= 600;
    bool monospace = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = ui_protocol::trim_style_text(text.substr(start, comma - start));
        start = comma + 1;
        if (piece.size() >= 2 && ((piece.front() == '"' && piece.back() == '"') ||
                                  (piece.front() == '\'' && piece.back() == '\'')))
            piece = ui_protocol::trim_style_text(piece.substr(1, piece.size() - 2));
        if (piece.empty()) continue;
        const std::string lower = lower_ascii(piece);
        if (lower == "proportional") return "default";
        if (lower == "monospace") monospace = true;
        if (std::find(kGenericFamilies.begin(), kGenericFamilies.end(), lower) ==
            kGenericFamilies.end()) {
            load_installed(fonts, std::string(piece), lower, bold, italic);
            if (has_family(fonts, "os::" + lower)) return "os::" + lower;
        }
        if (has_family(fonts, std::string(piece))) return std::string(piece);
        if (lower != "monospace" && has_family(fonts, lower)) return lower;
    }
    if (monospace) return "monospace";
    auto& state = font_state();
    bool first = false;
    {
        std::lock_guard lock(state.mutex);
        first = state.warned.insert(std::string(text)).second;
    }
    if (first)
        VORN_WARN(
            "[LuaUI] unknown fontFamily \"{}\" — falling back to proportional. Register named "
            "families at engine start-up before selecting them from Luau.",
            text);
    return "default";
}

}  // namespace vorn::ui
