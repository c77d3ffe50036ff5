#include <algorithm>

#include "internal.hpp"
#include "text.hpp"
#include "vorn_shell/syntax.hpp"

namespace vorn::shell {
namespace {

void cap_output(ShellResult& result, const ShellLimits& limits) {
    if (result.out.size() > limits.max_output_bytes) result.out.resize(limits.max_output_bytes);
    if (result.err.size() > limits.max_output_bytes) result.err.resize(limits.max_output_bytes);
}

bool has_unquoted_newline(std::string_view text) {
    QuoteState quotes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && !quotes.single)
            ++i;
        else if (!quotes.step(c) && c == '\n' && !quotes.quoted())
            return true;
    }
    return false;
}

bool starts_compound(std::string_view stage) {
    for (std::string_view word : {"while ", "until ", "for ", "if ", "case "})
        if (starts_with(stage, word)) return true;
    return stage == "while" || stage == "until" || stage == "if" || starts_with(stage, "(") ||
           starts_with(stage, "{");
}

// Writes the text to the file named by a redirection; false (with the message in the
// result) when the file system refuses.
bool write_redirect(const std::string& target, std::string text, bool append,
                    const std::string& cwd, RunContext& ctx, ShellResult& result) {
    const std::string path = resolve_path(cwd, decode_protected(target));
    if (!ctx.fs()) {
        result.err += target + ": No such file or directory";
        result.exit_code = 1;
        return false;
    }
    if (path == "/dev/null") return true;
    if (append) {
        auto old = ctx.fs()->read_to_string(path).get();
        if (old) text = *old + text;
    }
    auto written = ctx.fs()->write_str(path, text).get();
    if (!written) {
        result.err += target + ": " + fs_error_text(written.error());
        result.exit_code = 1;
        return false;
    }
    return true;
}

void apply_redirections(const Redirections& r, ShellResult& result, const std::string& cwd,
                        RunContext& ctx, bool stdout_first) {
    auto to_stderr = [&] {
        if (r.stdout_to_stderr) result.err += std::exchange(result.out, {});
    };
    auto to_stdout = [&] {
        if (r.stderr_to_stdout) result.out += std::exchange(result.err, {});
    };
    if (stdout_first) {
        to_stderr();
        to_stdout();
    } else {
        to_stdout();
        to_stderr();
    }
    if (r.stderr_file) {
        std::string text = std::exchange(result.err, {});
        write_redirect(*r.stderr_file, std::move(text), false, cwd, ctx, result);
    }
    if (r.stdout_file || r.append_file) {
        std::string text = std::exchange(result.out, {});
        write_redirect(r.stdout_file ? *r.stdout_file : *r.append_file, std::move(text),
                       !r.stdout_file, cwd, ctx, result);
    }
}

ShellResult run_cd(const std::vector<std::string>& words, std::string& cwd, RunContext& ctx) {
    VarStore& store = ctx.store();
    const std::string target = words.size() > 1 ? decode_protected(words[1]) : "~";
    std::string next;
    if (target == "~" || target == "$HOME")
        next = store.get("HOME").value_or("/home/kelpin");
    else if (target == "-")
        next = store.get("OLDPWD").value_or(cwd);
    else
        next = resolve_path(cwd, target);
    auto meta = ctx.fs() ? ctx.fs()->metadata(next).get()
                         : fs::FsResult<fs::FsMetadata>(fs::FsError::not_found(next));
    if (!meta || !meta->is_dir)
        return ShellResult::error("cd: " + target + ": No such file or directory");
    store.set("OLDPWD", cwd);
    cwd = next;
    store.set("PWD", next);
    return {};
}

