/*
 * Carries out one command already split into words, either alone through dispatch_builtin or fed
 * with piped text through run_with_input. dispatch_builtin moves leading assignments into the
 * variable store, then asks one handler after another; the first that answers wins, so their order
 * decides what a name means. Listed names come before shell functions, and functions before
 * unknown commands. run_with_input first tries the tools that consume the text and otherwise hands
 * the command to dispatch_builtin, which in turn calls it for sort and grep on files. Variables,
 * functions and the stack of piped inputs are shared through the RunContext.
 */
#include <algorithm>
#include <charconv>
#include <ctime>
#include <optional>
#include <span>
#include <variant>

#include "args.hpp"
#include "internal.hpp"
#include "text.hpp"
#include "vorn_shell/pd.hpp"
#include "vorn_shell/syntax.hpp"
#include "vorn_shell/vorn_tool.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

// Splits at line feeds and drops one carriage return before each, so CRLF text gives the same
// lines as LF text. A final line feed adds no empty line: "a\n\nb\n" gives "a", "" and "b", and
// empty text gives no lines at all.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Ends every line with a line feed, so text that went through lines_of gains a final one even if
// it had none.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// Turns backslash escapes into their bytes in one pass, so a decoded backslash is not read again
// as the start of another escape. An unknown escape keeps its backslash, and so does a backslash
// at the very end.
std::string decode_escapes(std::string_view text, bool* stop = nullptr) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'a':
                out.push_back('\a');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'v':
                out.push_back('\v');
                break;
            case 'e':
                out.push_back('\x1b');
                break;
            case '\\':
                out.push_back('\\');
                break;
            // Drops the rest of the text; the flag lets echo also skip its remaining words and the
            // final line feed.
            case 'c':
                if (stop) *stop = true;
                return out;
            default:
                out.push_back('\\');
                out.push_back(c);
        }
    }
    return out;
}

ShellResult echo(const Words& words) {
    bool newline = true, escapes = false;
    std::size_t i = 1;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        // An option word holds only the letters n, e and E after its dash. The first other word
        // ends the options and is printed, so "echo -nx" prints "-nx" and "echo -" prints "-".
        if (w.size() < 2 || w[0] != '-' || w.find_first_not_of("neE", 1) != std::string::npos)
            break;
        // Letters are applied from left to right, so of e and E the last one given decides.
        for (char c : w.substr(1)) {
            if (c == 'n')
                newline = false;
            else if (c == 'e')
                escapes = true;
            else
                escapes = false;
        }
    }
    std::string out;
    bool stop = false;
    for (std::size_t k = i; k < words.size() && !stop; ++k) {
        // The space goes in before a word, never after it, so no space trails the line.
        if (k > i) out.push_back(' ');
        out += escapes ? decode_escapes(words[k], &stop) : words[k];
    }
    if (newline && !stop) out.push_back('\n');
    return ShellResult::success(out);
}

// Reads one operand whole, relative to cwd. On failure it answers nothing and puts the finished
// error, prefixed with the command's name, into result; on success result stays untouched.
std::optional<std::string> read_file(const std::string& operand, const std::string& cwd,
                                     RunContext& ctx, const std::string& command,
                                     ShellResult& result) {
    if (!ctx.fs()) {
        result = ShellResult::error(command + ": " + operand + ": No such file or directory");
        return std::nullopt;
    }
    const std::string path = resolve_path(cwd, operand);
    auto meta = ctx.fs()->metadata(path).get();
    // A failed metadata call is no error yet: the read below fails as well or succeeds, and its
    // own error gives the message.
    if (meta && meta->is_dir) {
        result = ShellResult::error(command + ": " + operand + ": Is a directory");
        return std::nullopt;
    }
    auto text = ctx.fs()->read_to_string(path).get();
    if (!text) {
        result = ShellResult::error(command + ": " + operand + ": " + fs_error_text(text.error()));
        return std::nullopt;
    }
    return *text;
}

