// Builtins over the shell's variables and options (export, unset, set, env, printenv, read) and
// the path-string builtins dirname and basename, which never touch a file.

#include <charconv>

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

// Every variable, positional parameters included, in byte order; an empty store still gives the
// final line feed.
std::string listing(const VarStore& store, std::string_view prefix, bool quoted) {
    // The separator goes between entries and one more line feed follows on return, so A=1 and B=2
    // come out as two full lines with no blank one after them.
    std::string out;
    bool first = true;
    for (const auto& [name, value] : store.vars()) {
        if (!first) out += "\n";
        first = false;
        out += std::string(prefix) + name + "=";
        out += quoted ? "\"" + value + "\"" : value;
    }
    return out + "\n";
}

// This also serves `declare` and `local`, which write to the same store. With no words, or with
// `-p` first, it lists the variables and changes nothing.
ShellResult export_builtin(const Words& args, VarStore& store) {
    if (args.empty() || args[0] == "-p")
        return ShellResult::success(listing(store, "declare -x ", true));
    for (const std::string& arg : args) {
        // The first `=` splits the word, so `A=b=c` stores `b=c` under A. A word without `=` is
        // given an empty value only if the name isn't set yet; an existing value stays.
        const std::size_t eq = arg.find('=');
        if (eq != std::string::npos)
            store.set(arg.substr(0, eq), arg.substr(eq + 1));
        else if (!store.get(arg))
            store.set(arg, "");
    }
    return {};
}

// Words outside the listed forms change nothing and still succeed.
ShellResult set_builtin(const Words& args, RunContext& ctx) {
    if (args.empty()) return ShellResult::success(listing(ctx.store(), "", false));
    for (const std::string& arg : args) {
        // The sign decides for the whole word, so `+ex` turns both options off.
        const bool on = arg[0] == '-';
        if (arg == "-x" || arg == "+x") {
            ctx.env().xtrace = on;
        } else if (arg == "-e" || arg == "+e") {
            ctx.env().errexit = on;
        } else if (arg == "-ex" || arg == "-xe" || arg == "+ex" || arg == "+xe") {
            ctx.env().xtrace = on;
            ctx.env().errexit = on;
        }
    }
    return {};
}

// `printenv` looks at its first name alone. A variable that is set but empty prints a bare line
// feed and succeeds, because the test is on the optional and not on its text.
ShellResult env_listing(const std::string& name, const Words& args, const VarStore& store) {
    if (name == "printenv" && !args.empty()) {
        const auto value = store.get(args[0]);
        return value ? ShellResult::success(*value + "\n")
                     : ShellResult::error("printenv: " + args[0] + ": not set");
    }
    return ShellResult::success(listing(store, "", false));
}

// `a/b/c` gives `a/b`, and a word without a slash gives `.`.
ShellResult dirname(const Words& args) {
    if (args.empty()) return ShellResult::error("dirname: missing operand");
    const std::size_t slash = args[0].rfind('/');
    return ShellResult::success((slash == std::string::npos ? "." : args[0].substr(0, slash)) +
                                "\n");
}

ShellResult basename(const Words& args) {
    if (args.empty()) return ShellResult::error("basename: missing operand");
    const std::size_t slash = args[0].rfind('/');
    return ShellResult::success((slash == std::string::npos ? args[0] : args[0].substr(slash + 1)) +
                                "\n");
}

// white_at reports the byte length of the blank it finds, so a multi-byte blank is removed whole.
std::string_view trim_white_front(std::string_view text) {
    std::size_t length = 0;
    while (!text.empty() && white_at(text, 0, length))
        text.remove_prefix(length);
    return text;
}

std::string_view trim_white_back(std::string_view text) {
    for (std::size_t end = text.size(); end > 0;) {
        // Step back to the start of the last character, then test it.
        std::size_t start = end - 1;
        // UTF-8 continuation bytes have 10 as their top bits, so masking with 0xC0 leaves 0x80.
        // For E3 80 80, an ideographic space, this steps back two bytes to E3.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t length = 0;
        // The blank must end exactly at `end`. A space followed by a stray 0x80 has length 1 but
        // spans two bytes here, so nothing is cut.
        if (!white_at(text, start, length) || start + length != end) return text.substr(0, end);
        end = start;
    }
    return {};
}