ShellResult run_list(const std::vector<ListItem>& items, std::string cwd, RunContext& ctx) {
    ShellResult total;
    bool skip = false;
    int last = 0;
    std::string previous_separator;
    for (const ListItem& item : items) {
        if (item.text.empty()) continue;
        if (skip) {
            skip = item.separator == "&&" ? last != 0 : item.separator == "||" ? last == 0 : false;
            previous_separator = item.separator;
            continue;
        }
        ShellResult r = run_line(item.text, cwd, ctx);
        if (auto pwd = ctx.store().get("PWD")) cwd = *pwd;
        total.out += r.out;
        total.err += r.err;
        last = r.exit_code;
        if (is_control_status(last)) {
            total.exit_code = last;
            return total;
        }
        if (ctx.stopped) break;
        auto chained = [](const std::string& s) { return s == "&&" || s == "||"; };
        if (last != 0 && ctx.env().errexit && !chained(previous_separator) &&
            !chained(item.separator))
            break;
        skip = item.separator == "&&" ? last != 0 : item.separator == "||" ? last == 0 : false;
        previous_separator = item.separator;
    }
    ctx.env().last_status = last;
    total.exit_code = last;
    return total;
}

// The input a command names itself: a readable "<" file wins over a here-string. Nothing,
// with the failure in `failed`, when the file cannot be read.
std::optional<std::string> stage_input(const Redirections& r, const std::string& cwd,
                                       RunContext& ctx, ShellResult& failed) {
    std::optional<std::string> input;
    if (r.here_string) input = decode_protected(*r.here_string);
    if (r.stdin_file) {
        const std::string shown = decode_protected(*r.stdin_file);
        auto text = ctx.fs() ? ctx.fs()->read_to_string(resolve_path(cwd, shown)).get()
                             : fs::FsResult<std::string>(fs::FsError::not_found(shown));
        if (!text) {
            failed = ShellResult::error(shown + ": " + fs_error_text(text.error()));
            return std::nullopt;
        }
        input = *text;
    }
    return input;
}

ShellResult run_pipeline(const std::vector<std::string>& stages, const std::string& cwd,
                         RunContext& ctx) {
    std::string input;
    ShellResult last;
    bool last_skipped = false;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const std::string& stage = stages[i];
        // a subshell or loop runs as a whole, the first stage included
        if (starts_compound(stage)) {
            ctx.store().push_input(input);
            last = run_line(stage, cwd, ctx);
            ctx.store().pop_input();
        } else {
            std::vector<std::string> words = tokenize(expand_line(stage, cwd, ctx), false);
            if (words.empty()) {
                last_skipped = true;
                continue;
            }
            words = expand_globs(words, cwd, ctx);
            Redirections r = parse_redirections(words);
            for (std::string& word : r.words)
                word = decode_protected(word);
            // a stage's own "<<<" or "<" replaces what the previous stage wrote
            if (auto own = stage_input(r, cwd, ctx, last)) {
                input = *own;
            } else if (r.stdin_file) {
                input.clear();
                continue;
            }
            last = run_with_input(r.words, input, cwd, ctx);
            apply_redirections(r, last, cwd, ctx, false);
        }
        last_skipped = false;
        input = last.out;
        if (ctx.stopped) break;
    }
    if (last_skipped) last = ShellResult::success(input);
    ctx.env().last_status = last.exit_code;
    return last;
}

ShellResult run_simple(std::string_view line, std::string cwd, RunContext& ctx) {
    std::string expanded = expand_line(line, cwd, ctx);
    std::string rest = apply_array_prefixes(expanded, ctx.store());
    const std::string command_text = trim(rest);
    if (command_text.empty()) return {};
    std::vector<std::string> words = tokenize(command_text, false);
    if (words.empty()) return {};
    words = expand_globs(words, cwd, ctx);
    const std::string trace =
        ctx.env().xtrace ? "+ " + decode_protected(command_text) + "\n" : std::string();
    ShellResult result;
    if (words[0] == "cd") {
        result = run_cd(words, cwd, ctx);
    } else {
        Redirections r = parse_redirections(words);
        std::vector<std::vector<std::string>> stages = split_pipe_groups(r.words);
        for (auto& stage : stages)
            for (std::string& word : stage)
                word = decode_protected(word);
        std::optional<std::string> input = stage_input(r, cwd, ctx, result);
        if (!input && r.stdin_file) {
            result.err = trace + result.err;
            ctx.env().last_status = result.exit_code;
            return result;
        }
        for (std::size_t i = 0; i < stages.size(); ++i) {
            if (i == 0 && !input)
                result = dispatch_builtin(stages[i], cwd, ctx);
            else
                result = run_with_input(stages[i], i == 0 ? *input : result.out, cwd, ctx);
            if (ctx.stopped) break;
        }
        apply_redirections(r, result, cwd, ctx, true);
    }
    if (!trace.empty()) result.err = trace + result.err;
    if (!is_control_status(result.exit_code)) ctx.env().last_status = result.exit_code;
    return result;
}