// Tabs, line ends and control bytes made visible, byte by byte (so "é" shows as M-CM-)).
std::string render_cat_text(std::string_view text, bool ends, bool tabs, bool nonprinting) {
    std::string out;
    // Caret notation for one seven-bit byte: 1 becomes ^A because 1 + 64 is 'A', and 127 becomes
    // ^?. The branch for high bytes calls it with 128 taken off, so printable values must pass
    // through here too.
    auto control = [&](unsigned char b) {
        if (b < 32) {
            out.push_back('^');
            out.push_back(static_cast<char>(b + 64));
        } else if (b == 127) {
            out += "^?";
        } else {
            out.push_back(static_cast<char>(b));
        }
    };
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Tab and line feed are settled before the test for nonprinting bytes, so -v alone leaves
        // both as they are.
        if (b == '\t') {
            out += tabs ? "^I" : "\t";
        } else if (b == '\n') {
            out += ends ? "$\n" : "\n";
        } else if (!nonprinting || (b >= 32 && b < 127)) {
            out.push_back(c);
        } else if (b >= 128) {
            out += "M-";
            control(static_cast<unsigned char>(b - 128));
        } else {
            control(b);
        }
    }
    return out;
}

// Joins the files in the order given. The first file that cannot be read ends the command with its
// error alone, and the text gathered so far is dropped.
ShellResult cat(const Words& words, const std::string& cwd, RunContext& ctx) {
    ParseOutcome outcome =
        ArgSpec("cat", "concatenate and print files", Words(words.begin() + 1, words.end()))
            .usage("cat [-n] [-b] FILE...")
            .flag("-n", "--number", "number all output lines")
            .flag("-b", "--number-nonblank", "number non-blank lines")
            .flag("-E", "--show-ends", "display $ at end of each line")
            .flag("-T", "--show-tabs", "display TAB characters as ^I")
            .flag("-v", "--show-nonprinting", "use ^ and M- notation, except for LFD and TAB")
            .flag("-A", "--show-all", "equivalent to -vET")
            .parse();
    if (const auto* help = std::get_if<ArgHelp>(&outcome)) return ShellResult::success(help->text);
    const ParsedArgs& parsed = std::get<ParsedArgs>(outcome);
    const bool number = parsed.has("-n") || parsed.has("-b");
    const bool all = parsed.has("-A");
    const bool ends = all || parsed.has("-E");
    const bool tabs = all || parsed.has("-T");
    const bool nonprinting = all || parsed.has("-v");
    const Words& files = parsed.positionals;
    if (files.empty()) return ShellResult::error("cat: missing file operand");
    std::string out;
    // Declared outside the loop so that numbering runs on from one file to the next.
    std::uint64_t counter = 1;
    for (const std::string& file : files) {
        ShellResult failed;
        auto text = read_file(file, cwd, ctx, "cat", failed);
        if (!text) return failed;
        // Rendering comes before the split into numbered lines, while the line feeds that -E marks
        // with "$" are still in the text.
        if (ends || tabs || nonprinting) *text = render_cat_text(*text, ends, tabs, nonprinting);
        if (!number) {
            out += *text;
            continue;
        }
        for (const std::string& line : lines_of(*text)) {
            std::string n = std::to_string(counter++);
            // Right-aligns the number in six places; longer numbers are kept whole and shift the
            // line.
            if (n.size() < 6) n.insert(0, 6 - n.size(), ' ');
            out += n + "\t" + line + "\n";
        }
    }
    return ShellResult::success(out);
}

// Accepts a whole decimal number only: empty text, trailing characters and values beyond long long
// all answer false. The output may already hold a partial value then, as with "5x", so it counts
// only after true.
bool parse_int(const std::string& text, long long& out) {
    std::string_view t = text;
    // from_chars reads a minus sign but refuses a plus, hence the plus is taken off by hand.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return !t.empty() && ec == std::errc() && end == t.data() + t.size();
}

