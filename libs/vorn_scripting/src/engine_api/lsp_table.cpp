/*
 * Offers Luau scripts a set of bindings that type-check sources, infer expression types, search
 * the API documentation and read or change the strict mode, and collects the script errors that
 * stop a publish. A check builds an analysis context from two things: a documentation snapshot,
 * cached for the whole process by registry generation and world, and callbacks that reach the
 * world's files through weak pointers. The analyzer calls back through these to read text and
 * resolve requires, and its diagnostics are then turned into Lua tables. Project sweeps first
 * suspend the calling script's execute deadline and restore it when done. The publish functions
 * sweep the project, then drain the dirty set and merge both lists without duplicates.
 */
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/ffi_callbacks/lsp_table.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/api_binding/argument_check.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/engine_mode_api.hpp"
#include "vorn_scripting/ffi/asset_lookup.hpp"
#include "vorn_scripting/ffi_callbacks/lsp_checks.hpp"
#include "vorn_scripting/publish_gate.hpp"

#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/asset_types.hpp"
#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"

#include <luau/api.hpp>

#include "vorn_analyzer/api_doc_queries.hpp"
#include "vorn_analyzer/component_scan.hpp"
#include "vorn_analyzer/doc_types.hpp"
#include "vorn_log/log.hpp"
#include "vorn_lsp/check.hpp"
#include "vorn_lsp/create_opts.hpp"
#include "vorn_lsp/driver.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

