#include <string>

#include "text.hpp"
#include "vorn_shell/session.hpp"
#include "vorn_shell/syntax.hpp"

namespace vorn::shell {
namespace {

// Quoted glob characters become the code points that never act as wildcards.
void add_quoted(std::string& word, char c) {
    switch (c) {
        case '*':
            append_utf8(word, 0xF00C);
            break;
        case '?':
            append_utf8(word, 0xF00D);
            break;
        case '[':
            append_utf8(word, 0xF00E);
            break;
        case ']':
            append_utf8(word, 0xF00F);
            break;
        default:
            word.push_back(c);
    }
}

// Splits at top-level operators: list separators, or single pipes for a pipeline.
template <class OnSplit>
void scan_top_level(std::string_view line, bool pipes, OnSplit on_split, std::string& current) {
    bool single = false, dbl = false, escape = false, backquote = false;
    int nesting = 0;
    KeywordDepth keywords;
    std::string word;
    auto end_word = [&] {
        keywords.note(word);
        word.clear();
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (escape) {
            current.push_back(c);
            word.push_back(c);
            escape = false;
            continue;
        }
        if (c == '\\' && !single) {
            current.push_back(c);
            escape = true;
            continue;
        }
        if (single || dbl) {
            if ((c == '\'' && single) || (c == '"' && dbl)) single = dbl = false;
            current.push_back(c);
            continue;
        }
        if (backquote) {
            if (c == '`') backquote = false;
            current.push_back(c);
            continue;
        }
        if (nesting > 0) {
            if (c == '(')
                ++nesting;
            else if (c == ')')
                --nesting;
            else if (c == '\'')
                single = true;
            else if (c == '"')
                dbl = true;
            current.push_back(c);
            continue;
        }
        if (c == '\'' || c == '"') {
            (c == '\'' ? single : dbl) = true;
            word.clear();
            current.push_back(c);
            continue;
        }
        if (c == '`') {
            backquote = true;
            current.push_back(c);
            continue;
        }
        if (c == '(') {
            end_word();
            keywords.command_start = true;
            ++nesting;
            current.push_back(c);
            continue;
        }
        const bool two = i + 1 < line.size() && line[i + 1] == c;
        if (c == '&' && two) {
            end_word();
            keywords.command_start = true;
            if (!pipes && keywords.depth == 0) {
                on_split("&&");
            } else {
                current += "&&";
            }
            ++i;
            continue;
        }
        if (c == '|' && two) {
            end_word();
            keywords.command_start = true;
            if (!pipes && keywords.depth == 0)
                on_split("||");
            else
                current += "||";
            ++i;
            continue;
        }
        if (c == ';') {
            end_word();
            keywords.command_start = true;
            if (!pipes && keywords.depth == 0)
                on_split(";");
            else
                current.push_back(c);
            continue;
        }
        if (c == '|') {
            end_word();
            if (pipes && keywords.depth == 0) {
                keywords.command_start = true;
                on_split("|");
            } else {
                if (!pipes) keywords.command_start = true;
                current.push_back(c);
            }
            continue;
        }
        if (is_space(c))
            end_word();
        else
            word.push_back(c);
        current.push_back(c);
    }
    keywords.note(word);
}

}  // namespace

std::optional<std::string> check_syntax(std::string_view line) {
    QuoteState quotes;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && !quotes.single)
            ++i;
        else
            quotes.step(line[i]);
    }
    const bool single = quotes.single, dbl = quotes.dbl;
    if (single) return "syntax error: unterminated single quote (')";
    if (dbl) return "syntax error: unterminated double quote (\")";
    const std::string t = trim(line);
    if (ends_with(t, "|") && !ends_with(t, "||"))
        return "syntax error: unexpected end of command after '|'";
    if (ends_with(t, "&&")) return "syntax error: unexpected end of command after '&&'";
    if (ends_with(t, "||")) return "syntax error: unexpected end of command after '||'";
    if (ends_with(t, ">>")) return "syntax error: missing redirect target after '>>'";
    if (ends_with(t, ">")) return "syntax error: missing redirect target after '>'";
    if (ends_with(t, "<") && !ends_with(t, "<<<") && !ends_with(t, "<<"))
        return "syntax error: missing redirect source after '<'";
    std::vector<std::string> tokens = tokenize(line, true);
    for (std::size_t i = 1; i < tokens.size(); ++i)
        if (tokens[i] == "|" && tokens[i - 1] == "|") return "syntax error: empty pipe segment";
    return std::nullopt;
}