// Splits a script at top-level line feeds and semicolons; compound commands stay whole.
std::vector<std::string> split_statements(std::string_view text) {
    std::vector<std::string> out;
    std::string current, word;
    bool single = false, dbl = false, escape = false;
    int parens = 0;
    KeywordDepth keywords;
    auto end_word = [&] {
        keywords.note(word);
        word.clear();
    };
    auto flush = [&] {
        end_word();
        std::string t = trim(current);
        if (!t.empty()) out.push_back(t);
        current.clear();
        keywords.command_start = true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (escape) {
            escape = false;
            current.push_back(c);
            word.push_back(c);
            continue;
        }
        if (c == '\\' && !single) {
            escape = true;
            current.push_back(c);
            continue;
        }
        if (c == '\'' && !dbl)
            single = !single;
        else if (c == '"' && !single)
            dbl = !dbl;
        if (single || dbl || c == '\'' || c == '"') {
            current.push_back(c);
            continue;
        }
        if (c == '(') ++parens;
        if (c == ')' && parens > 0) --parens;
        // the word before the separator may open or close a block
        if (c == ';' || c == '\n') end_word();
        if ((c == ';' || c == '\n') && keywords.depth == 0 && parens == 0) {
            if (c == ';' && i + 1 < text.size() && text[i + 1] == ';') {
                current += ";;";
                ++i;
                continue;
            }
            flush();
            continue;
        }
        if (c == ';' || c == '\n' || c == '&' || c == '|') {
            end_word();
            keywords.command_start = true;
        } else if (is_space(c)) {
            end_word();
        } else {
            word.push_back(c);
        }
        current.push_back(c);
    }
    flush();
    return out;
}

// Runs statements one by one with the errexit rule of a list.
ShellResult run_statements(const std::vector<std::string>& statements, std::string cwd,
                           RunContext& ctx) {
    ShellResult total;
    for (const std::string& statement : statements) {
        ShellResult r = run_line(statement, cwd, ctx);
        if (auto pwd = ctx.store().get("PWD")) cwd = *pwd;
        total.out += r.out;
        total.err += r.err;
        total.exit_code = r.exit_code;
        if (is_control_status(r.exit_code) || ctx.stopped) break;
        if (r.exit_code != 0 && ctx.env().errexit) break;
    }
    return total;
}

bool keyword_statement(const std::string& statement, std::string_view keyword, std::string& rest) {
    if (statement == keyword) {
        rest.clear();
        return true;
    }
    if (starts_with(statement, keyword) && statement.size() > keyword.size() &&
        is_space(statement[keyword.size()])) {
        rest = trim(std::string_view(statement).substr(keyword.size()));
        return true;
    }
    return false;
}

// Groups the statements of a compound body at the given keywords.
struct Section {
    std::string keyword;
    std::vector<std::string> statements;
};
std::optional<std::vector<Section>> sections(std::string_view head_keyword, std::string_view body,
                                             std::initializer_list<std::string_view> keywords,
                                             std::string_view closer) {
    std::vector<Section> out{{std::string(head_keyword), {}}};
    bool closed = false;
    for (const std::string& statement : split_statements(body)) {
        if (closed) return std::nullopt;
        std::string rest;
        if (keyword_statement(statement, closer, rest)) {
            if (!rest.empty()) return std::nullopt;
            closed = true;
            continue;
        }
        bool opened = false;
        for (std::string_view keyword : keywords)
            if (keyword_statement(statement, keyword, rest)) {
                out.push_back({std::string(keyword), {}});
                if (!rest.empty()) out.back().statements.push_back(rest);
                opened = true;
                break;
            }
        if (!opened) out.back().statements.push_back(statement);
    }
    if (!closed) return std::nullopt;
    return out;
}

