/*
 * Finds asset references in Luau source by scanning its text. The source is first masked into two
 * views that keep its length and line breaks: one blanks comments, the other blanks strings as
 * well. Calls are located in the second view and their arguments read from the first at the same
 * offset, so a call named inside a string or comment is not mistaken for code. Declarations kept
 * in a shared registry widen what the reference scan recognizes, so they must be made before it
 * runs. That scan works in passes, and a set of claimed literal and line pairs keeps its closing
 * catch-all pass from reporting those again.
 */
#include "vorn_vfs/luau_scan.hpp"
#include "vorn_vfs/asset_query_tree.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "text_util.hpp"
#include "vorn_fs/file_system.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/require_literal.hpp"
#include "vorn_vfs/route.hpp"

namespace vorn::vfs {

using fs::starts_with;

// ---- registries ----

namespace {

// Each list has its own lock, so declaring a field does not hold up a reader of the keys.
struct Registries {
    std::shared_mutex fields_lock, args_lock, keys_lock;
    std::vector<ReferenceFieldDecl> fields;
    std::vector<ReferenceArgDecl> args;
    std::vector<ReferenceKeyDecl> keys;
};

// Built on first use, which makes it usable even from static initializers in other source files.
Registries& registries() {
    static Registries r;
    return r;
}

// Gives a call one spelling that ends in a single parenthesis: "foo", "foo(" and "foo((" all
// become "foo(". The duplicate checks rely on this, and find_calls_in relies on the trailing
// parenthesis.
std::string call_pattern(std::string_view call) {
    std::string_view t = trim(call);
    while (!t.empty() && t.back() == '(')
        t.remove_suffix(1);
    return std::string(t) + "(";
}

}  // namespace

// Declaring the same call and field again replaces the type instead of adding a second entry,
// which would report each match twice.
void declare_reference_field(std::string_view call, std::string_view field, std::string_view type) {
    auto& r = registries();
    std::unique_lock guard(r.fields_lock);
    const std::string pattern = call_pattern(call);
    for (auto& d : r.fields) {
        if (d.call == pattern && d.field == field) {
            d.type = std::string(type);
            return;
        }
    }
    r.fields.push_back({pattern, std::string(field), std::string(type)});
}

void declare_reference_arg(std::string_view call, std::uint32_t position, std::string_view type) {
    auto& r = registries();
    std::unique_lock guard(r.args_lock);
    const std::string pattern = call_pattern(call);
    // Positions count from one. Raising 0 to 1 before the duplicate check makes both name the same
    // slot, and scan_luau_refs can then subtract one without wrapping around.
    position = std::max<std::uint32_t>(position, 1);
    for (auto& d : r.args) {
        if (d.call == pattern && d.position == position) {
            d.type = std::string(type);
            return;
        }
    }
    r.args.push_back({pattern, position, std::string(type)});
}

// Unlike a call, the asset type and key are compared exactly as given.
void declare_reference_key(std::string_view asset_type, std::string_view key,
                           std::string_view type) {
    auto& r = registries();
    std::unique_lock guard(r.keys_lock);
    for (auto& d : r.keys) {
        if (d.asset_type == asset_type && d.key == key) {
            d.type = std::string(type);
            return;
        }
    }
    r.keys.push_back({std::string(asset_type), std::string(key), std::string(type)});
}

// Returns a copy made under the shared lock, so a caller can walk it without holding the lock
// while others declare more.
std::vector<ReferenceFieldDecl> declared_reference_fields() {
    auto& r = registries();
    std::shared_lock guard(r.fields_lock);
    return r.fields;
}
std::vector<ReferenceArgDecl> declared_reference_args() {
    auto& r = registries();
    std::shared_lock guard(r.args_lock);
    return r.args;
}
std::vector<ReferenceKeyDecl> declared_reference_keys() {
    auto& r = registries();
    std::shared_lock guard(r.keys_lock);
    return r.keys;
}
void clear_reference_declarations() {
    auto& r = registries();
    // Holds all three locks before clearing, so no reader sees a list cleared while another is
    // still waiting for its lock. The other registry functions take a single lock each, so this
    // order cannot deadlock with them.
    std::unique_lock a(r.fields_lock), b(r.args_lock), c(r.keys_lock);
    r.fields.clear();
    r.args.clear();
    r.keys.clear();
}

// ---- masking ----

namespace {

// Level of a long-bracket opener at i ("[", "="*, "["), or -1.
int long_bracket_level(std::string_view s, std::size_t i) {
    // The level is the number of equals signs: "[[" gives 0, "[==[" gives 2 and "[=x" gives -1. An
    // offset at or past the end is allowed, which mask needs when a comment marker ends the text.
    if (i >= s.size() || s[i] != '[') return -1;
    std::size_t j = i + 1;
    while (j < s.size() && s[j] == '=')
        ++j;
    if (j < s.size() && s[j] == '[') return static_cast<int>(j - i - 1);
    return -1;
}

// The offset just past the closer of the given level, or the end of the text.
std::size_t long_bracket_end(std::string_view s, std::size_t from, int level) {
    // Only a closer with the same number of equals signs ends the bracket, so level 2 looks for
    // "]==]" and passes over "]]".
    const std::string closer = "]" + std::string(static_cast<std::size_t>(level), '=') + "]";
    const auto at = s.find(closer, from);
    return at == std::string_view::npos ? s.size() : at + closer.size();
}

// Overwrites in place and keeps newlines. Offsets and line numbers taken from a masked view
// therefore stay valid in the source and in the other view.
void blank(std::string& view, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (view[i] != '\n') view[i] = ' ';
    }
}

// Builds both views in one walk.
void mask(std::string_view s, std::string* comments_only, std::string* code_only) {
    // c loses only comments, while k loses strings and comments.
    std::string c(s), k(s);
    std::size_t i = 0;
    while (i < s.size()) {
        const char ch = s[i];
        if (ch == '"' || ch == '\'') {
            std::size_t j = i + 1;
            // A backslash skips the next byte, so an escaped quote does not end the string. A bare
            // newline does end it, which limits an unterminated quote to its own line. The skip
            // can carry j past the end, hence the min below.
            while (j < s.size() && s[j] != ch && s[j] != '\n')
                j += s[j] == '\\' ? 2 : 1;
            const std::size_t end = j < s.size() && s[j] == ch ? j + 1 : std::min(j, s.size());
            blank(k, i, end);
            i = end;
        } else if (ch == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            // The opener is looked for right after the two dashes. For "--[=[" the level is 1 and
            // the body starts at i + 2 + 1 + 2, five bytes in. Without an opener the comment runs
            // up to the newline.
            const int level = long_bracket_level(s, i + 2);
            std::size_t end;
            if (level >= 0) {
                end = long_bracket_end(s, i + 2 + static_cast<std::size_t>(level) + 2, level);
            } else {
                end = s.find('\n', i);
                if (end == std::string_view::npos) end = s.size();
            }
            blank(c, i, end);
            blank(k, i, end);
            i = end;
        } else if (const int level = long_bracket_level(s, i); level >= 0) {
            const std::size_t end =
                long_bracket_end(s, i + static_cast<std::size_t>(level) + 2, level);
            // Strings are blanked in k alone, because argument text is later read from c.
            blank(k, i, end);
            i = end;
        } else {
            ++i;
        }
    }
    // If blanking leaves invalid UTF-8, the unmasked source is used. It has the same length, so
    // the offsets of the two views still agree.
    if (comments_only != nullptr)
        *comments_only = fs::is_valid_utf8(c) ? std::move(c) : std::string(s);
    if (code_only != nullptr) *code_only = fs::is_valid_utf8(k) ? std::move(k) : std::string(s);
}

// Dots, colons and underscores do not count as boundaries, so "asset.ref(" is not found inside
// "my.asset.ref(" or "my_asset.ref(". Non-ASCII bytes do count, whatever the locale says about
// them.
bool is_boundary_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return !(std::isalnum(u) != 0 && u < 0x80) && c != '.' && c != ':' && c != '_';
}

