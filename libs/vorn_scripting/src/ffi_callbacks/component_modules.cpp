/*
 * Turns the component names scripts use into module identities, and keeps the source text
 * registered for components at run time. A name is tried as an exact key first and then as a short
 * name against the known keys; the answer is cached until the registration generation moves. The
 * tables, the counter and the cache are thread_local, so what one thread registers is not seen by
 * another. A change to the sources that bypasses the type table reaches cached names only after
 * the generation is bumped.
 */
#include "vorn_scripting/ffi_callbacks/component_modules.hpp"

#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_vfs/module_identity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace vorn::scripting {

namespace {

struct TypeSource {
    std::string source;
    std::optional<std::string> source_file;
};

std::map<std::string, TypeSource, std::less<>>& type_table() {
    thread_local std::map<std::string, TypeSource, std::less<>> table;
    return table;
}

std::uint64_t& generation() {
    thread_local std::uint64_t value = 0;
    return value;
}

// Entries hold for the one generation stamped here. Both counters start at 0, so a fresh cache
// already matches a thread that has registered nothing.
struct ComponentResolveCache {
    std::uint64_t generation = 0;
    std::map<std::string, ComponentResolution, std::less<>> entries;
};
ComponentResolveCache& resolve_cache() {
    thread_local ComponentResolveCache cache;
    return cache;
}

// Changes to this set need no generation bump, because component_module_identity reads it directly
// and resolution never consults it.
std::set<std::string, std::less<>>& require_paths() {
    thread_local std::set<std::string, std::less<>> paths;
    return paths;
}

constexpr std::string_view kComponentSuffix = ".component";

std::string_view strip_component_suffix(std::string_view text) {
    if (text.size() >= kComponentSuffix.size() &&
        text.substr(text.size() - kComponentSuffix.size()) == kComponentSuffix)
        text.remove_suffix(kComponentSuffix.size());
    return text;
}

std::string_view after_last_dot_or_slash(std::string_view text) {
    const auto at = text.find_last_of("./");
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

// Callers pass a non-empty list: an empty one would be reported as ambiguous with nothing to
// choose from. The message quotes the name as the script wrote it, not the shortened form that was
// searched.
ComponentResolution pick(const std::string& name, const std::vector<std::string>& candidates) {
    if (candidates.size() == 1) return {candidates.front(), {}};
    std::string joined;
    for (const auto& candidate : candidates)
        joined += (joined.empty() ? "" : ", ") + candidate;
    return {std::nullopt,
            fmt::format("component identity '{}' is ambiguous; use one of: {}", name, joined)};
}

// The order sets precedence: an exact key beats a short-name match. For "ui/Health.component" with
// no exact key, the whole text is searched first, then "Health". A name that matches nothing comes
// back unchanged with no error, so finding out that it has no source is left to the caller.
ComponentResolution resolve_uncached(const std::string& name) {
    if (lookup_registered_component_source(name)) return {name, {}};
    // A qualified name is taken literally even when nothing is registered under it, so it is never
    // redirected to another module with the same short name.
    if (name.starts_with('@') || name.find("::") != std::string::npos) return {name, {}};
    if (auto candidates = component_identity_candidates(name); !candidates.empty())
        return pick(name, candidates);
    const std::string short_form(after_last_dot_or_slash(strip_component_suffix(name)));
    if (short_form == name) return {name, {}};
    if (auto candidates = component_identity_candidates(short_form); !candidates.empty())
        return pick(name, candidates);
    return {name, {}};
}

std::string ascii_lower(std::string text) {
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void register_component_type_source(const std::string& name, std::string source,
                                    std::optional<std::string> source_file) {
    type_table()[name] = TypeSource{std::move(source), std::move(source_file)};
    bump_component_registration_generation();
}

// The generation moves only when an entry was really erased, so removing an unknown name leaves
// the cache valid.
void remove_component_type_source(std::string_view name) {
    if (auto it = type_table().find(name); it != type_table().end()) {
        type_table().erase(it);
        bump_component_registration_generation();
    }
}

std::uint64_t component_registration_generation() {
    return generation();
}
void bump_component_registration_generation() {
    ++generation();
}

// A source in the type table hides one of the same name from lookup_component_source.
std::optional<std::string> lookup_registered_component_source(std::string_view name) {
    if (auto it = type_table().find(name); it != type_table().end()) return it->second.source;
    return lookup_component_source(name);
}

std::optional<std::string> lookup_component_source_file(std::string_view name) {
    if (auto it = type_table().find(name); it != type_table().end()) return it->second.source_file;
    return std::nullopt;
}

// Separators are tried by priority, not by position. "@game::components.ui/Health.component" is
// cut after "::", loses its suffix and ends as "Health". A key without '@' is its own short name,
// so "ui.Health" is matched by that full text alone.
std::string component_short_name(std::string_view key) {
    if (!key.starts_with('@')) return std::string(key);
    std::string_view rest = key.substr(1);
    for (std::string_view separator :
         {std::string_view("::"), std::string_view("/"), std::string_view(".")}) {
        if (const auto at = rest.find(separator); at != std::string_view::npos) {
            rest = rest.substr(at + separator.size());
            break;
        }
    }
    return std::string(after_last_dot_or_slash(strip_component_suffix(rest)));
}

// A key can come from both the type table and component_source_names; without the duplicate check
// it would look ambiguous with itself.
std::vector<std::string> component_identity_candidates(std::string_view query) {
    std::vector<std::string> candidates;
    auto consider = [&](const std::string& key) {
        if (component_short_name(key) == query &&
            std::find(candidates.begin(), candidates.end(), key) == candidates.end())
            candidates.push_back(key);
    };
    for (const auto& [key, entry] : type_table())
        consider(key);
    for (const auto& key : component_source_names())
        consider(key);
    return candidates;
}

ComponentResolution resolve_component_module_cached(const std::string& name) {
    // The generation is read before resolving. If it moved during the lookup, the result is stored
    // under the old number and the next call discards it. Ambiguous and unmatched results are
    // cached too.
    const auto current = generation();
    {
        auto& cache = resolve_cache();
        if (cache.generation == current)
            if (auto it = cache.entries.find(name); it != cache.entries.end()) return it->second;
    }
    auto result = resolve_uncached(name);
    auto& cache = resolve_cache();
    if (cache.generation != current) {
        cache.generation = current;
        cache.entries.clear();
    }
    cache.entries[name] = result;
    return result;
}

void set_known_require_path(const std::string& path) {
    require_paths().insert(path);
}
void forget_known_require_path(std::string_view path) {
    if (auto found = require_paths().find(path); found != require_paths().end())
        require_paths().erase(found);
}
void clear_known_require_paths() {
    require_paths().clear();
}
bool is_known_require_path(std::string_view path) {
    return require_paths().find(path) != require_paths().end();
}

std::string component_module_identity(std::string_view module_path,
                                      const std::optional<std::string>& source_file) {
    // A known source file decides the identity alone; module_path is then ignored.
    if (source_file) return vfs::module_identity_for_path(*source_file);
    if (module_path.starts_with('@')) {
        // Slashes become dots before the first dot is sought: "@game/ui/Health" turns into
        // "@game.ui.Health" and then "@game::components.ui.Health". A path with "::" or with no
        // dot skips the second step.
        std::string replaced(module_path);
        std::replace(replaced.begin(), replaced.end(), '/', '.');
        const std::string_view after_at = std::string_view(replaced).substr(1);
        const auto dot = after_at.find('.');
        if (replaced.find("::") == std::string::npos && dot != std::string_view::npos)
            return fmt::format("@{}::components.{}", after_at.substr(0, dot),
                               after_at.substr(dot + 1));
        return replaced;
    }
    if (module_path.find('.') != std::string_view::npos) return std::string(module_path);
    const std::string builtin = fmt::format("@builtin::components.{}", module_path);
    const auto& known = require_paths();
    // The lower-case probe only tests for presence; the identity returned keeps the case of
    // module_path.
    if (known.contains(builtin) || known.contains(ascii_lower(builtin))) return builtin;
    return fmt::format("@local::components.{}", module_path);
}

}  // namespace vorn::scripting
