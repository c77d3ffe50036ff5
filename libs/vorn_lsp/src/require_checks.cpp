// The checks on what a file resolves: literal requires that name nothing or use the world-root
// form, and resolves whose argument is computed at run time, which a world imported elsewhere
// cannot pin. Both read the analyzer's tokens, never the syntax tree.

#include "typed_source_internal.hpp"
#include "vorn_analyzer/lexer.hpp"
#include "vorn_analyzer/module_resolution.hpp"
#include "vorn_lsp/engine_checks.hpp"

#include <algorithm>

namespace vorn::lsp {

using analyzer::Token;
using analyzer::TokenKind;
using detail::starts_with;

namespace {

// Checks how a script names the modules, assets and tools it uses, and reports names that cannot
// be resolved or pinned. The text is lexed into tokens, from which literal requires and calls with
// computed arguments are picked out separately. Literal requires are tested against the host's
// files, by exact path and then ignoring case; computed ones become errors or warnings depending
// on whether the file is on the gameplay path. The host's callbacks may be unset, so they are
// tested before use, and a check that lacks one is skipped.
bool is_identifier(const Token& t, std::string_view name) {
    return t.kind == TokenKind::Identifier && t.text == name;
}

bool require_checks_is_string(const Token& t) {
    return t.kind == TokenKind::String;
}

std::uint32_t end_column(const Token& t) {
    return t.col + static_cast<std::uint32_t>(t.end > t.start ? t.end - t.start : 0);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view seg = path.substr(0, slash);
        if (!seg.empty()) out.push_back(seg);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

std::string tried_list(const std::array<std::string, 5>& candidates) {
    std::string out;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        out += (i > 0 ? ", " : "") + candidates[i];
    return out;
}

// `/a/b` gives `/a`, `/a` gives `/`, and a name with no slash gives an empty string. Repeated
// calls on an absolute path stop at `/`.
std::string dir_of(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// ".a.b" below the folder, each extra leading dot one folder up.
std::string dotted_relative_join(std::string_view folder, std::string_view text) {
    // For folder `/vorn/source/a/b` and text `..c.d`, two dots climb once to `/vorn/source/a` and
    // the rest becomes `c/d`, giving `/vorn/source/a/c/d`.
    std::size_t dots = 0;
    while (dots < text.size() && text[dots] == '.')
        ++dots;
    std::string base(folder);
    for (std::size_t i = 1; i < dots; ++i)
        base = dir_of(base);
    std::string rest(text.substr(dots));
    std::replace(rest.begin(), rest.end(), '.', '/');
    if (rest.empty()) return base;
    return base == "/" ? "/" + rest : base + "/" + rest;
}

}  // namespace

// Walks down from /vorn/source one segment at a time, taking the first listed entry that matches
// when case is ignored. The result carries the listed spelling, and the last segment must also
// pass file_exists. Without list_dir, or outside that root, nothing is found.
std::optional<std::string> find_case_insensitive(const AnalysisHost& host,
                                                 std::string_view candidate) {
    if (!host.list_dir || !starts_with(candidate, "/vorn/source/")) return std::nullopt;
    std::string dir = "/vorn/source";
    // 13 is the length of `/vorn/source/`, checked above, so the segments start below the root.
    std::vector<std::string_view> parts = segments(candidate.substr(13));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::optional<std::string> next;
        for (const std::string& entry : host.list_dir(dir))
            if (ascii_iequal(entry, parts[i])) {
                next = dir + "/" + entry;
                break;
            }
        if (!next) return std::nullopt;
        if (i + 1 == parts.size()) {
            if (host.file_exists && host.file_exists(*next)) return next;
            return std::nullopt;
        }
        dir = std::move(*next);
    }
    return std::nullopt;
}

// Matches four tokens in a row: `require`, `(`, a string and `)`. A computed argument such as
// `require("a" .. x)` does not fit and is left to scan_dynamic_resolves.
std::vector<RequireCall> find_require_calls(std::string_view text) {
    std::vector<Token> tokens = analyzer::lex(text);
    std::vector<RequireCall> out;
    for (std::size_t i = 0; i + 3 < tokens.size();) {
        if (is_identifier(tokens[i], "require") && tokens[i + 1].is_punct("(") &&
            require_checks_is_string(tokens[i + 2]) && tokens[i + 3].is_punct(")")) {
            const Token& s = tokens[i + 2];
            out.push_back(RequireCall{s.text, s.line, s.col, s.line, end_column(s)});
            i += 4;
        } else {
            ++i;
        }
    }
    return out;
}

// Tries the candidates as written before the directory walks. A path that differs from the file in
// case alone still counts as found when list_dir is set.
bool module_exists(const AnalysisHost& host, std::string_view base) {
    const auto candidates = analyzer::module_path_candidates(base);
    if (host.file_exists)
        for (const std::string& c : candidates)
            if (host.file_exists(c)) return true;
    return std::any_of(candidates.begin(), candidates.end(), [&](const std::string& c) {
        return find_case_insensitive(host, c).has_value();
    });
}

// Each require stops at the first step that settles it: the `@local` form is an error, the host
// may accept the path outright, and otherwise the path is resolved and its candidate files are
// looked for.
std::vector<Diagnostic> check_require_forms(const AnalysisHost& host, std::string_view path,
                                            std::string_view text) {
    std::vector<Diagnostic> out;
    for (const RequireCall& r : find_require_calls(text)) {
        auto at = [&](std::string code, std::string message) {
            Diagnostic d = Diagnostic::error(std::move(code), r.line, r.col, std::move(message));
            d.end_line = r.end_line;
            d.end_col = r.end_col;
            return d;
        };
        // Holds the part after `@local`. An empty string is a match too, so the test below is on
        // the optional itself, not on its content.
        std::optional<std::string> rest;
        for (std::string_view prefix : {"@local::", "@local.", "@local/"})
            if (starts_with(r.path, prefix)) rest = r.path.substr(prefix.size());
        if (r.path == "@local") rest = "";
        if (rest) {
            // `@local/source/a/b` leaves `source/a/b`, which becomes `source.a.b`; erasing the 7
            // characters of `source.` gives `a.b` and the suggestion `@root::a.b`.
            std::replace(rest->begin(), rest->end(), '/', '.');
            if (*rest == "source") {
                rest->clear();
            } else if (starts_with(*rest, "source.")) {
                rest->erase(0, 7);
            }
            const std::string replacement = rest->empty() ? "@root" : "@root::" + *rest;
            out.push_back(at("require-local-form",
                             "`" + r.path + "` is not a valid require form — use `" + replacement +
                                 "`. The `@local` world-root form matches no publishable "
                                 "identity; `@root::` resolves under the caller's own root and "
                                 "stays valid when this world is mounted as a library."));
            continue;
        }
        // A true answer settles the require; false or an unset callback falls through to the file
        // lookup.
        if (host.require_resolves && host.require_resolves(r.path, path)) continue;
        std::optional<std::string> base = analyzer::resolve_require_path(path, r.path);
        if (!base) {
            out.push_back(
                at("require-unresolved", "unrecognised require path: \"" + r.path + "\""));
            continue;
        }
        if (module_exists(host, *base)) continue;
        std::string tried = tried_list(analyzer::module_path_candidates(*base));
        // Inside an init file a dotted path gets a second reading, relative to the file's own
        // folder, before it is called missing. `./` and `../` are left out because
        // dotted_relative_join treats dots as separators.
        if (starts_with(r.path, ".") && !starts_with(r.path, "./") && !starts_with(r.path, "../") &&
            analyzer::is_init_file(path)) {
            std::string second = dotted_relative_join(dir_of(path), r.path);
            if (module_exists(host, second)) continue;
            if (second != *base)
                tried += ", " + tried_list(analyzer::module_path_candidates(second));
        }
        Diagnostic d = at("require-unresolved",
                          "could not resolve require(\"" + r.path + "\") — tried " + tried);
        // A path starting with `@`, `.` or `/`, or holding `::`, already says where it points, so
        // bare names alone are tried in the libraries. For `util.x` and an entry `@core`,
        // `@core::util.x` is tested; the first hit becomes the suggestion, and the error is
        // reported either way.
        if (!r.path.empty() && !starts_with(r.path, "@") && !starts_with(r.path, ".") &&
            !starts_with(r.path, "/") && r.path.find("::") == std::string::npos && host.list_dir) {
            for (const std::string& entry : host.list_dir("/vorn/source/libs")) {
                if (!starts_with(entry, "@")) continue;
                const std::string library_path = entry + "::" + r.path;
                auto lib_base = analyzer::resolve_require_path(path, library_path);
                if (lib_base && module_exists(host, *lib_base)) {
                    d.suggestion = "the module is in the " + entry + " library — require(\"" +
                                   library_path + "\")";
                    break;
                }
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

namespace {

// Indexed by the kind match_call returns: 0 for require, 1 to 5 for the asset members in kMembers
// order, 6 for tools.use. Changing the order here alone would put wrong names in the messages.
constexpr std::string_view kResolveNames[] = {"require",   "asset.resolve", "asset.tryResolve",
                                              "asset.ref", "asset.source",  "asset.list",
                                              "tools.use"};

// The kind and the first argument's index of a resolve call at `a`; `open` is the punctuation
// after the callee: "(" for a direct call, "," for the function handed to pcall.
std::optional<std::pair<int, std::size_t>> match_call(const std::vector<Token>& t, std::size_t a,
                                                      std::string_view open) {
    auto at = [&](std::size_t i) -> const Token* { return i < t.size() ? &t[i] : nullptr; };
    // The argument follows the callee and one punctuation token: a + 2 for `require`, a + 4 for a
    // dotted name such as `asset.ref`.
    if (is_identifier(t[a], "require") && at(a + 1) && at(a + 1)->is_punct(open))
        return std::pair{0, a + 2};
    if (!at(a + 3) || !t[a + 1].is_punct(".") || t[a + 2].kind != TokenKind::Identifier ||
        !t[a + 3].is_punct(open))
        return std::nullopt;
    if (is_identifier(t[a], "asset")) {
        static constexpr std::string_view kMembers[] = {"resolve", "tryResolve", "ref", "source",
                                                        "list"};
        for (int k = 0; k < 5; ++k)
            if (t[a + 2].text == kMembers[k]) return std::pair{k + 1, a + 4};
    }
    if (is_identifier(t[a], "tools") && t[a + 2].text == "use") return std::pair{6, a + 4};
    return std::nullopt;
}

// Reads the tokens from b, the first argument, to decide whether the target is computed. A string
// counts as literal only when `)` or `,` follows it, so `"a" .. x` is dynamic.
bool is_dynamic_argument(const std::vector<Token>& t, int kind, std::size_t b) {
    auto at = [&](std::size_t i) -> const Token* { return i < t.size() ? &t[i] : nullptr; };
    auto literal = [&] {
        return at(b) && require_checks_is_string(t[b]) && at(b + 1) &&
               (t[b + 1].is_punct(")") || t[b + 1].is_punct(","));
    };
    // tools.use must start with a string, a comma and a second string to count as fixed.
    if (kind == 6)
        return !(at(b + 2) && require_checks_is_string(t[b]) && t[b + 1].is_punct(",") &&
                 require_checks_is_string(t[b + 2]));
    // A table given to asset.list is fixed once `type` or `category` is followed by `=` and a
    // string at the table's own level. `{ filter = { type = "a" } }` is dynamic, because that key
    // sits at level 2.
    if (kind == 5 && at(b) && t[b].is_punct("{")) {
        int level = 0;
        for (std::size_t i = b; i < t.size(); ++i) {
            const Token& tok = t[i];
            if (tok.is_punct("{") || tok.is_punct("(") || tok.is_punct("[")) {
                ++level;
            } else if (tok.is_punct("}") || tok.is_punct(")") || tok.is_punct("]")) {
                if (level <= 1) return true;
                --level;
            } else if (level == 1 &&
                       (tok.is_keyword(analyzer::Keyword::Type) ||
                        is_identifier(tok, "category")) &&
                       at(i + 2) && t[i + 1].is_punct("=") && require_checks_is_string(t[i + 2])) {
                return false;
            }
        }
        return true;
    }
    return !literal();
}

}  // namespace

// The results hold indexes into the vector passed in, so a caller must look them up in that same
// vector.
std::vector<DynamicResolve> scan_dynamic_resolves(const std::vector<Token>& tokens) {
    std::vector<DynamicResolve> out;
    for (std::size_t l = 0; l < tokens.size(); ++l) {
        if (is_identifier(tokens[l], "pcall") && l + 2 < tokens.size() &&
            tokens[l + 1].is_punct("(")) {
            // In `pcall(require, x)` a comma follows the function's name. The finding points at
            // `require`, and the direct match below cannot repeat it because that one wants `(`.
            // `pcall(require(x))` fails here and is caught when l reaches `require`.
            if (auto m = match_call(tokens, l + 2, ",")) {
                if (is_dynamic_argument(tokens, m->first, m->second))
                    out.push_back(DynamicResolve{l + 2, m->first});
                continue;
            }
        }
        // A name after `.` or `:` is a member of something else, as in `t.require(x)`.
        if (l > 0 && (tokens[l - 1].is_punct(".") || tokens[l - 1].is_punct(":"))) continue;
        if (auto m = match_call(tokens, l, "("))
            if (is_dynamic_argument(tokens, m->first, m->second))
                out.push_back(DynamicResolve{l, m->first});
    }
    return out;
}

// The slash limits this to files inside such a folder; `.tool/` does not occur in `.toolbox/`, so
// both need a test.
bool is_tool_path(std::string_view path) {
    return path.find(".tool/") != std::string_view::npos ||
           path.find(".toolbox/") != std::string_view::npos;
}

// Joins two sources: the file's own computed resolves, and literal requires or tools.use names
// whose target the host says resolves dynamically. Tool, built-in library and `src/lua/lib/` paths
// get no findings.
std::vector<Diagnostic> check_dynamic_resolves(const AnalysisHost& host, std::string_view path,
                                               bool component_context, std::string_view text) {
    if (path.find("src/lua/lib/") != std::string_view::npos ||
        path.find("/source/libs/@builtin/") != std::string_view::npos || is_tool_path(path))
        return {};
    std::string_view last =
        path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    // Decides the severity: findings stay errors here and drop to warnings elsewhere. In a scene
    // folder the path alone qualifies just the entrypoint, while a `.component/` folder qualifies
    // whatever lies below it.
    const bool gameplay = component_context || path.find(".component/") != std::string_view::npos ||
                          (path.find(".scene/") != std::string_view::npos &&
                           (last == "entrypoint.luau" || last == "entrypoint.lua"));
    auto finding = [&](std::uint32_t line, std::uint32_t col, std::string message) {
        Diagnostic d = Diagnostic::error("engine-dynamic-resolve-on-gameplay-path", line, col,
                                         std::move(message));
        if (!gameplay) d.severity = Severity::Warning;
        return d;
    };
    std::vector<Token> tokens = analyzer::lex(text);
    std::vector<Diagnostic> out;
    for (const DynamicResolve& m : scan_dynamic_resolves(tokens)) {
        std::string message =
            "dynamic `" + std::string(kResolveNames[m.kind]) +
            "` (computed argument) can't be statically pinned. It is allowed inside a tool, but "
            "on a component or scene entrypoint it breaks the game when imported into another "
            "world. Move the dynamic resolve into a tool and consume the tool's output.";
        if (m.kind >= 1 && m.kind <= 4)
            message +=
                " To ask whether a computed name has files without reaching a handle, use "
                "`asset.exists(name, type)` — it records no dependency.";
        out.push_back(finding(tokens[m.token].line, tokens[m.token].col, std::move(message)));
    }
    if (!host.requires_dynamic_resolve) return out;
    auto module_message = [](const std::string& name) {
        return "`" + name +
               "` performs a dynamic resolve and can't be used on the gameplay path — a "
               "component or scene entrypoint that requires it breaks when imported into another "
               "world. Consume the tool's output instead.";
    };
    // These calls have a literal argument, so the scan above passed over them and they are not
    // reported twice.
    for (const RequireCall& r : find_require_calls(text)) {
        if (!host.requires_dynamic_resolve(r.path, path)) continue;
        Diagnostic d = finding(r.line, r.col, module_message(r.path));
        d.end_line = r.end_line;
        d.end_col = r.end_col;
        out.push_back(std::move(d));
    }
    // Seven tokens make up `tools.use("a", "b"`, and the first string is the name the host is
    // asked about.
    for (std::size_t s = 0; s + 6 < tokens.size();) {
        if (is_identifier(tokens[s], "tools") && tokens[s + 1].is_punct(".") &&
            is_identifier(tokens[s + 2], "use") && tokens[s + 3].is_punct("(") &&
            require_checks_is_string(tokens[s + 4]) && tokens[s + 5].is_punct(",") &&
            require_checks_is_string(tokens[s + 6])) {
            const Token& name = tokens[s + 4];
            if (host.requires_dynamic_resolve(name.text, path)) {
                Diagnostic d = finding(name.line, name.col, module_message(name.text));
                d.end_line = name.line;
                d.end_col = end_column(name);
                out.push_back(std::move(d));
            }
            s += 7;
        } else {
            ++s;
        }
    }
    return out;
}

// One bare `declare`, `sync` or `public` identifier is enough. After `.` or `:`, as in
// `self.sync`, the word is a member and is passed over.
bool is_component_source(std::string_view text) {
    std::vector<Token> tokens = analyzer::lex(text);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind != TokenKind::Identifier ||
            (t.text != "declare" && t.text != "sync" && t.text != "public"))
            continue;
        if (i == 0 || !(tokens[i - 1].is_punct(".") || tokens[i - 1].is_punct(":"))) return true;
    }
    return false;
}

// Tests the last path element after removing a trailing `/init.luau`. `a/door.component/init.luau`
// and `a/door.component` pass; `a/door.component/util.luau` does not, unlike in the folder test of
// check_dynamic_resolves.
bool is_component_path(std::string_view path) {
    if (starts_with(path, "=")) return false;
    constexpr std::string_view kInit = "/init.luau";
    if (path.size() >= kInit.size() && path.substr(path.size() - kInit.size()) == kInit)
        path.remove_suffix(kInit.size());
    std::string_view last =
        path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    constexpr std::string_view kSuffix = ".component";
    return last.size() >= kSuffix.size() && last.substr(last.size() - kSuffix.size()) == kSuffix;
}

}  // namespace vorn::lsp