// Leading NAME=value words; answers how many there are.
std::size_t count_assignments(const Words& words) {
    std::size_t i = 0;
    // Bytes from 0x80 up are allowed so that names written in UTF-8 pass.
    auto name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || static_cast<unsigned char>(c) >= 0x80;
    };
    while (i < words.size()) {
        const std::string& w = words[i];
        std::size_t eq = w.find('=');
        if (eq == std::string::npos || eq == 0 || w[0] == '-') break;
        std::string name = w.substr(0, eq);
        std::size_t bracket = name.find('[');
        // For an element such as a[0]=x only the part before the bracket has to be a valid name;
        // the index itself is checked when the value is stored.
        if (bracket != std::string::npos) {
            if (bracket == 0 || name.back() != ']') break;
            name = name.substr(0, bracket);
        }
        if (!std::all_of(name.begin(), name.end(), name_char)) break;
        ++i;
        // An array literal with spaces arrives as several words: "a=(x", "y", "z)" count as three.
        // The search starts at the word after the opening one.
        if (starts_with(std::string_view(w).substr(eq + 1), "(") && !ends_with(w, ")")) {
            std::size_t k = i;
            while (k < words.size() && !ends_with(words[k], ")"))
                ++k;
            // Without a closing word only the opening word is counted, so the words after it are
            // judged on their own.
            if (k < words.size()) i = k + 1;
        }
    }
    return i;
}

// Stores the words that count_assignments accepted. The count must come from it, since the code
// relies on each assignment holding an "=" and on a bracketed name ending in "]".
void apply_assignments(const Words& words, std::size_t count, VarStore& store) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& w = words[i];
        std::size_t eq = w.find('=');
        std::string name = w.substr(0, eq), value = w.substr(eq + 1);
        if (std::size_t bracket = name.find('['); bracket != std::string::npos) {
            std::size_t index = 0;
            // Cuts out what stands between the brackets: for "a[12]" the bracket is at 1 and the
            // size is 5, so 5 - 1 - 2 = 2 digits are taken from position 2.
            std::string_view digits =
                std::string_view(name).substr(bracket + 1, name.size() - bracket - 2);
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size())
                store.set_array_element(name.substr(0, bracket), index, value);
            // An index that is not a plain number stores nothing, and the words after it are still
            // applied.
            continue;
        }
        if (starts_with(value, "(")) {
            std::string elements = value.substr(1);
            if (ends_with(elements, ")")) {
                elements.pop_back();
            } else {
                // Gathers the following words up to the closing one and moves the outer index
                // along, so that elements are not taken for assignments of their own.
                while (++i < count) {
                    std::string part = words[i];
                    const bool last = ends_with(part, ")");
                    if (last) part.pop_back();
                    elements += " " + part;
                    if (last) break;
                }
            }
            // The elements were joined by spaces and are split here once more, so both spellings
            // of a literal, one word or many, take the same path.
            store.set_array(name, split_words(elements));
            continue;
        }
        store.set(name, value);
    }
}

// Builds the counts of one text, with the label behind them if there is one. The order is lines,
// words, size, whatever order the options came in.
ShellResult wc_text(const Words& words, const std::string& text, const std::string& label) {
    bool lines = false, words_flag = false, chars = false;
    for (std::size_t i = 1; i < words.size(); ++i)
        if (starts_with(words[i], "-")) {
            lines |= words[i].find('l') != std::string::npos;
            words_flag |= words[i].find('w') != std::string::npos;
            chars |= words[i].find_first_of("cm") != std::string::npos;
        }
    // Counts line feeds rather than lines, so "a\nb" gives 1.
    const auto n_lines = std::count(text.begin(), text.end(), '\n');
    std::size_t n_words = 0;
    bool in_word = false;
    for (char c : text) {
        if (is_space(c))
            in_word = false;
        else if (!in_word) {
            // A word is counted at its first byte, so runs of spaces and spaces at either end add
            // nothing.
            in_word = true;
            ++n_words;
        }
    }
    std::vector<std::string> fields;
    if (!lines && !words_flag && !chars) lines = words_flag = chars = true;
    if (lines) fields.push_back(std::to_string(n_lines));
    if (words_flag) fields.push_back(std::to_string(n_words));
    if (chars) fields.push_back(std::to_string(text.size()));
    std::string out;
    // A single count is printed bare, which suits command substitution; several are padded to
    // seven places each. For "hi there\n" the padded fields are 1, 2 and 9.
    const bool single = fields.size() == 1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string f = fields[i];
        if (!single && f.size() < 7) f = std::string(7 - f.size(), ' ') + f;
        out += (i ? " " : "") + f;
    }
    if (!label.empty()) out += " " + label;
    return ShellResult::success(out + "\n");
}

