// The condition commands test, [ and [[. None of them prints or fails visibly: whatever cannot be
// evaluated (an unknown operator, an unreadable number, a file-system error) is simply false.

#include <algorithm>
#include <optional>

#include <re2/re2.h>

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;
using WordSpan = std::vector<std::string>::const_iterator;

// Evaluates one condition over a range of words. It holds references to the caller's directory and
// context, so it must not outlive the run_condition call that builds it.
struct Conditions {
    const std::string& cwd;
    RunContext& ctx;

    // A missing file system and a failed lookup both become nullopt, so callers can treat them
    // alike as "no such file".
    std::optional<fs::FsMetadata> metadata(const std::string& path) const {
        if (!ctx.fs()) return std::nullopt;
        auto meta = ctx.fs()->metadata(resolve_path(cwd, path)).get();
        if (!meta) return std::nullopt;
        return *meta;
    }
    bool exists(const std::string& path) const {
        return ctx.fs() && ctx.fs()->exists(resolve_path(cwd, path)).get();
    }

    // nullopt: not a unary operator.
    std::optional<bool> unary(const std::string& op, const std::string& operand) const {
        if (op == "-z") return operand.empty();
        if (op == "-n") return !operand.empty();
        // Reading and writing permissions are not looked at: -r and -w give the same answer as -e.
        if (op == "-e" || op == "-r" || op == "-w") return exists(operand);
        if (op == "-f" || op == "-d" || op == "-s") {
            const auto meta = metadata(operand);
            if (!meta) return false;
            if (op == "-d") return meta->is_dir;
            // -f and -s share the regular-file test, and -s also wants a length above zero, so an
            // empty file passes -f but not -s.
            return meta->is_file && !meta->is_dir && (op == "-f" || meta->len > 0);
        }
        if (op == "-x") {
            // Besides answering for absent paths, this check ensures that ctx.fs() is not null
            // when the file is read below.
            if (!exists(operand)) return false;
            const std::string path = resolve_path(cwd, operand);
            // Paths in these two directories count as executable by location, without reading
            // them. Elsewhere the content decides: the file must start with "#!".
            if (starts_with(path, "/bin/") || starts_with(path, "/usr/bin/")) return true;
            auto text = ctx.fs()->read_to_string(path).get();
            return text && starts_with(*text, "#!");
        }
        return std::nullopt;
    }

    // nullopt means op is not an integer operator, so the caller goes on to the string operators.
    // A known operator with an unreadable number is false, even for -ne.
    static std::optional<bool> integers(const std::string& l, const std::string& op,
                                        const std::string& r) {
        static const char* const kOps[] = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
        if (std::find(std::begin(kOps), std::end(kOps), op) == std::end(kOps)) return std::nullopt;
        std::int64_t a = 0, b = 0;
        if (!parse_i64(l, a) || !parse_i64(r, b)) return false;
        if (op == "-eq") return a == b;
        if (op == "-ne") return a != b;
        if (op == "-lt") return a < b;
        if (op == "-le") return a <= b;
        if (op == "-gt") return a > b;
        return a >= b;
    }

    bool test(WordSpan begin, WordSpan end) const {
        const auto count = end - begin;
        if (count == 0) return false;
        // Taken before -o and -a are looked for, so "!" negates all the words after it: "! x -o y"
        // is not (x or y). In double_bracket it comes after the splits and negates only its own
        // term.
        if (*begin == "!") return !test(begin + 1, end);
        // Splitting at -o before -a makes -a bind tighter: "x -o y -a z" is x or (y and z). The
        // right-hand part is split again by the recursion.
        if (auto at = std::find(begin, end, "-o"); at != end)
            return test(begin, at) || test(at + 1, end);
        if (auto at = std::find(begin, end, "-a"); at != end)
            return test(begin, at) && test(at + 1, end);
        if (count > 2 && *begin == "(" && *(end - 1) == ")") return test(begin + 1, end - 1);
        // A lone word is true when it is not empty, even if it looks like an operator: "-f" alone
        // is true.
        if (count == 1) return !begin->empty();
        if (count == 2) return unary(begin[0], begin[1]).value_or(false);
        if (count == 3) {
            const std::string &l = begin[0], &op = begin[1], &r = begin[2];
            if (auto n = integers(l, op, r)) return *n;
            if (op == "=" || op == "==") return l == r;
            if (op == "!=") return l != r;
        }
        return false;
    }

    bool double_bracket(WordSpan begin, WordSpan end) const {
        const auto count = end - begin;
        if (count == 0) return false;
        // The loosest operator is split first, so "x || y && z" groups as x || (y && z). The C++
        // operators also skip evaluating the right side when the left settles the result.
        if (auto at = std::find(begin, end, "||"); at != end)
            return double_bracket(begin, at) || double_bracket(at + 1, end);
        if (auto at = std::find(begin, end, "&&"); at != end)
            return double_bracket(begin, at) && double_bracket(at + 1, end);
        if (*begin == "!") return !double_bracket(begin + 1, end);
        if (count == 1) return !begin->empty();
        if (count == 2) {
            if (auto known = unary(begin[0], begin[1])) return *known;
            if (begin[0] != "-L" && begin[0] != "-h") return false;
            const auto meta = metadata(begin[1]);
            return meta && meta->is_symlink;
        }
        // Counts of 0, 1 and 2 have returned by now, so these three reads are in range.
        const std::string &l = begin[0], &op = begin[1], &r = begin[2];
        if (auto n = integers(l, op, r)) return *n;
        if (op == "==" || op == "=") return l == r;
        if (op == "!=") return l != r;
        if (op == "=~") {
            RE2::Options options;
            // RE2 logs a pattern it cannot compile by default; turned off, a bad pattern just
            // makes the condition false.
            options.set_log_errors(false);
            const RE2 pattern(r, options);
            // The match may lie anywhere in the text: "abc" =~ "b" is true. Anchors in the pattern
            // are needed to demand a whole match.
            return pattern.ok() && RE2::PartialMatch(l, pattern);
        }
        return false;
    }
};

}  // namespace

// words must hold at least the command name. Truth is reported the shell way, status 0 for true
// and 1 for false, with both outputs empty.
ShellResult run_condition(const Words& words, const std::string& cwd, RunContext& ctx) {
    const Conditions conditions{cwd, ctx};
    Words args(words.begin() + 1, words.end());
    bool truth = false;
    if (words[0] == "[[") {
        std::erase(args, "]]");
        truth = conditions.double_bracket(args.begin(), args.end());
    } else {
        // Only "[" gives up a closing bracket, and only as the last word; "test ]" keeps it as an
        // ordinary nonempty word. "[ ]" is left with no words, which is false.
        if (words[0] == "[" && !args.empty() && args.back() == "]") args.pop_back();
        truth = conditions.test(args.begin(), args.end());
    }
    return {{}, {}, truth ? 0 : 1};
}

}  // namespace vorn::shell
