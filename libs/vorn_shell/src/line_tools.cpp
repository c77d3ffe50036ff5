// wc, head, tail, tac, rev and paste over file operands, for commands without piped input. Each
// reads its files whole, one after another; the first failed read drops everything gathered.

#include <algorithm>
#include <charconv>

#include "args.hpp"
#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

// Lines split at line feeds, a carriage return before one dropped; a final piece counts only
// when it is not empty.
Words split_lines(std::string_view text) {
    Words lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!last || !line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string joined_lines(const Words& lines, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

struct ReadFailure {
    ShellResult result;
};

class FileReader {
  public:
    FileReader(const std::string& command, const std::string& cwd, RunContext& ctx)
        : command_(command), cwd_(cwd), ctx_(ctx) {}

    std::optional<std::string> read(const std::string& operand) {
        if (!ctx_.fs()) {
            failure = ShellResult::error(command_ + ": " + operand + ": No such file or directory");
            return std::nullopt;
        }
        auto text = ctx_.fs()->read_to_string(resolve_path(cwd_, operand)).get();
        if (!text) {
            failure =
                ShellResult::error(command_ + ": " + operand + ": " + fs_error_text(text.error()));
            return std::nullopt;
        }
        return std::move(*text);
    }

    ShellResult failure;

  private:
    // Owned: callers name the command with a literal, whose temporary string ends with the
    // constructor's full expression.
    std::string command_;
    const std::string& cwd_;
    RunContext& ctx_;
};

ShellResult wc(const Words& args, const std::string& cwd, RunContext& ctx) {
    ParseOutcome outcome = ArgSpec("wc", "count lines, words, and bytes", args)
                               .usage("wc [-l] [-w] [-c] [FILE...]")
                               .flag("-l", "", "count lines only")
                               .flag("-w", "", "count words only")
                               .flag("-c", "", "count bytes only")
                               .parse();
    if (const auto* help = std::get_if<ArgHelp>(&outcome)) return ShellResult::success(help->text);
    const ParsedArgs& parsed = std::get<ParsedArgs>(outcome);
    bool lines = parsed.has("-l"), words = parsed.has("-w"), bytes = parsed.has("-c");
    const Words& files = parsed.positionals;
    if (files.empty())
        return ShellResult::error("wc: no files specified (stdin not available in shell mode)");
    if (!lines && !words && !bytes) lines = words = bytes = true;
    FileReader reader("wc", cwd, ctx);
    std::string out;
    for (const std::string& file : files) {
        auto text = reader.read(file);
        if (!text) return reader.failure;
        std::size_t n_words = 0, length = 0;
        bool in_word = false;
        for (std::size_t i = 0; i < text->size(); i += length) {
            const bool white = white_at(*text, i, length);
            if (!white && !in_word) ++n_words;
            in_word = !white;
        }
        std::string line;
        if (lines) line += std::to_string(split_lines(*text).size()) + "\t";
        if (words) line += std::to_string(n_words) + "\t";
        if (bytes) line += std::to_string(text->size()) + "\t";
        out += line + file + "\n";
    }
    return ShellResult::success(out);
}

ShellResult tac(const Words& args, const std::string& cwd, RunContext& ctx) {
    if (args.empty()) return ShellResult::error("tac: missing file operand");
    FileReader reader("tac", cwd, ctx);
    std::string out;
    for (const std::string& file : args) {
        if (starts_with(file, "-")) continue;
        auto text = reader.read(file);
        if (!text) return reader.failure;
        Words lines = split_lines(*text);
        std::reverse(lines.begin(), lines.end());
        out += joined_lines(lines);
    }
    return ShellResult::success(out);
}

ShellResult rev(const Words& args, const std::string& cwd, RunContext& ctx) {
    Words files;
    for (const std::string& a : args)
        if (!starts_with(a, "-")) files.push_back(a);
    if (files.empty()) return ShellResult::error("rev: no stdin input — use in a pipeline");
    FileReader reader("rev", cwd, ctx);
    std::string out;
    for (const std::string& file : files) {
        auto text = reader.read(file);
        if (!text) return reader.failure;
        out += reverse_lines(*text).out;
    }
    return ShellResult::success(out);
}

ShellResult paste(const Words& args, const std::string& cwd, RunContext& ctx) {
    std::string delimiter = "\t";
    bool serial = false;
    Words files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-d") {
            if (i + 1 < args.size()) delimiter = args[++i];
        } else if (starts_with(a, "-d")) {
            delimiter = a.substr(2);
        } else if (a == "-s" || a == "--serial") {
            serial = true;
        } else if (!starts_with(a, "-") || a == "-") {
            files.push_back(a);
        }
    }
    if (files.empty()) return ShellResult::error("paste: no files specified");
    FileReader reader("paste", cwd, ctx);
    std::vector<Words> columns;
    for (const std::string& file : files) {
        if (file == "-")
            return ShellResult::error("paste: stdin '-' not supported in standalone mode");
        auto text = reader.read(file);
        if (!text) return reader.failure;
        columns.push_back(split_lines(*text));
    }
    auto join = [&](const Words& fields) {
        std::string row;
        for (std::size_t i = 0; i < fields.size(); ++i)
            row += (i ? delimiter : "") + fields[i];
        return row + "\n";
    };
    std::string out;
    if (serial) {
        for (const Words& column : columns)
            out += join(column);
        return ShellResult::success(out);
    }
    std::size_t rows = 0;
    for (const Words& column : columns)
        rows = std::max(rows, column.size());
    for (std::size_t r = 0; r < rows; ++r) {
        Words fields;
        for (const Words& column : columns)
            fields.push_back(r < column.size() ? column[r] : std::string());
        out += join(fields);
    }
    return ShellResult::success(out);
}

