// The builtins whose piped form reads the stage before them: cat, tee, xargs, paste, base64.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

ShellResult tee(const Words& args, const std::string& input, const std::string& cwd,
                RunContext& ctx) {
    bool append = false;
    for (const std::string& word : args)
        append |= word == "-a";
    for (const std::string& file : args) {
        if (file.starts_with("-")) continue;
        const std::string path = resolve_path(cwd, file);
        std::string content = input;
        if (append && ctx.fs())
            if (auto old = ctx.fs()->read_to_string(path).get()) content = *old + input;
        auto written = ctx.fs() ? ctx.fs()->write_str(path, content).get()
                                : fs::FsStatus(fs::FsError::io("no file system"));
        if (!written)
            return ShellResult::error("tee: " + file + ": " + fs_error_text(written.error()));
    }
    return ShellResult::success(input);
}

std::optional<std::size_t> parse_count(std::string_view text) {
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

Words split_at(std::string_view text, char delimiter) {
    Words items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) items.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Items at runs of white space; quotes and backslashes in the input are ordinary characters.
Words split_blank(std::string_view text) {
    Words items;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i]))
            ++i;
        if (i > start) items.emplace_back(text.substr(start, i - start));
    }
    return items;
}

ShellResult xargs(const Words& args, const std::string& input, const std::string& cwd,
                  RunContext& ctx) {
    std::optional<std::string> replace;
    std::optional<std::size_t> per_command;
    std::optional<char> delimiter;
    bool null_separated = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "-I" || word == "--replace") {
            if (i + 1 >= args.size()) continue;
            replace = args[++i];
            if (!per_command) per_command = 1;
        } else if (word.starts_with("-I") && word.size() > 2) {
            replace = word.substr(2);
            if (!per_command) per_command = 1;
        } else if (word == "-n" || (word.starts_with("-n") && word.size() > 2)) {
            const std::string count =
                word == "-n" ? (i + 1 < args.size() ? args[++i] : "") : word.substr(2);
            per_command = parse_count(count);
        } else if (word == "-d") {
            if (i + 1 < args.size()) {
                const std::string& next = args[++i];
                delimiter = next.empty() ? std::nullopt : std::optional<char>(next[0]);
            }
        } else if (word.starts_with("-d") && word.size() > 2) {
            delimiter = word[2];
        } else if (word == "-0" || word == "--null") {
            null_separated = true;
        } else if (word == "-r" || word == "--no-run-if-empty") {
        } else {
            break;
        }
    }
    const Words command(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (command.empty()) return ShellResult::error("xargs: missing command");
    const Words items = null_separated ? split_at(input, '\0')
                        : delimiter    ? split_at(input, *delimiter)
                                       : split_blank(input);
    if (items.empty()) return {};
    const std::size_t batch = per_command ? std::max<std::size_t>(*per_command, 1) : items.size();
    ShellResult total;
    for (std::size_t first = 0; first < items.size(); first += batch) {
        if (ctx.out_of_time())
            return ShellResult::error("shell: the command line ran out of time and was stopped");
        const std::size_t last = std::min(items.size(), first + batch);
        Words words;
        if (replace) {
            std::string joined;
            for (std::size_t k = first; k < last; ++k)
                joined += (k > first ? " " : "") + items[k];
            for (std::string word : command) {
                if (!replace->empty())
                    for (std::size_t at = word.find(*replace); at != std::string::npos;
                         at = word.find(*replace, at + joined.size()))
                        word.replace(at, replace->size(), joined);
                words.push_back(std::move(word));
            }
        } else {
            words = command;
            words.insert(words.end(), items.begin() + static_cast<std::ptrdiff_t>(first),
                         items.begin() + static_cast<std::ptrdiff_t>(last));
        }
        const ShellResult run = dispatch_builtin(words, cwd, ctx);
        total.out += run.out;
        total.err += run.err;
        total.exit_code = run.exit_code;
    }
    return total;
}

ShellResult paste(const Words& args, const std::string& input) {
    std::string delimiter = "\t";
    bool serial = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-d" && i + 1 < args.size())
            delimiter = args[++i];
        else if (args[i] == "-s" || args[i] == "--serial")
            serial = true;
    }
    if (!serial) return ShellResult::success(input);
    std::string out;
    std::string_view rest = input;
    bool first = true;
    // Empty lines between others stay; only a final line break adds no line.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        out += (first ? "" : delimiter) + std::string(rest.substr(0, end));
        first = false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return ShellResult::success(out + "\n");
}

}  // namespace

std::optional<ShellResult> run_piped_builtin(const Words& words, const std::string& input,
                                             const std::string& cwd, RunContext& ctx) {
    const std::string& name = words[0];
    const Words args(words.begin() + 1, words.end());
    if (name == "cat") {
        for (const std::string& word : args)
            if (!word.starts_with("-")) return std::nullopt;  // files named: the file form
        return ShellResult::success(input);
    }
    if (name == "tee") return tee(args, input, cwd, ctx);
    if (name == "xargs") return xargs(args, input, cwd, ctx);
    if (name == "paste") return paste(args, input);
    if (name == "base64") {
        bool decode = false;
        for (const std::string& word : args)
            decode |= word == "-d" || word == "--decode" || word == "-D";
        return base64_transform(input, decode);
    }
    return std::nullopt;
}

}  // namespace vorn::shell