namespace vorn::scripting {

using tables::push_text;
using tables::text_arg;

namespace {

std::optional<std::string> required_module(vfs::SceneVfs& world, std::string_view text,
                                           std::string_view from, bool indexed_path);
// The context every engine check hands the analyzer: hosts over the process's scene VFS.
lsp::AnalysisContext build_check_context(lua_State* L);

// The calling script's execute deadline, lifted for a sweep and given back with the time it
// had left, so that the sweep never counts against it.
struct ExecuteDeadlinePause {
    // The default initialisers of the members run before this body, so the old deadline and the
    // clock have already been read when the deadline is cleared. Moving those reads after this
    // call would record 0 and nothing would be restored.
    ExecuteDeadlinePause() { luau::set_execute_deadline(0); }
    ~ExecuteDeadlinePause() {
        // A script that had no deadline gets none back. Otherwise the time left is set again, and
        // at least 1, because passing 0 is how the constructor lifts the limit. With a deadline of
        // 5000 and a start of 4200, 800 is given back; with a deadline of 4000 already past at
        // 4200, 1 is given back.
        if (old_deadline != 0) luau::set_execute_deadline(std::max<std::uint64_t>(remaining, 1));
    }
    // A copy would run the destructor twice and set the deadline again at a moment when it should
    // already be counting down.
    ExecuteDeadlinePause(const ExecuteDeadlinePause&) = delete;
    ExecuteDeadlinePause& operator=(const ExecuteDeadlinePause&) = delete;
    // Members are initialised in the order they are declared, and `remaining` reads the two before
    // it, so this order must stay. The all-scripts sweep also takes this value as its own starting
    // time.
    const std::uint64_t start = luau::watchdog_clock_ms();
    const std::uint64_t old_deadline = luau::execute_deadline();
    // Both values are unsigned, so the comparison keeps an expired deadline from wrapping round to
    // a huge remainder; it also yields 0 when no deadline was set.
    const std::uint64_t remaining = old_deadline > start ? old_deadline - start : 0;
};
// The options table at `index` ("severity", "limit", "context"); defaults for anything else.
lsp::CheckOptions read_check_options(lua_State* L, int index);
// One check's result: the diagnostics array carrying its counts, a copy of itself under
// "diagnostics", "checked" and "checkedPath".
void push_check_result(lua_State* L, const std::vector<lsp::Diagnostic>& diagnostics, bool checked,
                       const std::string& checked_path);

// One slot holding the last snapshot built. It is valid only while both the generation and the
// world match those of the caller, and `lock` guards all the other fields.
struct DocSnapshotCache {
    std::mutex lock;
    bool filled = false;
    // The registry generation noted when the snapshot was stored; a later registration or removal
    // makes it differ from the live counter and so forces a rebuild.
    std::uint64_t generation = 0;
    // The asset.create signature comes from the world's asset types.
    std::weak_ptr<vfs::SceneVfs> world;
    // Handed out by copy, so a caller may rewrite the paths in its own list, as the check context
    // does, without touching the cached one.
    std::vector<lsp::ApiDoc> docs;
};

// The static is initialised once even when several threads arrive together. It points to a heap
// object, so no destructor runs at exit while another thread may still hold the lock.
DocSnapshotCache& doc_snapshot_cache() {
    static auto* cache = new DocSnapshotCache;  // read by checks until the process ends
    return *cache;
}

// The result is a view into the caller's characters and lives no longer than they do. Text made
// only of blanks gives an empty view.
std::string_view trim_blanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The whole settings map as file text, one `key = "value"` line per setting in key order; the
// settings reader gives back the same map.
std::string settings_file_text(const vfs::WorldSettings& settings) {
    std::string out;
    for (const auto& [key, value] : settings.values)
        out += key + " = \"" + value + "\"\n";
    return out;
}

// Works on the bytes A to Z alone and ignores the locale, so the bytes of a multi-byte UTF-8
// character pass through unchanged.
void ascii_lower(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Absent both when the file cannot be read and when its bytes are not valid UTF-8. An empty file
// is present with empty text, so callers must test the optional and not the length.
std::optional<std::string> read_vfs_text(vfs::SceneVfs& world, std::string_view path) {
    auto bytes = world.try_read(path);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

// The size test comes before substr because the subtraction would wrap for a path shorter than the
// suffix. The match is case-sensitive, so "a.lua" and "a.luau" pass while "a.LUA" does not.
bool ends_with_script_suffix(std::string_view path) {
    auto ends = [&](std::string_view tail) {
        return path.size() >= tail.size() && path.substr(path.size() - tail.size()) == tail;
    };
    return ends(".luau") || ends(".lua");
}

// Expects the target table on top of the stack. Once the value is pushed the table sits at -2, and
// lua_setfield pops the value, so the table is on top again for the next call.
void set_number(lua_State* L, const char* key, double value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

void set_text(lua_State* L, const char* key, const std::string& value) {
    push_text(L, value);
    lua_setfield(L, -2, key);
}

// Leaves exactly one new table on the stack. Optional parts are left out when absent, so a script
// reads nil for them instead of a made-up value. The 7 is only a size hint; a diagnostic with all
// its optional parts has nine keys and the table grows to fit.
void push_diagnostic(lua_State* L, const lsp::Diagnostic& d) {
    lua_createtable(L, 0, 7);
    set_text(L, "severity", std::string(lsp::severity_name(d.severity)));
    set_number(L, "line", d.line);
    set_number(L, "col", d.col);
    if (d.end_line) set_number(L, "endLine", *d.end_line);
    if (d.end_col) set_number(L, "endCol", *d.end_col);
    if (d.code) set_text(L, "code", *d.code);
    set_text(L, "message", d.message);
    if (d.suggestion) set_text(L, "suggestion", *d.suggestion);
    // Inline source is analysed under an empty path, so its findings carry no "path" key at all.
    if (!d.path.empty()) set_text(L, "path", d.path);
}

void set_counts(lua_State* L, const lsp::SeverityCounts& counts) {
    set_number(L, "errors", counts.errors);
    set_number(L, "warnings", counts.warnings);
    set_number(L, "info", counts.info);
    set_number(L, "hints", counts.hints);
}

// Counts the list that is about to be returned, so the totals agree with the array a script
// receives, including findings appended after the analysis.
lsp::SeverityCounts count(const std::vector<lsp::Diagnostic>& diagnostics) {
    lsp::SeverityCounts counts;
    for (const lsp::Diagnostic& d : diagnostics)
        counts.add(d.severity);
    return counts;
}

// Goes from the argument to a file in three steps: a module name is turned into a path, the path
// is normalised and resolved to a script, and its text is read. A failure on the way raises no
// error; it shows in the result as `checked` false with an empty path.
int lsp_check(lua_State* L) {
    // With checks switched off the result keeps its usual shape, an empty list with zero counts,
    // so scripts need no special case; `checked` false tells it apart from a file without
    // findings.
    if (!lsp_enabled(scene_vfs(L).get())) {
        push_check_result(L, {}, false, "");
        return 1;
    }
    const lsp::CheckOptions options = read_check_options(L, 2);
    std::string requested = text_arg(L, 1);
    // A module name ("systems.player", "@ui::widgets.button") names the file it requires.
    if (!requested.empty() && requested.find('/') == std::string::npos)
        if (auto world = scene_vfs(L))
            if (auto module = required_module(*world, requested, "", true))
                requested = std::move(*module);
    // A name that did not resolve as a module is still tried here as a path, and so is anything
    // holding a slash. The result can be a different file from the one named, which is why the
    // path is reported back to the script.
    std::optional<std::string> file =
        resolve_checked_path(scene_vfs(L).get(), vfs::normalize_vfs_path(requested));
    std::optional<std::string> text;
    if (auto world = scene_vfs(L); world && file) text = read_vfs_text(*world, *file);
    const lsp::AnalysisContext context = build_check_context(L);
    // Runs even when no file was found or read, with an empty path and empty text, so both code
    // paths end in the same result building.
    std::vector<lsp::Diagnostic> found =
        lsp::analyze_file(context, file.value_or(""), text.value_or(""), options);
    // The vector returned by the call lives until the loop ends, so its elements can be moved out
    // instead of copied.
    for (lsp::Diagnostic& d : contested_package_diagnostics(scene_vfs(L).get(), file.value_or(""),
                                                             text.value_or("")))
        found.push_back(std::move(d));
    // Both parts are needed: a path ending in .luau resolves without proof that the file exists,
    // and only the read settles that.
    const bool read = file && text;
    push_check_result(L, found, read, read ? *file : std::string());
    return 1;
}

// Checks text that has no file. The path handed to the analyzer is empty, and `checked` is true
// whenever checks are enabled, since the source is the argument itself.
int lsp_check_code(lua_State* L) {
    if (!lsp_enabled(scene_vfs(L).get())) {
        push_check_result(L, {}, false, "");
        return 1;
    }
    lsp::CheckOptions options = read_check_options(L, 2);
    const std::string source = text_arg(L, 1);
    // A plain substring test that can only switch the component context on. Source holding
    // "public.speed" is checked as a component even without the option, and a context requested in
    // the options is never switched off here.
    for (std::string_view marker :
         {"public.", "public[", "self.entity", "self.entityId", "self.instanceId"})
        if (source.find(marker) != std::string::npos) options.component_context = true;
    std::vector<lsp::Diagnostic> found =
        lsp::analyze_file(build_check_context(L), "", source, options);
    for (lsp::Diagnostic& d : contested_package_diagnostics(scene_vfs(L).get(), "", source))
        found.push_back(std::move(d));
    push_check_result(L, found, true, "");
    return 1;
}

// Leaves the choice of files to the analyzer's dirty set and supplies only a reader. The result
// covers several files, so `checkedPath` stays empty and each finding names its own file where it
// has one.
int lsp_check_dirty(lua_State* L) {
    if (!lsp_enabled(scene_vfs(L).get())) {
        push_check_result(L, {}, false, "");
        return 1;
    }
    auto world = scene_vfs(L);
    // Captures `world` by reference; the shared pointer in this function keeps the VFS alive until
    // every dirty file has been read. Without a world each read comes back absent.
    auto read = [&](std::string_view path) -> std::optional<std::string> {
        if (!world) return std::nullopt;
        return read_vfs_text(*world, path);
    };
    push_check_result(L, lsp::check_dirty(build_check_context(L), read), true, "");
    return 1;
}

void set_bool(lua_State* L, const char* key, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, -2, key);
}

// One analyzer type as a table, nested types as nested tables; past depth 32 or once the node
// budget is spent, a truncated node that still carries the rendered type.
void push_type_descriptor(lua_State* L, lsp::TypeId id, const lsp::CheckContext& context, int depth,
                          int& budget) {
    using analyzer::Type;
    // Each level of nesting keeps its tables on the Lua stack while its children are built, so the
    // stack is grown before anything is pushed. On failure a nil is pushed instead, because the
    // caller goes on to store one value whatever happens.
    if (!lua_checkstack(L, 8)) {
        lua_pushnil(L);
        return;
    }
    // Rendered before the limits are tested, since a truncated node carries it too, and the
    // primitive branch uses the same text as the primitive's name.
    const std::string display = lsp::type_to_string(context, id);
    // The two limits catch different shapes: depth stops a type nested too far, including one that
    // refers to itself, and the budget stops a type that fans out widely. The budget is shared by
    // reference across the whole walk, so once it reaches 0 all nodes still to come are truncated,
    // whatever their depth.
    if (depth >= 32 || budget <= 0) {
        lua_createtable(L, 0, 3);
        set_text(L, "kind", "truncated");
        set_bool(L, "truncated", true);
        set_text(L, "display", display);
        return;
    }
    --budget;
    lua_createtable(L, 0, 8);
    // Builds a Lua list under `key` of the node on top of the stack. Each child is pushed above
    // the list, and lua_rawseti pops it into slot i + 1, so the C++ order is kept with Lua's
    // counting from 1.
    auto array = [&](const std::vector<lsp::TypeId>& ids, const char* key) {
        lua_createtable(L, static_cast<int>(ids.size()), 0);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            push_type_descriptor(L, ids[i], context, depth + 1, budget);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        lua_setfield(L, -2, key);
    };
    // Each entry is a wrapper with name and optional flag around a nested descriptor. Only the
    // descriptor spends budget; the wrapper is made even when the type inside it comes out
    // truncated, so no field or parameter disappears from the list.
    auto members = [&](const std::vector<analyzer::TypeField>& fields, const char* key) {
        lua_createtable(L, static_cast<int>(fields.size()), 0);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            lua_createtable(L, 0, 3);
            set_text(L, "name", fields[i].name);
            set_bool(L, "optional", fields[i].optional);
            push_type_descriptor(L, fields[i].type, context, depth + 1, budget);
            lua_setfield(L, -2, "type");
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        lua_setfield(L, -2, key);
    };
    const Type& type = context.types.type_at(id);
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            // The branch is chosen at compile time for each alternative of the variant, so a
            // branch may use members such as `fields` or `returns` that only its own alternative
            // has.
            if constexpr (std::is_same_v<K, Type::Nil>) {
                set_text(L, "kind", "nil");
            } else if constexpr (std::is_same_v<K, Type::Boolean> ||
                                 std::is_same_v<K, Type::Number> ||
                                 std::is_same_v<K, Type::String>) {
                set_text(L, "kind", "primitive");
                set_text(L, "primitive", display);
            } else if constexpr (std::is_same_v<K, Type::StringLiteral>) {
                set_text(L, "kind", "string_literal");
                set_text(L, "literal", k.text);
            } else if constexpr (std::is_same_v<K, Type::Any>) {
                set_text(L, "kind", "any");
            } else if constexpr (std::is_same_v<K, Type::Unknown>) {
                set_text(L, "kind", "unknown");
            } else if constexpr (std::is_same_v<K, Type::Never>) {
                set_text(L, "kind", "never");
            } else if constexpr (std::is_same_v<K, Type::Table>) {
                set_text(L, "kind", "table");
                members(k.fields, "fields");
                // The key and value types go into a small table of their own, which is then stored
                // in the node; a table type without an indexer has no "indexer" key.
                if (k.indexer) {
                    lua_createtable(L, 0, 2);
                    push_type_descriptor(L, k.indexer->key, context, depth + 1, budget);
                    lua_setfield(L, -2, "key");
                    push_type_descriptor(L, k.indexer->value, context, depth + 1, budget);
                    lua_setfield(L, -2, "value");
                    lua_setfield(L, -2, "indexer");
                }
            } else if constexpr (std::is_same_v<K, Type::Function>) {
                set_text(L, "kind", "function");
                members(k.params, "params");
                // Variadic arguments are kept apart from "params", so the length of that list is
                // the number of declared parameters.
                if (k.vararg) {
                    push_type_descriptor(L, *k.vararg, context, depth + 1, budget);
                    lua_setfield(L, -2, "varargs");
                }
                array(k.returns, "returns");
            } else if constexpr (std::is_same_v<K, Type::Union>) {
                set_text(L, "kind", "union");
                array(k.members, "parts");
            } else if constexpr (std::is_same_v<K, Type::Intersection>) {
                set_text(L, "kind", "intersection");
                array(k.members, "parts");
            } else if constexpr (std::is_same_v<K, Type::Named>) {
                set_text(L, "kind", "named");
                set_text(L, "named", k.name);
                array(k.args, "args");
            } else {
                // Takes the one form left over, which has a number and no name. It is reported
                // like a named type whose name is a quote followed by the number, so 3 gives "'3",
                // and it has no "args" list.
                set_text(L, "kind", "named");
                set_text(L, "named", "'" + std::to_string(k.number));
            }
        },
        type.kind);
    set_text(L, "display", display);
}

// Types one expression, optionally with the scope of a context file. A file that cannot be read or
// does not parse is logged and the expression is typed without it, so the script receives a
// descriptor in each of these cases.
int lsp_type_of(lua_State* L) {
    const std::string expression = text_arg(L, 1);
    std::optional<std::string> context_text;
    std::string context_path;
    // The exact type is tested because lua_tostring would turn a number into a string in place;
    // only a real string counts as a path.
    if (lua_type(L, 2) == LUA_TSTRING) {
        context_path = vfs::normalize_vfs_path(lua_tostring(L, 2));
        if (auto world = scene_vfs(L))
            context_text = read_vfs_text(*world, context_path);
        if (!context_text)
            VORN_DEBUG("lsp.typeOf: could not read context file '{}' — falling back to global env",
                       context_path);
    }
    lsp::ExpressionType typed =
        lsp::type_of_expression(build_check_context(L), expression, context_text, context_path);
    if (context_text && !typed.context_parsed)
        VORN_DEBUG("lsp.typeOf: context file '{}' did not parse — falling back to global env",
                   context_path);
    // The node allowance for the whole descriptor. A union of 3000 simple members uses 1 for
    // itself and 2047 for the first members, and the other 953 come back as truncated nodes.
    int budget = 2048;
    push_type_descriptor(L, typed.type, typed.context, 0, budget);
    return 1;
}

// Adds up the diagnostics the analyzer has cached from earlier checks and analyses nothing itself.
// With checks disabled all counts are zero, even if the cache still holds findings.
int lsp_summary(lua_State* L) {
    lsp::SeverityCounts counts;
    std::size_t files = 0;
    if (lsp_enabled(scene_vfs(L).get())) {
        auto cached = lsp::cache_snapshot();
        files = cached.size();
        for (const auto& [path, list] : cached)
            for (const lsp::Diagnostic& d : list)
                counts.add(d.severity);
    }
    lua_createtable(L, 0, 6);
    set_number(L, "filesChecked", static_cast<double>(files));
    set_counts(L, counts);
    // No sweep runs here, so no budget can be exceeded; the key is there to match the result of
    // the all-scripts check.
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "budgetExceeded");
    return 1;
}

int lsp_read_directives(lua_State* L) {
    const lsp::NoCheckDirective directive = lsp::parse_nocheck(text_arg(L, 1));
    using Mode = lsp::NoCheckDirective::Mode;
    lua_createtable(L, 0, 2);
    set_text(L, "mode",
             directive.mode == Mode::All     ? "all"
             : directive.mode == Mode::Codes ? "codes"
                                             : "none");
    // "codes" exists only in this mode. A script must test `mode` first, or be ready for nil.
    if (directive.mode == Mode::Codes) {
        lua_createtable(L, static_cast<int>(directive.codes.size()), 0);
        int i = 0;
        for (const std::string& code : directive.codes) {
            push_text(L, code);
            lua_rawseti(L, -2, ++i);
        }
        lua_setfield(L, -2, "codes");
    }
    return 1;
}

// The counter is passed as a double, the number type of Luau, which holds whole numbers exactly up
// to 2^53.
int lsp_last_check_gen(lua_State* L) {
    lua_pushnumber(L, static_cast<double>(api_docs_generation()));
    return 1;
}

// ---- Documentation queries ------------------------------------------------------------------

// A copy of the registry taken under its lock, with views over it for the analyzer's queries.
struct DocsView {
    // Declared before `views`, so it is filled first and destroyed last. Position i in one list is
    // the same entry as position i in the other; the queries return positions in `views`, and the
    // bindings use them to index `records`.
    std::vector<ApiDocRecord> records = api_docs_snapshot();
    std::vector<analyzer::ApiDocView> views;