// The operands of a text tool that are files (not options or their values).
std::vector<std::string> file_operands(const Words& words,
                                       std::initializer_list<std::string_view> with_value) {
    std::vector<std::string> files;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // Only an option spelled exactly as listed takes the next word with it; "-n5" carries its
        // value inside and is skipped as a dash word below.
        if (std::find(with_value.begin(), with_value.end(), words[i]) != with_value.end()) {
            ++i;
            continue;
        }
        // A lone "-" is kept as an operand.
        if (starts_with(words[i], "-") && words[i] != "-") continue;
        files.push_back(words[i]);
    }
    return files;
}

// Selects lines that contain the pattern as a plain substring. The status is 0 when a line was
// selected, 1 when none was and 2 without a pattern.
ShellResult grep_text(const Words& words, const std::string& text) {
    bool invert = false, count = false, ignore = false, numbers = false, quiet = false;
    std::optional<std::string> pattern;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Dash words are options only until the pattern is found. A lone "-" is too short to be
        // one and serves as the pattern.
        if (!pattern && w.size() > 1 && w[0] == '-') {
            invert |= w.find('v') != std::string::npos;
            count |= w.find('c') != std::string::npos;
            ignore |= w.find('i') != std::string::npos;
            numbers |= w.find('n') != std::string::npos;
            quiet |= w.find('q') != std::string::npos;
            continue;
        }
        if (!pattern) pattern = w;
    }
    if (!pattern) return ShellResult::failure("grep: missing pattern", 2);
    // Folds ASCII letters only; pattern and line both pass through it, so they stay comparable
    // when case counts as well.
    auto fold = [&](std::string s) {
        if (ignore)
            for (char& c : s)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return s;
    };
    const std::string needle = fold(*pattern);
    std::string out;
    std::size_t matches = 0, number = 0;
    for (const std::string& line : lines_of(text)) {
        ++number;
        // With -v the comparison flips, so a line is skipped when it does contain the pattern. The
        // line number has already advanced, so it is the position in the input and not among the
        // matches.
        if ((fold(line).find(needle) != std::string::npos) == invert) continue;
        ++matches;
        if (!count) out += (numbers ? std::to_string(number) + ":" : "") + line + "\n";
    }
    if (count) out = std::to_string(matches) + "\n";
    // Quiet clears even the count, but the status below still tells whether anything was selected.
    if (quiet) out.clear();
    return {out, "", matches ? 0 : 1};
}

struct SortOptions {
    bool reverse = false, numeric = false, unique = false;
    std::optional<std::size_t> key;  // 1-based field
    char delimiter = ' ';
    Words positionals;
};

// Turns the words after the command name into settings, or hands the help page through. Both
// sort_files and sort_text use it, so they agree on which words are options and which are files.
std::variant<SortOptions, ArgHelp> parse_sort_options(const Words& args) {
    ParseOutcome outcome = ArgSpec("sort", "sort lines of text", args)
                               .usage("sort [-r] [-n] [-u] [-k N] [-t DELIM] [FILE]")
                               .flag("-r", "--reverse", "reverse sort order")
                               .flag("-n", "--numeric-sort", "sort numerically")
                               .flag("-u", "--unique", "remove duplicate lines")
                               .option("-k", "--key", "N", "sort by field N")
                               .option("-t", "", "DELIM", "field delimiter")
                               .parse();
    if (auto* help = std::get_if<ArgHelp>(&outcome)) return std::move(*help);
    ParsedArgs& parsed = std::get<ParsedArgs>(outcome);
    SortOptions options;
    options.reverse = parsed.has("-r");
    options.numeric = parsed.has("-n");
    options.unique = parsed.has("-u");
    if (auto key = parsed.value("-k")) {
        // Only the start of a key range is used: "2,4" gives field 2. A field that is not a number
        // leaves the key unset, and whole lines are compared.
        const std::string field = key->substr(0, key->find(','));
        std::size_t n = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), n);
        if (error == std::errc() && end == field.data() + field.size() && !field.empty())
            options.key = n;
    }
    if (auto delimiter = parsed.value("-t"); delimiter && !delimiter->empty())
        options.delimiter = (*delimiter)[0];
    options.positionals = std::move(parsed.positionals);
    return options;
}