ShellResult syntax_failure(std::string_view keyword) {
    return ShellResult::failure("syntax error: incomplete '" + std::string(keyword) + "' command",
                                2);
}

// A loop past its iteration limit answers the limit alone; one out of time keeps its output.
ShellResult loop_stopped(ShellResult total, RunContext& ctx, std::string_view loop, bool by_count) {
    if (by_count)
        return ShellResult::failure(std::string(loop) + ": iteration limit reached (" +
                                        std::to_string(ctx.session.limits.max_loop_iterations) +
                                        ")",
                                    1);
    total.err += "loop stopped: the command line ran out of time";
    total.exit_code = 1;
    return total;
}

enum class LoopNext { Go, Break, Leave };

// Adds one run of a loop body to the loop's result and says how the loop goes on: break ends
// it, return and a failure under set -e leave it, and so does output past the session's cap.
LoopNext take_body(ShellResult& total, const ShellResult& body, RunContext& ctx) {
    total.out += body.out;
    total.err += body.err;
    total.exit_code = body.exit_code;
    if (body.exit_code == kBreakStatus) return LoopNext::Break;
    if (body.exit_code == kReturnStatus || ctx.stopped) return LoopNext::Leave;
    if (body.exit_code != 0 && body.exit_code != kContinueStatus && ctx.env().errexit)
        return LoopNext::Leave;
    if (total.out.size() > ctx.session.limits.max_output_bytes) {
        total.err += "loop stopped: its output passed " +
                     std::to_string(ctx.session.limits.max_output_bytes) + " bytes";
        total.exit_code = 1;
        return LoopNext::Leave;
    }
    return LoopNext::Go;
}

ShellResult run_if(std::string_view body, const std::string& cwd, RunContext& ctx) {
    auto parts = sections("if", body, {"then", "elif", "else"}, "fi");
    if (!parts) return syntax_failure("if");
    ShellResult total;
    const bool saved_errexit = ctx.env().errexit;
    for (std::size_t i = 0; i < parts->size(); ++i) {
        const Section& s = (*parts)[i];
        if (s.keyword == "else")
            return [&] {
                ShellResult r = run_statements(s.statements, cwd, ctx);
                r.out = total.out + r.out;
                r.err = total.err + r.err;
                return r;
            }();
        if (s.keyword != "if" && s.keyword != "elif") return syntax_failure("if");
        if (i + 1 >= parts->size() || (*parts)[i + 1].keyword != "then")
            return syntax_failure("if");
        // a failing condition is a decision, not an error
        ctx.env().errexit = false;
        ShellResult cond = run_statements(s.statements, cwd, ctx);
        ctx.env().errexit = saved_errexit;
        total.out += cond.out;
        total.err += cond.err;
        ++i;
        if (cond.exit_code == 0) {
            ShellResult r = run_statements((*parts)[i].statements, cwd, ctx);
            r.out = total.out + r.out;
            r.err = total.err + r.err;
            return r;
        }
    }
    total.exit_code = 0;
    return total;
}

