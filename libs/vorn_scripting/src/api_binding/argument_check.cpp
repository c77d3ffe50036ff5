#include "vorn_scripting/api_binding/argument_check.hpp"

#include "api_binding/type_text.hpp"
#include "result/quoted.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"
#include "vorn_scripting/ffi_callbacks/schema_tables.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace vorn::scripting {

using namespace type_text;

namespace {

struct GlobalNamedType {
    std::string definition;
    std::string source;
    bool generic = false;
};

struct NamedTypes {
    std::mutex mutex;
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> scoped;
    std::map<std::string, GlobalNamedType, std::less<>> global;
};
NamedTypes& named_types() {
    static auto* state = new NamedTypes();
    return *state;
}

bool is_present(lua_State* L, int idx) {
    return lua_type(L, idx) > LUA_TNIL;
}

// Restores the stack height on every exit path of a check.
struct ArgumentCheckStackGuard {
    lua_State* L;
    int top;
    explicit ArgumentCheckStackGuard(lua_State* state) : L(state), top(lua_gettop(state)) {}
    ~ArgumentCheckStackGuard() { lua_settop(L, top); }
};

bool is_primitive(std::string_view name) {
    return name == "string" || name == "number" || name == "integer" || name == "boolean" ||
           name == "table" || name == "function" || name == "buffer";
}

bool is_simple_double_quoted(std::string_view branch) {
    branch = trim(branch);
    return branch.size() >= 2 && branch.front() == '"' && branch.back() == '"' &&
           branch.substr(1, branch.size() - 2).find('"') == std::string_view::npos;
}

// Text of a string or number value without converting the slot in place.
std::string value_text(lua_State* L, int idx) {
    lua_pushvalue(L, idx);
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    std::string text = s ? utf8_lossy(std::string_view(s, len)) : std::string();
    lua_pop(L, 1);
    return text;
}

std::optional<std::string> check_primitive(lua_State* L, int idx, std::string_view name) {
    if (!is_present(L, idx)) return fmt::format("expected {}, got nil", name);
    int type = lua_type(L, idx);
    bool ok = false;
    if (name == "string")
        ok = type == LUA_TSTRING;
    else if (name == "number")
        ok = lua_isnumber(L, idx) != 0;
    else if (name == "integer") {
        if (lua_isnumber(L, idx)) {
            double x = lua_tonumber(L, idx);
            ok = std::fabs(x - std::trunc(x)) <= 2.220446049250313e-16;
        }
    } else if (name == "boolean")
        ok = type == LUA_TBOOLEAN;
    else if (name == "table")
        ok = type == LUA_TTABLE;
    else if (name == "function")
        ok = type == LUA_TFUNCTION;
    else if (name == "buffer")
        ok = type == LUA_TBUFFER;
    if (ok) return std::nullopt;
    return fmt::format("expected {}, got {}", name, luau_type_name(type));
}

std::string literal_list(const std::vector<std::string>& branches) {
    std::string list;
    for (std::size_t i = 0; i < branches.size(); ++i) {
        auto inner = trim(branches[i]);
        inner = inner.substr(1, inner.size() - 2);
        if (i > 0) list += (i + 1 == branches.size()) ? ", or " : ", ";
        list += fmt::format("'{}'", inner);
    }
    return list;
}

bool is_identifier_run(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// A single name for the nil test: a letter or '_' first, then letters, digits, '.' and '_',
// followed by nothing but white space or by '<'. Returns the name part.
std::optional<std::string_view> single_type_name(std::string_view t) {
    if (t.empty()) return std::nullopt;
    auto is_alpha = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    if (!is_alpha(t[0])) return std::nullopt;
    std::size_t i = 1;
    while (i < t.size() && (is_alpha(t[i]) || (t[i] >= '0' && t[i] <= '9') || t[i] == '.'))
        ++i;
    auto rest = t.substr(i);
    if (trim(rest).empty() || rest.front() == '<') return t.substr(0, i);
    return std::nullopt;
}

struct TableEntry {
    enum Kind { Indexer, Field, Element } kind;
    std::string_view key_or_name;
    std::string_view type;
};

TableEntry classify_entry(std::string_view entry) {
    if (entry.front() == '[') {
        int depth = 0;
        for (std::size_t i = 0; i < entry.size(); ++i) {
            if (entry[i] == '[')
                ++depth;
            else if (entry[i] == ']' && --depth == 0) {
                auto after = entry.substr(i + 1);
                auto colon = after.find_first_not_of(" \t\r\n");
                if (colon != std::string_view::npos && after[colon] == ':')
                    return {TableEntry::Indexer, trim(entry.substr(1, i - 1)),
                            trim(after.substr(colon + 1))};
                break;
            }
        }
    }
    auto colon = find_top_level(entry, ':');
    if (colon != std::string_view::npos) {
        auto name = trim(entry.substr(0, colon));
        if (is_identifier_run(name))
            return {TableEntry::Field, name, trim(entry.substr(colon + 1))};
    }
    return {TableEntry::Element, {}, entry};
}

}  // namespace

std::vector<std::string> split_top_level_union(std::string_view type) {
    std::vector<std::string> branches;
    for (auto piece : split_top_level(type, "|"))
        branches.emplace_back(piece);
    return branches;
}

std::optional<std::string> primitive_type_name(std::string_view type) {
    auto t = base_type(type);
    if (is_primitive(t)) return std::string(t);
    return std::nullopt;
}

bool is_entity_proxy_type(std::string_view type) {
    auto t = base_type(type);
    if (starts_with(t, "{")) return false;
    while (is_wrapped_in_parens(t))
        t = trim(t.substr(1, t.size() - 2));
    if (t.find('|') == std::string_view::npos) return iequals(t, "entityProxy");
    auto branches = split_top_level(t, "|");
    if (branches.size() > 1)
        return std::any_of(branches.begin(), branches.end(),
                           [](auto b) { return is_entity_proxy_type(b); });
    return iequals(t, "entityProxy");
}

bool is_asset_ref_type(std::string_view type) {
    auto t = trim(type);
    while (!t.empty() && t.back() == '?')
        t.remove_suffix(1);
    if (find_top_level(t, '|') != std::string_view::npos) return false;
    auto lt = t.find('<');
    return iequals(lt == std::string_view::npos ? t : t.substr(0, lt), "AssetRef");
}

void unwrap_entity_proxy_arg(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    if (lua_type(L, idx) != LUA_TTABLE) return;
    for (const char* key : {"__id", "id"}) {
        if (lua_getfield(L, idx, key) == LUA_TSTRING) {
            lua_replace(L, idx);
            return;
        }
        lua_pop(L, 1);
    }
}

std::optional<std::string> resolve_named_type(std::string_view scope, std::string_view name) {
    auto& state = named_types();
    std::lock_guard lock(state.mutex);
    if (auto in_scope = state.scoped.find(scope); in_scope != state.scoped.end()) {
        if (auto found = in_scope->second.find(name); found != in_scope->second.end())
            return found->second;
    }
    if (auto found = state.global.find(name); found != state.global.end())
        return found->second.definition;
    return std::nullopt;
}

void register_scoped_named_type(const std::string& scope, const std::string& name,
                                std::string definition) {
    auto& state = named_types();
    std::lock_guard lock(state.mutex);
    state.scoped[scope][name] = std::move(definition);
}

void register_global_named_type(const std::string& name, std::string definition, std::string source,
                                bool generic) {
    auto& state = named_types();
    std::lock_guard lock(state.mutex);
    state.global[name] = GlobalNamedType{std::move(definition), std::move(source), generic};
}

void replace_source_named_types(const std::string& source,
                                const std::vector<NamedTypeEntry>& entries, bool global) {
    auto& state = named_types();
    std::lock_guard lock(state.mutex);
    auto& scoped = state.scoped[source];
    scoped.clear();
    for (const auto& entry : entries)
        scoped[entry.name] = entry.definition;
    for (auto it = state.global.begin(); it != state.global.end();) {
        if (it->second.source == source)
            it = state.global.erase(it);
        else
            ++it;
    }
    if (global)
        for (const auto& entry : entries)
            state.global[entry.name] = GlobalNamedType{entry.definition, source, entry.generic};
}

std::vector<NamedTypeEntry> registered_type_snapshot() {
    auto& state = named_types();
    std::lock_guard lock(state.mutex);
    std::vector<NamedTypeEntry> out;
    out.reserve(state.global.size());
    // the map's order is already the names' byte order
    for (const auto& [name, entry] : state.global)
        out.push_back(NamedTypeEntry{name, entry.definition, entry.generic});
    return out;
}

bool type_accepts_nil(std::string_view type, std::string_view scope, int depth) {
    if (depth > kTypeResolutionDepthLimit) return false;
    auto t = trim(type);
    if (t.empty()) return false;
    if (t == "nil" || t == "any" || t.back() == '?') return true;
    if (is_wrapped_in_parens(t))
        return type_accepts_nil(t.substr(1, t.size() - 2), scope, depth + 1);
    auto branches = split_top_level(t, "|");
    if (branches.size() > 1) {
        return std::any_of(branches.begin(), branches.end(),
                           [&](auto b) { return type_accepts_nil(b, scope, depth + 1); });
    }
    if (auto name = single_type_name(t)) {
        auto definition = resolve_named_type(scope, *name);
        if (definition && trim(*definition) != t)
            return type_accepts_nil(*definition, scope, depth + 1);
    }
    return false;
}

std::optional<std::string> check_value(lua_State* L, int idx, std::string_view type,
                                       std::string_view scope, int depth) {
    idx = lua_absindex(L, idx);
    auto t = trim(type);
    if (depth > kTypeResolutionDepthLimit)
        return fmt::format("type resolution depth exceeded on '{}'", t);
    if (!t.empty() && t.back() == '?') {
        if (!is_present(L, idx)) return std::nullopt;
        return check_value(L, idx, trim(t.substr(0, t.size() - 1)), scope, depth + 1);
    }
    if (is_wrapped_in_parens(t))
        return check_value(L, idx, t.substr(1, t.size() - 2), scope, depth + 1);

    auto branches = t.find('|') == std::string_view::npos ? std::vector<std::string_view>{}
                                                          : split_top_level(t, "|");
    if (branches.size() > 1) {
        for (auto branch : branches)
            if (!check_value(L, idx, branch, scope, depth + 1)) return std::nullopt;
        if (std::all_of(branches.begin(), branches.end(), is_simple_double_quoted)) {
            std::vector<std::string> owned(branches.begin(), branches.end());
            std::string got = lua_type(L, idx) == LUA_TSTRING
                                  ? fmt::format("'{}'", value_text(L, idx))
                                  : std::string(luau_type_name_at(L, idx));
            return fmt::format("expected {}, got {}", literal_list(owned), got);
        }
        return fmt::format("value did not match any branch of union '{}' (got {})", t,
                           luau_type_name_at(L, idx));
    }

    if (t == "nil") {
        if (!is_present(L, idx)) return std::nullopt;
        return fmt::format("expected nil, got {}", luau_type_name_at(L, idx));
    }
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
        auto literal = t.substr(1, t.size() - 2);
        int value_type = lua_type(L, idx);
        if (value_type == LUA_TSTRING || value_type == LUA_TNUMBER) {
            auto text = value_text(L, idx);
            if (text == literal) return std::nullopt;
            return fmt::format("expected literal {}, got {}", t, vorn::debug_quoted(text));
        }
        return fmt::format("expected literal {}, got {}", t, luau_type_name(value_type));
    }
    if (t == "true" || t == "false") {
        bool want = t == "true";
        if (lua_type(L, idx) == LUA_TBOOLEAN && (lua_toboolean(L, idx) != 0) == want)
            return std::nullopt;
        return fmt::format("expected literal {}, got {}", t, luau_type_name_at(L, idx));
    }
    if (auto primitive = primitive_type_name(t)) return check_primitive(L, idx, *primitive);
    if (ends_with(t, "[]")) {
        auto inner = trim(t.substr(0, t.size() - 2));
        return check_value(L, idx, fmt::format("{{{}}}", inner), scope, depth + 1);
    }
    if (t.front() == '{' && t.back() == '}') return check_table_type(L, idx, t, scope, depth);
    if (is_asset_ref_type(t)) {
        auto checked = check_asset_type_expr(L, idx, t, "value", false);
        return checked ? std::nullopt : std::optional<std::string>(std::move(checked).error());
    }
    if (t.find('<') == std::string_view::npos) {
        if (auto definition = resolve_named_type(scope, t))
            return check_value(L, idx, *definition, scope, depth + 1);
        if (iequals(t, "entityProxy")) {
            if (lua_type(L, idx) == LUA_TTABLE) {
                ArgumentCheckStackGuard guard(L);
                if (lua_getfield(L, idx, "__id") == LUA_TSTRING ||
                    lua_getfield(L, idx, "id") == LUA_TSTRING)
                    return std::nullopt;
            }
            return fmt::format("expected an entity proxy (a table carrying its `id`), got {}",
                               luau_type_name_at(L, idx));
        }
        if (is_present(L, idx)) return std::nullopt;
        return fmt::format("expected {}, got nil", t);
    }
    if (lua_type(L, idx) == LUA_TTABLE) return std::nullopt;
    return fmt::format("expected {}, got {}", t, luau_type_name_at(L, idx));
}