std::uint32_t line_at(std::string_view text, std::size_t pos) {
    return 1 + static_cast<std::uint32_t>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

bool is_call_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Skips a quoted string starting at i (on its quote); returns the offset after it.
std::size_t skip_quoted(std::string_view text, std::size_t i) {
    // Unlike mask, this runs across newlines until the matching quote. Without one it returns the
    // end of the text, so callers that continue from the result stop there.
    const char q = text[i];
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != q)
        j += text[j] == '\\' ? 2 : 1;
    return std::min(j + 1, text.size());
}

// Masks once on construction, so the passes of a scan can share both views.
struct Views {
    std::string c, k;
    explicit Views(std::string_view s) { mask(s, &c, &k); }
};

// The pattern must end in "(", since the bare name is made by dropping its last character. Direct
// calls come first and calls through pcall after them, so the result is not in source order.
std::vector<CallMatch> find_calls_in(const Views& v, std::string_view pattern, std::size_t max) {
    std::vector<CallMatch> direct, protected_calls;
    for (std::size_t at = v.k.find(pattern); at != std::string::npos;
         at = v.k.find(pattern, at + pattern.size())) {
        if (!is_call_boundary(v.k, at)) continue;
        direct.push_back({split_call_args(std::string_view(v.c).substr(at + pattern.size()), max),
                          line_at(v.k, at)});
    }
    const std::string_view name = pattern.substr(0, pattern.size() - 1);
    for (std::size_t at = v.k.find("pcall"); at != std::string::npos;
         at = v.k.find("pcall", at + 5)) {
        // The boundary test also rejects "xpcall", whose "pcall" follows a letter.
        if (!is_call_boundary(v.k, at)) continue;
        std::size_t j = at + 5;
        while (j < v.k.size() && is_call_blank(v.k[j]))
            ++j;
        if (j >= v.k.size() || v.k[j] != '(') continue;
        // The function name takes up the first slot, so one more argument is requested and the
        // name is then removed. With max 2, pcall(asset.ref, "@a") splits into two pieces and
        // leaves just "@a", as a direct call would.
        auto args = split_call_args(std::string_view(v.c).substr(j + 1), max + 1);
        if (args.empty() || trim(args.front()) != name) continue;
        args.erase(args.begin());
        protected_calls.push_back({std::move(args), line_at(v.k, at)});
    }
    direct.insert(direct.end(), protected_calls.begin(), protected_calls.end());
    return direct;
}

}  // namespace