ShellResult run_while(std::string_view body, bool until, const std::string& cwd, RunContext& ctx) {
    auto parts = sections(until ? "until" : "while", body, {"do"}, "done");
    if (!parts || parts->size() != 2) return syntax_failure(until ? "until" : "while");
    ShellResult total;
    const bool saved_errexit = ctx.env().errexit;
    for (std::uint64_t n = 0;; ++n) {
        if (n >= ctx.session.limits.max_loop_iterations)
            return loop_stopped(total, ctx, "while", true);
        if (ctx.out_of_time()) return loop_stopped(total, ctx, "while", false);
        ctx.env().errexit = false;
        ShellResult cond = run_statements((*parts)[0].statements, cwd, ctx);
        ctx.env().errexit = saved_errexit;
        total.out += cond.out;
        total.err += cond.err;
        if ((cond.exit_code == 0) == until) break;
        const LoopNext next =
            take_body(total, run_statements((*parts)[1].statements, cwd, ctx), ctx);
        if (next == LoopNext::Break) break;
        if (next == LoopNext::Leave) return total;
    }
    if (is_control_status(total.exit_code)) total.exit_code = 0;
    return total;
}

ShellResult run_for(std::string_view body, const std::string& cwd, RunContext& ctx) {
    auto parts = sections("for", body, {"do"}, "done");
    if (!parts || parts->size() != 2 || (*parts)[0].statements.size() != 1)
        return syntax_failure("for");
    std::vector<std::string> head = tokenize((*parts)[0].statements[0], false);
    if (head.empty()) return syntax_failure("for");
    const std::string name = head[0];
    std::vector<std::string> items;
    if (head.size() >= 2 && head[1] == "in") {
        std::string list_text = trim(std::string_view((*parts)[0].statements[0])
                                         .substr((*parts)[0].statements[0].find(" in") + 3));
        items = expand_globs(tokenize(expand_line(list_text, cwd, ctx), false), cwd, ctx);
        for (std::string& item : items)
            item = decode_protected(item);
    } else {
        for (std::size_t i = 1; auto value = ctx.store().get(std::to_string(i)); ++i)
            items.push_back(*value);
    }
    ShellResult total;
    std::uint64_t n = 0;
    for (const std::string& item : items) {
        if (n++ >= ctx.session.limits.max_loop_iterations)
            return loop_stopped(total, ctx, "for", true);
        if (ctx.out_of_time()) return loop_stopped(total, ctx, "for", false);
        ctx.store().set(name, item);
        const LoopNext next =
            take_body(total, run_statements((*parts)[1].statements, cwd, ctx), ctx);
        if (next == LoopNext::Break) break;
        if (next == LoopNext::Leave) return total;
    }
    if (is_control_status(total.exit_code)) total.exit_code = 0;
    return total;
}