std::optional<std::string> check_table_type(lua_State* L, int idx, std::string_view type,
                                            std::string_view scope, int depth) {
    idx = lua_absindex(L, idx);
    auto t = trim(type);
    if (lua_type(L, idx) != LUA_TTABLE)
        return fmt::format("expected {}, got {}", t, luau_type_name_at(L, idx));

    std::optional<TableEntry> indexer, element;
    std::vector<TableEntry> fields;
    for (auto piece : split_top_level(t.substr(1, t.size() - 2), ",;")) {
        auto entry = classify_entry(piece);
        if (entry.kind == TableEntry::Indexer) {
            if (!indexer) indexer = entry;
        } else if (entry.kind == TableEntry::Field) {
            fields.push_back(entry);
        } else if (!element) {
            element = entry;
        }
    }

    ArgumentCheckStackGuard guard(L);
    if (fields.empty()) {
        if (!element) {
            if (!indexer) return std::nullopt;
            lua_pushnil(L);
            while (lua_next(L, idx)) {
                int value = lua_gettop(L);
                if (auto m = check_value(L, value - 1, indexer->key_or_name, scope, depth + 1))
                    return fmt::format("key: {}", *m);
                if (auto m = check_value(L, value, indexer->type, scope, depth + 1))
                    return fmt::format("value: {}", *m);
                lua_pop(L, 1);
            }
            return std::nullopt;
        }
        if (indexer) return std::nullopt;
        int n = lua_objlen(L, idx);
        auto check_index = [&](int i) -> std::optional<std::string> {
            lua_rawgeti(L, idx, i);
            auto m = check_value(L, -1, element->type, scope, depth + 1);
            lua_pop(L, 1);
            if (m) return fmt::format("element [{}]: {}", i, *m);
            return std::nullopt;
        };
        // Long arrays are sampled (first 32 and last 8) so a call costs a bounded number of checks.
        if (n <= 40) {
            for (int i = 1; i <= n; ++i)
                if (auto m = check_index(i)) return m;
        } else {
            for (int i = 1; i <= 32; ++i)
                if (auto m = check_index(i)) return m;
            for (int i = n - 7; i <= n; ++i)
                if (auto m = check_index(i)) return m;
        }
        return std::nullopt;
    }
    if (element) return std::nullopt;

    lua_pushnil(L);
    while (lua_next(L, idx)) {
        int value = lua_gettop(L);
        int key_type = lua_type(L, value - 1);
        if (key_type == LUA_TSTRING) {
            size_t len = 0;
            const char* s = lua_tolstring(L, value - 1, &len);
            std::string_view key(s, len);
            auto field = std::find_if(fields.begin(), fields.end(),
                                      [&](const auto& f) { return f.key_or_name == key; });
            std::optional<std::string> m;
            if (field != fields.end())
                m = check_value(L, value, field->type, scope, depth + 1);
            else if (indexer)
                m = check_value(L, value, indexer->type, scope, depth + 1);
            if (m) return fmt::format("field '{}': {}", utf8_lossy(key), *m);
        } else if (key_type == LUA_TNUMBER) {
            return fmt::format("unexpected numeric key in record {}", t);
        }
        lua_pop(L, 1);
    }
    for (const auto& field : fields) {
        bool required =
            !(ends_with(field.type, "?") || field.type.find("| nil") != std::string_view::npos);
        if (!required) continue;
        lua_pushlstring(L, field.key_or_name.data(), field.key_or_name.size());
        lua_gettable(L, idx);
        bool missing = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (missing) return fmt::format("missing required field '{}' in {}", field.key_or_name, t);
    }
    return std::nullopt;
}