std::string mask_comments(std::string_view source) {
    std::string out;
    mask(source, &out, nullptr);
    return out;
}

std::string mask_strings_and_comments(std::string_view source) {
    std::string out;
    mask(source, nullptr, &out);
    return out;
}

bool is_call_boundary(std::string_view text, std::size_t pos) {
    return pos == 0 || is_boundary_byte(text[pos - 1]);
}

// Expects the text just after the opening parenthesis and stops at its match, at max arguments or
// at the end. Commas inside quotes or nested brackets do not split. An empty call "()" gives one
// empty argument; the result is empty only when the text itself is.
std::vector<std::string> split_call_args(std::string_view text, std::size_t max) {
    std::vector<std::string> args;
    long depth = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = skip_quoted(text, i);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) {
                args.emplace_back(trim(text.substr(start, i - start)));
                return args;
            }
            --depth;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            args.emplace_back(trim(text.substr(start, i - start)));
            // Stopping here leaves the rest unread: with max 1, "a, b)" gives just "a".
            if (args.size() == max) return args;
            start = i + 1;
        }
        ++i;
    }
    // An unclosed call keeps its remaining text as the last argument.
    if (start < text.size()) args.emplace_back(trim(text.substr(start)));
    return args;
}

std::vector<CallMatch> find_calls(std::string_view source, std::string_view pattern,
                                  std::size_t max) {
    return find_calls_in(Views(source), pattern, max);
}