std::vector<std::string> tokenize(std::string_view text, bool split_operators) {
    std::vector<std::string> tokens;
    std::string word;
    bool has = false, single = false, dbl = false, escape = false;
    auto end_word = [&] {
        if (has) tokens.push_back(word);
        word.clear();
        has = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (escape) {
            if (dbl && c != '"' && c != '$' && c != '\\' && c != '`' && c != '\n')
                word.push_back('\\');
            if (single || dbl)
                add_quoted(word, c);
            else
                word.push_back(c);
            has = true;
            escape = false;
            continue;
        }
        if (c == '\\' && !single) {
            escape = true;
            continue;
        }
        if (c == '\'' && !dbl) {
            single = !single;
            has = true;
            continue;
        }
        if (c == '"' && !single) {
            dbl = !dbl;
            has = true;
            continue;
        }
        if (single || dbl) {
            add_quoted(word, c);
            continue;
        }
        const bool two = i + 1 < text.size() && text[i + 1] == c;
        if (split_operators && c == '&' && two) {
            end_word();
            tokens.emplace_back("&&");
            ++i;
            continue;
        }
        if (split_operators && c == ';') {
            end_word();
            tokens.emplace_back(";");
            continue;
        }
        if (c == '|') {
            if (two && split_operators) {
                end_word();
                tokens.emplace_back("||");
                ++i;
            } else if (two) {
                word += "||";
                has = true;
                ++i;
            } else {
                end_word();
                tokens.emplace_back("|");
            }
            continue;
        }
        if (c == '>') {
            std::string_view rest = text.substr(i + 1);
            if (has && word == "2") {
                word.clear();
                has = false;
                if (starts_with(rest, "&1")) {
                    tokens.emplace_back("2>&1");
                    i += 2;
                } else {
                    tokens.emplace_back("2>");
                }
                continue;
            }
            if (has && word == "1" && starts_with(rest, "&2")) {
                word.clear();
                has = false;
                tokens.emplace_back("1>&2");
                i += 2;
                continue;
            }
            if (has && word == "1") {
                word.clear();
                has = false;
            }
            end_word();
            if (starts_with(rest, "&2")) {
                tokens.emplace_back(">&2");
                i += 2;
            } else if (starts_with(rest, ">")) {
                tokens.emplace_back(">>");
                i += 1;
            } else {
                tokens.emplace_back(">");
            }
            continue;
        }
        if (c == '<') {
            end_word();
            std::string_view rest = text.substr(i + 1);
            if (starts_with(rest, "<<")) {
                tokens.emplace_back("<<<");
                i += 2;
            } else if (starts_with(rest, "<")) {
                tokens.emplace_back("<<");
                i += 1;
            } else {
                tokens.emplace_back("<");
            }
            continue;
        }
        if (is_space(c)) {
            end_word();
            continue;
        }
        word.push_back(c);
        has = true;
    }
    end_word();
    return tokens;
}

std::vector<ListItem> split_list(std::string_view line) {
    std::vector<ListItem> items;
    std::string current;
    scan_top_level(
        line, false,
        [&](const char* separator) {
            items.push_back({trim(current), separator});
            current.clear();
        },
        current);
    items.push_back({trim(current), ""});
    return items;
}

std::vector<std::string> split_pipeline(std::string_view line) {
    std::vector<std::string> stages;
    std::string current;
    scan_top_level(
        line, true,
        [&](const char*) {
            stages.push_back(trim(current));
            current.clear();
        },
        current);
    stages.push_back(trim(current));
    return stages;
}

std::vector<std::vector<std::string>> split_pipe_groups(const std::vector<std::string>& tokens) {
    std::vector<std::vector<std::string>> groups(1);
    for (const std::string& token : tokens) {
        if (token == "|")
            groups.emplace_back();
        else
            groups.back().push_back(token);
    }
    std::erase_if(groups, [](const auto& group) { return group.empty(); });
    return groups;
}

Redirections parse_redirections(const std::vector<std::string>& tokens) {
    Redirections r;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        if (t == "2>&1") {
            r.stderr_to_stdout = true;
            continue;
        }
        if (t == ">&2" || t == "1>&2") {
            r.stdout_to_stderr = true;
            continue;
        }
        std::optional<std::string>* target = t == "2>"    ? &r.stderr_file
                                             : t == ">"   ? &r.stdout_file
                                             : t == ">>"  ? &r.append_file
                                             : t == "<"   ? &r.stdin_file
                                             : t == "<<<" ? &r.here_string
                                                          : nullptr;
        if (target && i + 1 < tokens.size()) {
            *target = tokens[++i];
            continue;
        }
        r.words.push_back(t);
    }
    return r;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool has = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word.push_back(c);
            continue;
        }
        if (c == '\\' && i + 1 < text.size()) {
            word.push_back(text[++i]);
            has = true;
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                word.push_back(c);
        } else if (c == '\'' || c == '"') {
            quote = c;
            has = true;
        } else if (is_space(c)) {
            if (has) words.push_back(word);
            word.clear();
            has = false;
        } else {
            word.push_back(c);
            has = true;
        }
    }
    if (has) words.push_back(word);
    return words;
}

std::optional<std::size_t> find_matching_paren(std::string_view text) {
    int depth = 1;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && quote != '\'') {
            ++i;
            continue;
        }
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`')
            quote = c;
        else if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            return i;
    }
    return std::nullopt;
}

std::string apply_array_prefixes(std::string_view text, VarStore& store) {
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        if (i >= text.size()) return {};
        std::size_t name_end = i;
        auto name_char = [](char c, bool first) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                   (!first && c >= '0' && c <= '9');
        };
        if (!name_char(text[i], true)) break;
        while (name_end < text.size() && name_char(text[name_end], false))
            ++name_end;
        if (text.substr(name_end, 2) != "=(") break;
        std::size_t open = name_end + 2;
        int depth = 1;
        char quote = 0;
        std::size_t close = std::string_view::npos;
        for (std::size_t k = open; k < text.size(); ++k) {
            const char c = text[k];
            if (c == '\\' && quote != '\'') {
                ++k;
                continue;
            }
            if (quote) {
                if (c == quote) quote = 0;
                continue;
            }
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0) {
                close = k;
                break;
            }
        }
        if (close == std::string_view::npos) break;
        store.set_array(std::string(text.substr(i, name_end - i)),
                        split_words(text.substr(open, close - open)));
        i = close + 1;
    }
    return std::string(text.substr(i));
}

}  // namespace vorn::shell
