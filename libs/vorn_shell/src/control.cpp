// Builtins that act on the shell's own state or run another command: getopts, shift, exit,
// return, break, continue, time, timeout, builtin, eval.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

// An exit code: an optional sign and digits within 32 bits, else 0.
int parse_exit_code(const Words& args) {
    if (args.empty()) return 0;
    std::string_view text = args[0];
    // std::from_chars accepts a minus sign but not a plus, so "+3" would be rejected if the sign
    // stayed.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing characters such as in "12x", and ec reports values that
    // overflow 32 bits.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

// Reads "1", "2" and so on up to the first unset name. The parameters must therefore be numbered
// without gaps, or those behind a gap are not seen.
Words positional_parameters(const VarStore& store) {
    Words values;
    for (std::size_t i = 1; auto v = store.get(std::to_string(i)); ++i)
        values.push_back(*v);
    return values;
}

// An option counter as getopts reads it: unset, empty, not a number or 0 all mean 1.
std::size_t counter(const VarStore& store, const std::string& name) {
    const auto text = store.get(name);
    const auto value = text ? parse_unsigned(*text) : std::nullopt;
    return value && *value > 0 ? static_cast<std::size_t>(*value) : 1;
}

// Handles one option per call and keeps its place in the store: OPTIND is the 1-based word,
// _OPTPOS the 1-based character after the "-". With "ab:" and the words "-ab" "x", the first call
// sets name to "a" and _OPTPOS to 2. The second sets name to "b", OPTARG to "x" and OPTIND to 3.
// The third finds no word left and returns status 1, which ends a loop over the options.
ShellResult getopts(const Words& args, VarStore& store) {
    if (args.size() < 2)
        return ShellResult::failure("getopts: usage: getopts OPTSTRING NAME [ARGS...]", 2);
    const std::string& optstring = args[0];
    const std::string& name = args[1];
    const Words words =
        args.size() > 2 ? Words(args.begin() + 2, args.end()) : positional_parameters(store);
    const std::size_t k = counter(store, "OPTIND");
    const std::size_t p = counter(store, "_OPTPOS");
    auto next_word = [&](std::size_t index) {
        store.set("OPTIND", std::to_string(index));
        // Unsetting the position makes counter() read it as 1, the first option character of the
        // new word.
        store.unset("_OPTPOS");
    };
    // Moves to the next option character of this word, or to the next word after the last one.
    auto advance = [&](std::size_t chars) {
        if (p < chars)
            store.set("_OPTPOS", std::to_string(p + 1));
        else
            next_word(k + 1);
    };
    if (k - 1 >= words.size()) {
        store.set(name, "?");
        return {{}, {}, 1};
    }
    const std::string& word = words[k - 1];
    // The first word that is not an option ends the scan, and so does a lone "-". OPTIND stays on
    // such a word, so the script can find its operands there.
    if (word.empty() || word[0] != '-' || word == "-" || word == "--") {
        store.set(name, "?");
        // "--" only marks the end of the options, so OPTIND steps over it to the first operand.
        if (word == "--") store.set("OPTIND", std::to_string(k + 1));
        return {{}, {}, 1};
    }
    const std::string_view chars = std::string_view(word).substr(1);
    // The position was saved by an earlier call and may not fit if the words have changed since.
    // This check keeps chars[p - 1] in range.
    if (chars.size() < p) {
        next_word(k + 1);
        store.set(name, "?");
        return {{}, {}, 1};
    }
    const char c = chars[p - 1];
    const std::size_t at = optstring.find(c);
    if (at == std::string::npos) {
        store.set(name, "?");
        store.unset("OPTARG");
        advance(chars.size());
        return {};
    }
    // A ":" after the letter in optstring means the option takes an argument.
    if (at + 1 < optstring.size() && optstring[at + 1] == ':') {
        if (p < chars.size()) {
            // p counts from 1, so as an offset it points just past the option letter: for "-bfoo"
            // and p = 1 this takes "foo".
            store.set("OPTARG", std::string(chars.substr(p)));
            next_word(k + 1);
        } else if (k < words.size()) {
            // k counts from 1, so words[k] is the word after the current one. It is used up as the
            // argument, and OPTIND moves on by two.
            store.set("OPTARG", words[k]);
            next_word(k + 2);
        } else {
            store.set(name, "?");
            store.unset("OPTARG");
            next_word(k + 1);
            return {};
        }
        store.set(name, std::string(1, c));
        return {};
    }
    store.set(name, std::string(1, c));
    store.unset("OPTARG");
    advance(chars.size());
    return {};
}

// Without a count, or with one that cannot be read, n is 1. Parameter "0" is not touched.
ShellResult shift(const Words& args, VarStore& store) {
    const auto parsed = args.empty() ? std::nullopt : parse_unsigned(args[0]);
    const std::uint64_t n = parsed ? *parsed : 1;
    const Words values = positional_parameters(store);
    // Checked before anything is unset, so a count that is too large leaves the parameters as they
    // were.
    if (values.size() < n) return ShellResult::error("shift: shift count out of range");
    // All values were copied above, so the old names can be cleared first; otherwise the tail
    // would remain. For "a b c" and n = 1, "1" becomes b, "2" becomes c and "3" stays unset.
    for (std::size_t i = 0; i < values.size(); ++i)
        store.unset(std::to_string(i + 1));
    for (std::size_t i = static_cast<std::size_t>(n); i < values.size(); ++i)
        store.set(std::to_string(i + 1 - n), values[i]);
    return {};
}

// The user and sys lines are constant; only the real time is measured. 65042 ms gives "1m5.042s".
std::string elapsed_text(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    std::string millis = std::to_string(ms % 1000);
    // Pads to three digits, since 42 ms would otherwise read as .42, ten times too long.
    millis.insert(0, 3 - millis.size(), '0');
    return "\nreal\t" + std::to_string(ms / 60000) + "m" + std::to_string(ms / 1000 % 60) + "." +
           millis + "s\nuser\t0m0.000s\nsys\t0m0.000s\n";
}

// Runs a file's text in this shell; variables, functions and parameters it changes stay.
ShellResult run_file(const std::string& label, const Words& args, const std::string& cwd,
                     RunContext& ctx) {
    const std::string& file = args[0];
    // Parameters are replaced only when words follow the file name, with the file name as "0";
    // otherwise the text runs with those already set.
    if (args.size() > 1) set_positional(ctx.store(), file, Words(args.begin() + 1, args.end()));
    auto text = ctx.fs() ? ctx.fs()->read_to_string(resolve_path(cwd, file)).get()
                         : fs::FsResult<std::string>(fs::FsError::io("no file system"));
    if (!text) return ShellResult::error(label + ": " + file + ": " + fs_error_text(text.error()));
    return run_line(*text, cwd, ctx);
}

std::string shell_help() {
    std::string out = "Kpin virtual shell\nBuilt-in commands:\n";
    const auto names = builtin_names();
    // Prints six names per row; the inner bound stops at the last name when the final row is
    // shorter.
    for (std::size_t i = 0; i < names.size(); i += 6) {
        out += " ";
        for (std::size_t k = i; k < std::min(names.size(), i + 6); ++k)
            out += (k > i ? ", " : " ") + std::string(names[k]);
        out += "\n";
    }
    return out + "\nChain commands with: ; (always), && (on success), || (on failure), | (pipe)\n";
}

ShellResult bash_builtin(const Words& args, const std::string& cwd, RunContext& ctx) {
    if (args.empty())
        return ShellResult::error(
            "bash: interactive mode not supported. Use `bash --help` to see available built-ins.");
    if (args[0] == "--help") return ShellResult::success(shell_help());
    if (args[0] == "-c") {
        if (args.size() < 2) return ShellResult::error("bash: -c: missing argument");
        // Only the word after -c is run; further words are not used.
        return run_line(args[1], cwd, ctx);
    }
    return run_file("bash", args, cwd, ctx);
}

}  // namespace

