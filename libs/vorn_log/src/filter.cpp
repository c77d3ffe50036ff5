#include "vorn_log/filter.hpp"

#include "vorn_log/log.hpp"
#include "vorn_log/ring.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vorn::log {
namespace {

std::string_view filter_trim(std::string_view text) {
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Index of one of the five console levels, or -1.
int console_level_index(std::string_view name) {
    static constexpr std::array<std::string_view, 5> names = {"TRACE", "DEBUG", "INFO", "WARN",
                                                              "ERROR"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

struct ConsoleFilterSlot {
    std::mutex mutex;
    std::optional<ConsoleLogFilter> filter;
};
ConsoleFilterSlot& console_slot() {
    static ConsoleFilterSlot* instance = new ConsoleFilterSlot();
    return *instance;
}

bool in(const std::set<std::string>& set, std::string_view value) {
    return set.find(std::string(value)) != set.end();
}

}  // namespace

FilterList parse_filter_list(const std::optional<std::string>& value) {
    FilterList list;
    if (!value) return list;
    std::string_view rest = *value;
    while (true) {
        auto comma = rest.find(',');
        std::string_view item = filter_trim(rest.substr(0, comma));
        if (!item.empty()) {
            if (item.front() == '+')
                list.include.emplace(item.substr(1));
            else if (item.front() == '-')
                list.exclude.emplace(item.substr(1));
            else
                list.include.emplace(item);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return list;
}

bool console_filter_decides(const ConsoleLogFilter& filter, std::string_view level,
                            std::string_view language, std::string_view type) {
    int index = console_level_index(level);
    if (index < 0) index = 2;
    bool all_empty = filter.level.include.empty() && filter.level.exclude.empty() &&
                     filter.language.include.empty() && filter.language.exclude.empty() &&
                     filter.type.include.empty() && filter.type.exclude.empty();
    if (all_empty) return index >= 2;
    if (!filter.level.include.empty()) {
        bool admitted = false;
        for (const std::string& member : filter.level.include) {
            int member_index = console_level_index(member);
            if (member_index >= 0 && member_index <= index) admitted = true;
        }
        if (!admitted) return false;
    }
    for (const std::string& member : filter.level.exclude) {
        int member_index = console_level_index(member);
        if (member_index >= 0 && member_index >= index) return false;
    }
    if (!filter.language.include.empty() && !in(filter.language.include, language)) return false;
    if (in(filter.language.exclude, language)) return false;
    if (!filter.type.include.empty() && !in(filter.type.include, type)) return false;
    if (in(filter.type.exclude, type)) return false;
    return true;
}

void install_console_filter(ConsoleLogFilter filter) {
    ConsoleFilterSlot& slot = console_slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.filter) slot.filter = std::move(filter);
}

bool log_filter_allows(std::string_view level, std::string_view language, std::string_view type) {
    ConsoleFilterSlot& slot = console_slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.filter) {
        int index = console_level_index(level);
        return (index < 0 ? 2 : index) >= 2;
    }
    return console_filter_decides(*slot.filter, level, language, type);
}

void set_console_level_floor(std::string_view level) {
    ConsoleFilterSlot& slot = console_slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.filter) slot.filter.emplace();
    slot.filter->level.include = {std::string(level)};
    slot.filter->level.exclude.clear();
}

// ---- Library records -----------------------------------------------------------------------

struct LibraryLogFilter::Pattern {
    std::unique_ptr<RE2> re;
};

LibraryLogFilter::LibraryLogFilter() = default;
LibraryLogFilter::~LibraryLogFilter() = default;
LibraryLogFilter::LibraryLogFilter(LibraryLogFilter&&) noexcept = default;
LibraryLogFilter& LibraryLogFilter::operator=(LibraryLogFilter&&) noexcept = default;

namespace {
std::optional<LibraryLevel> parse_library_level(std::string_view text) {
    std::string lower;
    for (char c : text)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "off") return LibraryLevel::Off;
    if (lower == "error") return LibraryLevel::Error;
    if (lower == "warn") return LibraryLevel::Warn;
    if (lower == "info") return LibraryLevel::Info;
    if (lower == "debug") return LibraryLevel::Debug;
    if (lower == "trace") return LibraryLevel::Trace;
    return std::nullopt;
}
}  // namespace

LibraryLogFilter LibraryLogFilter::parse(std::string_view spec,
                                         std::vector<std::string>* warnings) {
    LibraryLogFilter filter;
    auto warn = [&](std::string problem) {
        if (warnings != nullptr) warnings->push_back(std::move(problem));
    };
    std::string_view directives = spec;
    std::optional<std::string_view> expression;
    if (auto slash = spec.find('/'); slash != std::string_view::npos) {
        if (spec.find('/', slash + 1) != std::string_view::npos) {
            warn(fmt::format("invalid logging spec '{}' (too many '/'s)", spec));
            directives = {};
        } else {
            directives = spec.substr(0, slash);
            expression = spec.substr(slash + 1);
        }
    }
    bool any_directive = false;
    std::string_view rest = directives;
    while (!directives.empty()) {
        auto comma = rest.find(',');
        std::string_view part = filter_trim(rest.substr(0, comma));
        if (!part.empty()) {
            Directive directive;
            bool valid = true;
            if (auto eq = part.find('='); eq != std::string_view::npos) {
                auto level = parse_library_level(filter_trim(part.substr(eq + 1)));
                std::string_view target = filter_trim(part.substr(0, eq));
                if (!level || target.empty() || part.find('=', eq + 1) != std::string_view::npos) {
                    valid = false;
                } else {
                    directive = {std::string(target), *level};
                }
            } else if (auto level = parse_library_level(part)) {
                directive = {"", *level};
            } else {
                directive = {std::string(part), LibraryLevel::Trace};
            }
            if (!valid) {
                warn(fmt::format("invalid logging spec '{}'", part));
            } else {
                any_directive = true;
                auto same =
                    std::find_if(filter.directives_.begin(), filter.directives_.end(),
                                 [&](const Directive& d) { return d.target == directive.target; });
                if (same != filter.directives_.end())
                    same->level = directive.level;
                else
                    filter.directives_.push_back(std::move(directive));
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (!any_directive) filter.directives_ = {{"", LibraryLevel::Error}};
    std::stable_sort(
        filter.directives_.begin(), filter.directives_.end(),
        [](const Directive& a, const Directive& b) { return a.target.size() < b.target.size(); });
    if (expression) {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_max_mem(kLogPatternMaxMemory);
        auto re = std::make_unique<RE2>(std::string(*expression), options);
        if (re->ok()) {
            filter.pattern_ = std::make_unique<Pattern>();
            filter.pattern_->re = std::move(re);
        } else {
            warn("invalid regex filter - " + re->error());
        }
    }
    return filter;
}

bool LibraryLogFilter::enabled(LibraryLevel level, std::string_view target) const {
    for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
        if (target.substr(0, it->target.size()) != it->target) continue;
        return level != LibraryLevel::Off && static_cast<int>(level) <= static_cast<int>(it->level);
    }
    return false;
}

bool LibraryLogFilter::message_matches(std::string_view message) const {
    if (!pattern_) return true;
    return RE2::PartialMatch(message, *pattern_->re);
}

LibraryLevel LibraryLogFilter::max_level() const {
    int most = 0;
    for (const Directive& d : directives_)
        most = std::max(most, static_cast<int>(d.level));
    return static_cast<LibraryLevel>(most);
}

namespace {
struct LibraryFilterSlot {
    std::once_flag once;
    std::optional<LibraryLogFilter> filter;
};
LibraryFilterSlot& library_slot() {
    static LibraryFilterSlot* instance = new LibraryFilterSlot();
    return *instance;
}
}  // namespace

void install_library_filter() {
    LibraryFilterSlot& slot = library_slot();
    std::call_once(slot.once, [&] {
        const char* env = std::getenv(kLibraryLogEnv);
        std::vector<std::string> warnings;
        slot.filter = LibraryLogFilter::parse(env != nullptr ? env : kLibraryLogDefault, &warnings);
        for (const std::string& problem : warnings)
            std::fprintf(stderr, "warning: %s, ignoring it\n", problem.c_str());
    });
}

bool log_bridge_enabled(LibraryLevel level, std::string_view target) {
    LibraryFilterSlot& slot = library_slot();
    // Before the bridge is installed, libraries report what the default filter admits.
    static const LibraryLogFilter fallback = LibraryLogFilter::parse(kLibraryLogDefault, nullptr);
    const LibraryLogFilter& filter = slot.filter ? *slot.filter : fallback;
    return filter.enabled(level, target);
}

void log_library_record(LibraryLevel level, std::string_view target, std::string_view message) {
    if (!log_bridge_enabled(level, target)) return;
    LibraryFilterSlot& slot = library_slot();
    if (slot.filter && !slot.filter->message_matches(message)) return;
    RecordLevel record_level = RecordLevel::Info;
    switch (level) {
        case LibraryLevel::Error:
            record_level = RecordLevel::Error;
            break;
        case LibraryLevel::Warn:
            record_level = RecordLevel::Warn;
            break;
        case LibraryLevel::Info:
            record_level = RecordLevel::Info;
            break;
        case LibraryLevel::Debug:
            record_level = RecordLevel::Debug;
            break;
        case LibraryLevel::Trace:
            record_level = RecordLevel::Trace;
            break;
        case LibraryLevel::Off:
            return;
    }
    if (level_index(record_level) < level_index(RecordLevel::Warn) && runtime_profile()) return;
    std::string_view type = "UNKNOWN";
    if (target.substr(0, 3) == "gpu" || target.substr(0, 4) == "wgsl" ||
        target.find("hal") != std::string_view::npos)
        type = "RENDERER";
    std::string line = fmt::format("[{}] [{}] {}", level_name(record_level), target, message);
    log_write_file_line(line);
    log_push_ring(level_name(record_level), type, std::move(line));
}

}  // namespace vorn::log
