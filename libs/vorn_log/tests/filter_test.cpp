#include "vorn_log/filter.hpp"

#include <gtest/gtest.h>

namespace vorn::log {
namespace {

TEST(ParseFilterList, SignsAndBlanks) {
    auto list = parse_filter_list(std::string(" +RENDERER, -UI ,,MAIN"));
    EXPECT_EQ(list.include, (std::set<std::string>{"RENDERER", "MAIN"}));
    EXPECT_EQ(list.exclude, (std::set<std::string>{"UI"}));
    auto absent = parse_filter_list(std::nullopt);
    EXPECT_TRUE(absent.include.empty() && absent.exclude.empty());
}

TEST(ConsoleFilter, Decisions) {
    auto make = [](const char* level, const char* language, const char* type) {
        ConsoleLogFilter f;
        if (level) f.level = parse_filter_list(std::string(level));
        if (language) f.language = parse_filter_list(std::string(language));
        if (type) f.type = parse_filter_list(std::string(type));
        return f;
    };
    struct Case {
        const char* name;
        ConsoleLogFilter filter;
        const char* level;
        const char* type;
        bool shown;
    } cases[] = {
        {"default hides DEBUG", make(nullptr, nullptr, nullptr), "DEBUG", "UNKNOWN", false},
        {"default shows INFO", make(nullptr, nullptr, nullptr), "INFO", "UNKNOWN", true},
        {"default shows TEMP as INFO", make(nullptr, nullptr, nullptr), "TEMP", "UNKNOWN", true},
        {"+DEBUG shows DEBUG", make("+DEBUG", nullptr, nullptr), "DEBUG", "UNKNOWN", true},
        {"DEBUG same as +DEBUG", make("DEBUG", nullptr, nullptr), "DEBUG", "UNKNOWN", true},
        {"+DEBUG hides TRACE", make("+DEBUG", nullptr, nullptr), "TRACE", "UNKNOWN", false},
        {"-WARN hides WARN", make("-WARN", nullptr, nullptr), "WARN", "UNKNOWN", false},
        {"-WARN shows ERROR", make("-WARN", nullptr, nullptr), "ERROR", "UNKNOWN", true},
        {"-WARN hides TEMP", make("-WARN", nullptr, nullptr), "TEMP", "UNKNOWN", false},
        {"-TRACE shows DEBUG", make("-TRACE", nullptr, nullptr), "DEBUG", "UNKNOWN", true},
        {"lower-case names no level", make("debug", nullptr, nullptr), "ERROR", "UNKNOWN", false},
        {"type only shows its TRACE", make(nullptr, nullptr, "RENDERER"), "TRACE", "RENDERER",
         true},
        {"type only hides others", make(nullptr, nullptr, "RENDERER"), "ERROR", "UI", false},
        {"type exclude", make(nullptr, nullptr, "+RENDERER,-UI"), "INFO", "UI", false},
        {"other language hides all", make(nullptr, "JS", nullptr), "ERROR", "UNKNOWN", false},
        {"own language excluded", make(nullptr, "-CPPL", nullptr), "ERROR", "UNKNOWN", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(console_filter_decides(c.filter, c.level, "CPPL", c.type), c.shown) << c.name;
}

TEST(LibraryFilter, DefaultDirectives) {
    auto filter = LibraryLogFilter::parse(kLibraryLogDefault, nullptr);
    EXPECT_TRUE(filter.enabled(LibraryLevel::Info, "ecs::world"));
    EXPECT_FALSE(filter.enabled(LibraryLevel::Debug, "ecs::world"));
    EXPECT_FALSE(filter.enabled(LibraryLevel::Warn, "gpu::hal::vulkan"));
    EXPECT_TRUE(filter.enabled(LibraryLevel::Error, "gpu::hal::vulkan"));
    EXPECT_TRUE(filter.enabled(LibraryLevel::Info, "gpu::device"));
    EXPECT_EQ(filter.max_level(), LibraryLevel::Info);
}

TEST(LibraryFilter, DirectiveForms) {
    std::vector<std::string> warnings;
    auto filter =
        LibraryLogFilter::parse("warn,gpu=trace,gpu=debug,ecs,bad=loud/ready$", &warnings);
    EXPECT_EQ(warnings, std::vector<std::string>{"invalid logging spec 'bad=loud'"});
    EXPECT_TRUE(filter.enabled(LibraryLevel::Debug, "gpu::x"));
    EXPECT_FALSE(filter.enabled(LibraryLevel::Trace, "gpu::x"));
    EXPECT_TRUE(filter.enabled(LibraryLevel::Trace, "ecs"));
    EXPECT_FALSE(filter.enabled(LibraryLevel::Info, "other"));
    EXPECT_TRUE(filter.message_matches("device ready"));
    EXPECT_FALSE(filter.message_matches("ready device"));
}

TEST(LibraryFilter, EmptyAndBrokenDirectives) {
    auto empty = LibraryLogFilter::parse("", nullptr);
    EXPECT_TRUE(empty.enabled(LibraryLevel::Error, "any"));
    EXPECT_FALSE(empty.enabled(LibraryLevel::Warn, "any"));

    std::vector<std::string> warnings;
    auto slashes = LibraryLogFilter::parse("info/a/b", &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "invalid logging spec 'info/a/b' (too many '/'s)");
    EXPECT_FALSE(slashes.enabled(LibraryLevel::Info, "any"));

    warnings.clear();
    LibraryLogFilter::parse("info/(", &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("invalid regex filter - ", 0), 0u);
}

}  // namespace
}  // namespace vorn::log

#include "vorn_log/log.hpp"
#include "vorn_log/ring.hpp"

namespace vorn::log {
namespace {

TEST(LibraryBridge, RecordsReachTheRingWithTheirTargetButNotTheConsole) {
    set_runtime_profile(false);
    log_ring_clear();
    take_log_metrics();
    log_library_record(LibraryLevel::Warn, "gpu::device", "lost");
    log_library_record(LibraryLevel::Info, "ecs::world", "spawned");
    log_library_record(LibraryLevel::Debug, "ecs::world", "hidden by the default filter");
    log_library_record(LibraryLevel::Warn, "gpu::hal::vulkan", "below ERROR for hal");
    auto entries = log_ring_snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, "RENDERER");
    EXPECT_EQ(entries[0].message, "[WARN] [gpu::device] lost");
    EXPECT_EQ(entries[1].type, "UNKNOWN");
    EXPECT_EQ(entries[1].level, "INFO");
    EXPECT_EQ(take_log_metrics().console_lines, 0u);
}

}  // namespace
}  // namespace vorn::log
