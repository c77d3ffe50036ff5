/*
 * Keeps the process-wide store of API documentation: a list of records keyed by path, with
 * separate maps for each key's kind, deprecation note and annotations. Tool signatures and module
 * sources are parsed into records, and these go through register_api_doc, which stores the kind
 * and then upserts the record. Lookups use a position index that is rebuilt lazily after the list
 * has been edited directly. Writes advance a generation number that caches can compare, and
 * changes to records or deprecation notes also raise a one-shot flag. Each store has its own
 * mutex, and the functions here take them one at a time.
 */
#include "vorn_scripting/api_binding/api_docs.hpp"

#include "vorn_scripting/api_binding/module_docs.hpp"
#include "vorn_scripting/ffi/asset_lookup.hpp"

#include <vorn_vfs/module_docs.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace vorn::scripting {
namespace {

struct DocsState {
    std::mutex mutex;
    std::vector<ApiDocRecord> records;
    // Each key's position in `records`, so a world's thousands of upserts do not each scan the
    // list. Writers that reach the list directly may move records: they mark it stale, and the
    // next lookup rebuilds it.
    std::unordered_map<std::string, std::size_t> index;
    // Every record's position by the key's text before its first '/', in list order, so that
    // publishing a namespace visits its own records, not the whole list once per namespace.
    // Rebuilt with the index.
    std::unordered_map<std::string, std::vector<std::size_t>> by_namespace;
    // Covers both `index` and `by_namespace`. Code that shifts positions in `records` must set it
    // before releasing the lock.
    bool index_stale = false;
};
DocsState& docs() {
    static auto* state = new DocsState();
    return *state;
}

// Holds the kind number by record key, apart from the records themselves, so removing a record
// does not remove its kind.
struct KindState {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint8_t> kinds;
};
KindState& kinds() {
    static auto* state = new KindState();
    return *state;
}

struct DeprecatedState {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> notes;
};
DeprecatedState& deprecated() {
    static auto* state = new DeprecatedState();
    return *state;
}

// One mutex guards all three containers. Their std::less<> comparator lets lookups take a
// string_view without building a string.
struct AnnotationState {
    std::mutex mutex;
    std::set<std::string, std::less<>> field_keys;
    std::set<std::string, std::less<>> hidden_keys;
    std::map<std::string, std::vector<std::string>, std::less<>> generics;
};
AnnotationState& annotations() {
    static auto* state = new AnnotationState();
    return *state;
}

// The generation moves on every kind of write, annotations included; the flag is raised only by
// note_change().
std::atomic<std::uint64_t> g_generation{0};
std::atomic<bool> g_changed{false};

void advance_generation() {
    // Saturate rather than wrap: caches compare "advanced since I last looked".
    auto current = g_generation.load(std::memory_order_relaxed);
    // A failed exchange reloads `current`, so the loop retries from the latest value. At
    // UINT64_MAX it ends without writing.
    while (current != UINT64_MAX &&
           !g_generation.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) {
    }
}

// The flag is stored before the generation advances, so a thread that reads the new generation
// also sees that store.
void note_change() {
    g_changed.store(true, std::memory_order_release);
    advance_generation();
}

}  // namespace

// The number is the alternative's position in ApiDocKind. Reordering the alternatives changes it,
// and api_doc_kind_from_name has to stay in step.
std::uint8_t api_doc_kind_number(const ApiDocKind& kind) {
    return static_cast<std::uint8_t>(kind.index());
}

// Matching is exact and case-sensitive, and several spellings share one number. An unknown name
// gives nullopt, not a default kind.
std::optional<std::uint8_t> api_doc_kind_from_name(std::string_view name) {
    if (name == "binding") return 0;
    if (name == "runtime_tool" || name == "tool" || name == "runtime-tool") return 1;
    if (name == "module") return 2;
    if (name == "component") return 3;
    if (name == "lua_export" || name == "lua-export" || name == "luaexport") return 4;
    if (name == "library") return 5;
    return std::nullopt;
}