std::string_view trim_view(std::string_view text) {
    while (!text.empty() && (is_space(text.front()) || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (is_space(text.back()) || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// A quote-aware scan for the last place where `word` stands as a word of its own at the start
// of a command (after a blank, ";" or a line feed); npos when it does not.
std::size_t last_command_word(std::string_view text, std::string_view word) {
    std::size_t found = std::string_view::npos;
    QuoteState quotes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && !quotes.single) {
            ++i;
            continue;
        }
        if (quotes.step(c) || quotes.quoted()) continue;
        const bool boundary_before =
            i == 0 || is_space(text[i - 1]) || text[i - 1] == ';' || text[i - 1] == '\n';
        if (!boundary_before || text.substr(i, word.size()) != word) continue;
        const std::size_t end = i + word.size();
        if (end == text.size() || is_space(text[end]) || text[end] == ';' || text[end] == '>' ||
            text[end] == '<' || text[end] == '|' || text[end] == '&')
            found = i;
    }
    return found;
}

// A compound command whose closing word is followed by redirections: the command without them
// and the redirections; they apply to the command's whole output. A syntax error when other
// words follow the closing word.
struct Trailing {
    std::string command;
    std::optional<Redirections> redirections;
    std::optional<std::string> error;
};
Trailing split_trailing(std::string_view text, std::string_view closer) {
    Trailing t{std::string(text), std::nullopt, std::nullopt};
    const std::size_t at = last_command_word(text, closer);
    if (at == std::string_view::npos) return t;
    std::string after = trim(text.substr(at + closer.size()));
    while (!after.empty() && after.front() == ';')
        after = trim(std::string_view(after).substr(1));
    if (after.empty()) return t;
    Redirections r = parse_redirections(tokenize(after, true));
    if (!r.words.empty()) {
        t.error = "syntax error near unexpected token after '" + std::string(closer) +
                  "': " + r.words.front();
        return t;
    }
    t.command = std::string(text.substr(0, at + closer.size()));
    t.redirections = std::move(r);
    return t;
}

// The arms of a case command: the patterns before each ")" and the commands up to ";;" or the
// closing esac.
struct CaseArm {
    std::vector<std::string> patterns;
    std::string body;
};
std::optional<std::pair<std::string, std::vector<CaseArm>>> parse_case(std::string_view text) {
    // text: WORD in ARMS esac
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && (is_space(text[i]) || text[i] == '\n'))
            ++i;
    };
    skip_space();
    const std::size_t word_start = i;
    QuoteState quotes;
    int parens = 0;  // a substitution in the word keeps its blanks
    for (; i < text.size(); ++i) {
        if (text[i] == '\\' && !quotes.single) {
            ++i;
            continue;
        }
        if (quotes.step(text[i]) || quotes.quoted()) continue;
        if (text[i] == '(') ++parens;
        if (text[i] == ')' && parens > 0) --parens;
        if (parens == 0 && (is_space(text[i]) || text[i] == '\n' || text[i] == ';')) break;
    }
    std::string word(text.substr(word_start, i - word_start));
    skip_space();
    if (word.empty() || text.substr(i, 2) != "in" ||
        (i + 2 < text.size() && !is_space(text[i + 2]) && text[i + 2] != '\n'))
        return std::nullopt;
    i += 2;
    const std::size_t close = last_command_word(text, "esac");
    if (close == std::string_view::npos || close < i || !trim(text.substr(close + 4)).empty())
        return std::nullopt;
    std::vector<CaseArm> arms;
    while (true) {
        while (i < close && (is_space(text[i]) || text[i] == '\n' || text[i] == ';'))
            ++i;
        if (i >= close) break;
        if (text[i] == '(') ++i;
        // the patterns, up to the unquoted ")"
        CaseArm arm;
        std::string pattern;
        quotes = {};
        for (; i < close; ++i) {
            const char c = text[i];
            if (c == '\\' && !quotes.single && i + 1 < close) {
                pattern.push_back(c);
                pattern.push_back(text[++i]);
                continue;
            }
            if (!quotes.step(c) && !quotes.quoted() && (c == '|' || c == ')')) {
                arm.patterns.push_back(trim(pattern));
                pattern.clear();
                if (c == ')') break;
                continue;
            }
            pattern.push_back(c);
        }
        if (i >= close) return std::nullopt;
        ++i;
        // the commands, up to ";;" outside quotes and nested case commands
        const std::size_t body_start = i;
        int nested = 0;
        quotes = {};
        bool command_start = true;
        for (; i < close; ++i) {
            const char c = text[i];
            if (c == '\\' && !quotes.single) {
                ++i;
                command_start = false;
                continue;
            }
            if (quotes.step(c) || quotes.quoted()) {
                command_start = false;
                continue;
            }
            if (c == ';' && i + 1 < close && text[i + 1] == ';' && nested == 0) break;
            if (command_start && text.substr(i, 5) == "case ") ++nested;
            if (command_start && text.substr(i, 4) == "esac" && nested > 0) --nested;
            command_start = is_space(c) || c == ';' || c == '\n' || c == '(' || c == ')';
        }
        arm.body = trim(text.substr(body_start, i - body_start));
        arms.push_back(std::move(arm));
        i = std::min(i + 2, close);
    }
    return std::make_pair(std::move(word), std::move(arms));
}

ShellResult run_case(std::string_view body, const std::string& cwd, RunContext& ctx) {
    auto parsed = parse_case(body);
    if (!parsed) return syntax_failure("case");
    const std::string word = decode_protected(trim(expand_line(parsed->first, cwd, ctx)));
    for (const CaseArm& arm : parsed->second)
        for (const std::string& pattern : arm.patterns)
            if (pattern == "*" || pattern == word || glob_match(pattern, word))
                return run_statements(split_statements(arm.body), cwd, ctx);
    return {};
}

