#include "vorn_analyzer/component_scan.hpp"

#include <mutex>
#include <set>
#include <unordered_map>

namespace vorn::analyzer {
namespace {

bool is_ident(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::size_t skip_white(std::string_view text, std::size_t i) {
    while (i < text.size() && is_white(text[i]))
        ++i;
    return i;
}

// An "=" at i that is an assignment, not the first half of "==".
bool assignment_at(std::string_view text, std::size_t i) {
    return i < text.size() && text[i] == '=' && (i + 1 >= text.size() || text[i + 1] != '=');
}

template <class T>
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, T> entries;

    void store(std::string_view key, const T& value) {
        std::lock_guard lock(mutex);
        entries[std::string(key)] = value;
        auto short_name = component_short_name(key);
        if (short_name != key) entries[std::string(short_name)] = value;
    }

    std::optional<T> find(std::string_view key) {
        std::lock_guard lock(mutex);
        auto found = entries.find(std::string(key));
        if (found == entries.end()) return std::nullopt;
        return found->second;
    }
};

// Created on first use and never destroyed: registration may run during shutdown.
Registry<std::vector<ComponentFieldKind>>& field_kind_registry() {
    static auto* registry = new Registry<std::vector<ComponentFieldKind>>();
    return *registry;
}

Registry<std::vector<std::string>>& event_registry() {
    static auto* registry = new Registry<std::vector<std::string>>();
    return *registry;
}

// Position of the "(" that follows `i` after optional white space, or npos.
std::size_t open_paren_after(std::string_view text, std::size_t i) {
    i = skip_white(text, i);
    return i < text.size() && text[i] == '(' ? i : std::string_view::npos;
}

}  // namespace

std::string_view component_short_name(std::string_view key) {
    if (auto colons = key.rfind("::"); colons != std::string_view::npos)
        key.remove_prefix(colons + 2);
    if (auto dot = key.rfind('.'); dot != std::string_view::npos) key.remove_prefix(dot + 1);
    return key;
}

std::string strip_component_comments(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    std::size_t start = 0;
    while (true) {
        auto end = source.find('\n', start);
        auto line = source.substr(start, end == std::string_view::npos ? source.npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (auto dash = line.find("--"); dash != std::string_view::npos)
            line = line.substr(0, dash);
        out.append(line);
        if (end == std::string_view::npos) break;
        out.push_back('\n');
        start = end + 1;
    }
    return out;
}

std::optional<std::string> find_assignment_target(std::string_view text, std::size_t field_pos) {
    std::size_t i = std::min(field_pos, text.size());
    while (i > 0 && is_white(text[i - 1]))
        --i;
    if (i == 0 || text[i - 1] != '=') return std::nullopt;
    if (i >= 2) {
        char before = text[i - 2];
        if (before == '<' || before == '=' || before == '>' || before == '~') return std::nullopt;
    }
    --i;
    while (i > 0 && is_white(text[i - 1]))
        --i;
    std::size_t end = i;
    while (i > 0 && is_ident(text[i - 1]))
        --i;
    if (i == end || is_digit(text[i])) return std::nullopt;
    return std::string(text.substr(i, end - i));
}

std::vector<ComponentFieldKind> scan_field_kinds(std::string_view key, std::string_view source) {
    std::string text = strip_component_comments(source);
    std::string_view view = text;
    std::vector<ComponentFieldKind> kinds;
    std::set<std::string, std::less<>> seen;
    constexpr std::string_view marker = "Field.";
    for (auto at = view.find(marker); at != std::string_view::npos;
         at = view.find(marker, at + 1)) {
        std::size_t kind_end = at + marker.size();
        while (kind_end < view.size() && is_ident(view[kind_end]))
            ++kind_end;
        if (kind_end == at + marker.size()) continue;
        if (open_paren_after(view, kind_end) == std::string_view::npos) continue;
        auto target = find_assignment_target(view, at);
        if (!target || !seen.insert(*target).second) continue;
        kinds.push_back(
            {std::move(*target),
             std::string(view.substr(at + marker.size(), kind_end - at - marker.size()))});
    }
    field_kind_registry().store(key, kinds);
    return kinds;
}

std::map<std::string, std::vector<std::string>> scan_field_aliases(std::string_view source) {
    std::string text = strip_component_comments(source);
    std::string_view view = text;
    std::map<std::string, std::vector<std::string>> aliases;
    constexpr std::string_view marker = "Field.alias";
    for (auto at = view.find(marker); at != std::string_view::npos;
         at = view.find(marker, at + 1)) {
        auto open = open_paren_after(view, at + marker.size());
        if (open == std::string_view::npos) continue;
        auto target = find_assignment_target(view, at);
        if (!target) continue;
        std::vector<std::string> literals;
        std::size_t depth = 0;
        std::size_t i = open;
        for (; i < view.size(); ++i) {
            char c = view[i];
            if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if (c == ')' || c == ']' || c == '}') {
                if (--depth == 0) break;
            } else if (c == '"' || c == '\'') {
                auto close = view.find(c, i + 1);
                auto stop = close == std::string_view::npos ? view.size() : close;
                literals.emplace_back(view.substr(i + 1, stop - i - 1));
                i = stop;
            }
        }
        if (!literals.empty()) aliases[*target] = std::move(literals);
        // Go on after the call: an alias call nested inside it was read with it, and
        // rescanning each nested or unclosed call to its end would take quadratic time.
        at = i;
    }
    return aliases;
}

std::vector<std::string> scan_component_events(std::string_view key, std::string_view source) {
    std::string text = strip_component_comments(source);
    std::string_view view = text;
    std::vector<std::string> events;
    constexpr std::string_view word = "events";
    std::size_t table = std::string_view::npos;
    for (auto at = view.find(word); at != std::string_view::npos; at = view.find(word, at + 1)) {
        auto end = at + word.size();
        if ((at > 0 && is_ident(view[at - 1])) || (end < view.size() && is_ident(view[end])))
            continue;
        auto eq = skip_white(view, end);
        if (!assignment_at(view, eq)) continue;
        auto brace = skip_white(view, eq + 1);
        if (brace < view.size() && view[brace] == '{') {
            table = brace;
            break;
        }
    }
    if (table != std::string_view::npos) {
        std::set<std::string, std::less<>> seen;
        std::size_t depth = 1;
        std::size_t i = table + 1;
        while (i < view.size() && depth > 0) {
            char c = view[i];
            if (c == '(' || c == '[' || c == '{') {
                ++depth;
                ++i;
                continue;
            }
            if (c == ')' || c == ']' || c == '}') {
                --depth;
                ++i;
                continue;
            }
            if (!is_ident(c)) {
                ++i;
                continue;
            }
            std::size_t name_end = i;
            while (name_end < view.size() && is_ident(view[name_end]))
                ++name_end;
            std::string_view name = view.substr(i, name_end - i);
            i = name_end;
            if (depth != 1 || is_digit(name.front())) continue;
            auto eq = skip_white(view, name_end);
            if (!assignment_at(view, eq)) continue;
            auto ctor = skip_white(view, eq + 1);
            constexpr std::string_view event_word = "Event";
            if (view.substr(ctor, event_word.size()) != event_word) continue;
            auto after = ctor + event_word.size();
            if (after < view.size() && is_ident(view[after])) continue;
            if (open_paren_after(view, after) == std::string_view::npos) continue;
            if (seen.insert(std::string(name)).second) events.emplace_back(name);
        }
    }
    event_registry().store(key, events);
    return events;
}

std::optional<std::vector<ComponentFieldKind>> component_field_kinds(std::string_view key) {
    return field_kind_registry().find(key);
}

std::optional<std::vector<std::string>> component_events(std::string_view key) {
    return event_registry().find(key);
}

}  // namespace vorn::analyzer
