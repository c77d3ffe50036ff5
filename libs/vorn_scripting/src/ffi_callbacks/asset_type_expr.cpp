/*
 * Decides whether a Lua argument fits a textual asset type such as `AssetRef<image|glb>`, and
 * words the error when it does not. check_asset_type_expr splits the names at `|`, widens family
 * names into concrete kinds and tests the value against them. A string is tried with
 * coerce_asset_ref kind by kind, while a table that looks like an AssetRef envelope is judged by
 * its own `type` field. Resource types look for a GPU handle first and are otherwise rewritten as
 * AssetRef and checked again.
 */
#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"

#include "api_binding/type_text.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/schema_tables.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace vorn::scripting {

using namespace type_text;

namespace {

std::vector<std::string> split_names(std::string_view inner) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (auto piece = next_trimmed_piece(inner, '|', pos))
        names.emplace_back(*piece);
    return names;
}

std::string join(const std::vector<std::string>& names, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += sep;
        out += names[i];
    }
    return out;
}

// The `type` of an AssetRef envelope (a table with a string "__ref", or "__asset_ref" true or
// a string); none when the table is no envelope.
std::optional<std::string> envelope_type(lua_State* L, int idx) {
    // Each lua_getfield below leaves a value on the stack, so the height is saved here and
    // restored at the end. `idx` has to be absolute, since a negative index would name another
    // slot after the first push.
    int top = lua_gettop(L);
    bool envelope = lua_getfield(L, idx, "__ref") == LUA_TSTRING;
    if (!envelope) {
        int marker = lua_getfield(L, idx, "__asset_ref");
        envelope = marker == LUA_TSTRING || (marker == LUA_TBOOLEAN && lua_toboolean(L, -1));
    }
    std::optional<std::string> type;
    if (envelope) {
        // A missing or non-string `type` gives an empty string, not none, so the caller still
        // treats the table as an envelope.
        type = std::string();
        if (lua_getfield(L, idx, "type") == LUA_TSTRING)
            type = luau_read_string(L, -1).value_or("");
    }
    lua_settop(L, top);
    return type;
}

}  // namespace

// Appends to `out` without clearing or deduplicating it. `image` adds png, jpg, jpeg and webp; a
// name outside the table, such as `png`, is added unchanged, so a call adds at least one kind.
void expand_asset_family(std::string_view name, std::vector<std::string>& out) {
    static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> families =
        {
            {"model", {"glb", "gltf", "fbx", "obj"}},
            {"image", {"png", "jpg", "jpeg", "webp"}},
            {"text", {"txt", "md"}},
            {"config", {"json", "toml", "yaml", "yml"}},
            {"script", {"lua", "luau"}},
            {"shader", {"shader", "wgsl", "glsl"}},
            {"bundle", {"bundle"}},
        };
    for (const auto& [family, members] : families) {
        if (family == name) {
            out.insert(out.end(), members.begin(), members.end());
            return;
        }
    }
    out.emplace_back(name);
}

Result<void> check_asset_type_expr(lua_State* L, int idx, std::string_view type,
                                   std::string_view label, bool allow_nil) {
    // An argument left off entirely passes whatever `allow_nil` says; an explicit nil passes only
    // when it is set.
    if (idx > lua_gettop(L)) return {};
    idx = lua_absindex(L, idx);
    int value_type = lua_type(L, idx);
    if (value_type != LUA_TSTRING && value_type != LUA_TTABLE) {
        if (value_type == LUA_TNIL) {
            if (allow_nil) return {};
            return make_error(fmt::format("{}: expected AssetRef value, got nil", label));
        }
        return make_error(fmt::format("{}: expected string identity or AssetRef table, got {}",
                                      label, luau_type_name(value_type)));
    }

    constexpr std::string_view resource_prefix = "Resource<";
    if (type_text::starts_with(type, resource_prefix)) {
        auto rest = type.substr(resource_prefix.size());
        if (type_text::ends_with(rest, ">")) {
            auto names = split_names(rest.substr(0, rest.size() - 1));
            if (!names.empty()) {
                if (value_type == LUA_TTABLE) {
                    if (auto category = handle_field_category(L, idx)) {
                        if (std::find(names.begin(), names.end(), *category) != names.end())
                            return {};
                        return make_error(
                            fmt::format("{}: expected a [{}] resource, got a '{}' GPU handle",
                                        label, join(names, ", "), *category));
                    }
                }
                // Strings, and tables without a handle category, are retried as asset references:
                // `Resource<a|b>` becomes `AssetRef<a|b>`. The new text no longer starts with
                // `Resource<`, so this recurses one level at most.
                return check_asset_type_expr(L, idx, fmt::format("AssetRef<{}>", join(names, "|")),
                                             label, allow_nil);
            }
        }
    }

    auto t = trim(type);
    // `AssetRef<image>?` loses its `?` here, because the names are read only when `>` comes last.
    while (!t.empty() && t.back() == '?')
        t.remove_suffix(1);
    std::vector<std::string> names;
    if (auto lt = t.find('<');
        lt != std::string_view::npos && iequals(t.substr(0, lt), "AssetRef")) {
        auto rest = t.substr(lt + 1);
        if (type_text::ends_with(rest, ">")) names = split_names(rest.substr(0, rest.size() - 1));
    }
    if (names.empty()) return coerce_asset_ref(L, idx, std::nullopt);

    if (std::find(names.begin(), names.end(), "*") != names.end()) {
        auto coerced = coerce_asset_ref(L, idx, std::nullopt);
        if (coerced || value_type == LUA_TTABLE) return {};
        return make_error(fmt::format("{}: {}", label, coerced.error()));
    }

    std::vector<std::string> allowed;
    for (const auto& name : names)
        expand_asset_family(name, allowed);

    if (value_type == LUA_TTABLE) {
        if (auto envelope = envelope_type(L, idx)) {
            if (std::find(allowed.begin(), allowed.end(), *envelope) == allowed.end())
                return make_error(fmt::format("{}: AssetRef envelope type '{}' is not one of [{}]",
                                              label, *envelope, join(allowed, ", ")));
            // The membership test has already settled the verdict, so a failed coercion does not
            // change it; the loop stops at the first kind that coerces.
            for (const auto& kind : allowed)
                if (coerce_asset_ref(L, idx, kind)) break;
            return {};
        }
    }
    Result<void> last;
    for (const auto& kind : allowed) {
        last = coerce_asset_ref(L, idx, kind);
        if (last) return {};
    }
    // `allowed` is not empty here, so `last` holds the error of the final kind tried, which for
    // `AssetRef<image>` is webp.
    return last;
}

}  // namespace vorn::scripting