// NAME() or NAME ( ) at the start of a line, NAME made of letters, digits and "_".
bool is_function_header(std::string_view line) {
    if (starts_with(line, "function ")) return true;
    const std::size_t paren = line.find('(');
    if (paren == std::string_view::npos || paren == 0) return false;
    std::string_view name = line.substr(0, paren);
    while (!name.empty() && is_space(name.back()))
        name.remove_suffix(1);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        }))
        return false;
    const std::string_view rest = line.substr(paren);
    return starts_with(rest, "()") || starts_with(rest, "( )");
}

// Stores the function's body under its name; nothing runs until the function is called.
ShellResult define_function(std::string_view text, RunContext& ctx) {
    std::string_view rest = text;
    std::string name;
    if (starts_with(rest, "function ")) {
        rest.remove_prefix(9);
        while (!rest.empty() && is_space(rest.front()))
            rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != '(' && rest[end] != '{' && !is_space(rest[end]))
            ++end;
        name = std::string(rest.substr(0, end));
        rest.remove_prefix(end);
        rest = trim_view(rest);
        if (starts_with(rest, "()")) rest.remove_prefix(2);
        if (starts_with(rest, "( )")) rest.remove_prefix(3);
    } else {
        const std::size_t paren = rest.find('(');
        name = trim(rest.substr(0, paren));
        rest.remove_prefix(paren);
        rest.remove_prefix(starts_with(rest, "()") ? 2 : 3);
    }
    rest = trim_view(rest);
    const std::size_t close = last_command_word(rest, "}");
    if (name.empty() || !starts_with(rest, "{") || close == std::string_view::npos ||
        !trim(rest.substr(close + 1)).empty())
        return syntax_failure("function");
    std::string body = trim(rest.substr(1, close - 1));
    while (!body.empty() && body.back() == ';')
        body.pop_back();
    std::unique_lock lock(ctx.env().functions_lock);
    ctx.env().functions[name] = trim(body);
    return {};
}

// Runs the list inside "{ }" in the current shell: what it sets stays set.
ShellResult run_group(std::string_view text, const std::string& cwd, RunContext& ctx) {
    const std::size_t close = last_command_word(text, "}");
    if (close == std::string_view::npos || close == 0) return syntax_failure("{");
    std::string body = trim(text.substr(1, close - 1));
    while (!body.empty() && body.back() == ';')
        body.pop_back();
    return run_line(body, cwd, ctx);
}

}  // namespace

bool RunContext::out_of_time() {
    if (!stopped && std::chrono::steady_clock::now() > deadline) stopped = true;
    return stopped;
}

bool run_compound(std::string_view text, const std::string& cwd, RunContext& ctx,
                  ShellResult& result) {
    const std::string t(text);
    if (is_function_header(t)) {
        result = define_function(t, ctx);
        ctx.env().last_status = result.exit_code;
        return true;
    }
    std::string_view closer;
    for (auto [keyword, closing] : {std::pair<std::string_view, std::string_view>{"if", "fi"},
                                    {"while", "done"},
                                    {"until", "done"},
                                    {"for", "done"},
                                    {"case", "esac"}}) {
        std::string ignored;
        if (keyword_statement(t, keyword, ignored)) closer = closing;
    }
    const bool group = starts_with(t, "{") && (t.size() == 1 || is_space(t[1]) || t[1] == '\n');
    if (group) closer = "}";
    if (closer.empty()) return false;
    Trailing trailing = split_trailing(t, closer);
    if (trailing.error) {
        result = ShellResult::failure(*trailing.error, 2);
        return true;
    }
    const std::string& command = trailing.command;
    // "done < file": the file is what `read` reads inside the command
    if (trailing.redirections && trailing.redirections->stdin_file) {
        auto input = stage_input(*trailing.redirections, cwd, ctx, result);
        if (!input) return true;
        ctx.store().push_input(std::move(*input));
    }
    std::string rest;
    if (group)
        result = run_group(command, cwd, ctx);
    else if (keyword_statement(command, "if", rest))
        result = run_if(rest, cwd, ctx);
    else if (keyword_statement(command, "while", rest))
        result = run_while(rest, false, cwd, ctx);
    else if (keyword_statement(command, "until", rest))
        result = run_while(rest, true, cwd, ctx);
    else if (keyword_statement(command, "for", rest))
        result = run_for(rest, cwd, ctx);
    else if (keyword_statement(command, "case", rest))
        result = run_case(rest, cwd, ctx);
    if (trailing.redirections) {
        if (trailing.redirections->stdin_file) ctx.store().pop_input();
        apply_redirections(*trailing.redirections, result, cwd, ctx, true);
    }
    if (!is_control_status(result.exit_code)) ctx.env().last_status = result.exit_code;
    return true;
}

