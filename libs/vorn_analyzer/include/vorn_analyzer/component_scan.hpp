#pragma once
// Light text scanners over a script component's source. They read the `Field.<kind>(...)`
// declarations, the `Field.alias(...)` texts and the `events = { name = Event(...) }` table
// without parsing Luau, so component documentation and member checks work even when the
// module does not run. Field kinds and event names land in process-wide registries keyed by
// the component's key and by its short name; the member lookups of the checker read them.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::analyzer {

struct ComponentFieldKind {
    std::string field;
    std::string kind;

    bool operator==(const ComponentFieldKind&) const = default;
};

// The text after the key's last "::", then after the last "." of that.
std::string_view component_short_name(std::string_view key);

// Drops every "--" to the end of its line (string literals included) and carriage returns
// before line feeds; the scanners below all read this form.
std::string strip_component_comments(std::string_view source);

// The name assigned by `name = Field...` where the "Field." text starts at `field_pos` of
// prepared text; none for comparisons (`==`, `~=`, `<=`, `>=`) or a non-name target.
std::optional<std::string> find_assignment_target(std::string_view text, std::size_t field_pos);

// Records {field, kind} per first assignment of each field name, stores the list under `key`
// (and its short name), and returns it.
std::vector<ComponentFieldKind> scan_field_kinds(std::string_view key, std::string_view source);

// Field name to the string literals of its `Field.alias(...)` call; fields whose call holds
// no literal have no entry.
std::map<std::string, std::vector<std::string>> scan_field_aliases(std::string_view source);

// Names of the first `events = { ... }` table's `name = Event(...)` entries, in first-seen
// order; stores the list under `key` (and its short name) and returns it.
std::vector<std::string> scan_component_events(std::string_view key, std::string_view source);

// Registry readers: what the last scan stored under a key or short name.
std::optional<std::vector<ComponentFieldKind>> component_field_kinds(std::string_view key);
std::optional<std::vector<std::string>> component_events(std::string_view key);

}  // namespace vorn::analyzer