namespace {

// Files `a/b/c` under `a`. A key without a slash belongs to no namespace and is left out. Callers
// pass rising positions, which keeps each namespace in list order.
void api_docs_note_namespace(DocsState& state, const std::string& key, std::size_t position) {
    const auto slash = key.find('/');
    if (slash == std::string::npos) return;
    state.by_namespace[key.substr(0, slash)].push_back(position);
}

// The caller holds the lock. The first record of a key wins, as a front-to-back scan finds it.
void api_docs_rebuild_index(DocsState& state) {
    state.index.clear();
    state.index.reserve(state.records.size());
    state.by_namespace.clear();
    for (std::size_t i = 0; i < state.records.size(); ++i) {
        state.index.try_emplace(state.records[i].key, i);
        // Records that share a key are all listed here, although the index keeps only the first.
        api_docs_note_namespace(state, state.records[i].key, i);
    }
    state.index_stale = false;
}

// The position of `key`, the index rebuilt first when stale or when it points at another key.
std::optional<std::size_t> api_docs_position(DocsState& state, const std::string& key) {
    if (state.index_stale) api_docs_rebuild_index(state);
    auto found = state.index.find(key);
    // Only a hit is checked against the list. A miss is taken as it stands, so a key added
    // directly to the list is found only if `index_stale` was set.
    if (found != state.index.end() &&
        (found->second >= state.records.size() || state.records[found->second].key != key)) {
        api_docs_rebuild_index(state);
        // The rebuild cleared the map, so the old iterator is no longer valid.
        found = state.index.find(key);
    }
    if (found == state.index.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// Replacing a record in place keeps its key and position, so neither index needs an update. The
// change is noted even when the new record equals the old one.
void upsert_api_doc(ApiDocRecord record) {
    auto& state = docs();
    std::lock_guard lock(state.mutex);
    if (auto position = api_docs_position(state, record.key)) {
        state.records[*position] = std::move(record);
    } else {
        // Both indexes are filled before the append, while size() is still the new record's
        // position and `record.key` has not been moved from.
        state.index.emplace(record.key, state.records.size());
        api_docs_note_namespace(state, record.key, state.records.size());
        state.records.push_back(std::move(record));
    }
    note_change();
}

// The kind is stored first, so a thread that finds a newly added record can already look up its
// kind.
void register_api_doc(ApiDocKind kind, ApiDocRecord record) {
    {
        auto& state = kinds();
        std::lock_guard lock(state.mutex);
        state.kinds[record.key] = api_doc_kind_number(kind);
    }
    upsert_api_doc(std::move(record));
}

namespace {

// Inner whitespace is kept, and text made only of whitespace gives an empty string.
std::string trimmed_text(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The nesting depth change of text[i]: brackets, braces, parentheses and angle brackets (the
// ">" of an arrow excepted).
int depth_step(std::string_view text, std::size_t i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{' || c == '<') return 1;
    if (c == ')' || c == ']' || c == '}') return -1;
    // Counting the arrow in `{ f: (x) -> y, g: z }` would bring the depth from 1 to 0 inside the
    // braces, and the comma after `y` would wrongly split the type.
    if (c == '>' && (i == 0 || text[i - 1] != '-')) return -1;
    return 0;
}

// The positions of `wanted` outside any nesting.
std::vector<std::size_t> top_level(std::string_view text, char wanted) {
    std::vector<std::size_t> out;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Clamped at zero so that a stray closing bracket does not hide the separators after it.
        depth = std::max(0, depth + depth_step(text, i));
        if (text[i] == wanted && depth == 0) out.push_back(i);
    }
    return out;
}

// Splits at top-level commas: `a: number, b: { x: number, y: number }` gives two pieces, the
// second with its leading space. Empty text gives one empty piece. The pieces are views, so the
// text must outlive them.
std::vector<std::string_view> top_level_pieces(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t comma : top_level(text, ',')) {
        out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

std::mutex& component_safe_lock() {
    static std::mutex lock;
    return lock;
}
// The caller holds component_safe_lock() while using the returned reference.
std::vector<std::string>& component_safe_names() {
    static auto* names = new std::vector<std::string>();
    return *names;
}

}  // namespace

// Derives parameters and return type from the signature text. For `spawn(name: string, at?: Vec3)
// -> Entity` it records `name` of type `string`, an optional `at` of type `Vec3`, and the return
// type `Entity`. A signature without a balanced parameter list is still registered, but with no
// parameters or return type.
void register_tool_doc(std::string key, std::string signature, std::string description,
                       std::vector<std::string> examples, bool component_safe) {
    ApiDocRecord record;
    // Copied, not moved, because the component-safe list at the end needs the key again.
    record.key = key;
    record.description = std::move(description);
    record.examples = std::move(examples);
    // A view into `signature`, which is therefore moved into the record only after parsing is
    // done.
    const std::string_view text = signature;
    if (const auto open = text.find('('); open != std::string_view::npos) {
        int depth = 0;
        std::size_t close = std::string_view::npos;
        for (std::size_t i = open; i < text.size() && close == std::string_view::npos; ++i) {
            if (text[i] == '(') ++depth;
            // Finds the parenthesis that matches the first one, so a function type such as `(cb:
            // (x) -> y)` does not end the list early.
            if (text[i] == ')' && --depth == 0) close = i;
        }
        if (close != std::string_view::npos) {
            const std::string_view inside = text.substr(open + 1, close - open - 1);
            // Without this check, `f()` would get one nameless parameter from the single empty
            // piece.
            if (!trimmed_text(inside).empty())
                for (std::string_view piece : top_level_pieces(inside)) {
                    ParamSpec param;
                    // The first colon outside nesting separates name from type. Without one, the
                    // whole piece is the name and the type is `any`.
                    const auto colons = top_level(piece, ':');
                    const auto colon = colons.empty() ? std::string_view::npos : colons.front();
                    param.name = trimmed_text(piece.substr(0, colon));
                    param.type = colon == std::string_view::npos
                                     ? "any"
                                     : trimmed_text(piece.substr(colon + 1));
                    if (param.type.empty()) param.type = "any";
                    if (param.name.ends_with("?")) {
                        param.name.pop_back();
                        param.optional = true;
                    }
                    // Here the `?` stays in the type: `at: Vec3?` is optional with type `Vec3?`.
                    // The size check keeps a lone `?` from counting.
                    if (param.type.size() > 1 && param.type.ends_with("?")) param.optional = true;
                    // Variadic parameters are stored as `args` of type `...`, whatever type
                    // followed the dots.
                    if (param.name == "...") {
                        param.name = "args";
                        param.type = "...";
                    }
                    record.params.push_back(std::move(param));
                }
            // Searching from the closing parenthesis skips arrows inside parameter types. The
            // first arrow after it wins, so `() -> (x) -> y` returns `(x) -> y`.
            if (const auto arrow = text.find("->", close); arrow != std::string_view::npos) {
                std::string returns = trimmed_text(text.substr(arrow + 2));
                if (!returns.empty()) record.returns.emplace(std::move(returns), "");
            }
        }
    }
    record.signature = std::move(signature);
    register_api_doc(api_doc_kind::RuntimeTool{}, std::move(record));
    if (component_safe) {
        std::lock_guard lock(component_safe_lock());
        auto& names = component_safe_names();
        // Registering the same tool again does not list its name twice.
        if (std::find(names.begin(), names.end(), key) == names.end())
            names.push_back(std::move(key));
    }
}

std::vector<std::string> component_safe_api_names() {
    std::lock_guard lock(component_safe_lock());
    return component_safe_names();
}

// Replaces a module's documentation as a whole: its old kinds and records are removed before the
// new entries are added, so an entry dropped from the source disappears. The locks are released in
// between, so a reader can briefly see the module partly documented.
void register_module_docs(const std::string& key, const std::string& source) {
    register_module_sources({{key, source}});
    std::optional<vfs::ModuleDoc> doc = vfs::parse_module_doc_comments(source);
    if (!doc) return;
    // The trailing slash keeps `modules/ui/` from matching keys of a module named `ui2`.
    const std::string prefix = "modules/" + doc->module + "/";
    const auto documented = [&prefix](const std::string& name) { return name.starts_with(prefix); };
    {
        auto& state = kinds();
        std::lock_guard lock(state.mutex);
        std::erase_if(state.kinds, [&](const auto& entry) { return documented(entry.first); });
    }
    {
        auto& state = docs();
        std::lock_guard lock(state.mutex);
        if (std::erase_if(state.records,
                          [&](const ApiDocRecord& record) { return documented(record.key); }) > 0) {
            // Erasing shifts the later records down, so stored positions no longer fit.
            state.index_stale = true;
            note_change();
        }
    }
    for (vfs::ModuleDocEntry& entry : vfs::module_doc_entries(*doc, std::nullopt)) {
        ApiDocRecord record;
        record.key = std::move(entry.path);
        record.signature = std::move(entry.signature);
        record.description = std::move(entry.description);
        for (const vfs::ParamDoc& arg : entry.args)
            record.params.push_back({arg.name, arg.type, arg.description, arg.optional});
        record.examples = std::move(entry.examples);
        if (entry.returns)
            record.returns =
                std::pair(entry.returns->type.value_or(""), entry.returns->description);
        // Only the kind's number is kept by register_api_doc, not the `require` value passed along
        // with it.
        register_api_doc(api_doc_kind::Module{doc->require}, std::move(record));
    }
}

std::vector<ApiDocRecord> api_docs_snapshot() {
    auto& state = docs();
    std::lock_guard lock(state.mutex);
    return state.records;
}

// Even a lookup may rebuild the index, so it needs the lock for writing as well as reading. The
// result is a copy and stays valid after later edits.
std::optional<ApiDocRecord> api_doc_for(std::string_view key) {
    auto& state = docs();
    std::lock_guard lock(state.mutex);
    auto position = api_docs_position(state, std::string(key));
    if (!position) return std::nullopt;
    return state.records[*position];
}

// A record added through upsert_api_doc alone has no kind, so this can give nullopt for a key that
// api_doc_for finds.
std::optional<std::uint8_t> api_doc_kind_for(std::string_view key) {
    auto& state = kinds();
    std::lock_guard lock(state.mutex);
    auto found = state.kinds.find(std::string(key));
    if (found == state.kinds.end()) return std::nullopt;
    return found->second;
}

std::uint64_t api_docs_generation() {
    return g_generation.load(std::memory_order_acquire);
}

// Reads and clears in one atomic step: of several callers, one gets true per raised flag, and a
// change that lands afterwards raises it again.
bool take_api_docs_changed() {
    return g_changed.exchange(false, std::memory_order_acq_rel);
}

// with_api_docs_list does not note a change itself, so a writer calls this afterwards. Calling it
// from inside the callback would lock the same mutex twice on one thread.
void mark_api_docs_changed() {
    auto& state = docs();
    std::lock_guard lock(state.mutex);
    note_change();
}

void set_deprecated_doc_path(std::string path, std::string note) {
    {
        auto& state = deprecated();
        std::lock_guard lock(state.mutex);
        state.notes[std::move(path)] = std::move(note);
    }
    // Unlike the annotation calls below, this also raises the changed flag.
    note_change();
}

std::optional<std::string> deprecated_doc_note(std::string_view path) {
    auto& state = deprecated();
    std::lock_guard lock(state.mutex);
    auto found = state.notes.find(std::string(path));
    if (found == state.notes.end()) return std::nullopt;
    return found->second;
}

void record_doc_field_key(std::string key) {
    {
        auto& state = annotations();
        std::lock_guard lock(state.mutex);
        state.field_keys.insert(std::move(key));
    }
    // Advanced after the insert, so a cache that sees the new generation finds the key.
    // take_api_docs_changed() does not report annotations.
    advance_generation();
}

bool doc_is_field_key(std::string_view key) {
    auto& state = annotations();
    std::lock_guard lock(state.mutex);
    return state.field_keys.contains(key);
}

void record_doc_hidden_key(std::string key) {
    {
        auto& state = annotations();
        std::lock_guard lock(state.mutex);
        state.hidden_keys.insert(std::move(key));
    }
    advance_generation();
}

bool doc_is_hidden_key(std::string_view key) {
    auto& state = annotations();
    std::lock_guard lock(state.mutex);
    return state.hidden_keys.contains(key);
}

// A later call for the same key replaces its names, it does not add to them.
void record_doc_generics(std::string key, std::vector<std::string> names) {
    {
        auto& state = annotations();
        std::lock_guard lock(state.mutex);
        state.generics.insert_or_assign(std::move(key), std::move(names));
    }
    advance_generation();
}

// An unknown key and a key recorded with no names both give an empty list.
std::vector<std::string> doc_generics_for(std::string_view key) {
    auto& state = annotations();
    std::lock_guard lock(state.mutex);
    auto found = state.generics.find(key);
    return found == state.generics.end() ? std::vector<std::string>{} : found->second;
}

// `fn` runs with the docs lock held, so it must not call back into functions here that take that
// lock, nor keep the reference after it returns.
void with_api_docs_list(void (*fn)(std::vector<ApiDocRecord>&, void*), void* context) {
    auto& state = docs();
    std::lock_guard lock(state.mutex);
    fn(state.records, context);
    // The writer may have moved, added or dropped records; a key renamed in place is not looked
    // up again under its new name, so writers keep keys.
    state.index_stale = true;
}

void with_api_docs_in_namespace_list(const std::string& namespace_name,
                                     void (*fn)(ApiDocRecord&, void*), void* context) {
    auto& state = docs();
    std::lock_guard lock(state.mutex);
    // `by_namespace` knows only the first path segment, so a deeper name such as `modules/ui` is
    // matched by prefix over the whole list.
    if (namespace_name.find('/') != std::string::npos) {
        const std::string prefix = namespace_name + "/";
        for (auto& record : state.records)
            if (record.key.starts_with(prefix)) fn(record, context);
        return;
    }
    if (state.index_stale) api_docs_rebuild_index(state);
    auto found = state.by_namespace.find(namespace_name);
    if (found == state.by_namespace.end()) return;
    // The callback may edit a record but must leave its key alone: nothing is marked stale here,
    // and the positions being walked must stay valid. Edits are not noted as a change either.
    for (const std::size_t position : found->second) fn(state.records[position], context);
}

}  // namespace vorn::scripting