// Options and names are sorted out first, then one line is obtained, shortened to the limit and
// split over the names.
ShellResult read_builtin(const Words& args, RunContext& ctx) {
    std::optional<std::string> prompt;
    std::optional<std::uint64_t> max_chars;
    Words names;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "-p") {
            if (i + 1 < args.size()) prompt = args[++i];
        } else if (w == "-d" || w == "-t" || w == "-u" || w == "-i" || w == "-a") {
            // The word after these options is their value. It is skipped so that it isn't taken
            // for a variable name.
            ++i;
        } else if (w == "-n" || w == "-N") {
            if (i + 1 < args.size()) {
                const std::string& n = args[++i];
                std::uint64_t value = 0;
                auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
                // The number must use up the whole word: `5x` stops at the x and leaves the limit
                // unset.
                if (!n.empty() && ec == std::errc() && end == n.data() + n.size())
                    max_chars = value;
            }
        } else if (w == "--") {
            // Names after `--` are taken as they stand, even those with a leading dash.
            names.insert(names.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         args.end());
            break;
        } else if (!starts_with(w, "-")) {
            names.push_back(w);
        }
    }
    if (names.empty()) names.push_back("REPLY");
    std::string line;
    // Input held by the store comes before asking. When a read from it yields nothing, status 1
    // without a message lets a `while read` loop end quietly.
    if (ctx.store().has_input()) {
        auto taken = ctx.store().read_input_line();
        if (!taken) return {{}, {}, 1};
        line = std::move(*taken);
    } else if (ctx.session.input && ctx.session.input->ask_line) {
        auto asked =
            ctx.session.input->ask_line(prompt ? *prompt : "Enter value for " + names[0] + ":");
        if (!asked) return ShellResult::error("read: " + asked.error());
        line = std::move(*asked);
    } else {
        return ShellResult::error("read: no input service available");
    }
    // The limit counts characters while resize counts bytes, hence the conversion.
    if (max_chars) line.resize(char_offset(line, *max_chars));
    // A single name receives the line untrimmed, blanks at both ends included.
    if (names.size() == 1) {
        ctx.store().set(names[0], line);
        return {};
    }
    std::string_view rest = trim_white_front(line);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        std::size_t at = 0, length = 0;
        // When this stops at a blank, `length` holds that blank's size, which the step past it
        // needs.
        while (at < rest.size() && !white_at(rest, at, length))
            ++at;
        ctx.store().set(names[i], std::string(rest.substr(0, at)));
        // Splitting `a  b c ` over X and Y gives X=`a` and Y=`b c`. Names left over when the words
        // run out are set to empty.
        rest = at < rest.size() ? trim_white_front(rest.substr(at + length)) : std::string_view();
    }
    ctx.store().set(names.back(), std::string(trim_white_back(rest)));
    return {};
}

}  // namespace

// `words` must hold at least the command name. An empty optional means the name isn't one of these
// builtins, which differs from a builtin that ran and failed.
std::optional<ShellResult> run_variable_builtin(const Words& words, RunContext& ctx) {
    const std::string& name = words[0];
    const Words args(words.begin() + 1, words.end());
    if (name == "export" || name == "declare" || name == "local")
        return export_builtin(args, ctx.store());
    if (name == "set") return set_builtin(args, ctx);
    if (name == "unset") {
        for (const std::string& a : args) {
            // Dash words are skipped as options, and each name is dropped both as a plain variable
            // and as an array.
            if (starts_with(a, "-")) continue;
            ctx.store().unset(a);
            ctx.store().unset_array(a);
        }
        return ShellResult{};
    }
    if (name == "env" || name == "printenv") return env_listing(name, args, ctx.store());
    if (name == "dirname") return dirname(args);
    if (name == "basename") return basename(args);
    if (name == "read") return read_builtin(args, ctx);
    return std::nullopt;
}

}  // namespace vorn::shell