// Answers a view into the line, so the line must outlive it. Each delimiter ends a field, so two
// in a row enclose an empty one. A line with too few fields gets an empty key, which sorts before
// any text.
std::string_view sort_key(std::string_view line, const SortOptions& options) {
    if (!options.key) return line;
    std::size_t field = 1;
    std::size_t start = 0;
    while (field < *options.key) {
        const std::size_t next = line.find(options.delimiter, start);
        if (next == std::string_view::npos) return {};
        start = next + 1;
        ++field;
    }
    // With "a b c" and field 2 the start is 2 and the next delimiter is at 3, so one byte is
    // taken. For the last field find answers npos, and substr cuts the huge length to what is
    // left.
    return line.substr(start, line.find(options.delimiter, start) - start);
}

// Reads the number at the start of the text and ignores what follows, so "12 kg" is 12. Text
// without a leading number leaves the preset 0.
double numeric_value(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void sort_lines(std::vector<std::string>& lines, const SortOptions& options) {
    // The sort is stable, so lines with equal keys keep their input order.
    std::stable_sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        const std::string_view x = sort_key(a, options), y = sort_key(b, options);
        if (options.numeric) return numeric_value(x) < numeric_value(y);
        return x < y;
    });
    // Reversing the finished list also reverses lines with equal keys, so with -r the later of
    // them comes first.
    if (options.reverse) std::reverse(lines.begin(), lines.end());
    if (options.unique) lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
}

// The file operands of sort: its positionals once options and their values are read.
Words sort_files(const Words& words) {
    auto parsed = parse_sort_options(Words(words.begin() + 1, words.end()));
    if (auto* options = std::get_if<SortOptions>(&parsed)) return options->positionals;
    // A help request has no operands to name. The empty list leads dispatch_builtin on to
    // sort_text, which prints the page.
    return {};
}

ShellResult sort_text(const Words& words, const std::string& text) {
    auto parsed = parse_sort_options(Words(words.begin() + 1, words.end()));
    if (const auto* help = std::get_if<ArgHelp>(&parsed)) return ShellResult::success(help->text);
    std::vector<std::string> lines = lines_of(text);
    sort_lines(lines, std::get<SortOptions>(parsed));
    return ShellResult::success(join_lines(lines));
}

ShellResult tr_text(const Words& words, const std::string& text) {
    bool del = false;
    std::vector<std::string> sets;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "-d")
            del = true;
        else
            sets.push_back(decode_escapes(words[i]));
    }
    // Writes out ranges: "a-d" becomes "abcd". A dash at either end of the set, or one between
    // bounds that run backwards, stays an ordinary character.
    auto expand = [](const std::string& set) {
        std::string out;
        for (std::size_t i = 0; i < set.size(); ++i) {
            if (i + 2 < set.size() && set[i + 1] == '-' && set[i + 2] >= set[i]) {
                // The counter is an int, so a range ending at the highest char value still ends
                // instead of wrapping around.
                for (int c = set[i]; c <= set[i + 2]; ++c)
                    out.push_back(static_cast<char>(c));
                i += 2;
            } else {
                out.push_back(set[i]);
            }
        }
        return out;
    };
    // Deleting needs one set and translating needs two.
    if (sets.empty() || (!del && sets.size() < 2))
        return ShellResult::failure("tr: missing operand", 1);
    const std::string from = expand(sets[0]);
    const std::string to = del ? "" : expand(sets[1]);
    std::string out;
    for (char c : text) {
        // Works byte by byte, and the first place of a byte in the first set decides. If the
        // second set is shorter, its last byte stands in for the rest: with "abc" and "xy" both b
        // and c become y.
        std::size_t at = from.find(c);
        if (at == std::string::npos)
            out.push_back(c);
        else if (!del && !to.empty())
            out.push_back(to[std::min(at, to.size() - 1)]);
    }
    return ShellResult::success(out);
}