int exact_primitive_tag(std::string_view type) {
    switch (type.size()) {
        case 5:
            return type == "table" ? LUA_TTABLE : -1;
        case 6:
            if (type == "string") return LUA_TSTRING;
            if (type == "number") return LUA_TNUMBER;
            return -1;
        case 7:
            return type == "boolean" ? LUA_TBOOLEAN : -1;
        case 8:
            return type == "function" ? LUA_TFUNCTION : -1;
        default:
            return -1;
    }
}

std::uint32_t primitive_tag_mask(std::string_view type) {
    auto t = trim(type);
    // A trailing '?' adds only nil, which the entry's optional flag answers.
    while (!t.empty() && t.back() == '?')
        t = trim(t.substr(0, t.size() - 1));
    std::uint32_t mask = 0;
    for (auto branch : split_top_level(t, "|")) {
        const auto name = base_type(branch);
        if (name == "any") return ~(1u << LUA_TNIL);
        if (const int tag = exact_primitive_tag(name); tag >= 0) mask |= 1u << tag;
    }
    return mask;
}

std::optional<std::string> check_arguments(lua_State* L, const std::vector<ParamSpec>& params,
                                           std::string_view scope, int offset,
                                           bool validate_asset_refs,
                                           const std::vector<std::string>& skip_types) {
    int top = lua_gettop(L);
    bool variadic = std::any_of(params.begin(), params.end(),
                                [](const ParamSpec& p) { return p.is_variadic(); });
    int given = std::max(0, top - offset);
    if (!variadic && static_cast<std::size_t>(given) > params.size())
        return fmt::format("too many arguments — expected {}, got {}", params.size(), given);

    auto skipped = [&](std::string_view base) {
        return std::find(skip_types.begin(), skip_types.end(), base) != skip_types.end();
    };
    for (std::size_t position = 0; position < params.size(); ++position) {
        const ParamSpec& param = params[position];
        if (param.is_variadic()) continue;
        int i = static_cast<int>(position) + 1;
        int idx = i + offset;
        if (idx <= top && !lua_isnil(L, idx)) {
            if (skip_types.empty() && lua_type(L, idx) == exact_primitive_tag(param.type)) continue;
            if (is_asset_ref_type(param.type)) {
                if (!validate_asset_refs) continue;
                if (auto checked =
                        check_asset_type_expr(L, idx, param.type, param.name, param.optional);
                    !checked)
                    return fmt::format("argument #{} '{}': {}", i, param.name, checked.error());
                continue;
            }
            if (skipped(base_type(param.type))) continue;
            if (is_entity_proxy_type(param.type)) unwrap_entity_proxy_arg(L, idx);
            if (auto m = check_value(L, idx, param.type, scope, 0))
                return fmt::format("argument #{} '{}': {}", i, param.name, *m);
            continue;
        }
        if (param.optional) continue;
        if (!skip_types.empty()) {
            if (skipped(base_type(param.type))) continue;
            auto branches = split_top_level(param.type, "|");
            if (std::any_of(branches.begin(), branches.end(),
                            [&](auto b) { return skipped(base_type(b)); }))
                continue;
        }
        if (type_accepts_nil(param.type, scope, 0)) continue;
        return fmt::format("argument #{} '{}': expected {}, got nil", i, param.name, param.type);
    }
    return std::nullopt;
}

}  // namespace vorn::scripting