ShellResult run_line(std::string_view input, std::string cwd, RunContext& ctx) {
    if (ctx.out_of_time())
        return ShellResult::error("shell: the command line ran out of time and was stopped");
    if (ctx.depth >= ctx.session.limits.max_depth)
        return ShellResult::error("shell: commands nested too deeply (more than " +
                                  std::to_string(ctx.session.limits.max_depth) + " levels)");
    ++ctx.depth;
    struct Leave {
        RunContext& ctx;
        ~Leave() { --ctx.depth; }
    } leave{ctx};

    const std::string line = trim(input);
    if (line.find("<<") != std::string::npos && line.find("<<<") == std::string::npos) {
        std::string rewritten = heredoc_to_herestring(line);
        if (rewritten != line) return run_line(rewritten, cwd, ctx);
    }
    if (has_unquoted_newline(line)) {
        std::string copy = heredoc_placeholders(remove_continuations(line));
        std::vector<std::string> statements =
            has_unquoted_newline(copy) ? split_statements(line) : std::vector<std::string>{};
        // one compound command over several lines runs below as itself
        if (statements.size() > 1 || (statements.size() == 1 && statements[0] != line)) {
            ShellResult r = run_statements(statements, cwd, ctx);
            cap_output(r, ctx.session.limits);
            return r;
        }
    }
    // an operator or redirection left without its command is an error of the whole line,
    // never a shorter command run in its place
    if (auto message = check_syntax(line)) return ShellResult::failure(*message, 2);
    std::vector<ListItem> items = split_list(line);
    if (items.size() > 1) {
        ShellResult r = run_list(items, cwd, ctx);
        cap_output(r, ctx.session.limits);
        return r;
    }
    std::vector<std::string> stages = split_pipeline(line);
    if (stages.size() > 1 && std::none_of(stages.begin(), stages.end(),
                                          [](const std::string& s) { return s.empty(); })) {
        ShellResult r = run_pipeline(stages, cwd, ctx);
        cap_output(r, ctx.session.limits);
        return r;
    }
    if (starts_with(line, "(")) {
        if (auto close = find_matching_paren(std::string_view(line).substr(1))) {
            const std::string inner = line.substr(1, *close);
            const std::string after = trim(std::string_view(line).substr(*close + 2));
            const std::optional<std::string> saved = ctx.store().get("PWD");
            ShellResult r = run_line(inner, cwd, ctx);
            if (saved)
                ctx.store().set("PWD", *saved);
            else
                ctx.store().unset("PWD");
            if (!after.empty())
                return ShellResult::failure(
                    "syntax error near unexpected token after subshell: " + after, 2);
            return r;
        }
    }
    ShellResult compound;
    if (run_compound(line, cwd, ctx, compound)) {
        cap_output(compound, ctx.session.limits);
        return compound;
    }
    if (auto message = check_syntax(line)) return ShellResult::failure(*message, 2);
    ShellResult r = run_simple(line, cwd, ctx);
    cap_output(r, ctx.session.limits);
    return r;
}

}  // namespace vorn::shell