ShellResult seq(const Words& words) {
    std::vector<long long> n;
    for (std::size_t i = 1; i < words.size(); ++i) {
        long long v = 0;
        if (!parse_int(words[i], v))
            return ShellResult::error("seq: invalid argument: '" + words[i] + "'");
        n.push_back(v);
    }
    if (n.empty() || n.size() > 3) return ShellResult::error("seq: missing operand");
    // One number is the last value, two are first and last, and three put the step in the middle:
    // "seq 5 -2 1" gives 5, 3 and 1.
    long long first = n.size() > 1 ? n[0] : 1, step = n.size() == 3 ? n[1] : 1, last = n.back();
    // A step of zero would never reach the last value.
    if (step == 0) return ShellResult::error("seq: invalid Zero increment value: '0'");
    std::string out;
    // Bounds the output of a single call; a longer sequence stops after this many lines and still
    // succeeds.
    constexpr int kMaxItems = 1'000'000;
    for (int k = 0; (step > 0 ? first <= last : first >= last) && k < kMaxItems; ++k, first += step)
        out += std::to_string(first) + "\n";
    return ShellResult::success(out);
}

// Names the shell carries out itself, in the order of its help listing.
constexpr std::string_view kBuiltinNames[] = {
    "bash",  "sh",       "cat",    "ls",       "echo",      "grep",     "rg",      "wc",
    "head",  "tail",     "mkdir",  "rm",       "cp",        "mv",       "pwd",     "date",
    "true",  "false",    "touch",  "basename", "dirname",   "curl",     "run",     "sort",
    "uniq",  "find",     "sed",    "stat",     "diff",      "tee",      "xargs",   "printf",
    "tr",    "cut",      "seq",    "test",     "[",         "sleep",    "which",   "type",
    "uname", "whoami",   "id",     "hostname", "env",       "printenv", "export",  "declare",
    "set",   "unset",    "exit",   "read",     "ln",        "chmod",    "chown",   "jobs",
    "jq",    "luau",     "man",    "base64",   "sha256sum", "md5sum",   "sha1sum", "wget",
    "xxd",   "awk",      "tac",    "rev",      "file",      "uptime",   "free",    "df",
    "ps",    "du",       "cd",     "[[",       "source",    ".",        "mktemp",  "local",
    "break", "continue", "return", "shift",    "readlink",  "realpath", "nproc",   "yes",
    "paste", "timeout",  "pd",     "vorn",     "whereis",   "history",  "help",    "builtin",
    "alias", "trap",     "umask",  "eval",     "time",      "getopts"};

}  // namespace

std::span<const std::string_view> builtin_names() {
    return kBuiltinNames;
}

bool is_builtin_name(std::string_view name) {
    return std::find(std::begin(kBuiltinNames), std::end(kBuiltinNames), name) !=
           std::end(kBuiltinNames);
}

