#include <algorithm>
#include <charconv>

#include "args.hpp"
#include "internal.hpp"
#include "text.hpp"
#include "vorn_shell/syntax.hpp"

namespace vorn::shell {
namespace {

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::size_t positional_count(const VarStore& store) {
    std::size_t n = 0;
    while (store.get(std::to_string(n + 1)))
        ++n;
    return n;
}

std::string positional_all(const VarStore& store) {
    std::string out;
    for (std::size_t i = 1;; ++i) {
        auto value = store.get(std::to_string(i));
        if (!value) break;
        if (i > 1) out.push_back(' ');
        out += *value;
    }
    return out;
}

std::string var_or_empty(const VarStore& store, const std::string& name) {
    return store.get(name).value_or("");
}

std::string upper(std::string s, bool all) {
    for (std::size_t i = 0; i < s.size() && (all || i == 0); ++i)
        if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 32);
    return s;
}
std::string lower(std::string s, bool all) {
    for (std::size_t i = 0; i < s.size() && (all || i == 0); ++i)
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] + 32);
    return s;
}

std::optional<std::string> operator_form(const std::string& name, std::string_view op,
                                         VarStore& store) {
    const std::optional<std::string> set_value = store.get(name);
    const std::string value = set_value.value_or("");
    auto rest = [&](std::size_t n) { return std::string(op.substr(n)); };
    if (starts_with(op, "##") || starts_with(op, "#")) {
        const bool longest = starts_with(op, "##");
        const std::string pattern = rest(longest ? 2 : 1);
        std::optional<std::size_t> cut;
        for (std::size_t p = 0; p <= value.size(); ++p)
            if (glob_match(pattern, std::string_view(value).substr(0, p))) {
                cut = p;
                if (!longest) break;
            }
        return cut ? value.substr(*cut) : value;
    }
    if (starts_with(op, "%")) {
        const bool longest = starts_with(op, "%%");
        const std::string pattern = rest(longest ? 2 : 1);
        std::optional<std::size_t> cut;
        for (std::size_t p = value.size() + 1; p-- > 0;)
            if (glob_match(pattern, std::string_view(value).substr(p))) {
                cut = p;
                if (!longest) break;
            }
        return cut ? value.substr(0, *cut) : value;
    }
    if (starts_with(op, "/")) {
        const bool all = starts_with(op, "//");
        std::string word = rest(all ? 2 : 1);
        std::size_t slash = word.find('/');
        std::string pattern = word.substr(0, slash);
        std::string replacement = slash == std::string::npos ? "" : word.substr(slash + 1);
        std::string out;
        if (pattern.empty()) {
            if (!all) return replacement + value;
            for (char c : value)
                out += replacement + c;
            return out + replacement;
        }
        std::size_t pos = 0;
        while (true) {
            std::size_t at = value.find(pattern, pos);
            if (at == std::string::npos) break;
            out += value.substr(pos, at - pos) + replacement;
            pos = at + pattern.size();
            if (!all) break;
        }
        return out + value.substr(pos);
    }
    if (starts_with(op, ":-")) return value.empty() ? rest(2) : value;
    if (starts_with(op, ":=")) {
        if (!value.empty()) return value;
        store.set(name, rest(2));
        return rest(2);
    }
    if (starts_with(op, ":+")) return value.empty() ? "" : rest(2);
    if (starts_with(op, ":")) {
        std::string body = rest(1);
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            std::size_t colon = body.find(':', start);
            parts.push_back(body.substr(start, colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        std::int64_t offset = 0;
        if (parse_i64(parts[0], offset) && offset >= 0) {
            if (static_cast<std::size_t>(offset) >= value.size()) return std::string();
            std::string tail = value.substr(static_cast<std::size_t>(offset));
            std::int64_t length = 0;
            if (parts.size() == 2 && parse_i64(parts[1], length)) {
                if (length >= 0) return tail.substr(0, static_cast<std::size_t>(length));
                std::int64_t keep = static_cast<std::int64_t>(tail.size()) + length;
                return keep > 0 ? tail.substr(0, static_cast<std::size_t>(keep)) : std::string();
            }
            return tail;
        }
    }
    if (op == "^^") return upper(value, true);
    if (op == "^") return upper(value, false);
    if (op == ",,") return lower(value, true);
    if (op == ",") return lower(value, false);
    return std::nullopt;
}

bool is_index(std::string_view text, std::size_t& index) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string braced(std::string_view inner, VarStore& store) {
    auto split_name = [](std::string_view text) {
        std::size_t n = 0;
        while (n < text.size() && name_char(text[n]))
            ++n;
        return n;
    };
    if (starts_with(inner, "#")) {
        std::string_view r = inner.substr(1);
        std::size_t n = split_name(r);
        if (n > 0 && n == r.size()) {
            const std::string name(r);
            if (auto value = store.get(name)) return std::to_string(value->size());
            auto items = store.array(name);
            return std::to_string(items && !items->empty() ? (*items)[0].size() : 0);
        }
        if (n > 0 && (r.substr(n) == "[@]" || r.substr(n) == "[*]")) {
            auto items = store.array(std::string(r.substr(0, n)));
            return std::to_string(items ? items->size() : 0);
        }
        std::size_t index = 0;
        if (n > 0 && r.size() > n + 2 && r[n] == '[' && r.back() == ']' &&
            is_index(r.substr(n + 1, r.size() - n - 2), index)) {
            auto items = store.array(std::string(r.substr(0, n)));
            return std::to_string(items && index < items->size() ? (*items)[index].size() : 0);
        }
        return var_or_empty(store, std::string(inner));
    }
    std::size_t n = split_name(inner);
    std::size_t bracket = inner.find('[');
    if (bracket != std::string_view::npos && bracket == n && n > 0 && inner.back() == ']') {
        const std::string name(inner.substr(0, n));
        std::string_view index_text = inner.substr(n + 1, inner.size() - n - 2);
        if (index_text == "@" || index_text == "*") {
            auto items = store.array(name);
            std::string out;
            for (std::size_t i = 0; items && i < items->size(); ++i)
                out += (i ? " " : "") + (*items)[i];
            return out;
        }
        std::size_t index = 0;
        if (is_index(index_text, index)) {
            auto items = store.array(name);
            return items && index < items->size() ? (*items)[index] : std::string();
        }
    }
    if (n > 0 && n < inner.size())
        if (auto result = operator_form(std::string(inner.substr(0, n)), inner.substr(n), store))
            return *result;
    return var_or_empty(store, std::string(inner));
}

std::string arith_substitute(std::string_view expr, const VarStore& store) {
    std::string out;
    auto value_of = [&](const std::string& name) {
        std::string v = var_or_empty(store, name);
        return v.empty() ? std::string("0") : v;
    };
    for (std::size_t i = 0; i < expr.size(); ++i) {
        const char c = expr[i];
        if (c == '$' && i + 1 < expr.size() && expr[i + 1] == '{') {
            std::size_t close = expr.find('}', i + 2);
            if (close != std::string_view::npos) {
                out += value_of(std::string(expr.substr(i + 2, close - i - 2)));
                i = close;
                continue;
            }
        }
        if (c == '$' && i + 1 < expr.size() && name_char(expr[i + 1])) {
            std::size_t end = i + 1;
            while (end < expr.size() && name_char(expr[end]))
                ++end;
            out += value_of(std::string(expr.substr(i + 1, end - i - 1)));
            i = end - 1;
            continue;
        }
        const bool starts_name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (starts_name && (i == 0 || !ascii_alnum(expr[i - 1]))) {
            std::size_t end = i;
            while (end < expr.size() && name_char(expr[end]))
                ++end;
            out += value_of(std::string(expr.substr(i, end - i)));
            i = end - 1;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// Parameter, tilde and arithmetic expansion over the whole line.
std::string expand_parameters(std::string_view text, RunContext& ctx) {
    VarStore& store = ctx.store();
    std::string out;
    QuoteState quotes;
    const bool& single = quotes.single;
    const bool& dbl = quotes.dbl;
    auto insert = [&](const std::string& value) { out += protect_literal(value, dbl, out); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quotes.step(c)) {
            out.push_back(c);
            continue;
        }
        if (single) {
            out.push_back(c);
            continue;
        }
        if (c == '\\' && i + 1 < text.size()) {
            out.push_back(c);
            out.push_back(text[++i]);
            continue;
        }
        if (c == '~' && (i == 0 || is_space(text[i - 1])) &&
            (i + 1 == text.size() || text[i + 1] == '/' || is_space(text[i + 1]))) {
            out += store.get("HOME").value_or("/data/workspace");
            continue;
        }
        if (c != '$' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        std::string_view after = text.substr(i + 1);
        if (starts_with(after, "((")) {
            int depth = 2;
            std::size_t end = std::string_view::npos;
            for (std::size_t k = i + 3; k < text.size(); ++k) {
                if (text[k] == '(')
                    ++depth;
                else if (text[k] == ')') {
                    if (depth == 1) {
                        end = k;
                        break;
                    }
                    --depth;
                }
            }
            if (end == std::string_view::npos) {
                out.push_back('$');
                continue;
            }
            std::string_view expr = text.substr(i + 3, end - 1 - (i + 3));
            out += std::to_string(eval_arith(arith_substitute(expr, store)));
            i = end;
            continue;
        }
        const char n = after[0];
        if (n == '(') {
            out.push_back('$');
        } else if (n == '?') {
            out += std::to_string(ctx.env().last_status);
            ++i;
        } else if (n == '#' && (after.size() == 1 || !ascii_alnum(after[1]))) {
            out += std::to_string(positional_count(store));
            ++i;
        } else if (n == '@' || n == '*') {
            insert(positional_all(store));
            ++i;
        } else if (n == '{') {
            int depth = 0;
            std::size_t close = std::string_view::npos;
            for (std::size_t k = i + 1; k < text.size(); ++k) {
                if (text[k] == '{')
                    ++depth;
                else if (text[k] == '}' && --depth == 0) {
                    close = k;
                    break;
                }
            }
            if (close == std::string_view::npos) {
                insert("${");
                ++i;
                continue;
            }
            insert(braced(text.substr(i + 2, close - i - 2), store));
            i = close;
        } else if (name_char(n)) {
            std::size_t end = i + 1;
            while (end < text.size() && name_char(text[end]))
                ++end;
            insert(var_or_empty(store, std::string(text.substr(i + 1, end - i - 1))));
            i = end - 1;
        } else {
            out.push_back('$');
        }
    }
    return out;
}

std::string capture(std::string_view inner, const std::string& cwd, RunContext& ctx) {
    ShellResult result = run_line(inner, cwd, ctx);
    std::string out = std::move(result.out);
    if (out.size() > ctx.session.limits.max_capture_bytes)
        out.resize(ctx.session.limits.max_capture_bytes);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

}  // namespace

std::int64_t eval_arith(std::string_view input) {
    const std::string text = trim(input);
    if (text.empty()) return 0;
    std::int64_t number = 0;
    if (parse_i64(text, number)) return number;
    int depth = 0;
    std::size_t additive = std::string::npos, multiplicative = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        if (depth != 0) continue;
        if (c == '+' && i > 0) {
            additive = i;
        } else if (c == '-' && i > 0) {
            std::size_t k = i;
            while (k > 0 && is_space(text[k - 1]))
                --k;
            if (k > 0 && std::string_view("%(*+-/").find(text[k - 1]) != std::string_view::npos)
                continue;
            additive = i;
        } else if (c == '*' || c == '/' || c == '%') {
            multiplicative = i;
        }
    }
    auto wrap = [](std::int64_t a, std::int64_t b, char op) {
        const auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
        return static_cast<std::int64_t>(op == '+' ? ua + ub : op == '-' ? ua - ub : ua * ub);
    };
    if (additive != std::string::npos) {
        const std::int64_t left = eval_arith(std::string_view(text).substr(0, additive));
        const std::int64_t right = eval_arith(std::string_view(text).substr(additive + 1));
        return wrap(left, right, text[additive]);
    }
    if (multiplicative != std::string::npos) {
        const std::int64_t left = eval_arith(std::string_view(text).substr(0, multiplicative));
        const std::int64_t right = eval_arith(std::string_view(text).substr(multiplicative + 1));
        const char op = text[multiplicative];
        if (op == '*') return wrap(left, right, '*');
        if (right == 0) return 0;
        if (right == -1) return op == '/' ? wrap(0, left, '-') : 0;
        return op == '/' ? left / right : left % right;
    }
    if (text.front() == '(' && text.back() == ')')
        return eval_arith(std::string_view(text).substr(1, text.size() - 2));
    return 0;
}

std::string expand_line(std::string_view line, const std::string& cwd, RunContext& ctx) {
    std::string text =
        expand_braces(heredoc_to_herestring(strip_comment(remove_continuations(line))));
    std::string out;
    bool single = false, in_double = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (single) {
            if (c == '\'') single = false;
            out.push_back(c);
            continue;
        }
        if (c == '\'' && !in_double) {
            single = true;
            out.push_back(c);
            continue;
        }
        if (c == '"') in_double = !in_double;
        if (c == '\\' && i + 1 < text.size()) {
            out.push_back(c);
            out.push_back(text[++i]);
            continue;
        }
        if (c == '$' && starts_with(std::string_view(text).substr(i), "$((")) {
            int depth = 2;
            std::size_t k = i + 3;
            for (; k < text.size() && depth > 0; ++k) {
                if (text[k] == '(')
                    ++depth;
                else if (text[k] == ')')
                    --depth;
            }
            out.append(text, i, k - i);
            i = k - 1;
            continue;
        }
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') {
            int depth = 1;
            std::size_t k = i + 2;
            for (; k < text.size(); ++k) {
                if (text[k] == ')' && --depth == 0) break;
                if (text[k] == '(' && text[k - 1] == '$') ++depth;
            }
            if (k >= text.size()) {
                out.push_back('$');
                continue;
            }
            const std::string value =
                capture(std::string_view(text).substr(i + 2, k - i - 2), cwd, ctx);
            out += protect_literal(value, in_double, out);
            i = k;
            continue;
        }
        if (c == '`') {
            std::size_t close = text.find('`', i + 1);
            if (close == std::string::npos) {
                out.push_back(c);
                continue;
            }
            const std::string value =
                capture(std::string_view(text).substr(i + 1, close - i - 1), cwd, ctx);
            out += protect_literal(value, in_double, out);
            i = close;
            continue;
        }
        out.push_back(c);
    }
    return expand_parameters(out, ctx);
}

std::vector<std::string> expand_globs(const std::vector<std::string>& words, const std::string& cwd,
                                      RunContext& ctx) {
    std::vector<std::string> out;
    std::string command;
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string& word = words[w];
        if (word == "|" || word == ";" || word == "&&" || word == "||") {
            out.push_back(word);
            command.clear();
            continue;
        }
        if (command.empty()) command = word;
        const std::string before = w > 0 ? words[w - 1] : "";
        const bool pattern_arg = (command == "find" && (before == "-name" || before == "-path" ||
                                                        before == "-wholename")) ||
                                 (command == "rg" && (before == "-g" || before == "--glob"));
        if (!is_glob_pattern(word) || word == ">" || word == ">>" || word == "<" || word == "<<<" ||
            starts_with(word, "-") || pattern_arg || !ctx.fs()) {
            out.push_back(word);
            continue;
        }
        const bool absolute = starts_with(word, "/");
        std::vector<std::string> components;
        std::size_t start = 0;
        while (true) {
            std::size_t slash = word.find('/', start);
            components.push_back(word.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        std::size_t first = 0;
        while (components[first].find_first_of("*?") == std::string::npos)
            ++first;
        std::string base = absolute ? "/" : cwd;
        for (std::size_t k = 0; k < first; ++k)
            if (!components[k].empty() && components[k] != ".")
                base = resolve_path(base, components[k]);
        // one directory level per pattern component
        std::vector<std::string> matches{base};
        for (std::size_t k = first; k < components.size(); ++k) {
            std::vector<std::string> next;
            for (const std::string& dir : matches) {
                if (components[k].empty()) {
                    next.push_back(dir);
                    continue;
                }
                auto names = ctx.fs()->read_dir(dir).get();
                if (!names) continue;
                for (std::string name : *names) {
                    if (auto slash = name.find_last_of('/'); slash != std::string::npos)
                        name = name.substr(slash + 1);
                    if (glob_match(components[k], name)) next.push_back(resolve_path(dir, name));
                }
            }
            std::sort(next.begin(), next.end());
            next.erase(std::unique(next.begin(), next.end()), next.end());
            matches = std::move(next);
        }
        if (matches.empty()) {
            out.push_back(word);
            continue;
        }
        for (std::string& match : matches) {
            if (!absolute) {
                const std::string prefix = cwd == "/" ? "/" : cwd + "/";
                if (match == cwd)
                    match = ".";
                else if (starts_with(match, prefix))
                    match = match.substr(prefix.size());
            }
            out.push_back(match);
        }
    }
    return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            if (pattern[p] == '?') {
                // one character: a whole UTF-8 sequence
                ++t;
                while (t < text.size() && (static_cast<unsigned char>(text[t]) & 0xC0) == 0x80)
                    ++t;
                ++p;
                continue;
            }
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string resolve_path(std::string_view cwd, std::string_view path) {
    std::string joined;
    if (starts_with(path, "/") || path.find(':') != std::string_view::npos) {
        joined = path;
    } else {
        joined = cwd;
        if (!ends_with(joined, "/")) joined.push_back('/');
        joined += path;
    }
    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string out = starts_with(joined, "/") ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back('/');
        out.append(parts[i]);
    }
    return out;
}

std::string fs_error_text(const fs::FsError& error) {
    return error.kind == fs::FsErrorKind::NotFound ? "No such file or directory" : error.message;
}

}  // namespace vorn::shell