// Returns the raw text between the quotes and leaves escapes undecoded. Text may follow the
// closing quote; a missing one gives nullopt.
std::optional<std::string> quoted_prefix(std::string_view text) {
    if (text.empty() || (text.front() != '"' && text.front() != '\'')) return std::nullopt;
    const char q = text.front();
    std::size_t i = 1;
    while (i < text.size()) {
        if (text[i] == '\\') {
            i += 2;
            continue;
        }
        if (text[i] == q) return std::string(text.substr(1, i - 1));
        ++i;
    }
    return std::nullopt;
}

// The content plus two quotes must fill the whole text. For a literal "ui" that is 2 + 2 = 4
// characters, while "ui" .. n has 9 and is rejected as an expression.
bool is_plain_literal(std::string_view text) {
    const std::string_view t = trim(text);
    auto content = quoted_prefix(t);
    return content && t.size() == content->size() + 2;
}

// An empty literal passes is_plain_literal but has no value here, so it cannot become a reference.
std::optional<std::string> literal_value(std::string_view text) {
    if (!is_plain_literal(text)) return std::nullopt;
    auto content = quoted_prefix(trim(text));
    if (!content || content->empty()) return std::nullopt;
    return content;
}

namespace {

std::optional<std::string> resolve_arg_value(std::string_view text,
                                             const std::map<std::string, std::string>& constants) {
    if (auto value = literal_value(text)) return value;
    auto it = constants.find(std::string(trim(text)));
    if (it != constants.end()) return it->second;
    return std::nullopt;
}

// The quote must follow the pattern directly, so a call on a variable adds nothing.
std::vector<std::string> literals_after(std::string_view line, std::string_view pattern) {
    std::vector<std::string> out;
    for (std::size_t at = line.find(pattern); at != std::string_view::npos;
         at = line.find(pattern, at + pattern.size())) {
        const std::size_t after = at + pattern.size();
        if (after >= line.size()) break;
        if (auto literal = quoted_prefix(line.substr(after))) out.push_back(std::move(*literal));
    }
    return out;
}

// A table counts as static only if it parses, forms an asset query and can be narrowed. Failing
// one of these steps makes the call dynamic.
bool is_static_list_arg(std::string_view text) {
    if (is_plain_literal(text)) return true;
    const std::string_view t = trim(text);
    if (!starts_with(t, "{")) return false;
    auto parsed = parse_luau_table(t);
    if (!parsed) return false;
    auto query = parse_asset_query(parsed->value);
    return query && narrow_asset_query(*query).has_value();
}

bool is_asset_function(std::string_view f) {
    return f == "asset.resolve" || f == "asset.tryResolve" || f == "asset.ref" ||
           f == "asset.source";
}

// Returns true at the first call whose target cannot be read from its own arguments. Named
// constants are not consulted, so asset.ref(NAME) counts as dynamic even where scan_luau_refs
// resolves NAME.
bool scan_dynamic(const Views& v) {
    auto occurrences = [&](std::string_view pattern, auto&& judge) {
        for (std::size_t at = v.k.find(pattern); at != std::string::npos;
             at = v.k.find(pattern, at + pattern.size())) {
            if (!is_call_boundary(v.k, at)) continue;
            if (judge(std::string_view(v.c).substr(at + pattern.size()))) return true;
        }
        return false;
    };
    auto first_not_literal = [](std::string_view after) {
        auto args = split_call_args(after, 1);
        return args.empty() || !is_plain_literal(args.front());
    };
    for (std::string_view p :
         {"require(", "asset.resolve(", "asset.tryResolve(", "asset.ref(", "asset.source("}) {
        if (occurrences(p, first_not_literal)) return true;
    }
    if (occurrences("asset.list(", [](std::string_view after) {
            auto args = split_call_args(after, 1);
            return args.empty() || !is_static_list_arg(args.front());
        })) {
        return true;
    }
    // This pattern has no parenthesis, so blanks before it are skipped by hand. The first argument
    // is the protected function and its real arguments follow, which is why tools.use needs three.
    // Other functions are ignored, while pcall(require) without a target counts as dynamic.
    if (occurrences("pcall", [](std::string_view after) {
            std::size_t j = 0;
            while (j < after.size() && is_call_blank(after[j]))
                ++j;
            if (j >= after.size() || after[j] != '(') return false;
            auto args = split_call_args(after.substr(j + 1), 3);
            if (args.empty()) return false;
            const std::string_view f = trim(args.front());
            if (f == "require" || is_asset_function(f))
                return !(args.size() >= 2 && is_plain_literal(args[1]));
            if (f == "asset.list") return !(args.size() >= 2 && is_static_list_arg(args[1]));
            if (f == "tools.use") {
                return !(args.size() >= 3 && is_plain_literal(args[1]) &&
                         is_plain_literal(args[2]));
            }
            return false;
        })) {
        return true;
    }
    return occurrences("tools.use(", [](std::string_view after) {
        // Splitting stops after two arguments, so later ones do not affect the verdict.
        auto args = split_call_args(after, 2);
        return !(args.size() == 2 && is_plain_literal(args[0]) && is_plain_literal(args[1]));
    });
}

// Accepts one ASCII identifier. This turns away "a, b" from a multiple assignment and "x: string"
// from an annotated local.
bool is_valid_constant_name(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front())) != 0) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (std::isalnum(static_cast<unsigned char>(c)) != 0 &&
                static_cast<unsigned char>(c) < 0x80) ||
               c == '_';
    });
}