// Runs one command that has no piped text of its own. A handler that answers nothing passes the
// command on to the next, so a new one placed early can take names away from those below it.
ShellResult dispatch_builtin(const Words& input_words, const std::string& cwd, RunContext& ctx) {
    if (input_words.empty()) return {};
    // Checked on every dispatch, so a line that runs many commands stops at the next one once its
    // time is used up.
    if (ctx.out_of_time())
        return ShellResult::error("shell: the command line ran out of time and was stopped");
    const std::size_t assignments = count_assignments(input_words);
    if (assignments > 0) {
        apply_assignments(input_words, assignments, ctx.store());
        if (assignments == input_words.size()) return {};
        // The rest starts with the word that ended the count, so it holds no leading assignment
        // and this goes only one level deeper.
        return dispatch_builtin(
            Words(input_words.begin() + static_cast<std::ptrdiff_t>(assignments),
                  input_words.end()),
            cwd, ctx);
    }
    const Words& words = input_words;
    const std::string& name = words[0];
    const Words args(words.begin() + 1, words.end());
    if (name == "cat") return cat(words, cwd, ctx);
    if (auto listing = run_ls_builtin(words, cwd, ctx)) return *listing;
    if (auto file = run_file_builtin(words, cwd, ctx)) return *file;
    if (auto tool = run_line_tool(words, cwd, ctx)) return *tool;
    if (name == "sort" || name == "grep") {
        std::vector<std::string> files =
            name == "sort" ? sort_files(words) : file_operands(words, {"-n"});
        if (name == "grep" && !files.empty()) files.erase(files.begin());
        // Sorting empty text prints nothing, so any output here must be the help page; otherwise
        // the missing input is reported below.
        if (name == "sort" && files.empty()) {
            const ShellResult help = sort_text(words, "");
            if (!help.out.empty()) return help;
        }
        if (files.empty()) return ShellResult::error(name + ": no stdin input — use in a pipeline");
        ShellResult total;
        for (const std::string& file : files) {
            ShellResult failed;
            auto text = read_file(file, cwd, ctx, name, failed);
            if (!text) return failed;
            Words own;
            for (const std::string& w : words)
                if (w != file) own.push_back(w);
            ShellResult r = run_with_input(own, *text, cwd, ctx);
            total.out += r.out;
            total.exit_code = r.exit_code;
        }
        return total;
    }
    // run_with_input answers tr itself, so a tr that gets this far has no piped text.
    if (name == "tr") return ShellResult::error("tr: no stdin input — use in a pipeline");
    if (name == "tee")
        return ShellResult::error("tee: use in a pipeline (tee requires piped stdin)");
    if (name == "xargs")
        return ShellResult::error("xargs: use in a pipeline (xargs requires piped stdin)");
    if (name == "echo") return echo(words);
    if (name == "printf") return printf_builtin(args);
    if (name == "pwd") return ShellResult::success(cwd + "\n");
    if (name == "date") {
        std::time_t now = std::time(nullptr);
        char text[64] = {};
        std::tm parts{};
        // Converts to UTC, which the format spells out as fixed text; the reentrant form fills a
        // local struct instead of one shared between threads.
        gmtime_r(&now, &parts);
        std::strftime(text, sizeof text, "%a %b %e %H:%M:%S UTC %Y", &parts);
        return ShellResult::success(std::string(text) + "\n");
    }
    if (auto control = run_control_builtin(words, cwd, ctx)) return *control;
    if (auto variable = run_variable_builtin(words, ctx)) return *variable;
    // Reaching this point, these succeed without output or effect, so scripts that use them run
    // on; sleep returns at once.
    if (name == ":" || name == "true" || name == "chmod" || name == "chown" || name == "alias" ||
        name == "trap" || name == "umask" || name == "history" || name == "sleep")
        return {};
    if (name == "false") return {{}, {}, 1};
    if (auto info = run_system_info(words)) return *info;
    if (auto sum = run_checksum(words, cwd, ctx)) return *sum;
    if (auto path = run_path_builtin(words, cwd, ctx)) return *path;
    if (name == "help" && args.empty()) {
        // Sorts a copy of the views, as the table itself is constant.
        std::vector<std::string_view> names(std::begin(kBuiltinNames), std::end(kBuiltinNames));
        std::sort(names.begin(), names.end());
        std::string out;
        for (std::string_view n : names)
            out += std::string(n) + "\n";
        return ShellResult::success(out);
    }
    if (name == "seq") return seq(words);
    if (name == "test" || name == "[" || name == "[[") return run_condition(words, cwd, ctx);
    if (auto ran = run_network_or_code(words, cwd, ctx)) return *ran;
    if (name == "pd") return pd_command(args, cwd, ctx.session.code_runtime.get());
    if (name == "vorn") return vorn_command(args, ctx.session.code_runtime.get());
    if (name == "cd") return run_line("cd " + (args.empty() ? std::string() : args[0]), cwd, ctx);
    if (name == "jobs") return ctx.session.jobs->render();
    if (auto found = run_resolution_builtin(words, ctx)) return *found;
    if (auto kind = run_file_type_builtin(words, cwd, ctx)) return *kind;
    if (auto bytes = run_byte_tool(words, cwd, ctx)) return *bytes;
    if (auto found = run_find_builtin(words, cwd, ctx)) return *found;
    // Must follow every handler above, since it catches listed names that none of them took. It
    // also stands before the function lookup, so a function with a listed name is not reached by a
    // plain call.
    if (is_builtin_name(name))
        return ShellResult::error(name + ": not available in this shell yet");
    if (std::optional<std::string> body = ctx.env().function(name)) {
        // The call's arguments replace the positional parameters and stay after the call.
        for (std::size_t i = 1; ctx.store().get(std::to_string(i)); ++i)
            ctx.store().unset(std::to_string(i));
        ctx.store().set("0", name);
        for (std::size_t i = 0; i < args.size(); ++i)
            ctx.store().set(std::to_string(i + 1), args[i]);
        ShellResult result = run_line(*body, cwd, ctx);
        // A return inside the body travels as the control status 202. It ends here, at the
        // function's edge, and is replaced by the recorded status; other codes pass through
        // unchanged.
        if (result.exit_code == kReturnStatus) result.exit_code = ctx.env().last_status;
        return result;
    }
    return run_unknown_command(words, cwd, ctx);
}