    explicit DocsView(bool with_kinds = false) {
        views.reserve(records.size());
        // The loop refers to the stored records and not to copies, since the views are made from
        // their text and must not outlive it.
        for (const ApiDocRecord& r : records) {
            analyzer::ApiDocView view{r.key, r.signature, r.description, r.internal, {}};
            // The kind takes one extra lookup for each record, so it is fetched only for the query
            // that filters by it; elsewhere it keeps its default.
            if (with_kinds) view.kind = api_doc_kind_for(r.key);
            views.push_back(view);
        }
    }
};

const char* level_of(const ApiDocRecord& record) {
    return record.internal ? "internal" : "public";
}

void push_entry_summary(lua_State* L, const ApiDocRecord& r) {
    lua_createtable(L, 0, 5);
    set_text(L, "path", r.key);
    set_text(L, "name", std::string(analyzer::api_doc_entry_name(r.key)));
    set_text(L, "signature", r.signature);
    set_text(L, "description", r.description);
    set_text(L, "level", level_of(r));
}

// Writes the picks in the order given, so the ranking of a search reaches the script unchanged. No
// picks give an empty table, not nil.
void push_summaries(lua_State* L, const DocsView& docs, const std::vector<std::size_t>& picks) {
    lua_createtable(L, static_cast<int>(picks.size()), 0);
    int i = 0;
    for (std::size_t pick : picks) {
        push_entry_summary(L, docs.records[pick]);
        lua_rawseti(L, -2, ++i);
    }
}

int lsp_namespaces(lua_State* L) {
    const DocsView docs;
    const auto summaries = analyzer::api_doc_namespaces(docs.views);
    lua_createtable(L, static_cast<int>(summaries.size()), 0);
    int i = 0;
    for (const analyzer::ApiNamespaceSummary& ns : summaries) {
        lua_createtable(L, 0, 4);
        set_text(L, "name", ns.name);
        set_number(L, "methodCount", static_cast<double>(ns.method_count));
        lua_pushboolean(L, ns.has_public);
        lua_setfield(L, -2, "hasPublic");
        lua_pushboolean(L, ns.has_internal);
        lua_setfield(L, -2, "hasInternal");
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int lsp_methods(lua_State* L) {
    const DocsView docs;
    push_summaries(L, docs, analyzer::docs_under_namespace(docs.views, text_arg(L, 1)));
    return 1;
}

// Answers nil for a path that names no entry. For a known one, "args", "examples" and "seeAlso"
// are present even when empty, so a script can loop over them without a test.
int lsp_describe(lua_State* L) {
    const DocsView docs;
    std::optional<std::size_t> found = analyzer::describe_api_doc(docs.views, text_arg(L, 1));
    if (!found) {
        lua_pushnil(L);
        return 1;
    }
    const ApiDocRecord& r = docs.records[*found];
    lua_createtable(L, 0, 8);
    set_text(L, "path", r.key);
    set_text(L, "signature", r.signature);
    set_text(L, "description", r.description);
    set_text(L, "level", level_of(r));
    lua_createtable(L, static_cast<int>(r.params.size()), 0);
    int i = 0;
    for (const ParamSpec& p : r.params) {
        lua_createtable(L, 0, 4);
        set_text(L, "name", p.name);
        set_text(L, "type", p.type);
        set_text(L, "desc", p.description);
        lua_pushboolean(L, p.optional);
        lua_setfield(L, -2, "optional");
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "args");
    // The pair holds the type first and its description second. An entry with no documented result
    // has no "returns" key.
    if (r.returns) {
        lua_createtable(L, 0, 2);
        set_text(L, "type", r.returns->first);
        set_text(L, "desc", r.returns->second);
        lua_setfield(L, -2, "returns");
    }
    tables::push_text_list(L, r.examples);
    lua_setfield(L, -2, "examples");
    tables::push_text_list(L, related_functions(r.key).value_or(std::vector<std::string>{}));
    lua_setfield(L, -2, "seeAlso");
    return 1;
}

int lsp_search(lua_State* L) {
    // Stays absent when no options table is given or its limit is not a number, which leaves the
    // default to api_search_limit; a limit of 0 is passed on as a given value.
    std::optional<double> limit;
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_getfield(L, 2, "limit");
        if (lua_type(L, -1) == LUA_TNUMBER) limit = lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
    const DocsView docs;
    push_summaries(
        L, docs,
        analyzer::search_api_docs(docs.views, text_arg(L, 1), analyzer::api_search_limit(limit)));
    return 1;
}

// The analyzer decides which folders hold tool documents and asks for each one through the
// callback. Without a world the callback is never made and the script gets an empty array.
int lsp_tools(lua_State* L) {
    std::vector<analyzer::ToolDocSummary> tools;
    if (auto world = scene_vfs(L)) {
        auto list =
            [&](const std::string& dir) -> std::optional<std::vector<analyzer::ToolDirEntry>> {
            auto entries = world->list(dir);
            // An unlisted folder is reported as absent, which differs from a folder that was
            // listed and holds nothing.
            if (!entries) return std::nullopt;
            std::vector<analyzer::ToolDirEntry> out;
            for (const vfs::VfsEntry& e : *entries)
                out.push_back({e.name, e.is_directory});
            return out;
        };
        tools = analyzer::list_tool_docs(list);
    }
    lua_createtable(L, static_cast<int>(tools.size()), 0);
    int i = 0;
    for (const analyzer::ToolDocSummary& t : tools) {
        lua_createtable(L, 0, 3);
        set_text(L, "category", t.category);
        set_text(L, "name", t.name);
        set_text(L, "path", t.path);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int lsp_describe_tool(lua_State* L) {
    auto world = scene_vfs(L);
    std::optional<std::string> path = analyzer::tool_doc_path(text_arg(L, 1));
    std::optional<std::string> text;
    // Both a world and a well-formed tool path are needed before anything is read; a failure at
    // either point, or in the read, ends in nil.
    if (world && path) text = read_vfs_text(*world, *path);
    if (text)
        push_text(L, *text);
    else
        lua_pushnil(L);
    return 1;
}

int lsp_modules(lua_State* L) {
    const DocsView docs;
    const auto modules = analyzer::api_doc_modules(docs.views);
    lua_createtable(L, static_cast<int>(modules.size()), 0);
    int i = 0;
    for (const analyzer::ApiModuleSummary& m : modules) {
        lua_createtable(L, 0, 6);
        set_text(L, "name", m.name);
        set_text(L, "path", m.path);
        set_text(L, "description", m.description);
        set_number(L, "methodCount", static_cast<double>(m.method_count));
        if (m.global) set_text(L, "global", *m.global);
        if (m.require_path) set_text(L, "requirePath", *m.require_path);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int lsp_docs_by_kind(lua_State* L) {
    std::optional<std::uint8_t> kind = api_doc_kind_from_name(text_arg(L, 1));
    // An unknown label is answered before the registry is copied, so a misspelt one costs nothing
    // and reads as an empty list.
    if (!kind) {
        lua_createtable(L, 0, 0);
        return 1;
    }
    const DocsView docs(true);
    push_summaries(L, docs, analyzer::docs_by_kind(docs.views, *kind));
    return 1;
}

// Reads the options, builds the context, suspends the script's deadline, sweeps under a separate
// time budget, restores the deadline and then builds the result. A sweep that runs out of time
// still returns the findings it has, with `budgetExceeded` set.
int lsp_check_all(lua_State* L) {
    if (!lsp_enabled(scene_vfs(L).get())) {
        lua_createtable(L, 0, 6);
        set_number(L, "filesChecked", 0);
        set_counts(L, {});
        lua_createtable(L, 0, 0);
        lua_setfield(L, -2, "diagnostics");
        return 1;
    }
    const lsp::CheckOptions options = read_check_options(L, 1);
    bool full = false;
    if (lua_type(L, 1) == LUA_TTABLE) {
        lua_getfield(L, 1, "scope");
        if (lua_type(L, -1) == LUA_TSTRING) {
            std::string scope(trim_blanks(lua_tostring(L, -1)));
            ascii_lower(scope);
            // The text was trimmed and lowered first, so " ALL " counts as "all". Any other word,
            // or no scope, keeps the sweep to the world's own scripts.
            full = scope == "all" || scope == "library" || scope == "libraries" || scope == "full";
        }
        lua_pop(L, 1);
    }
    // Built before the pause starts, so this part still runs under the script's own deadline.
    // Building it can call __index functions of the namespace tables.
    const lsp::AnalysisContext context = build_check_context(L);

    // Time spent sweeping never counts against the calling script's own execute budget.
    std::optional<ExecuteDeadlinePause> paused(std::in_place);
    const std::uint64_t start = paused->start;
    const std::uint64_t budget = check_all_budget_ms(std::getenv("VORN_EXECUTE_INLINE_BUDGET_MS"));
    // Saturates instead of wrapping. A start of 1000 with a budget of 20000 gives 21000; a start
    // within 20000 of the largest value gives that largest value, where a wrapped sum would lie in
    // the past and end the sweep at once.
    const std::uint64_t deadline = start > UINT64_MAX - budget ? UINT64_MAX : start + budget;

    std::size_t library_files = 0;
    // Handed to the sweep, which calls it for the list of sources. The second argument of the
    // enumeration leaves the library folders out, so it is the opposite of `full`. As a side
    // effect it counts the library files for the test after the sweep.
    auto enumerate = [&] {
        std::vector<lsp::SweepEntry> entries;
        for (auto& [path, text] : enumerate_project_sources(scene_vfs(L).get(), !full)) {
            // Must come before the line that moves the path away, since a moved-from string no
            // longer holds the folder to compare.
            if (path.starts_with("/vorn/source/libs")) ++library_files;
            entries.push_back({std::move(path), std::move(text)});
        }
        return entries;
    };
    auto spent = [&] { return luau::watchdog_clock_ms() >= deadline; };
    lsp::AnalysisReport report = lsp::check_project(context, enumerate, options, spent);
    // Without this an all-scope sweep over an empty library mount would look like a library free
    // of errors. The finding is added after the sweep has returned, so the caller's limit cannot
    // cut it off, and the error count is raised by hand to match the list.
    if (full && library_files == 0) {
        lsp::Diagnostic d;
        d.code = "lsp-library-mount-empty";
        d.path = "/vorn/source/libs";
        d.message =
            "an all-scope sweep enumerated no files under /vorn/source/libs — the @builtin "
            "library mount is empty in this engine, so this result covers only the world's own "
            "content and reports nothing about the library it was asked to check.";
        report.diagnostics.push_back(std::move(d));
        // Stops at the largest 32-bit value, so one more error cannot turn the count into 0.
        if (report.counts.errors < UINT32_MAX) ++report.counts.errors;
    }
    // Gives the script its deadline back before the tables are built, so only the sweep is exempt.
    // If the sweep throws, the destructor of the optional does the same.
    paused.reset();

    const int n = static_cast<int>(report.diagnostics.size());
    lua_createtable(L, n, 7);
    set_number(L, "filesChecked", report.files_checked);
    set_counts(L, report.counts);
    lua_pushboolean(L, report.budget_exceeded);
    lua_setfield(L, -2, "budgetExceeded");
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        push_diagnostic(L, report.diagnostics[static_cast<std::size_t>(i)]);
        // Each diagnostic is stored twice as one shared table. With result, list and diagnostic on
        // the stack, the duplicate makes four values: the first lua_rawseti at -3 writes to the
        // list and pops, and the second at -3 then finds the result. A change made through one
        // array is seen through the other.
        lua_pushvalue(L, -1);
        lua_rawseti(L, -3, i + 1);
        lua_rawseti(L, -3, i + 1);
    }
    lua_setfield(L, -2, "diagnostics");
    return 1;
}

int lsp_is_strict(lua_State* L) {
    lua_pushboolean(L, read_strict_mode(scene_vfs(L).get()) == "strict");
    return 1;
}

int lsp_get_strict_mode(lua_State* L) {
    push_text(L, read_strict_mode(scene_vfs(L).get()));
    return 1;
}

// Uses Lua truth, so nil, false and a missing argument switch the gate off, while 0 and the empty
// string count as true. The soft mode cannot be reached from here.
int lsp_set_strict(lua_State* L) {
    lua_pushboolean(L, persist_strict_mode(scene_vfs(L).get(), lua_toboolean(L, 1) ? "strict" : "off"));
    return 1;
}

int lsp_set_strict_mode(lua_State* L) {
    std::string mode = text_arg(L, 1);
    ascii_lower(mode);
    // Whatever is not recognised becomes strict, so a misspelt word or a missing argument tightens
    // the gate and never loosens it: "Soft" gives soft after lowering, "sof" gives strict.
    const char* chosen = mode == "off" || mode == "false" ? "off"
                         : mode == "soft"                 ? "soft"
                                                          : "strict";
    lua_pushboolean(L, persist_strict_mode(scene_vfs(L).get(), chosen));
    return 1;
}

}  // namespace

// Returns one of "off", "soft" and "strict". The setting lsp.strict_mode decides alone when it
// exists; lsp.strict is read only in its absence, and strict applies when neither is set or no
// world is bound.
std::string read_strict_mode(vfs::SceneVfs* world) {
    if (!world) return "strict";
    if (std::optional<std::string> mode = world->setting("lsp.strict_mode")) {
        std::string m = *mode;
        ascii_lower(m);
        if (m == "off" || m == "false") return "off";
        if (m == "soft") return "soft";
        return "strict";
    }
    std::optional<std::string> strict = world->setting("lsp.strict");
    if (!strict) return "strict";
    // This setting is matched exactly, and only these four spellings mean on. "1" gives strict and
    // "no" gives off.
    const bool on = *strict == "true" || *strict == "1" || *strict == "yes" || *strict == "on";
    return on ? "strict" : "off";
}

// The mode takes effect in memory first and is written to the file after that. False therefore
// means "not saved", and apart from the case without a world the running session already uses the
// new mode.
bool persist_strict_mode(vfs::SceneVfs* world, const std::string& mode) {
    if (!world) return false;
    vfs::WorldSettings settings = world->settings();
    settings.set("lsp.strict_mode", mode);
    // Both keys are written together so that a reader of either one agrees. Soft still counts as
    // on here, and read_strict_mode gets the finer value from the first key.
    settings.set("lsp.strict", mode == "off" ? "false" : "true");
    // Rendered before the settings are moved into the world, since the map is no longer usable
    // after that move.
    const std::string text = settings_file_text(settings);
    world->replace_settings(std::move(settings));
    // The lock is tested only after the settings have been replaced, so play mode blocks the file
    // write but not the change for the session.
    if (world->play_write_lock.load()) return false;
    return static_cast<bool>(
        world->write(vfs::kWorldSettingsPath, std::vector<std::uint8_t>(text.begin(), text.end())));
}

// Accepts a whole decimal number of at least 1, with blanks around it, and falls back to 20000 for
// anything else. " 1500 " gives 1500; "1500ms", "0", "-5" and an empty text give 20000.
std::uint64_t check_all_budget_ms(const char* text) {
    constexpr std::uint64_t kDefault = 20000;
    if (!text) return kDefault;
    std::string_view t = trim_blanks(text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The end pointer must reach the end of the text, otherwise "1500ms" would pass as 1500. A
    // number too large for 64 bits fails through the error code, and the lower bound makes the
    // cast to unsigned lossless.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || value < 1) return kDefault;
    return static_cast<std::uint64_t>(value);
}

namespace {

// Declared ahead because the two conversions call each other: a table shape has fields, and each
// field has a shape.
analyzer::SchemaFieldType schema_field_type(const lsp::Shape& shape);
std::optional<Result<lsp::CreateOpts>> asset_type_create_opts(vfs::SceneVfs& world,
                                                              const std::string& folder);

std::vector<analyzer::SchemaField> schema_fields(const std::vector<lsp::OptParam>& params) {
    std::vector<analyzer::SchemaField> fields;
    for (const lsp::OptParam& p : params)
        fields.push_back({p.name, schema_field_type(p.shape), p.optional});
    return fields;
}

// Converts the options parser's shape into the form the signature printer takes, descending into
// items, union members and fields. Every kind but Table returns inside the switch; Table leaves it
// and is built as a record below.
analyzer::SchemaFieldType schema_field_type(const lsp::Shape& shape) {
    using T = analyzer::SchemaFieldType;
    switch (shape.kind) {
        case lsp::Shape::Kind::String:
            return T{T::String{}};
        case lsp::Shape::Kind::Number:
            return T{T::Number{}};
        case lsp::Shape::Kind::Boolean:
            return T{T::Boolean{}};
        case lsp::Shape::Kind::Any:
            return T{T::Any{}};
        case lsp::Shape::Kind::Literals:
            return T{T::Literals{shape.literals}};
        case lsp::Shape::Kind::Array:
            // An array shape keeps its element type as its first item. With no item the element
            // type is unknown and is given as any.
            return T{
                T::List{shape.items.empty() ? T{T::Any{}} : schema_field_type(shape.items[0])}};
        case lsp::Shape::Kind::Union: {
            T::Union u;
            for (const lsp::Shape& member : shape.items)
                u.members.push_back(schema_field_type(member));
            return T{std::move(u)};
        }
        case lsp::Shape::Kind::Table:
            break;
    }
    T::Record record;
    record.fields = schema_fields(shape.fields);
    if (shape.indexer) record.indexer = schema_field_type(*shape.indexer);
    return T{std::move(record)};
}

// The overloads of asset.create: one per asset type whose behaviour module declares its
// creation options, then the generic form every type accepts.
std::optional<std::string> asset_create_signature(vfs::SceneVfs* world) {
    // An absent result tells the caller to keep the signature it already has, which happens
    // without a world or when no type yields a usable schema.
    if (!world) return std::nullopt;
    std::vector<analyzer::CreateSchema> schemas;
    for (const auto& [type, folder] : vfs::asset_type_folder_paths()) {
        std::optional<Result<lsp::CreateOpts>> opts = asset_type_create_opts(*world, folder);
        // Two layers are told apart: an empty optional means the type declares nothing and is
        // passed over silently, while a failed result inside it means the declaration could not be
        // parsed and is logged. Neither one stops the other types from getting their overloads.
        if (!opts) continue;
        if (!*opts) {
            VORN_DEBUG(
                "[asset.create] onCreate schema parse failed for assetType `{}` — doc signature "
                "falls back to the generic arm: {}",
                type, opts->error());
            continue;
        }
        const lsp::CreateOpts& schema = **opts;
        // A type with legacy or no options gets no overload of its own and is served by the
        // generic one at the end.
        if (schema.legacy || schema.no_options) continue;
        analyzer::CreateSchema kind;
        kind.name = type;
        kind.fields = schema_fields(schema.params);
        if (schema.indexer) kind.indexer = schema_field_type(*schema.indexer);
        schemas.push_back(std::move(kind));
    }
    if (schemas.empty()) return std::nullopt;
    std::string signature;
    // Each overload is followed by the joining sign because the generic form is appended last. Two
    // overloads A and B give "A & B & (generic)", with the specific forms before the one that
    // accepts every type.
    for (const std::string& arm : analyzer::create_signatures(schemas))
        signature += arm + " & ";
    return signature + "((string, string, { [string]: any }?) -> CreateResult)";
}

// The creation options of an asset type, read from its folder's behaviour module: absent when
// the type has no such module or the module defines no onCreate.
std::optional<Result<lsp::CreateOpts>> asset_type_create_opts(vfs::SceneVfs& world,
                                                              const std::string& folder) {
    // Joins the folder and the file name with one slash whether or not the folder ends in one, so
    // "/a/b" and "/a/b/" both give "/a/b/behavior.luau".
    const std::string file =
        folder.ends_with('/') ? folder + "behavior.luau" : folder + "/behavior.luau";
    std::optional<std::string> text = read_vfs_text(world, file);
    if (!text) return std::nullopt;
    return lsp::create_opts_from_source(*text);
}

ScriptValue shape_script_value(const lsp::Shape& shape);

// Turns the parameters into script objects in their declared order. It and the shape conversion
// call each other, so fields nested in tables come out in the same form as the top-level
// parameters.
ScriptArray params_script_value(const std::vector<lsp::OptParam>& params) {
    ScriptArray out;
    for (const lsp::OptParam& p : params) {
        ScriptObject param{{"name", p.name},
                           {"shape", shape_script_value(p.shape)},
                           {"optional", p.optional},
                           {"desc", p.desc}};
        // "default" is added only when one is declared, so a script can tell a parameter without a
        // default from one whose default is empty.
        if (p.default_value) param.emplace("default", *p.default_value);
        out.emplace_back(std::move(param));
    }
    return out;
}

ScriptValue shape_script_value(const lsp::Shape& shape) {
    ScriptObject out{{"kind", std::string(lsp::shape_kind_name(shape))}};
    switch (shape.kind) {
        case lsp::Shape::Kind::Literals: {
            // Sets the kind outright, replacing whatever shape_kind_name gave, because the allowed
            // values follow in a list of their own.
            out["kind"] = "literals";
            ScriptArray literals(shape.literals.begin(), shape.literals.end());
            out.emplace("literals", std::move(literals));
            break;
        }
        case lsp::Shape::Kind::Array:
            // The "item" key is missing for an array whose element shape is not known.
            if (!shape.items.empty()) out.emplace("item", shape_script_value(shape.items[0]));
            break;
        case lsp::Shape::Kind::Union: {
            ScriptArray members;
            for (const lsp::Shape& member : shape.items)
                members.push_back(shape_script_value(member));
            out.emplace("members", std::move(members));
            break;
        }
        case lsp::Shape::Kind::Table:
            out.emplace("fields", params_script_value(shape.fields));
            if (shape.indexer) out.emplace("indexer", shape_script_value(*shape.indexer));
            break;
        default:
            break;
    }
    return out;
}

// A signature without a parameter list documents a value rather than a function; its type is
// what the text declares after "->" or ":" ("self.data -> table | nil", "Physics: any"), and
// any when it declares none ("math.*", a table of members described in words).
std::string documented_value_type(std::string_view signature) {
    // The arrow is looked for first, so a colon inside the declared type cannot be taken for the
    // separator. "self.data -> table | nil" gives "table | nil".
    std::size_t at = signature.find("->");
    if (at != std::string_view::npos) {
        at += 2;
    } else {
        // A single ":" declares the type; "::" belongs to a name.
        for (at = 0; at < signature.size(); ++at) {
            // In "a::b: any" the first colon, at 1, is followed by another, so both are skipped;
            // the colon at 4 stands alone and ends the loop, and the text after it, trimmed, is
            // "any".
            if (signature[at] != ':') continue;
            if (at + 1 < signature.size() && signature[at + 1] == ':') {
                ++at;
                continue;
            }
            break;
        }
        // The loop ran to the end without finding a lone colon, so no type is declared and the
        // empty text is returned.
        if (at >= signature.size()) return {};
        at += 1;
    }
    return std::string(trim_blanks(signature.substr(at)));
}

}  // namespace

// Describes an asset type's creation options to scripts by a "kind" key. It is "none" without a
// world, for an unknown type, or when no options are declared; "error" carries the parse message;
// "legacy" has only a description and an example; "schema" lists the parameters.
ScriptObject asset_create_schema(vfs::SceneVfs* world, const std::string& type_name) {
    if (!world) return {{"kind", "none"}};
    const auto folders = vfs::asset_type_folder_paths();
    auto folder = folders.find(type_name);
    if (folder == folders.end()) return {{"kind", "none"}};
    std::optional<Result<lsp::CreateOpts>> opts = asset_type_create_opts(*world, folder->second);
    // The inner result is tested before `no_options` is read, because a failed parse holds an
    // error and no value. That case falls through to the next line.
    if (!opts || (*opts && (*opts)->no_options)) return {{"kind", "none"}};
    if (!*opts) return {{"kind", "error"}, {"error", opts->error()}};
    const lsp::CreateOpts& schema = **opts;
    if (schema.legacy)
        return {{"kind", "legacy"}, {"desc", schema.desc}, {"example", schema.example}};
    ScriptObject out{{"kind", "schema"},
                     {"desc", schema.desc},
                     {"example", schema.example},
                     {"open", schema.indexer != nullptr},
                     {"params", params_script_value(schema.params)}};
    if (schema.indexer) out.emplace("indexer", shape_script_value(*schema.indexer));
    return out;
}

// Serves the cached list when it still fits, else rebuilds it from the registry, adapts value
// entries and the asset.create signature for the analyzer, and stores a copy. The lock is released
// during the rebuild, which reads files, so two threads may both build and the later one's list
// stays in the cache.
std::vector<lsp::ApiDoc> api_doc_snapshot(const std::shared_ptr<vfs::SceneVfs>& world) {
    DocSnapshotCache& cache = doc_snapshot_cache();
    const std::weak_ptr<vfs::SceneVfs> key = world;
    // Compares ownership and not addresses: the stored weak pointer keeps its control block, so a
    // new world can never be mistaken for a dead one, even at the same address. Two empty pointers
    // match as well, so a snapshot built without a world is reused for a call without one.
    auto same_world = [&] {
        return !cache.world.owner_before(key) && !key.owner_before(cache.world) &&
               (world != nullptr) == !cache.world.expired();
    };
    {
        std::lock_guard lock(cache.lock);
        if (cache.filled && cache.generation == api_docs_generation() && same_world())
            return cache.docs;
    }
    std::vector<lsp::ApiDoc> docs;
    for (const ApiDocRecord& record : api_docs_snapshot()) {
        if (record.key.empty()) continue;
        lsp::ApiDoc doc;
        doc.path = record.key;
        doc.name = std::string(analyzer::api_doc_entry_name(record.key));
        doc.signature = record.signature;
        // The parameters come as a fresh list made from both the record and its signature, so the
        // strings can be moved out of it.
        for (ParamSpec& p : analyzer_params(record.params, record.signature))
            doc.params.push_back({std::move(p.name), std::move(p.type), p.optional});
        if (record.returns) doc.returns = record.returns->first;
        doc.description = record.description;
        doc.internal = record.internal;
        doc.tool_function = api_doc_kind_for(record.key) == std::uint8_t{1};
        doc.deprecated = deprecated_doc_note(record.key);
        doc.generics = doc_generics_for(record.key);
        doc.hidden = doc_is_hidden_key(record.key);
        // For a field key the registered signature is dropped and the documented result type takes
        // its place. Other entries with no parenthesis and no parameters are treated as values
        // too, with the type cut out of their signature: "Physics: any" becomes a field of type
        // "any".
        if (doc_is_field_key(record.key)) {
            // a typed field's type is its documented returns type (none reads as any)
            doc.is_field = true;
            doc.signature = record.returns ? record.returns->first : std::string();
        } else if (!doc.signature.empty() && doc.signature.find('(') == std::string::npos &&
                   doc.params.empty()) {
            doc.is_field = true;
            doc.signature = documented_value_type(doc.signature);
        }
        docs.push_back(std::move(doc));
    }
    auto is_create = [](const lsp::ApiDoc& d) {
        return d.path == "asset/create" || d.path == "globals/asset/create";
    };
    // The signature is computed only when an asset.create entry exists, because it reads and
    // parses the behaviour module of each asset type. One computed text then serves the entry
    // under both of its paths.
    if (std::any_of(docs.begin(), docs.end(), is_create))
        if (std::optional<std::string> signature = asset_create_signature(world.get()))
            for (lsp::ApiDoc& doc : docs)
                if (is_create(doc)) doc.signature = *signature;
    std::lock_guard lock(cache.lock);
    cache.filled = true;
    cache.generation = api_docs_generation();
    cache.world = key;
    cache.docs = docs;
    return docs;
}

// Checks are on unless told otherwise: no world, no setting, or any value that get_bool does not
// read as false leaves them on. The value is put in a throwaway settings object so that it is
// parsed by the same rules as other boolean settings.
bool lsp_enabled(vfs::SceneVfs* world) {
    if (!world) return true;
    std::optional<std::string> value = world->setting("lsp.enabled");
    if (!value) return true;
    vfs::WorldSettings probe;
    probe.values.emplace("v", *value);
    return probe.get_bool("v") != false;
}

// A path with a script suffix is returned unchanged without asking whether the file exists, so the
// caller's read has to settle that. Other text is looked up as a module and accepted only when its
// source is a script.
std::optional<std::string> resolve_checked_path(vfs::SceneVfs* world, std::string_view path) {
    if (ends_with_script_suffix(path)) return std::string(path);
    if (!world) return std::nullopt;
    std::optional<std::string> source = vfs::locate_module_source(*world, path);
    if (source && ends_with_script_suffix(*source)) return source;
    return std::nullopt;
}

namespace {

// The module a require text names from a file: the text as written, then relative to the
// file's own module identity, then a "~" package inside the file's library. With
// `indexed_path` the answer is the module's path in the index, else any key the text resolves
// to.
std::optional<std::string> required_module(vfs::SceneVfs& world, std::string_view text,
                                           std::string_view from, bool indexed_path) {
    // One lookup under the chosen rule. When the indexed path is wanted, a key that resolves but
    // has no entry in the module index counts as not found, so the caller's next form of the name
    // is tried.
    auto attempt = [&](std::string_view r) -> std::optional<std::string> {
        std::optional<std::string> key = vfs::resolve_require(world, r);
        if (!key || !indexed_path) return key;
        std::optional<vfs::IndexedModule> module = vfs::lookup_module(world, *key);
        if (!module) return std::nullopt;
        return module->path;
    };
    // The order decides which module wins: a text that resolves as written is never reinterpreted
    // as relative to the requiring file.
    if (auto found = attempt(text)) return found;
    // Source checked without a file has an empty `from`; when no identity comes of it, the
    // relative step is skipped. The comparison inside avoids repeating a lookup that has just
    // failed.
    if (std::string identity = module_identity_of_source(from); !identity.empty()) {
        std::string relative = resolve_relative_require(identity, text);
        if (relative != text)
            if (auto found = attempt(relative)) return found;
    }
    // The tilde stays part of the name: in a library "ui" the text "~widgets" is looked up as
    // "ui::~widgets". This is the last form tried, so its failure is the final answer.
    if (text.starts_with("~"))
        if (std::optional<std::string> library = library_of_source(from))
            return attempt(*library + "::" + std::string(text));
    return std::nullopt;
}

// One member lookup of a namespace table, run protected: an __index that fails is an absence.
int namespace_member(lua_State* L) {
    // Called with the table at 1 and the key on top; lua_gettable replaces the key with the value,
    // which becomes the single result.
    lua_gettable(L, 1);
    return 1;
}

// Tells whether a global table offers a member, first by its own keys and then through its
// metatable. Each way out leaves the stack as it was found, which matters because the caller runs
// this in a loop over the documentation.
bool namespace_has_member(lua_State* L, const std::string& ns, const std::string& name) {
    if (!lua_checkstack(L, 4)) return false;
    lua_getglobal(L, ns.c_str());
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    push_text(L, name);
    // A raw read skips the metatable, so a key the table holds itself is found without running any
    // script code.
    lua_rawget(L, -2);
    const bool own = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (own) {
        lua_pop(L, 1);
        return true;
    }
    // The namespace guard answers a miss with a warning meant for scripts that misspell a
    // member; this probe is no such read, and the guard has nothing to add to the table.
    bool guarded = false;
    // lua_getmetatable pushes nothing when there is no metatable, so the two values are popped
    // only inside this branch.
    if (lua_getmetatable(L, -1)) {
        lua_getfield(L, -1, "__index");
        guarded = lua_tocfunction(L, -1) == namespace_index_guard;
        lua_pop(L, 2);
    }
    if (guarded) {
        lua_pop(L, 1);
        return false;
    }
    // The function is pushed above the namespace table and then moved beneath it, because
    // lua_pcall wants the function first and its arguments above: function, table, name.
    lua_pushcfunction(L, namespace_member, "namespace_member");
    lua_insert(L, -2);
    push_text(L, name);
    // The call leaves one value in either case, the member or the error message, so the single pop
    // that follows restores the stack.
    bool present = lua_pcall(L, 2, 1, 0) == 0 && !lua_isnil(L, -1);
    lua_pop(L, 1);
    return present;
}

bool is_builtin_primitive(std::string_view reference) {
    for (std::string_view prefix : {"procedural://", "primitives://", "runtime::primitives."})
        if (reference.starts_with(prefix)) {
            reference.remove_prefix(prefix.size());
            break;
        }
    constexpr std::string_view kPrimitives[] = {"cube", "sphere",     "plane",   "cylinder",
                                                "cone", "octahedron", "capsule", "torus",
                                                "disc", "quad"};
    return std::find(std::begin(kPrimitives), std::end(kPrimitives), reference) !=
           std::end(kPrimitives);
}

// The world is asked first; the engine's own registrations are the fallback and depend on the
// category. A null world skips only the first step, so meshes, models and modules known to the
// engine still resolve.
bool asset_exists(vfs::SceneVfs* world, std::string_view reference, std::string_view category) {
    if (reference.empty() || category.empty()) return false;
    if (world && resolve_asset_identity(world, reference, category)) return true;
    if (category == "mesh")
        return is_builtin_primitive(reference) || has_asset_registration(reference);
    if (category == "model") return has_asset_registration(reference);
    if (category == "module") return has_module_source(reference);
    return false;
}

bool asset_exists_any(vfs::SceneVfs* world, std::string_view reference) {
    if (reference.empty()) return false;
    // With a world bound its resolver alone decides. The walk through the categories serves only
    // the case without one, where registrations are all there is to ask.
    if (world) return vfs::resolve_require(*world, reference).has_value();
    for (std::string_view category :
         {"bundle", "mesh", "material", "shader", "model", "component", "module"})
        if (asset_exists(world, reference, category)) return true;
    return false;
}

// A component's registry entry under its name, else under its short name (after the last "::",
// then after the last ".").
template <class Lookup>
auto component_entry(std::string_view name, Lookup lookup) -> decltype(lookup(name)) {
    // The full name comes first, so an entry registered under a qualified name is preferred to one
    // that shares its short name. "ui::widgets.Button" is shortened to "widgets.Button" and then
    // to "Button" for the second try.
    if (auto found = lookup(name)) return found;
    std::string_view short_name = name;
    if (const std::size_t colons = short_name.rfind("::"); colons != std::string_view::npos)
        short_name = short_name.substr(colons + 2);
    if (const std::size_t dot = short_name.rfind('.'); dot != std::string_view::npos)
        short_name = short_name.substr(dot + 1);
    // Nothing was cut off, so a second lookup would only repeat the first.
    if (short_name == name) return std::nullopt;
    return lookup(short_name);
}

// Fills the analyzer's asset questions with functions that can be called at any later time. Those
// that need the world hold it weakly, so a stored oracle does not keep a closed world alive.
lsp::AssetOracle engine_asset_oracle(const std::weak_ptr<vfs::SceneVfs>& weak) {
    lsp::AssetOracle assets;
    assets.asset_resolves = [weak](std::string_view reference, std::string_view category) {
        // The temporary shared pointer lasts until the whole expression is evaluated, so the raw
        // pointer stays valid for the call. A world that is gone gives null, which asset_exists
        // accepts.
        return asset_exists(weak.lock().get(), reference, category);
    };
    assets.resolve_asset_literal = [weak](std::string_view reference) {
        return asset_exists_any(weak.lock().get(), reference);
    };
    assets.toolbox_exists = [weak](std::string_view name, std::string_view) {
        if (name.empty()) return false;
        auto world = weak.lock();
        // Without a world nothing can be looked up, so any non-empty name is taken as existing and
        // not reported as missing.
        if (!world) return true;
        return vfs::resolve_require_from(*world, name, "toolbox").kind ==
               vfs::ModuleLookup::Kind::Found;
    };
    assets.component_fields = [](std::string_view component)
        -> std::optional<std::vector<std::pair<std::string, std::string>>> {
        auto kinds = component_entry(component, analyzer::component_field_kinds);
        if (!kinds) return std::nullopt;
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const analyzer::ComponentFieldKind& k : *kinds)
            pairs.emplace_back(k.field, k.kind);
        return pairs;
    };
    assets.component_field_names =
        [](std::string_view component) -> std::optional<std::vector<std::string>> {
        auto kinds = component_entry(component, analyzer::component_field_kinds);
        if (!kinds) return std::nullopt;
        std::vector<std::string> names;
        for (const analyzer::ComponentFieldKind& k : *kinds)
            names.push_back(k.field);
        return names;
    };
    // An unknown component gives an empty list here, whereas the two field queries answer
    // "absent", so only they can tell an unknown component from one with nothing declared.
    assets.component_event_names = [](std::string_view component) {
        return component_entry(component, analyzer::component_events)
            .value_or(std::vector<std::string>{});
    };
    return assets;
}

lsp::AnalysisContext build_check_context(lua_State* L) {
    lsp::AnalysisContext context;
    std::weak_ptr<vfs::SceneVfs> weak;
    // A null state is allowed: the context then has no world behind it, and internal entries keep
    // their paths because no VM can be asked about them.
    if (L != nullptr) weak = scene_vfs(L);
    context.docs = api_doc_snapshot(weak.lock());
    // A documented function the VM's public table does not carry is reached only through the
    // internal table, so the analyzer knows it under "__<namespace>/<name>".
    std::map<std::pair<std::string, std::string>, bool> present;
    for (lsp::ApiDoc& doc : context.docs) {
        if (!doc.internal || L == nullptr) continue;
        // Only paths with exactly one slash are a namespace and a member. "entity/spawn" splits
        // into "entity" and "spawn"; "component/self/entity" is left as it is.
        const std::size_t slash = doc.path.find('/');
        if (slash == std::string::npos || doc.path.find('/', slash + 1) != std::string::npos)
            continue;
        std::string ns = doc.path.substr(0, slash);
        std::string name = doc.path.substr(slash + 1);
        if (ns.starts_with("__") || ns == "globals") continue;
        // Remembers the answer for each namespace and member, so an entry documented more than
        // once is probed in the VM a single time.
        auto [it, fresh] = present.try_emplace({ns, name}, false);
        if (fresh) it->second = namespace_has_member(L, ns, name);
        if (!it->second) doc.path = "__" + ns + "/" + name;
    }
    // Published after the renaming, so the shared snapshot holds the same paths as the context
    // that is about to be used.
    lsp::publish_docs_snapshot(api_docs_generation(), context.docs);
    // The types typed sources declared global are names every checked file may use.
    for (NamedTypeEntry& type : registered_type_snapshot())
        context.decls.push_back(
            lsp::GlobalDecl{std::move(type.name), std::move(type.definition),
                            type.generic ? lsp::kGenericGlobalDecl : std::uint8_t{0}});
    // Every operation locks the world's VFS afresh, so a context outliving its world answers as
    // if no world were bound.
    lsp::AnalysisHost& host = context.host;
    // Existence means that the file can be read. Since the encoding is not tested, a file that is
    // not valid UTF-8 exists here while read_text gives nothing for it.
    host.file_exists = [weak](std::string_view path) {
        auto world = weak.lock();
        return world && static_cast<bool>(world->try_read(path));
    };
    host.read_text = [weak](std::string_view path) -> std::optional<std::string> {
        auto world = weak.lock();
        if (!world) return std::nullopt;
        return read_vfs_text(*world, path);
    };
    // A folder that cannot be listed looks the same to the analyzer as an empty one.
    host.list_dir = [weak](std::string_view folder) -> std::vector<std::string> {
        auto world = weak.lock();
        if (!world) return {};
        auto names = world->list_dir(folder);
        return names ? *names : std::vector<std::string>{};
    };
    host.resolve_require = [weak](std::string_view text,
                              std::string_view from) -> std::optional<std::string> {
        auto world = weak.lock();
        if (!world) return std::nullopt;
        return required_module(*world, text, from, true);
    };
    // Asks only whether the text leads to any key, where the function before it needs a path in
    // the module index. A require can thus count as resolved even though no indexed file is
    // offered for it.
    host.require_resolves = [weak](std::string_view text, std::string_view from) {
        auto world = weak.lock();
        return world && required_module(*world, text, from, false).has_value();
    };
    // A module marked dynamic in its references side file resolves its requires at run time.
    host.requires_dynamic_resolve = [weak](std::string_view text, std::string_view from) {
        auto world = weak.lock();
        if (!world) return false;
        // The side file belongs to the module being required, not to the file that requires it. A
        // module that is not found, has no side file, or has one that does not parse is not
        // dynamic.
        std::optional<std::string> module = required_module(*world, text, from, true);
        if (!module) return false;
        std::optional<std::string> side =
            vfs::read_local_side_file(*world, vfs::refs_sidecar_path(*module));
        if (!side) return false;
        std::optional<vfs::RefsFile> refs = vfs::RefsFile::from_json(*side);
        return refs && refs->dynamic;
    };
    context.assets = engine_asset_oracle(weak);
    return context;
}

// Reads each option only when it has the expected type and otherwise keeps the default, so bad
// options raise no error. Every field is popped before the next is fetched, and `index` must be an
// absolute position, since pushed values would shift a negative one.
lsp::CheckOptions read_check_options(lua_State* L, int index) {
    lsp::CheckOptions options;
    if (lua_type(L, index) != LUA_TTABLE) return options;
    lua_getfield(L, index, "severity");
    if (lua_type(L, -1) == LUA_TSTRING) {
        std::string severity = lua_tostring(L, -1);
        if (severity == "error")
            options.min_severity = lsp::Severity::Error;
        else if (severity == "warning" || severity == "warn")
            options.min_severity = lsp::Severity::Warning;
        else if (severity == "info")
            options.min_severity = lsp::Severity::Info;
        else if (severity == "hint")
            options.min_severity = lsp::Severity::Hint;
    }
    lua_pop(L, 1);
    lua_getfield(L, index, "limit");
    if (lua_type(L, -1) == LUA_TNUMBER) {
        const double limit = lua_tonumber(L, -1);
        // As a double this constant rounds to 2^64, one more than the largest 64-bit value.
        // Converting a number that large to an integer is undefined, so it is caught by the
        // comparison; NaN and negative numbers become 0 and 2.9 becomes 2.
        constexpr double kMax = 18446744073709551615.0;
        if (std::isnan(limit) || limit <= 0)
            options.limit = 0;
        else if (limit >= kMax)
            options.limit = std::numeric_limits<std::uint64_t>::max();
        else
            options.limit = static_cast<std::uint64_t>(limit);
    }
    lua_pop(L, 1);
    lua_getfield(L, index, "context");
    // The type test comes first because lua_tostring returns null for a value that is neither
    // string nor number, and a string view must not be built from null.
    options.component_context =
        lua_type(L, -1) == LUA_TSTRING && std::string_view(lua_tostring(L, -1)) == "component";
    lua_pop(L, 1);
    return options;
}

void push_check_result(lua_State* L, const std::vector<lsp::Diagnostic>& diagnostics, bool checked,
                       const std::string& checked_path) {
    const int n = static_cast<int>(diagnostics.size());
    lua_createtable(L, n, 8);
    for (int i = 0; i < n; ++i) {
        push_diagnostic(L, diagnostics[static_cast<std::size_t>(i)]);
        lua_rawseti(L, -2, i + 1);
    }
    set_counts(L, count(diagnostics));
    // The second list is filled with references to the tables already stored in the first, so both
    // arrays show the same diagnostics. In each pass -2 means the result when reading and, once
    // the diagnostic is pushed, the list when writing.
    lua_createtable(L, n, 0);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, -2, i);
        lua_rawseti(L, -2, i);
    }
    lua_setfield(L, -2, "diagnostics");
    lua_pushboolean(L, checked ? 1 : 0);
    lua_setfield(L, -2, "checked");
    set_text(L, "checkedPath", checked_path);
}

}  // namespace

// Pairs each script name with its C function and documentation. The signatures and descriptions
// are plain text that nothing compares with the code, so a key added to or removed from a pushed
// table above has to be changed here by hand as well.
std::vector<ApiFunctionBuilder> lsp_functions() {
    // Shared by the three bindings whose results come from push_check_result, so their documented
    // shape is changed in one place.
    const std::string check_result =
        "{diagnostic, diagnostics, errors, warnings, info, hints, checked, checkedPath}";
    const std::string opts_doc =
        "{ severity?: \"error\" | \"warning\" | \"info\" | \"hint\", limit?: number, "
        "context?: \"component\" }";
    // A missing or mistyped argument reads as empty, never an error.
    tables::BindingRows rows("lsp", {.own_argument_checks = true});
    rows.fn("check", lsp_check, "(path, opts?) -> " + check_result,
            "Validates one .luau file of the VFS and returns its diagnostics. `checked` tells "
            "whether a code body was read at all and `checkedPath` the file it was read from, "
            "so no diagnostics mean a clean file only when `checked` is true. The option "
            "severity keeps that level or worse (error, warning, info or hint), limit caps "
            "the number of results, and context \"component\" forces the component-script "
            "lifecycle checks.")
        .param("path", "string",
               "VFS path of the script, e.g. /vorn/source/scenes/main.scene/entrypoint.luau")
        .optional_param("opts", "table", opts_doc)
        .returns("table", "array of diagnostic tables");
    rows.fn("checkCode", lsp_check_code, "(source, opts?) -> " + check_result,
            "Validates inline source without a backing file, with the same filtering options "
            "as lsp.check, to check code before it is written to disk.")
        .param("source", "string", "source text")
        .optional_param("opts", "table", opts_doc)
        .returns("table", "array of diagnostic tables");
    rows.fn("checkAll", lsp_check_all,
            "(opts?) -> {filesChecked, errors, warnings, info, hints, "
            "budgetExceeded, diagnostics}",
            "Validates the user's scripts and returns an aggregate summary with the diagnostic "
            "list, optionally filtered. The scope \"user\" (the default) checks only the "
            "world's own content under /vorn/source and leaves out the library mount "
            "/vorn/source/libs, whose libraries are dependencies rather than the user's code; "
            "\"all\", with the aliases \"library\" and \"full\", type-checks the libraries "
            "too; severity and limit as for lsp.check. The sweep is bounded by the time budget "
            "of VORN_EXECUTE_INLINE_BUDGET_MS (about 20 s by default) and on reaching it "
            "returns the partial result with budgetExceeded true.")
        .optional_param("opts", "table",
                        "{ scope?: \"user\" | \"all\", severity?: string, limit?: number }")
        .returns("table", "the project diagnostics with their counts");
    rows.fn("summary", lsp_summary,
            "() -> {filesChecked, errors, warnings, info, "
            "hints}",
            "Counts only, fast, without running validation again.")
        .returns("table", "counts of cached diagnostics by severity");
    rows.fn("typeOf", lsp_type_of,
            "(expr_source, context_path?) -> {kind, ..., "
            "display}",
            "Infers the static type of one expression and returns its type descriptor: kind "
            "(primitive, named, table, function, union, intersection, any, unknown, never, nil "
            "or string_literal), the fields of that kind and display, the printed type. With "
            "context_path the locals and type aliases in scope at the end of that file are "
            "visible; without it only the global documentation. An expression that does not "
            "parse gives kind \"unknown\".")
        .param("expr_source", "string", "expression source without a surrounding chunk")
        .optional_param("context_path", "string",
                        "VFS path whose locals and aliases become visible, e.g. "
                        "/vorn/source/libs/@builtin/modules/json.luau")
        .returns("table", "the type descriptor, never nil");
    rows.fn("checkDirty", lsp_check_dirty, "() -> " + check_result,
            "Drains the dirty-file set that the hot-reload hook fills, validates each file and "
            "returns the combined diagnostic list.")
        .returns("table", "array of diagnostic tables");
    const std::string summaries = "{{path, name, signature, description, level}, ...}";
    rows.fn("namespaces", lsp_namespaces,
            "() -> {{name, methodCount, hasPublic, hasInternal}, ...}",
            "Lists every top-level documentation namespace the engine knows: engine bindings "
            "such as entity, asset and scene; library modules under \"modules/\"; the "
            "component context such as \"component/self\"; the language's builtin libraries "
            "such as string, table, math and coroutine; the globals bucket. The entry point of "
            "discovery: the names feed lsp.methods and lsp.describe.")
        .returns("table", "array of namespace summaries");
    rows.fn("methods", lsp_methods, "(namespace) -> " + summaries,
            "Lists every documented entry under a namespace as a light summary (path, last "
            "path segment as name, signature, description, level); the full entry comes from "
            "lsp.describe with the summary's path.")
        .param("namespace", "string",
               "a name returned by lsp.namespaces, e.g. entity, asset, \"modules/Transform\" "
               "or \"component/self\"")
        .returns("table", "array of summaries, empty when the namespace is unknown");
    rows.fn("describe", lsp_describe,
            "(path) -> {path, signature, description, args, returns, examples, "
            "level} | nil",
            "Inspects one documented entry, the same data as the generated page under "
            "/vorn/docs/api/, in structured form, for any path that lsp.namespaces, "
            "lsp.methods or lsp.search return (\"asset/resolve\", \"entity/spawn\", "
            "\"modules/Transform/lookAt\", \"globals/type\", \"component/self/entity\"); "
            "nil for a path that is not registered.")
        .param("path", "string", "documentation path")
        .returns("table | nil",
                 "the full entry: path, signature, description, args (name, type, desc, "
                 "optional), returns (type, desc; optional), examples and level (public or "
                 "internal)");
    rows.fn("search", lsp_search, "(query, opts?) -> " + summaries,
            "A case-insensitive substring search over every record's path, signature and "
            "description that ranks path hits above signature hits above description hits, "
            "ties broken by path, for finding an entry by concept (raycast, \"spawn light\", "
            "compute).")
        .param("query", "string",
               "the substring; a blank query matches nothing and says so in a warning")
        .optional_param("opts", "table",
                        "{ limit?: number } (default 50; 0 returns every match, still "
                        "bounded by the character budget, and a trimmed list warns with the "
                        "number of matches)")
        .returns("table", "array of summaries, best first");
    rows.fn("tools", lsp_tools, "() -> {{category, name, path}, ...}",
            "Lists every code-mode tool kept in the VFS under /vorn/docs/tools/ by category "
            "and tool: tool definitions written in YAML, distinct from the engine bindings. "
            "The full document comes from lsp.describeTool with the summary's path.")
        .returns("table", "array of tool summaries");
    rows.fn("describeTool", lsp_describe_tool, "(path) -> string | nil",
            "Returns the full documentation text of one code-mode tool, the same content as "
            "its file under /vorn/docs/tools/, or nil when no tool is registered at that path.")
        .param("path", "string",
               "category \"/\" tool name as lsp.tools produces it, e.g. "
               "\"scene/spawnLight\"")
        .returns("string | nil", "the tool's document");
    rows.fn("modules", lsp_modules,
            "() -> {{name, path, global, requirePath, description, methodCount}, "
            "...}",
            "Lists every library module the engine knows (modules documented by --!module "
            "headers, library modules, and manually recorded module documentation); its path "
            "feeds lsp.methods, and path followed by \"/\" and a method name feeds "
            "lsp.describe.")
        .returns("table", "array of module summaries");
    rows.fn("isStrict", lsp_is_strict, "() -> boolean",
            "True when the pre-execute gate is fully strict (any error blocks), false when it "
            "is off or soft (only structural errors block); reads lsp.strict_mode from the "
            "world settings.")
        .returns("boolean", "whether the gate is strict");
    rows.fn("setStrict", lsp_set_strict, "(enabled: boolean) -> boolean",
            "true sets lsp.strict_mode to strict, false to off (lsp.setStrictMode offers "
            "soft). The change is persisted to .world_settings, so it survives later settings "
            "writes and world reloads; the result is true when persisted and false when the "
            "play-mode write lock refused the write, in which case the mode applies to the "
            "running session only.")
        .param("enabled", "boolean", "true for strict, false for off")
        .returns("boolean", "whether the mode was persisted");
    rows.fn("getStrictMode", lsp_get_strict_mode, "() -> string",
            "Returns the current mode: off (gate disabled), soft (only structural errors "
            "block) or strict (any error blocks); reads lsp.strict_mode and defaults to "
            "strict.")
        .returns("string", "off, soft or strict");
    rows.fn("setStrictMode", lsp_set_strict_mode, "(mode: string) -> boolean",
            "Sets the gate's mode: off disables it, soft blocks only on structural errors "
            "(syntax, unresolved require, lifecycle), strict on any error; persisted and "
            "answered as for lsp.setStrict.")
        .param("mode", "string", "one of off, soft and strict")
        .returns("boolean", "whether the mode was persisted");
    rows.fn("readDirectives", lsp_read_directives, "(source: string) -> {mode, codes?}",
            "Parses the leading --! directive block of a source and returns its mode (none, "
            "all, lint or codes) with `codes`, an array of strings, when the mode is codes; "
            "meant for interfaces that audit which files carry skip directives.")
        .param("source", "string", "the file's source text")
        .returns("table", "{ mode: string, codes: { string }? }");
    rows.fn("docsByKind", lsp_docs_by_kind,
            "(kind: string) -> {{path, signature, description, level}, ...}",
            "Lists every record whose registration kind matches the label: binding (engine "
            "functions registered through the binding framework), runtime_tool (tool "
            "definitions written to the VFS), module (modules that can be required), component "
            "(ECS components), library (the library scan of @builtin and other mounts) and "
            "lua_export (documentation registered from script code); an unknown label returns "
            "an empty list. Drives the documentation browser's filter by origin.")
        .param("kind", "string", "a registration-kind label")
        .returns("table", "array of summaries in registration order");
    rows.fn("lastCheckGen", lsp_last_check_gen, "() -> number",
            "Returns the documentation registry's generation counter, raised on every "
            "registration and removal, so that an interface can poll it, keep the last value "
            "and refresh only when it advances instead of re-running lsp.checkAll on a timer.")
        .returns("number",
                 "an unsigned 64-bit count that starts at 0, only grows and "
                 "saturates");
    // Hands over the rows collected so far and therefore comes after the last one.
    return rows.take();
}

// ---- The publish gate --------------------------------------------------------------------

namespace {

// A user path lies outside the library folder and has no "@" anywhere.
// "/vorn/source/scenes/a.luau" passes, while "/vorn/source/@ui/a.luau" and everything under
// "/vorn/source/libs" is left out.
bool user_script_path(std::string_view path) {
    return !path.starts_with("/vorn/source/libs") && path.find('@') == std::string_view::npos;
}

PublishBlocker blocker_of(const lsp::Diagnostic& d) {
    return {d.path, d.message, d.code, d.line, d.col};
}

// The error findings of the world's user scripts (the library folders left out): a project sweep
// without a time budget, then the sources marked dirty since their last check (which empties
// that set), each finding counted once.
std::vector<lsp::Diagnostic> user_script_error_diagnostics(lua_State* L) {
    const lsp::AnalysisContext context = build_check_context(L);
    std::vector<lsp::Diagnostic> found;

    // The sweep has no time budget here, and it never counts against the caller's own.
    std::optional<ExecuteDeadlinePause> paused(std::in_place);
    // Held for the whole function, so the world stays alive for both the sweep and the reads of
    // the dirty files.
    auto world = scene_vfs(L);
    auto enumerate = [&world] {
        std::vector<lsp::SweepEntry> entries;
        for (auto& [path, text] : enumerate_project_sources(world.get(), true))
            entries.push_back({std::move(path), std::move(text)});
        return entries;
    };
    // Uses default options and a callback that never reports the time as spent, so the sweep is
    // not cut short and no error is missed for lack of time.
    const lsp::AnalysisReport report =
        lsp::check_project(context, enumerate, {}, [] { return false; });
    // The pause covers the sweep alone; the check of the dirty files below runs under the caller's
    // deadline again.
    paused.reset();
    for (const lsp::Diagnostic& d : report.diagnostics)
        if (d.severity == lsp::Severity::Error) found.push_back(d);

    auto read = [&](std::string_view path) -> std::optional<std::string> {
        // Refusing the text of a library file keeps it out of the analysis even though it sits in
        // the dirty set.
        if (!world || !user_script_path(path)) return std::nullopt;
        return read_vfs_text(*world, path);
    };
    // Two findings are the same when path, line, column and message agree; the code and the
    // suggestion are not compared. The set starts with the sweep's errors, so a dirty file that
    // was also swept is not reported twice.
    std::set<std::tuple<std::string, std::uint32_t, std::uint32_t, std::string>> seen;
    for (const lsp::Diagnostic& d : found)
        seen.emplace(d.path, d.line, d.col, d.message);
    for (lsp::Diagnostic& d : lsp::check_dirty(context, read)) {
        if (d.severity != lsp::Severity::Error || !user_script_path(d.path)) continue;
        // The insertion tells whether the finding is new, which also removes repeats within the
        // dirty list. The set copies the strings, so moving the diagnostic afterwards is harmless.
        if (seen.emplace(d.path, d.line, d.col, d.message).second) found.push_back(std::move(d));
    }
    return found;
}

}  // namespace

// Each call runs a full sweep and empties the dirty set, so a caller that needs the list twice
// should keep it.
std::vector<PublishBlocker> collect_publish_blockers(lua_State* L) {
    std::vector<PublishBlocker> blockers;
    for (const lsp::Diagnostic& d : user_script_error_diagnostics(L))
        blockers.push_back(blocker_of(d));
    return blockers;
}

// Does the same work as collect_publish_blockers but keeps the suggestion and drops the column.
std::vector<UserScriptError> user_script_errors(lua_State* L) {
    std::vector<UserScriptError> errors;
    for (lsp::Diagnostic& d : user_script_error_diagnostics(L))
        errors.push_back({std::move(d.path), static_cast<int>(d.line), std::move(d.message),
                          std::move(d.code), std::move(d.suggestion)});
    return errors;
}

// Lists the first ten blockers, one to a line, between the prefix and the trailer. Twelve blockers
// give ten lines and "and 2 more"; exactly ten give no such line. An empty list leaves just the
// prefix, a line break and the trailer.
std::string format_publish_blockers(std::string_view prefix,
                                    const std::vector<PublishBlocker>& blockers,
                                    std::string_view trailer) {
    constexpr std::size_t kShown = 10;
    std::string out(prefix);
    for (std::size_t i = 0; i < blockers.size() && i < kShown; ++i) {
        const PublishBlocker& b = blockers[i];
        out += "\n  " + b.path + ":" + std::to_string(b.line) + " \u2014 " + b.message;
        if (b.code) out += " (" + *b.code + ")";
    }
    if (blockers.size() > kShown)
        out += "\n  \u2026and " + std::to_string(blockers.size() - kShown) + " more";
    out += "\n";
    out += trailer;
    return out;
}

// An absent result means that no script error stands in the way of publishing. The number in the
// heading counts all blockers, including those the shortened list does not show.
std::optional<std::string> publish_block_message(lua_State* L) {
    const std::vector<PublishBlocker> blockers = collect_publish_blockers(L);
    if (blockers.empty()) return std::nullopt;
    return format_publish_blockers("push: refusing to publish \u2014 " +
                                       std::to_string(blockers.size()) +
                                       " script error(s) in user content:",
                                   blockers, kPublishBlockTrailer);
}

}  // namespace vorn::scripting