struct Candidate {
    std::string name;
    std::optional<std::string> type;
    std::uint32_t line;
};

// The field assignment of a declared reference field inside a call's options table.
void declared_field_candidates(const std::string& arg, const ReferenceFieldDecl& decl,
                               std::uint32_t call_line,
                               const std::map<std::string, std::string>& constants,
                               std::vector<Candidate>& out) {
    const std::string_view a = arg;
    const auto open = a.find('{');
    if (open == std::string_view::npos) return;
    // The walk starts inside the first brace at depth 1. The field is matched only at that depth,
    // so a field of the same name in a nested table is passed over.
    long depth = 1;
    std::size_t i = open + 1;
    auto line_of = [&](std::size_t pos) { return call_line + line_at(a, pos) - 1; };
    while (i < a.size()) {
        const char c = a[i];
        if (c == '"' || c == '\'') {
            i = skip_quoted(a, i);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
            ++i;
            continue;
        }
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 1) return;
            --depth;
            ++i;
            continue;
        }
        // The boundary test stops "icon" from matching inside "myicon". A longer name such as
        // "iconSize" fails below, where an equals sign must come next.
        if (depth == 1 && a.substr(i, decl.field.size()) == decl.field && is_call_boundary(a, i)) {
            std::size_t j = i + decl.field.size();
            while (j < a.size() && is_call_blank(a[j]))
                ++j;
            if (j < a.size() && a[j] == '=' && !(j + 1 < a.size() && a[j + 1] == '=')) {
                ++j;
                while (j < a.size() && is_call_blank(a[j]))
                    ++j;
                const std::string value = first_item_text(a.substr(j));
                if (auto name = resolve_arg_value(value, constants)) {
                    out.push_back({*name, decl.type, line_of(i)});
                } else if (starts_with(trim_start(value), "{")) {
                    const std::string_view v = value;
                    for (std::size_t eq = v.find('='); eq != std::string_view::npos;
                         eq = v.find('=', eq + 1)) {
                        // Steps over both characters of "==", so a comparison is not read as an
                        // assignment.
                        if (eq + 1 < v.size() && v[eq + 1] == '=') {
                            ++eq;
                            continue;
                        }
                        std::size_t s = eq + 1;
                        while (s < v.size() && is_call_blank(v[s]))
                            ++s;
                        std::size_t e = s;
                        while (e < v.size() && v[e] != ',' && v[e] != '\n')
                            ++e;
                        if (auto name = resolve_arg_value(v.substr(s, e - s), constants)) {
                            // s is an offset in the value, which starts at j in the argument; the
                            // sum is the position line_of expects.
                            out.push_back({*name, decl.type, line_of(j + s)});
                        }
                    }
                }
                // The first assignment of the field ends the search, even if its value gave no
                // candidate.
                return;
            }
            i += decl.field.size();
            continue;
        }
        ++i;
    }
}

}  // namespace