// Runs one command with text piped into it. Tools that consume the text are tried first; whatever
// is left, such as wc with a file operand, goes to dispatch_builtin without the text.
ShellResult run_with_input(const Words& words, const std::string& input, const std::string& cwd,
                           RunContext& ctx) {
    // A stage without a command passes its input through unchanged.
    if (words.empty()) return ShellResult::success(input);
    const std::string& name = words[0];
    // For head and tail the word after -n or -c is a count and must not be taken for a file, or
    // "head -n 5" would look for a file named 5.
    const std::vector<std::string> files =
        file_operands(words, name == "head" || name == "tail"
                                 ? std::initializer_list<std::string_view>{"-n", "-c"}
                                 : std::initializer_list<std::string_view>{"-n"});
    // The first operand of grep is its pattern, so one operand still means reading the piped text.
    // The other tools read it only when no file is named.
    const bool reads_input = name == "grep" ? files.size() <= 1 : files.empty();
    if (auto piped = run_piped_builtin(words, input, cwd, ctx)) return *piped;
    if (auto sum = checksum_input(name, input)) return *sum;
    if (name == "wc" && reads_input) return wc_text(words, input, "");
    if ((name == "head" || name == "tail") && reads_input)
        return ShellResult::success(
            select_head_tail(input, parse_count_spec(words), name == "head"));
    if (name == "grep" && reads_input) return grep_text(words, input);
    if (name == "sort" && sort_files(words).empty()) return sort_text(words, input);
    if (name == "tr") return tr_text(words, input);
    if (name == "rev") return reverse_lines(input);
    if (name == "tac") {
        std::vector<std::string> lines = lines_of(input);
        std::reverse(lines.begin(), lines.end());
        return ShellResult::success(join_lines(lines));
    }
    if (name == "uniq") {
        std::vector<std::string> lines = lines_of(input);
        // Removes repeats only where they are adjacent: a, a, b, a becomes a, b, a.
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        return ShellResult::success(join_lines(lines));
    }
    if (name == "read" || name == "while") {
        // These take their input line by line from the store's stack, so the text is pushed for
        // the length of the call. The pop afterwards keeps unread lines from reaching a later read
        // and uncovers the input of an enclosing pipeline again.
        ctx.store().push_input(input);
        ShellResult r = dispatch_builtin(words, cwd, ctx);
        ctx.store().pop_input();
        return r;
    }
    return dispatch_builtin(words, cwd, ctx);
}

}  // namespace vorn::shell
