/*
 * Answers one simple command (ls, cat, pwd or echo) from a file system given as callbacks, without
 * starting a process. run_command_line first turns away lines with operators or expansions, then
 * lets split_words undo the quoting and picks the command by the first word. ls and cat make each
 * path absolute before they call the list and read callbacks, either of which may be unset.
 */
#include "vorn_shell/shell.hpp"

#include <algorithm>
#include <utility>

namespace vorn::shell {
namespace {

// Resolves `path` against `cwd`, removing "." and ".." segments; always absolute.
std::string resolve(const std::string& cwd, const std::string& path) {
    // The work is on text alone: cwd "/a/b" with "../c" is joined to "/a/b/../c" and ends as
    // "/a/c". An empty path gives cwd, and a ".." at the root is dropped.
    std::string joined = !path.empty() && path.front() == '/' ? path : cwd + "/" + path;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string part = joined.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

// Only operators outside quotes count: "echo 'a|b'" passes, "echo a|b" does not. The quote rules
// have to agree with split_words, which reads the same line next.
bool has_metacharacter(std::string_view line) {
    bool single = false, dbl = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Stepping over the escaped character keeps an escaped quote from toggling the state;
        // inside single quotes a backslash is plain text.
        if (c == '\\' && !single) {
            ++i;
            continue;
        }
        if (c == '\'' && !dbl)
            single = !single;
        else if (c == '"' && !single)
            dbl = !dbl;
        else if (!single && !dbl &&
                 (c == '|' || c == '>' || c == '<' || c == ';' || c == '&' || c == '`' ||
                  c == '$' || c == '(' || c == ')'))
            return true;
    }
    return false;
}

ShellResult ls(const std::vector<std::string>& args, const ShellFileSystem& files,
               const std::string& cwd) {
    ShellResult result;
    bool all = false, one_per_line = false, classify = false;
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is taken as a path, and options may also follow paths.
        if (arg.size() > 1 && arg[0] == '-') {
            for (char flag : arg.substr(1)) {
                if (flag == 'a' || flag == 'A')
                    all = true;
                else if (flag == '1' || flag == 'l')
                    one_per_line = true;
                else if (flag == 'F' || flag == 'p')
                    classify = true;
                else {
                    result.err = std::string("ls: invalid option -- '") + flag + "'\n";
                    result.exit_code = 2;
                    return result;
                }
            }
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) paths.push_back(".");
    for (std::size_t p = 0; p < paths.size(); ++p) {
        const std::string path = resolve(cwd, paths[p]);
        std::optional<std::vector<ShellEntry>> entries =
            files.list ? files.list(path) : std::nullopt;
        // Without a listing the path may still be a readable file, whose name is printed as typed.
        // Otherwise the error is noted and the loop goes on, so the other paths are still shown
        // while the exit code stays 2.
        if (!entries) {
            if (files.read && files.read(path)) {
                result.out += paths[p] + "\n";
                continue;
            }
            result.err += "ls: cannot access '" + paths[p] + "': No such file or directory\n";
            result.exit_code = 2;
            continue;
        }
        if (paths.size() > 1) result.out += (p ? "\n" : "") + paths[p] + ":\n";
        std::vector<ShellEntry> shown;
        // The test for an empty name guards the index that follows it.
        for (const ShellEntry& entry : *entries)
            if (all || entry.name.empty() || entry.name[0] != '.') shown.push_back(entry);
        std::sort(shown.begin(), shown.end(),
                  [](const ShellEntry& a, const ShellEntry& b) { return a.name < b.name; });
        for (std::size_t i = 0; i < shown.size(); ++i) {
            result.out += shown[i].name + (classify && shown[i].is_directory ? "/" : "");
            // The condition groups as (one_per_line || last entry): two blanks part the names and
            // the last one ends the line. A directory with nothing to show prints no line.
            result.out += one_per_line || i + 1 == shown.size() ? "\n" : "  ";
        }
    }
    return result;
}

ShellResult cat(const std::vector<std::string>& args, const ShellFileSystem& files,
                const std::string& cwd) {
    ShellResult result;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string path = resolve(cwd, args[i]);
        // An empty file counts as found, because the optional holds a value. The listing below
        // only picks the error message, and a failure does not stop the files after it.
        if (auto bytes = files.read ? files.read(path) : std::nullopt) {
            result.out += *bytes;
        } else if (files.list && files.list(path)) {
            result.err += "cat: " + args[i] + ": Is a directory\n";
            result.exit_code = 1;
        } else {
            result.err += "cat: " + args[i] + ": No such file or directory\n";
            result.exit_code = 1;
        }
    }
    return result;
}

}  // namespace

// Quotes are removed and adjoining pieces joined: a"b c"d is the one word "ab cd". in_word is kept
// apart from the text so that '' still yields an empty word. An unclosed quote gives nullopt, a
// blank line an empty list.
std::optional<std::vector<std::string>> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word.push_back(c);
            continue;
        }
        // Between double quotes a backslash escapes only a double quote, a backslash or "$";
        // before anything else it stays in the word.
        if (quote == '"') {
            if (c == '"')
                quote = 0;
            else if (c == '\\' && i + 1 < line.size() &&
                     (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$'))
                word.push_back(line[++i]);
            else
                word.push_back(c);
            continue;
        }
        // A backslash that ends the line has nothing to escape, so the last branch keeps it as a
        // character.
        if (c == '\\' && i + 1 < line.size()) {
            word.push_back(line[++i]);
            in_word = true;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::exchange(word, {}));
            in_word = false;
        } else {
            word.push_back(c);
            in_word = true;
        }
    }
    if (quote != 0) return std::nullopt;
    if (in_word) words.push_back(word);
    return words;
}

ShellResult run_command_line(std::string_view line, const ShellFileSystem& files,
                             const std::string& cwd) {
    ShellResult result;
    // The raw line is checked, since splitting removes the quotes that tell an operator from plain
    // text.
    if (has_metacharacter(line)) {
        result.err =
            "vorn-shell: pipelines, redirects, lists and expansions are not supported yet\n";
        result.exit_code = 2;
        return result;
    }
    std::optional<std::vector<std::string>> words = split_words(line);
    if (!words) {
        result.err = "vorn-shell: unexpected end of input: unterminated quote\n";
        result.exit_code = 2;
        return result;
    }
    // A blank line returns the untouched result, whereas '' is one empty word and ends as command
    // not found.
    if (words->empty()) return result;
    const std::string& command = words->front();
    if (command == "ls") return ls(*words, files, cwd);
    if (command == "cat") return cat(*words, files, cwd);
    if (command == "pwd") {
        result.out = cwd + "\n";
        return result;
    }
    // Words are joined by single blanks, so wider spacing survives only inside quotes or escapes.
    // Options are not recognised: "-n" is printed.
    if (command == "echo") {
        for (std::size_t i = 1; i < words->size(); ++i)
            result.out += (i > 1 ? " " : "") + (*words)[i];
        result.out += "\n";
        return result;
    }
    result.err = "vorn-shell: " + command + ": command not found\n";
    result.exit_code = 127;
    return result;
}

}  // namespace vorn::shell