// Cuts at the first comma or newline outside brackets and quotes, or at a closer that belongs to
// the surrounding text. From {a = 1, b = 2}, c it returns the whole table, since the inner comma
// sits at depth 1.
std::string first_item_text(std::string_view text) {
    long depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = skip_quoted(text, i);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) return std::string(text.substr(0, i));
            --depth;
        } else if ((c == ',' || c == '\n') && depth == 0) {
            return std::string(text.substr(0, i));
        }
        ++i;
    }
    return std::string(text);
}

// Needs "@", then an ASCII letter, digit or underscore, then only those plus dots, slashes and
// colons. "@ui/button" passes and "@a-b" does not.
bool is_asset_ref_literal(std::string_view s) {
    if (s.size() < 2 || s.front() != '@') return false;
    if (starts_with(s, "@scene.") || starts_with(s, "@geometry.") || starts_with(s, "@frame."))
        return false;
    if (s == "@vertex") return false;
    // "@vertex:color" is refused, but "@vertex::color" goes on to the character checks.
    if (starts_with(s, "@vertex:") && !starts_with(s, "@vertex::")) return false;
    const auto second = static_cast<unsigned char>(s[1]);
    if (!(s[1] == '_' || (second < 0x80 && std::isalnum(second) != 0))) return false;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (!((u < 0x80 && std::isalnum(u) != 0) || s[i] == '.' || s[i] == '/' || s[i] == ':' ||
              s[i] == '_'))
            return false;
    }
    return true;
}

// A relative literal is placed under /source/, so "a/b.json" is normalized as "/source/a/b.json".
std::string vfs_read_target(std::string_view literal) {
    if (starts_with(literal, "/") || starts_with(literal, "@")) return normalize_vfs_path(literal);
    return normalize_vfs_path("/source/" + std::string(literal));
}