std::optional<std::uint64_t> count_value(std::string_view text, bool& from_start) {
    from_start = starts_with(text, "+");
    if (from_start) text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text[0] == '-' || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool is_dash_number(std::string_view w) {
    return w.size() > 1 && w[0] == '-' && w.find_first_not_of("0123456789", 1) == std::string::npos;
}

}  // namespace

CountSpec parse_count_spec(const Words& words) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        bool from_start = false;
        std::optional<std::uint64_t> value;
        bool chars = false;
        if ((w == "-n" || w == "-c") && i + 1 < words.size()) {
            value = count_value(words[i + 1], from_start);
            chars = w == "-c";
        } else if (w.size() > 2 && (starts_with(w, "-c") || starts_with(w, "-n"))) {
            value = count_value(std::string_view(w).substr(2), from_start);
            chars = w[1] == 'c';
        } else if (is_dash_number(w)) {
            value = count_value(std::string_view(w).substr(1), from_start);
        }
        if (value) return {*value, chars, from_start};
    }
    return {};
}

std::string select_head_tail(std::string_view text, const CountSpec& spec, bool head) {
    if (spec.chars) {
        if (spec.from_start)
            return std::string(text.substr(char_offset(text, spec.count ? spec.count - 1 : 0)));
        const std::size_t total = char_count(text);
        if (head) return std::string(text.substr(0, char_offset(text, spec.count)));
        return std::string(
            text.substr(char_offset(text, total > spec.count ? total - spec.count : 0)));
    }
    const Words lines = split_lines(text);
    if (spec.from_start) return joined_lines(lines, spec.count ? spec.count - 1 : 0);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(spec.count, lines.size()));
    if (head)
        return joined_lines(Words(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n)));
    return joined_lines(lines, lines.size() - n);
}

ShellResult reverse_lines(std::string_view text) {
    std::string out;
    const Words lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\n";
        // Reverse whole characters, not bytes, so multi-byte text stays valid.
        const std::string& line = lines[i];
        std::size_t end = line.size();
        while (end > 0) {
            std::size_t start = end - 1;
            while (start > 0 && is_continuation(line[start]))
                --start;
            out.append(line, start, end - start);
            end = start;
        }
    }
    return ShellResult::success(out + "\n");
}

std::optional<ShellResult> run_line_tool(const Words& words, const std::string& cwd,
                                         RunContext& ctx) {
    const std::string& name = words[0];
    const Words args(words.begin() + 1, words.end());
    if (name == "wc") return wc(args, cwd, ctx);
    if (name == "tac") return tac(args, cwd, ctx);
    if (name == "rev") return rev(args, cwd, ctx);
    if (name == "paste") return paste(args, cwd, ctx);
    if (name != "head" && name != "tail") return std::nullopt;
    Words files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "-n" || w == "-c") {
            ++i;
            continue;
        }
        if (starts_with(w, "-")) continue;
        files.push_back(w);
    }
    if (files.empty())
        return ShellResult::error(name +
                                  ": no files specified (stdin not available in shell mode)");
    const CountSpec spec = parse_count_spec(words);
    FileReader reader(name, cwd, ctx);
    std::string out;
    for (const std::string& file : files) {
        auto text = reader.read(file);
        if (!text) return reader.failure;
        if (files.size() > 1) out += "==> " + file + " <==\n";
        out += select_head_tail(*text, spec, name == "head");
    }
    return ShellResult::success(out);
}

}  // namespace vorn::shell
