#pragma once
// Runtime argument checking: the arguments of a Luau call against declared parameter types
// written in a small type language close to Luau's annotations ("number|table", "string?",
// "{r: number, g: number}", "{[string]: string}", "{number}", "T[]", `AssetRef<"mesh">`,
// `Handle<"texture">`, named types, string and boolean literals). Types stay text and are
// scanned on every call; every failure is one message string for the caller to raise.

#include "vorn_scripting/api_binding/param_record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn::scripting {

inline constexpr int kTypeResolutionDepthLimit = 16;

// The Luau type tag that alone satisfies a parameter declared as exactly this primitive
// ("string", "number", ...), or -1: most engine parameters are one of these, and a value of the
// very type needs none of the type text's parsing.
int exact_primitive_tag(std::string_view type);
// The tags (bit 1 << tag) whose values alone satisfy the type: those of the primitives among
// its top-level union branches ("string | table" takes strings and tables at once, and so does
// "string | entityProxy" take strings; "any" takes every value). Zero when no branch is such a
// primitive.
std::uint32_t primitive_tag_mask(std::string_view type);

// None when the call is accepted, else the message. offset 1 skips the receiver of a method
// call. Parameters whose base type is in skip_types are not validated.
std::optional<std::string> check_arguments(lua_State* L, const std::vector<ParamSpec>& params,
                                           std::string_view scope, int offset,
                                           bool validate_asset_refs,
                                           const std::vector<std::string>& skip_types);

std::optional<std::string> check_value(lua_State* L, int idx, std::string_view type,
                                       std::string_view scope, int depth);
std::optional<std::string> check_table_type(lua_State* L, int idx, std::string_view type,
                                            std::string_view scope, int depth);
bool type_accepts_nil(std::string_view type, std::string_view scope, int depth);

std::vector<std::string> split_top_level_union(std::string_view type);
bool is_entity_proxy_type(std::string_view type);
bool is_asset_ref_type(std::string_view type);
std::optional<std::string> primitive_type_name(std::string_view type);

// Replaces an entity proxy table at idx by its "__id" (else "id") string.
void unwrap_entity_proxy_arg(lua_State* L, int idx);

// ---- Named types (filled by the typed-function facility) ----
std::optional<std::string> resolve_named_type(std::string_view scope, std::string_view name);
void register_scoped_named_type(const std::string& scope, const std::string& name,
                                std::string definition);
void register_global_named_type(const std::string& name, std::string definition, std::string source,
                                bool generic);
struct NamedTypeEntry {
    std::string name;
    std::string definition;
    bool generic = false;
};
// The source's types replace its earlier ones, in its scope and, when global, for every check;
// global names it declared before and no longer does are withdrawn.
void replace_source_named_types(const std::string& source,
                                const std::vector<NamedTypeEntry>& entries, bool global);
// The types sources declared global (what every check may name), ordered by name byte by byte.
std::vector<NamedTypeEntry> registered_type_snapshot();

}  // namespace vorn::scripting