// References come out grouped by pass, not sorted by line. Calls whose target stays unresolved add
// no entry to refs.
LuauScan scan_luau_refs(std::string_view source) {
    const Views views(source);
    LuauScan scan;
    scan.dynamic = scan_dynamic(views);
    std::set<std::pair<std::string, std::uint32_t>> claimed;
    auto record = [&](std::string literal, std::optional<std::string> type, std::uint32_t line,
                      const char* via, bool claim) {
        // The claim must copy the literal before the next statement moves it away.
        if (claim) claimed.emplace(literal, line);
        scan.refs.push_back({std::move(literal), std::move(type), line, via});
    };
    // These lines have comments blanked but strings intact, so a commented-out require is not
    // recorded and index plus one is the source line.
    const auto lines = split_lines(views.c);

    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = trim(lines[n]);
        const auto number = static_cast<std::uint32_t>(n + 1);
        for (auto& literal : literals_after(line, "require("))
            record(literal, std::nullopt, number, "require", true);
        const std::string_view protected_form = "pcall(require,";
        for (auto at = line.find(protected_form); at != std::string_view::npos;
             at = line.find(protected_form, at + protected_form.size())) {
            if (auto literal = quoted_prefix(trim(line.substr(at + protected_form.size())))) {
                record(*literal, std::nullopt, number, "require", true);
            }
        }
    }
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = trim(lines[n]);
        for (const char* p :
             {".component.add(", ".component.get(", ".component.remove(", ".component.has("}) {
            for (auto& literal : literals_after(line, p)) {
                // Not claimed, so a component literal that looks like an asset reference is
                // recorded again by the last pass.
                record(literal, std::nullopt, static_cast<std::uint32_t>(n + 1), "component",
                       false);
            }
        }
    }
    for (std::size_t n = 0; n < lines.size(); ++n) {
        for (auto& literal : literals_after(trim(lines[n]), "editorTools(")) {
            // Names without "@" are ignored here.
            if (starts_with(literal, "@"))
                record(literal, std::nullopt, static_cast<std::uint32_t>(n + 1), "editorTools",
                       true);
        }
    }
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = trim(lines[n]);
        const auto number = static_cast<std::uint32_t>(n + 1);
        const std::string_view pattern = "tools.use(";
        for (auto at = line.find(pattern); at != std::string_view::npos;
             at = line.find(pattern, at + pattern.size())) {
            const std::string_view rest = trim_start(line.substr(at + pattern.size()));
            auto toolbox = quoted_prefix(rest);
            if (!toolbox) continue;
            const auto inside = rest.find(*toolbox);
            if (inside == std::string_view::npos) continue;
            // Finds the offset just past the closing quote, so a comma inside the toolbox name is
            // not taken for the separator. For "@kit", "cut" the content starts at 1 and is 4
            // long, giving 6, where the comma stands.
            const std::size_t past = inside + toolbox->size() + 1;
            if (past > rest.size()) continue;
            const auto comma = rest.find(',', past);
            if (comma == std::string_view::npos) continue;
            auto tool = quoted_prefix(trim_start(rest.substr(comma + 1)));
            if (!tool) continue;
            // The tool name is claimed without being recorded, which keeps the last pass from
            // reporting it as an asset.
            claimed.emplace(*tool, number);
            record(*toolbox, std::nullopt, number, "tools.use", true);
        }
    }

    std::map<std::string, std::string> constants;
    for (std::string_view line : lines) {
        // The line is not trimmed, so indented locals are left out. If a name is assigned twice,
        // the last value applies to the whole source, including earlier uses.
        if (!starts_with(line, "local ")) continue;
        const std::string_view rest = line.substr(6);
        const auto eq = rest.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = trim(rest.substr(0, eq));
        if (!is_valid_constant_name(name)) continue;
        if (auto value = literal_value(first_item_text(rest.substr(eq + 1))))
            constants[std::string(name)] = *value;
    }

    std::vector<Candidate> candidates;
    for (const char* pattern :
         {"asset.resolve(", "asset.tryResolve(", "asset.ref(", "asset.source("}) {
        for (const auto& match : find_calls_in(views, pattern, 2)) {
            if (match.args.empty()) continue;
            auto name = resolve_arg_value(match.args[0], constants);
            if (!name) continue;
            std::optional<std::string> type;
            // A type that cannot be resolved leaves the reference untyped but does not drop it.
            if (match.args.size() > 1) type = resolve_arg_value(match.args[1], constants);
            candidates.push_back({*name, type, match.line});
        }
    }
    for (const auto& decl : declared_reference_fields()) {
        // Only the first argument is fetched, so the options table has to be that one.
        for (const auto& match : find_calls_in(views, decl.call, 1)) {
            if (match.args.size() == 1)
                declared_field_candidates(match.args[0], decl, match.line, constants, candidates);
        }
    }
    for (const auto& decl : declared_reference_args()) {
        for (const auto& match : find_calls_in(views, decl.call, decl.position)) {
            // For position 2 the call must have two arguments, and the value is read at index 1.
            if (match.args.size() < decl.position) continue;
            if (auto name = resolve_arg_value(match.args[decl.position - 1], constants)) {
                candidates.push_back({*name, decl.type, match.line});
            }
        }
    }
    for (auto& c : candidates)
        record(c.name, c.type, c.line, "asset_ref", true);

    for (const char* pattern : {"vfs.read(", "vfs.readAsync("}) {
        for (const auto& match : find_calls_in(views, pattern, 2)) {
            if (match.args.empty()) continue;
            auto literal = literal_value(match.args[0]);
            if (!literal) continue;
            // A relative literal is accepted only as the sole argument; with a second argument the
            // path must start with "/" or "@".
            if (!(starts_with(*literal, "/") || starts_with(*literal, "@") ||
                  match.args.size() == 1))
                continue;
            // The resolved target is used just for this test. The reference keeps the literal as
            // written.
            if (!starts_with(vfs_read_target(*literal), kSourcePrefix)) continue;
            record(*literal, std::nullopt, match.line, "vfs_read", true);
        }
    }

    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = trim(lines[n]);
        const auto number = static_cast<std::uint32_t>(n + 1);
        std::size_t i = 0;
        while (i < line.size()) {
            const char q = line[i];
            if (q != '"' && q != '\'') {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < line.size() && line[j] != q)
                j += line[j] == '\\' ? 2 : 1;
            const std::string content(line.substr(i + 1, std::min(j, line.size()) - i - 1));
            // Any quoted text shaped like an asset reference is reported unless an earlier pass
            // claimed the same literal on this line.
            if (!content.empty() && is_asset_ref_literal(content) &&
                claimed.count({content, number}) == 0) {
                record(content, std::nullopt, number, "asset_ref", false);
            }
            i = j + 1;
        }
    }
    return scan;
}

