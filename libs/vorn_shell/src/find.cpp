// find: a depth-first walk of the shell's file system, tested against name, path and type tests
// joined by AND within a group and OR between groups, printing matches or running a command
// line for each.

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

constexpr std::string_view kFindHelp =
    "find \u2014 search for files in a directory hierarchy\n"
    "Usage: find [DIR] [OPTIONS]\n"
    "\n"
    "  -name PATTERN    match filename against glob pattern\n"
    "  -iname PATTERN   like -name, case-insensitive\n"
    "  -path PATTERN    match the whole path against glob pattern (* spans /)\n"
    "  -ipath PATTERN   like -path, case-insensitive\n"
    "  -type f|d        filter by type (f=file, d=directory)\n"
    "  -maxdepth N      descend at most N levels\n"
    "  -not, !          negate the next test\n"
    "  -o, -or          match either the preceding OR the following test\n"
    "  -a, -and         match both (implicit between adjacent tests)\n"
    "  -exec CMD {} \\;  run CMD for each match ({} = path)\n"
    "  -print           print matching paths (default)\n";

struct FindTest {
    enum class Kind { name, path, type };
    Kind kind = Kind::name;
    std::string pattern;
    bool ignore_case = false;
    char type_char = ' ';
    bool negate = false;
};

struct FindQuery {
    std::string start;
    std::vector<std::vector<FindTest>> groups{1};
    bool pending_not = false;
    std::optional<std::uint64_t> max_depth;
    std::optional<Words> exec;
};

// Lower case by Unicode's mapping; the C.UTF-8 locale carries it whatever the process's locale.
std::string unicode_lower(std::string_view text) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!utf8) return ascii_lower(text);
    std::string out;
    for (const char32_t cp : code_points(text))
        append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)));
    return out;
}

std::optional<std::uint64_t> parse_depth(std::string_view word) {
    if (word.starts_with("+")) word.remove_prefix(1);
    if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

FindQuery parse_find(const Words& args, const std::string& cwd) {
    FindQuery query;
    query.start = cwd;
    auto add = [&](FindTest test) {
        test.negate = query.pending_not;
        query.pending_not = false;
        query.groups.back().push_back(std::move(test));
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const bool has_value = i + 1 < args.size();
        using Kind = FindTest::Kind;
        const std::pair<std::string_view, std::pair<Kind, bool>> tests[] = {
            {"-name", {Kind::name, false}}, {"-iname", {Kind::name, true}},
            {"-path", {Kind::path, false}}, {"-wholename", {Kind::path, false}},
            {"-ipath", {Kind::path, true}}, {"-iwholename", {Kind::path, true}},
        };
        const auto test = std::find_if(std::begin(tests), std::end(tests),
                                       [&](const auto& row) { return row.first == word; });
        if (test != std::end(tests)) {
            if (has_value) add({test->second.first, args[i + 1], test->second.second, ' ', false});
            ++i;
        } else if (word == "-type") {
            if (has_value)
                add({FindTest::Kind::type,
                     {},
                     false,
                     args[i + 1].empty() ? ' ' : args[i + 1][0],
                     false});
            ++i;
        } else if (word == "-maxdepth") {
            if (has_value) query.max_depth = parse_depth(args[i + 1]);
            ++i;
        } else if (word == "-o" || word == "-or") {
            query.groups.emplace_back();
            query.pending_not = false;
        } else if (word == "-not" || word == "!") {
            query.pending_not = true;
        } else if (word == "-exec") {
            Words command;
            std::size_t k = i + 1;
            for (; k < args.size() && args[k] != "\\;" && args[k] != ";"; ++k)
                command.push_back(args[k]);
            if (!command.empty()) query.exec = std::move(command);
            i = k;
        } else if (!word.starts_with("-")) {
            query.start = resolve_path(cwd, word);
        }
        // -a, -and, -print and every other option: nothing to do
    }
    return query;
}

bool test_matches(const FindTest& test, std::string_view path, bool is_file, bool is_dir) {
    bool answer = true;
    if (test.kind == FindTest::Kind::type) {
        answer = test.type_char == 'd' ? is_dir : test.type_char == 'f' ? is_file && !is_dir : true;
    } else {
        const std::size_t slash = path.rfind('/');
        const std::string_view text =
            test.kind == FindTest::Kind::name && slash != std::string::npos ? path.substr(slash + 1)
                                                                            : path;
        answer = test.ignore_case ? glob_match(unicode_lower(test.pattern), unicode_lower(text))
                                  : glob_match(test.pattern, text);
    }
    return answer != test.negate;
}

bool query_matches(const FindQuery& query, std::string_view path, const fs::FsMetadata& meta) {
    bool any_group = false;
    for (const auto& group : query.groups) {
        if (group.empty()) continue;
        any_group = true;
        if (std::all_of(group.begin(), group.end(), [&](const FindTest& test) {
                return test_matches(test, path, meta.is_file, meta.is_dir);
            }))
            return true;
    }
    return !any_group;
}

ShellResult find(const Words& args, const std::string& cwd, RunContext& ctx) {
    if (std::any_of(args.begin(), args.end(),
                    [](const std::string& w) { return w == "--help" || w == "-h"; }))
        return ShellResult::success(std::string(kFindHelp));
    const FindQuery query = parse_find(args, cwd);
    if (!ctx.fs()) return {};
    std::string out;
    Words matched;
    std::vector<std::pair<std::string, std::uint64_t>> stack{{query.start, 0}};
    while (!stack.empty()) {
        if (ctx.out_of_time())
            return ShellResult::error("shell: the command line ran out of time and was stopped");
        auto [path, depth] = std::move(stack.back());
        stack.pop_back();
        auto meta = ctx.fs()->metadata(path).get();
        if (!meta) continue;
        if (query_matches(query, path, *meta)) {
            if (query.exec)
                matched.push_back(path);
            else
                out += path + "\n";
        }
        if (!meta->is_dir || (query.max_depth && depth >= *query.max_depth)) continue;
        auto names = ctx.fs()->read_dir(path).get();
        if (!names) continue;
        for (const std::string& name : *names)
            stack.emplace_back(path.ends_with('/') ? path + name : path + "/" + name, depth + 1);
    }
    if (!query.exec) return ShellResult::success(out);
    std::sort(matched.begin(), matched.end());
    std::string err;
    bool failed = false;
    for (const std::string& path : matched) {
        std::string line;
        for (const std::string& word : *query.exec)
            line += (line.empty() ? "" : " ") + (word == "{}" ? single_quoted(path) : word);
        // Each command runs in a fresh environment: nothing of the calling shell shows or stays.
        ShellSession fresh;
        fresh.fs = ctx.session.fs;
        fresh.limits = ctx.session.limits;
        RunContext child{fresh, ctx.depth + 1, ctx.deadline};
        const ShellResult result = run_line(line, cwd, child);
        out += result.out;
        if (!result.out.empty() && !result.out.ends_with('\n')) out += "\n";
        err += result.err;
        failed |= result.exit_code != 0;
    }
    return {out, err, failed ? 1 : 0};
}

}  // namespace

std::optional<ShellResult> run_find_builtin(const Words& words, const std::string& cwd,
                                            RunContext& ctx) {
    if (words[0] != "find") return std::nullopt;
    return find(Words(words.begin() + 1, words.end()), cwd, ctx);
}

}  // namespace vorn::shell
