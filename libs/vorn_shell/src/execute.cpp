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
    int depth = 0, parens = 0;
    bool command_start = true;
    auto end_word = [&] {
        if (word.empty()) return;
        const bool at_start = command_start;
        command_start = false;
        if (at_start && (word == "if" || word == "for" || word == "while" || word == "until" ||
                         word == "case")) {
            ++depth;
            command_start = true;
        } else if (word == "then" || word == "do" || word == "else" || word == "elif") {
            command_start = true;
        } else if (at_start && (word == "fi" || word == "done" || word == "esac")) {
            if (depth > 0) --depth;
        } else if (word == "{") {
            ++depth;
            command_start = true;
        } else if (at_start && word == "}") {
            if (depth > 0) --depth;
        }
        word.clear();
    };
    auto flush = [&] {
        end_word();
        std::string t = trim(current);
        if (!t.empty()) out.push_back(t);
        current.clear();
        command_start = true;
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
        if ((c == ';' || c == '\n') && depth == 0 && parens == 0) {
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
            command_start = true;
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

ShellResult loop_stopped(ShellResult total, RunContext& ctx, bool by_count) {
    total.err += by_count
                     ? "loop stopped: more than " +
                           std::to_string(ctx.session.limits.max_loop_iterations) + " iterations"
                     : std::string("loop stopped: the command line ran out of time");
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
        if (n >= ctx.session.limits.max_loop_iterations) return loop_stopped(total, ctx, true);
        if (ctx.out_of_time()) return loop_stopped(total, ctx, false);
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
        if (n++ >= ctx.session.limits.max_loop_iterations) return loop_stopped(total, ctx, true);
        if (ctx.out_of_time()) return loop_stopped(total, ctx, false);
        ctx.store().set(name, item);
        const LoopNext next =
            take_body(total, run_statements((*parts)[1].statements, cwd, ctx), ctx);
        if (next == LoopNext::Break) break;
        if (next == LoopNext::Leave) return total;
    }
    if (is_control_status(total.exit_code)) total.exit_code = 0;
    return total;
}

}  // namespace

bool RunContext::out_of_time() {
    if (!stopped && std::chrono::steady_clock::now() > deadline) stopped = true;
    return stopped;
}

bool run_compound(std::string_view text, const std::string& cwd, RunContext& ctx,
                  ShellResult& result) {
    std::string rest;
    const std::string t(text);
    if (keyword_statement(t, "if", rest))
        result = run_if(rest, cwd, ctx);
    else if (keyword_statement(t, "while", rest))
        result = run_while(rest, false, cwd, ctx);
    else if (keyword_statement(t, "until", rest))
        result = run_while(rest, true, cwd, ctx);
    else if (keyword_statement(t, "for", rest))
        result = run_for(rest, cwd, ctx);
    else
        return false;
    ctx.env().last_status = result.exit_code;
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
        if (has_unquoted_newline(copy)) {
            ShellResult r = run_statements(split_statements(line), cwd, ctx);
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