// Calls are located in the masked text, but arguments are read from the source at the same offset.
// Offset and length therefore describe the argument within the source, while line belongs to the
// call name.
std::vector<AssetListCall> scan_asset_list_calls(std::string_view source) {
    const std::string k = mask_strings_and_comments(source);
    std::vector<AssetListCall> calls;
    const std::string_view needle = "asset.list(";
    for (std::size_t at = k.find(needle); at != std::string::npos;
         at = k.find(needle, at + needle.size())) {
        if (!is_call_boundary(k, at)) continue;
        std::size_t start = at + needle.size();
        while (start < source.size() &&
               std::isspace(static_cast<unsigned char>(source[start])) != 0)
            ++start;
        if (start >= source.size()) continue;
        const char first = source[start];
        AssetListCall call;
        call.offset = start;
        call.line = line_at(k, at);
        if (first == '"' || first == '\'') {
            auto text = quoted_prefix(source.substr(start));
            if (!text || text->empty()) continue;
            // A string argument that runs past its line is unterminated.
            if (text->find('\n') != std::string::npos) continue;
            LuauValue value;
            value.kind = LuauValue::Kind::String;
            value.text = *text;
            // A bare string is turned into a one-field table, so both forms give the same kind of
            // query: "mesh" becomes a type field and "/a" a path field.
            call.query.kind = LuauValue::Kind::Table;
            call.query.fields.push_back(
                LuauField{starts_with(*text, "/") ? "path" : "type", std::move(value)});
            // Counts the two quotes, so "mesh" has length 6.
            call.length = text->size() + 2;
        } else if (first == '{') {
            auto parsed = parse_luau_table(source.substr(start));
            // A table that does not parse is left out, and scanning goes on with the next call.
            if (!parsed) continue;
            call.query = std::move(parsed->value);
            call.length = parsed->consumed;
            call.is_table = true;
        } else {
            continue;
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace vorn::vfs