void set_positional(VarStore& store, const std::string& name, const Words& args) {
    // Old parameters go first. If "a b c" were set and only "x" were written over them, "2" and
    // "3" would still hold b and c.
    for (std::size_t i = 1; store.get(std::to_string(i)); ++i)
        store.unset(std::to_string(i));
    store.set("0", name);
    for (std::size_t i = 0; i < args.size(); ++i)
        store.set(std::to_string(i + 1), args[i]);
}

// words must hold at least the command name. nullopt means the name is not handled here, as
// opposed to a builtin that ran and failed.
std::optional<ShellResult> run_control_builtin(const Words& words, const std::string& cwd,
                                               RunContext& ctx) {
    const std::string& name = words[0];
    const Words args(words.begin() + 1, words.end());
    if (name == "getopts") return getopts(args, ctx.store());
    if (name == "shift") return shift(args, ctx.store());
    if (name == "exit") return ShellResult{{}, {}, parse_exit_code(args)};
    if (name == "return") {
        // The result's status is taken up by the kReturnStatus marker, so the real exit code
        // travels in last_status.
        ctx.env().last_status = parse_exit_code(args);
        return ShellResult{{}, {}, kReturnStatus};
    }
    if (name == "break") return ShellResult{{}, {}, kBreakStatus};
    if (name == "continue") return ShellResult{{}, {}, kContinueStatus};
    if (name == "time") {
        if (args.empty()) return ShellResult::error("time: missing command");
        // The steady clock is used because it does not jump when the system time is adjusted.
        const auto start = std::chrono::steady_clock::now();
        ShellResult result = dispatch_builtin(args, cwd, ctx);
        // The timing is appended to the error text, so the command's own output and status pass
        // through unchanged.
        result.err += elapsed_text(std::chrono::steady_clock::now() - start);
        return result;
    }
    if (name == "timeout") {
        if (args.size() < 2) return ShellResult::error("timeout: missing operand");
        return dispatch_builtin(Words(args.begin() + 1, args.end()), cwd, ctx);
    }
    if (name == "builtin") {
        if (args.empty()) return ShellResult::error("builtin: usage: builtin name [args]");
        // dispatch_builtin is reached only for names known as builtins; others get an error that
        // names the word.
        if (!is_builtin_name(args[0]))
            return ShellResult::error("builtin: " + args[0] + ": not a shell builtin");
        return dispatch_builtin(args, cwd, ctx);
    }
    if (name == "source" || name == ".") {
        if (args.empty()) return ShellResult::error("source: missing filename argument");
        return run_file("source", args, cwd, ctx);
    }
    if (name == "bash" || name == "sh") return bash_builtin(args, cwd, ctx);
    if (name == "eval") {
        if (args.empty()) return ShellResult{};
        // The words are joined with single spaces and run as one new line, so operators inside
        // them take effect. Empty words at the front add no space, because text is still empty
        // then.
        std::string text;
        for (const std::string& a : args)
            text += (text.empty() ? "" : " ") + a;
        return run_line(text, cwd, ctx);
    }
    return std::nullopt;
}

}  // namespace vorn::shell
