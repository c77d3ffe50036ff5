/*
 * Turns a source text into a sorted, deduplicated list of findings and holds the process-wide
 * stores behind repeated runs. analyze_file rewrites the text into its typed form, answers from
 * the result cache when path and hash match, and otherwise gathers the passes' findings, applies
 * the file's directives and stores the finished list. Severity and limit options are applied to a
 * copy on the way out, so the stored list stays whole. invalidate_file drops a cached entry and
 * queues its path for check_dirty, while check_project sweeps an enumerated set. Type checking
 * starts from a cached global environment that a run copies before changing it.
 */
#include "vorn_lsp/driver.hpp"

#include "typed_source_internal.hpp"
#include "vorn_analyzer/parser.hpp"
#include "vorn_lsp/check.hpp"
#include "vorn_lsp/engine_checks.hpp"
#include "vorn_lsp/lint.hpp"

#include <siphash/siphash.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <tuple>

namespace vorn::lsp {

using detail::starts_with;
using detail::trim;

void SeverityCounts::add(Severity severity) {
    switch (severity) {
        case Severity::Warning:
            ++warnings;
            break;
        case Severity::Info:
            ++info;
            break;
        case Severity::Hint:
            ++hints;
            break;
        // A value outside the three cases above counts as an error, so the four counters together
        // always add up to the number of calls.
        default:
            ++errors;
            break;
    }
}

// Filters first and cuts second, so the limit counts only findings that passed the severity
// filter. With five findings, two of them filtered out and a limit of 2, the first two of the
// remaining three are returned.
std::vector<Diagnostic> apply_options(std::vector<Diagnostic> list, const CheckOptions& options) {
    if (options.min_severity) {
        // A smaller numeric severity is the more serious one, so this selects the findings milder
        // than the threshold; a finding exactly at the threshold stays.
        auto worse = [&](const Diagnostic& d) {
            return static_cast<std::uint8_t>(d.severity) >
                   static_cast<std::uint8_t>(*options.min_severity);
        };
        list.erase(std::remove_if(list.begin(), list.end(), worse), list.end());
    }
    if (options.limit && list.size() >= *options.limit)
        list.resize(static_cast<std::size_t>(*options.limit));
    return list;
}

// FNV-1a: the byte is mixed in before the multiplication, and the product wraps modulo 2^64. Empty
// text returns the starting value unchanged.
std::uint64_t fnv1a64(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        // Without the cast, a byte of 0x80 or above could be sign-extended where char is signed,
        // and the hash would then differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

namespace {

// The process-wide stores, each behind its own lock, created on first use and never destroyed
// (analyses may run on worker threads until the process ends).
struct ResultCache {
    std::mutex lock;
    // Path to the finished findings, before any options are applied, and the hash of the typed
    // text they were computed from. The transparent comparator lets a string_view be looked up
    // without building a string.
    std::map<std::string, std::pair<std::vector<Diagnostic>, std::uint64_t>, std::less<>> entries;
};
ResultCache& result_cache() {
    static auto* cache = new ResultCache;
    return *cache;
}

struct DirtySet {
    std::mutex lock;
    // Paths invalidated since check_dirty last drained the set. Being a set, it holds a path once
    // however often it was invalidated.
    std::set<std::string, std::less<>> paths;
};
DirtySet& dirty_set() {
    static auto* set = new DirtySet;
    return *set;
}

struct PluginRegistry {
    // Readers share this lock and only registration takes it exclusively, so analyses on several
    // threads can copy the list at the same time.
    std::shared_mutex lock;
    std::vector<std::shared_ptr<AnalyzerPlugin>> plugins;
};
PluginRegistry& plugin_registry() {
    static auto* registry = new PluginRegistry;
    return *registry;
}

struct DocsSnapshot {
    std::mutex lock;
    std::uint64_t generation = 0;
    // Starts as an empty vector rather than null, so a reader that comes before the first
    // publication can still dereference it.
    std::shared_ptr<const std::vector<ApiDoc>> docs = std::make_shared<std::vector<ApiDoc>>();
};
DocsSnapshot& docs_store() {
    static auto* store = new DocsSnapshot;
    return *store;
}

// The lines of the leading comment block, at most 50: blank lines skipped, the first line that
// is not a comment ends it.
template <class Visit>
void leading_comment_lines(std::string_view text, Visit visit) {
    std::size_t from = 0;
    for (int n = 0; n < 50 && from <= text.size(); ++n) {
        std::size_t nl = text.find('\n', from);
        std::string_view line = trim(
            text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
        // Moving past the end after the last line stops the loop. For "a\nb" (size 3) the start
        // goes 0, 2, 4, and 4 fails the bound; blank lines use up one of the 50 turns as well.
        from = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (line.empty()) continue;
        if (!starts_with(line, "--")) return;
        visit(line.substr(2));
    }
}

// The view points into the finding and is valid only while its code is alive and unchanged. An
// absent code and an empty one look the same here, so a caller that must tell them apart has to
// test has_value itself.
std::string_view code_or_empty(const Diagnostic& d) {
    return d.code ? std::string_view(*d.code) : std::string_view();
}

}  // namespace

// Reads directives from the leading comment block only. "--!nocheck: a, b" gives the codes a and
// b, and lists on several lines add up. The "!" must directly follow the dashes: "-- !nocheck" is
// an ordinary comment.
NoCheckDirective parse_nocheck(std::string_view text) {
    bool all = false;
    std::vector<std::string> codes;
    leading_comment_lines(text, [&](std::string_view rest) {
        if (!starts_with(rest, "!")) return;
        rest = trim(rest.substr(1));
        if (rest == "nocheck") {
            all = true;
        } else if (starts_with(rest, "nocheck:")) {
            std::string_view list = rest.substr(8);
            while (true) {
                std::size_t comma = list.find(',');
                std::string_view code = trim(list.substr(0, comma));
                if (!code.empty()) codes.emplace_back(code);
                if (comma == std::string_view::npos) break;
                list.remove_prefix(comma + 1);
            }
        }
    });
    // A plain nocheck wins over code lists wherever the two stand in the block, which is why the
    // decision waits until all lines are read.
    if (all) return {NoCheckDirective::Mode::All, {}};
    if (!codes.empty()) return {NoCheckDirective::Mode::Codes, std::move(codes)};
    return {};
}

// A code list suppresses no pass as a whole; its findings are filtered afterwards. The lint pass
// runs even under a plain nocheck.
bool suppresses_pass(const NoCheckDirective& directive, std::string_view pass) {
    return directive.mode == NoCheckDirective::Mode::All && pass != "lint";
}

// Joins the built-in names with those found in documentation paths. "globals/foo/bar" contributes
// foo, while "thing/run" contributes its namespace thing. The set makes the result sorted and free
// of duplicates.
std::vector<std::string> linter_globals(const std::vector<ApiDoc>& docs) {
    const auto& fixed = builtin_global_names();

    std::set<std::string, std::less<>> names(fixed.begin(), fixed.end());
    // The checker binds no global for a namespace of internal records only; the linter must
    // not know it either, or the two disagree on whether the name exists.
    const std::set<std::string> hidden = hidden_namespaces(docs);
    for (const ApiDoc& doc : docs) {
        std::string_view path = doc.path;
        if (starts_with(path, "globals/")) {
            std::string_view name = path.substr(8);
            name = name.substr(0, name.find('/'));
            if (!name.empty()) names.emplace(name);
            continue;
        }
        std::string ns(path.substr(0, path.find('/')));
        // The bare paths "globals" and "component" are skipped as well, since neither is bound as
        // a name of its own here.
        if (ns.empty() || ns == "globals" || ns == "component") continue;
        if (hidden.contains(ns)) continue;
        names.emplace(std::move(ns));
    }
    return {names.begin(), names.end()};
}

// Finds names registered as rawset(_G, "name", ...) by scanning the text, without parsing it. The
// text read from the host takes precedence, even when it is empty; the fallback serves only when
// there is no reader or it returns nothing. Names come back in order of first appearance.
std::vector<std::string> prelude_globals(const AnalysisHost& host, std::string_view fallback) {
    std::optional<std::string> text;
    if (host.read_text) text = host.read_text("/vorn/source/libs/@builtin/modules/prelude.luau");
    std::string_view s = text ? std::string_view(*text) : fallback;
    std::vector<std::string> out;
    auto skip_blanks = [&](std::size_t i) {
        while (i < s.size() && detail::is_blank(s[i]))
            ++i;
        return i;
    };
    for (std::size_t at = s.find("rawset"); at != std::string_view::npos;
         at = s.find("rawset", at + 1)) {
        // Rejects a match inside a longer word, such as the tail of "myrawset". The search resumes
        // one character further on, so a rejected match does not hide a later one.
        if (at > 0 && detail::is_word_char(s[at - 1])) continue;
        std::size_t i = skip_blanks(at + 6);
        if (i >= s.size() || s[i] != '(') continue;
        i = skip_blanks(i + 1);
        if (s.substr(i, 2) != "_G") continue;
        i = skip_blanks(i + 2);
        if (i >= s.size() || s[i] != ',') continue;
        i = skip_blanks(i + 1);
        if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) continue;
        char q = s[i++];
        std::size_t end = i;
        while (end < s.size() && detail::is_word_char(s[end]))
            ++end;
        // Accepts only a non-empty run of word characters closed by the same quote that opened it.
        // A name such as "a-b" stops at the dash and is dropped, and so is an unterminated string.
        if (end == i || end >= s.size() || s[end] != q) continue;
        std::string name(s.substr(i, end - i));
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
    return out;
}

// The extra name exists only for paths that begin with "=exec:". Both the type checker and the
// linter take it from here, so they agree on it.
std::vector<std::string> exec_globals(std::string_view path) {
    if (starts_with(path, "=exec:")) return {"_SCRATCH"};
    return {};
}

namespace {

// Rewrites columns of the typed text into columns of the text the caller passed in. Line numbers
// stay as they are.
void remap_columns(std::vector<Diagnostic>& list, const ColumnMap& map) {
    if (map.empty()) return;
    for (Diagnostic& d : list) {
        d.col = map_column(map, d.line, d.col);
        // The end column is looked up on the line where the finding ends; without an end line, the
        // finding ends on the line where it starts.
        if (d.end_col) *d.end_col = map_column(map, d.end_line.value_or(d.line), *d.end_col);
    }
}

// Findings of one code at one position are one finding: the worst severity, the more telling
// message (the one with a fix, else the longer), any fix and end position either carries.
std::vector<Diagnostic> merge_duplicates(std::vector<Diagnostic> list) {
    std::vector<Diagnostic> merged;
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::string>, std::size_t> at;
    for (Diagnostic& d : list) {
        // A finding without a code has no identity to merge on, so it passes through; exact copies
        // of it are removed by drop_exact_duplicates.
        if (!d.code) {
            merged.push_back(std::move(d));
            continue;
        }
        // The stored value is the index the finding is about to take in merged. An index stays
        // valid when the vector grows, where a pointer or reference would not.
        auto [it, fresh] = at.try_emplace(std::tuple{d.line, d.col, *d.code}, merged.size());
        if (fresh) {
            merged.push_back(std::move(d));
            continue;
        }
        Diagnostic& kept = merged[it->second];
        if (d.severity < kept.severity) kept.severity = d.severity;
        // Both flags are taken before anything is moved, because the message choice and the
        // suggestion choice must rest on the same starting state.
        bool kept_fix = kept.suggestion.has_value();
        bool later_fix = d.suggestion.has_value();
        // If only the later finding has a fix, its message wins even when shorter; if only the
        // kept one has, its message stays even when shorter. When both or neither have one, the
        // longer message wins, and a tie keeps the earlier.
        if ((!kept_fix && later_fix) ||
            (kept.message.size() < d.message.size() && !(kept_fix && !later_fix)))
            kept.message = std::move(d.message);
        if (!kept_fix) kept.suggestion = std::move(d.suggestion);
        if (!kept.end_line) kept.end_line = d.end_line;
        if (!kept.end_col) kept.end_col = d.end_col;
    }
    return merged;
}

// After merge_duplicates, only findings without a code can still match here, since coded ones are
// already unique per position. The leading bool keeps an absent code apart from an empty one.
std::vector<Diagnostic> drop_exact_duplicates(std::vector<Diagnostic> list) {
    std::vector<Diagnostic> unique;
    std::set<std::tuple<bool, std::string, std::string, std::uint32_t, std::uint32_t, int>> seen;
    for (Diagnostic& d : list) {
        auto key = std::tuple{
            d.code.has_value(),          std::string(code_or_empty(d)), d.message, d.line, d.col,
            static_cast<int>(d.severity)};
        if (seen.insert(std::move(key)).second) unique.push_back(std::move(d));
    }
    return unique;
}

// Folds findings with the same code and message at different positions into the first of them.
// Three equal findings leave one whose message ends in "(and 2 more occurrences in this file)".
// The input must be sorted for the survivor to be the earliest in the file.
std::vector<Diagnostic> collapse_repeats(std::vector<Diagnostic> list) {
    std::vector<Diagnostic> out;
    std::vector<std::size_t> repeats;
    std::map<std::pair<std::string, std::string>, std::size_t> first;
    for (Diagnostic& d : list) {
        auto [it, fresh] =
            first.try_emplace(std::pair{std::string(code_or_empty(d)), d.message}, out.size());
        if (fresh) {
            out.push_back(std::move(d));
            repeats.push_back(0);
        } else {
            ++repeats[it->second];
        }
    }
    // Suffixes are added only after the whole list has been counted, when the totals are final.
    // repeats runs parallel to out, index for index.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (repeats[i] == 0) continue;
        out[i].message += " (and " + std::to_string(repeats[i]) + " more " +
                          (repeats[i] == 1 ? "occurrence" : "occurrences") + " in this file)";
    }
    return out;
}

}  // namespace

// The order of the steps matters. Columns are remapped first so that sorting and merging see final
// positions; the stable sort keeps pass order at equal positions, which decides ties when merging;
// repeats are collapsed last because that changes message texts.
std::vector<Diagnostic> finish_findings(std::vector<Diagnostic> list, const ColumnMap& map) {
    remap_columns(list, map);
    std::stable_sort(list.begin(), list.end(), [](const Diagnostic& a, const Diagnostic& b) {
        return std::tie(a.line, a.col) < std::tie(b.line, b.col);
    });
    return collapse_repeats(drop_exact_duplicates(merge_duplicates(std::move(list))));
}

namespace {

// The environment cache's key: SipHash-1-3 with both keys 0 over every documentation and
// declaration field, texts and lists with their lengths.
struct KeyFeed {
    hash::SipHasher13 h{0, 0};
    void text(std::string_view data) {
        // The length goes in ahead of the bytes, so that "ab" followed by "c" and "a" followed by
        // "bc" feed different input to the hash.
        number(data.size());
        h.write(data);
    }
    void number(std::uint64_t value) { h.write_le(value, 8); }
    std::uint64_t finish() { return h.finish(); }
};

// A documentation or declaration field that affects the environment must be fed in here; otherwise
// a change to it would leave the key equal and global_env would hand out the old environment.
// Order counts too: the same entries in another order give another key.
std::uint64_t env_key(const AnalysisContext& context) {
    KeyFeed h;
    h.number(context.docs.size());
    for (const ApiDoc& d : context.docs) {
        for (const std::string* t : {&d.path, &d.name, &d.signature, &d.returns, &d.description})
            h.text(*t);
        h.number(d.params.size());
        for (const ApiDocParam& p : d.params) {
            h.text(p.name);
            h.text(p.type);
            h.number(p.optional);
        }
        h.number(d.generics.size());
        for (const std::string& g : d.generics)
            h.text(g);
        // The presence flag separates an entry with no deprecation note from one whose note is
        // empty.
        h.number(d.deprecated.has_value());
        if (d.deprecated) h.text(*d.deprecated);
        // Packs five flags into one number, one bit each, so that no two combinations collide: a
        // hidden field gives 1 | 16 = 17.
        h.number((d.is_field ? 1 : 0) | (d.internal ? 2 : 0) | (d.tool_function ? 4 : 0) |
                 (d.component_safe ? 8 : 0) | (d.hidden ? 16 : 0));
    }
    h.number(context.decls.size());
    for (const GlobalDecl& d : context.decls) {
        h.text(d.name);
        h.text(d.type);
        h.number(d.flags);
    }
    return h.finish();
}

// The last global environment with the checker state it was built in; a pass copies both.
struct EnvCache {
    std::mutex lock;
    // Empty until the first build, so no computed key, not even 0, can match a cache that holds
    // nothing yet.
    std::optional<std::uint64_t> key;
    std::shared_ptr<const Scope> scope;
    std::shared_ptr<const CheckContext> state;
};
EnvCache& env_cache() {
    static auto* cache = new EnvCache;
    return *cache;
}

// `-- luacheck: globals a b` comments of the given source.
std::vector<std::string> luacheck_globals(std::string_view source) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= source.size()) {
        std::string_view line = trim(detail::next_line(source, from));
        if (!starts_with(line, "--")) continue;
        // Strips extra dashes, so "--- luacheck: globals a" is read just like the form with two.
        while (!line.empty() && line.front() == '-')
            line.remove_prefix(1);
        line = trim(line);
        if (!starts_with(line, "luacheck:")) continue;
        std::string_view rest = line.substr(9);
        while (true) {
            std::size_t comma = rest.find(',');
            std::string_view piece = trim(rest.substr(0, comma));
            // The text after the colon is split at commas, and only pieces that begin with
            // "globals" contribute. "globals a b, other c" yields a and b.
            if (starts_with(piece, "globals")) {
                std::string_view words = piece.substr(7);
                std::size_t i = 0;
                while (i < words.size()) {
                    while (i < words.size() && detail::is_blank(words[i]))
                        ++i;
                    std::size_t start = i;
                    while (i < words.size() && !detail::is_blank(words[i]))
                        ++i;
                    std::string_view word = words.substr(start, i - start);
                    // A word counts only when it has the shape of an identifier: a letter or
                    // underscore first, then letters, digits or underscores. The unsigned char
                    // casts are required because the character tests are undefined for negative
                    // values.
                    bool name =
                        !word.empty() &&
                        (word[0] == '_' || std::isalpha(static_cast<unsigned char>(word[0])));
                    for (char ch : word)
                        name = name && (ch == '_' || std::isalnum(static_cast<unsigned char>(ch)));
                    if (name && std::find(out.begin(), out.end(), word) == out.end())
                        out.emplace_back(word);
                }
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

}  // namespace

namespace {

// The cached global environment for the context's documentation and declarations, built on a
// miss outside the lock.
std::pair<std::shared_ptr<const Scope>, std::shared_ptr<const CheckContext>> global_env(
    const AnalysisContext& context) {
    // The key is hashed before the lock is taken, so other threads do not wait while a large
    // documentation set is read.
    const std::uint64_t key = env_key(context);
    std::shared_ptr<const Scope> env;
    std::shared_ptr<const CheckContext> state;
    {
        EnvCache& cache = env_cache();
        std::lock_guard lock(cache.lock);
        if (cache.key == key) {
            env = cache.scope;
            state = cache.state;
        }
    }
    // Two threads that miss together both build. Each returns its own pair and the later one stays
    // in the cache, which costs time but never mixes a scope with another build's state.
    if (!env) {
        auto built_state = std::make_shared<CheckContext>();
        std::shared_ptr<const Scope> built =
            build_global_env(context.docs, context.decls, *built_state);
        env = built;
        state = built_state;
        EnvCache& cache = env_cache();
        std::lock_guard lock(cache.lock);
        // Key, scope and state are replaced under one lock, so a reader finds either the old three
        // or the new three.
        cache.key = key;
        cache.scope = env;
        cache.state = state;
    }
    return {env, state};
}

}  // namespace

// Type checks one text in a private copy of the global environment. Text that does not parse
// returns no findings here; analyze_file reports syntax errors through a separate pass. work is
// the typed text that is checked, while source is the caller's text and is read only for luacheck
// comments.
std::vector<Diagnostic> type_check_pass(const AnalysisContext& context, std::string_view path,
                                        std::string_view work, std::string_view source,
                                        bool component_context) {
    auto chunk = analyzer::parse_chunk(work);
    if (!chunk) return {};
    auto [env, state] = global_env(context);
    // The cached scope and state are shared between threads and must not change, so this run
    // extends its own copies. They are copied as a pair because the scope was built against that
    // state.
    CheckContext check = *state;
    std::unique_ptr<Scope> scope = flatten_scope(*env);
    // Adds a name typed any only when it is still unbound, so a documented global keeps its
    // precise type.
    auto declare_any = [&](const std::string& name) {
        if (!lookup_binding(*scope, name)) define_narrowed_local(*scope, name, TypeArena::any);
    };
    for (const std::string& name : prelude_globals(context.host, {}))
        declare_any(name);
    for (const std::string& name : exec_globals(path))
        declare_any(name);
    for (const LifecycleHookSpec& hook : context.lifecycle_hooks)
        declare_any(hook.name);
    if (component_context) define_component_globals(check, *scope);
    // Unlike declare_any, this binds without looking first: a name listed in the comment becomes
    // any even if it already had a type.
    for (const std::string& name : luacheck_globals(source))
        define_narrowed_local(*scope, name, TypeArena::any);
    bool strict = false;
    leading_comment_lines(work, [&](std::string_view rest) {
        if (starts_with(rest, "!") && trim(rest.substr(1)) == "strict") strict = true;
    });
    // Only a strict file types what its requires return.
    std::optional<CrossFileContext> cross;
    // Declared after cross so that it is destroyed first: the thread's previous context is back in
    // place before the one it pointed to goes away, on early exits and exceptions too.
    std::optional<CrossFileInstall> installed;
    if (strict) {
        cross.emplace();
        cross->current_path = std::string(path);
        cross->docs = std::make_shared<const std::vector<ApiDoc>>(context.docs);
        cross->host = &context.host;
        installed.emplace(*cross);
    }
    std::vector<Diagnostic> found;
    collect_type_aliases(*chunk, *scope, check, found);
    ModuleResult result = check_module(*chunk, *scope, check);
    found.insert(found.end(), std::make_move_iterator(result.diagnostics.begin()),
                 std::make_move_iterator(result.diagnostics.end()));
    for (Diagnostic& d : asset_reference_findings(check.asset_sites, context.assets))
        found.push_back(std::move(d));
    return found;
}

// Types a single expression, optionally after checking a context source in the same scope and
// state. Findings from both steps are discarded. The checker state is returned along with the type
// because the type was computed in it.
ExpressionType type_of_expression(const AnalysisContext& context, std::string_view expression,
                                  const std::optional<std::string>& context_source,
                                  std::string_view context_path) {
    auto [env, state] = global_env(context);
    ExpressionType out;
    out.context = *state;
    std::unique_ptr<Scope> scope = flatten_scope(*env);
    if (context_source) {
        const TypedSource typed = parse_typed_source(*context_source, context_path);
        if (auto chunk = analyzer::parse_chunk(typed.source)) {
            // Set once the context source has parsed, even if checking it then produces findings.
            // If it does not parse, the expression is still typed, against the globals alone.
            out.context_parsed = true;
            std::vector<Diagnostic> ignored;
            collect_type_aliases(*chunk, *scope, out.context, ignored);
            check_module(*chunk, *scope, out.context);
        }
    }
    std::vector<analyzer::Token> tokens = analyzer::lex(expression);
    // Must run before the tokens are moved into the cursor, as the vector is given up there.
    analyzer::fill_number_texts(tokens, expression);
    analyzer::Cursor cursor(std::move(tokens));
    auto parsed = analyzer::parse_expr(cursor);
    // An expression that does not parse leaves the type at its initial value, but the context and
    // its flag are still returned.
    if (!parsed) return out;
    std::vector<Diagnostic> ignored;
    out.type = check_expr(*parsed, *scope, out.context, ignored);
    return out;
}

std::vector<Diagnostic> analyze_file(const AnalysisContext& context, std::string_view path,
                                     std::string_view source, const CheckOptions& options) {
    const TypedSource typed = parse_typed_source(source, path);
    const std::string& work = typed.source;
    // The hash covers the typed text, the form that the passes work on, and not the text the
    // caller passed in.
    const std::uint64_t hash = fnv1a64(work);
    if (!path.empty()) {
        ResultCache& cache = result_cache();
        std::unique_lock lock(cache.lock);
        if (auto it = cache.entries.find(path);
            it != cache.entries.end() && it->second.second == hash) {
            // Copied under the lock and filtered after releasing it, so filtering holds up no
            // other thread and leaves the stored list intact.
            std::vector<Diagnostic> stored = it->second.first;
            lock.unlock();
            return apply_options(std::move(stored), options);
        }
    }

    // The directive takes effect only once the text compiles: a file marked nocheck still reports
    // its syntax errors.
    const NoCheckDirective directive = parse_nocheck(work);
    std::vector<Diagnostic> collected = syntax_diagnostics(work);
    auto add = [&](std::vector<Diagnostic> found) {
        collected.insert(collected.end(), std::make_move_iterator(found.begin()),
                         std::make_move_iterator(found.end()));
    };
    // A file that does not compile gets nothing but its syntax finding.
    if (collected.empty()) {
        std::vector<std::string> globals = linter_globals(context.docs);
        std::vector<std::string> hooks;
        for (const LifecycleHookSpec& hook : context.lifecycle_hooks)
            hooks.push_back(hook.name);
        globals.insert(globals.end(), hooks.begin(), hooks.end());
        for (std::string& name : prelude_globals(context.host, {}))
            globals.push_back(std::move(name));
        for (std::string& name : exec_globals(path))
            globals.push_back(std::move(name));
        const bool component_context =
            options.component_context || is_component_source(work) || is_component_path(path);
        // What the checker declares, the linter must not call unknown: a component's own
        // globals and the names a "luacheck: globals" comment declares.
        if (component_context)
            for (const char* name : {"self", "public", "private", "declare", "sync", "events"})
                globals.emplace_back(name);
        for (std::string& name : luacheck_globals(source))
            globals.push_back(std::move(name));
        // Held aside so the linter's findings join after every other pass's.
        std::vector<Diagnostic> lint_found =
            lint_file(path, work, context.lint_severities, globals, hooks);
        // Exactly one of the three tool-call checks runs, and the tool path is tested first, so a
        // tool file that also counts as a component gets the tool check. Paths beginning with
        // "=exec:" get none of them.
        if (!starts_with(path, "=exec:")) {
            if (is_tool_path(path)) {
                add(check_tool_source_calls(work, context.docs));
            } else if (component_context) {
                add(check_component_tool_calls(work, context.docs));
            } else {
                add(check_ambient_tool_calls(work, context.docs));
            }
        }
        add(check_deprecated_api(work, context.docs));
        add(check_dynamic_resolves(context.host, path, component_context, work));
        // A plain nocheck skips everything inside this block, including the expect-error handling.
        // The checks above it and the lint findings are still reported.
        if (directive.mode != NoCheckDirective::Mode::All) {
            add(check_require_forms(context.host, path, work));
            if (component_context) add(check_lifecycle_hooks(work, context.lifecycle_hooks));
            add(type_check_pass(context, path, work, source, component_context));
            if (context.assets) {
                if (component_context) add(check_component_asset_fields(*context.assets, work));
                add(check_tool_use_toolboxes(*context.assets, work));
                add(check_component_init_keys(context.assets->component_field_names, work));
                add(check_component_events(context.assets->component_event_names, work));
                add(check_component_fields(*context.assets, work));
            }
            add(analyze_flow(work));
            for (const std::shared_ptr<AnalyzerPlugin>& plugin : analyzer_plugins())
                add(plugin->check(context, path, work));
            // The code list also filters findings collected before this block. It is applied ahead
            // of apply_expect_errors, so a finding it removes is no longer there when those
            // directives are matched.
            if (directive.mode == NoCheckDirective::Mode::Codes) {
                auto listed = [&](const Diagnostic& d) {
                    return d.code && std::find(directive.codes.begin(), directive.codes.end(),
                                               *d.code) != directive.codes.end();
                };
                collected.erase(std::remove_if(collected.begin(), collected.end(), listed),
                                collected.end());
            }
            collected = apply_expect_errors(source, std::move(collected));
        }
        // Lint findings join last: a nocheck code list or an expect-error directive never hides
        // them, nor does one of them satisfy a directive.
        add(std::move(lint_found));
    }
    for (Diagnostic& d : collected)
        d.path = std::string(path);

    std::vector<Diagnostic> list = finish_findings(std::move(collected), typed.column_map);
    // Text without a path has no key to be found by again, so it is analysed on every call and
    // never stored.
    if (!path.empty()) {
        ResultCache& cache = result_cache();
        std::lock_guard lock(cache.lock);
        cache.entries.insert_or_assign(std::string(path), std::pair{list, hash});
    }
    return apply_options(std::move(list), options);
}

// Analyses the enumerated entries in order and adds up the results. The counts cover every
// finding, while the returned list is filtered and limited at the end, so the counts can exceed
// the list's size.
AnalysisReport check_project(const AnalysisContext& context,
                             const std::function<std::vector<SweepEntry>()>& enumerate,
                             const CheckOptions& options,
                             const std::function<bool()>& budget_spent) {
    AnalysisReport report;
    std::set<std::string, std::less<>> analysed;
    std::size_t repeated = 0;
    std::vector<Diagnostic> all;
    for (const SweepEntry& entry : enumerate ? enumerate() : std::vector<SweepEntry>{}) {
        // Asked before each entry, so a file that has begun is always finished. The report then
        // holds the results up to that point, with the flag set.
        if (budget_spent && budget_spent()) {
            report.budget_exceeded = true;
            break;
        }
        // The first entry for a path wins and later ones are only counted for the warning. Entries
        // with an empty path are never treated as repeats.
        if (!entry.path.empty() && !analysed.insert(entry.path).second) {
            ++repeated;
            continue;
        }
        std::vector<Diagnostic> found = analyze_file(context, entry.path, entry.source);
        for (const Diagnostic& d : found)
            report.counts.add(d.severity);
        all.insert(all.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
        ++report.files_checked;
    }
    if (repeated > 0)
        VORN_WARN(
            "[lsp] project sweep enumerator yielded {} repeated path(s); each file was "
            "checked once",
            repeated);
    // Applied once to the joined list, so a limit of 10 means ten findings for the whole project
    // and not ten per file.
    report.diagnostics = apply_options(std::move(all), options);
    return report;
}

// The cache lock is released before the dirty lock is taken. The two are never held together, so
// they cannot deadlock against each other.
void invalidate_file(std::string_view path) {
    {
        ResultCache& cache = result_cache();
        std::lock_guard lock(cache.lock);
        if (auto it = cache.entries.find(path); it != cache.entries.end()) cache.entries.erase(it);
    }
    if (path.empty()) return;
    DirtySet& dirty = dirty_set();
    std::lock_guard lock(dirty.lock);
    dirty.paths.emplace(path);
}

std::vector<Diagnostic> check_dirty(
    const AnalysisContext& context,
    const std::function<std::optional<std::string>(std::string_view path)>& read) {
    std::set<std::string, std::less<>> paths;
    {
        DirtySet& dirty = dirty_set();
        std::lock_guard lock(dirty.lock);
        // Empties the shared set in one step, so files are read and analysed without the lock, and
        // a path invalidated in the meantime waits for the next call.
        paths.swap(dirty.paths);
    }
    std::vector<Diagnostic> out;
    for (const std::string& path : paths) {
        std::optional<std::string> text = read ? read(path) : std::nullopt;
        // A path that cannot be read, for example a deleted file, is skipped and leaves the queue;
        // it returns only when invalidated again.
        if (!text) continue;
        std::vector<Diagnostic> found = analyze_file(context, path, *text);
        out.insert(out.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    }
    return out;
}

// Copies the stored lists under the lock, ordered by path and without any severity filter or
// limit, so the caller can keep them while analyses go on.
std::vector<std::pair<std::string, std::vector<Diagnostic>>> cache_snapshot() {
    ResultCache& cache = result_cache();
    std::lock_guard lock(cache.lock);
    std::vector<std::pair<std::string, std::vector<Diagnostic>>> out;
    out.reserve(cache.entries.size());
    for (const auto& [path, entry] : cache.entries)
        out.emplace_back(path, entry.first);
    return out;
}

// Generation and documentation change under one lock, so docs_snapshot never pairs a number with
// another publication's list. The number is stored as given and not compared with the previous
// one. Readers that hold the old list keep it alive.
void publish_docs_snapshot(std::uint64_t generation, std::vector<ApiDoc> docs) {
    auto copy = std::make_shared<const std::vector<ApiDoc>>(std::move(docs));
    DocsSnapshot& store = docs_store();
    std::lock_guard lock(store.lock);
    store.generation = generation;
    store.docs.swap(copy);
    // The previous copy is released after the lock, when `copy` goes out of scope.
}

std::pair<std::uint64_t, std::shared_ptr<const std::vector<ApiDoc>>> docs_snapshot() {
    DocsSnapshot& store = docs_store();
    std::lock_guard lock(store.lock);
    return {store.generation, store.docs};
}

void register_analyzer_plugin(std::shared_ptr<AnalyzerPlugin> plugin) {
    // A null pointer is refused here, which lets analyze_file call each plugin without testing it.
    if (!plugin) return;
    PluginRegistry& registry = plugin_registry();
    std::unique_lock lock(registry.lock);
    registry.plugins.push_back(std::move(plugin));
}

// Returns a copy, so plugins run without the lock held: one may register another during its check,
// and the newcomer joins from the next call on.
std::vector<std::shared_ptr<AnalyzerPlugin>> analyzer_plugins() {
    PluginRegistry& registry = plugin_registry();
    std::shared_lock lock(registry.lock);
    return registry.plugins;
}

}  // namespace vorn::lsp
