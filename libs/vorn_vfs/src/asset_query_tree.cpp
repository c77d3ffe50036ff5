/*
 * Turns a Luau filter table into a tree of AssetQuery nodes and answers questions about that tree.
 * parse_asset_query builds it, with Category and Path leaves holding names and AllOf, AnyOf and
 * NoneOf nodes holding children. asset_query_matches then tests one asset's path and type against
 * it, narrow_asset_query derives a looser tree without exclusions, and asset_query_label picks a
 * short text for it. Parsing reports no errors: parts it cannot use are dropped or become a node
 * that matches everything.
 */
#include "vorn_vfs/asset_query_tree.hpp"

#include <algorithm>

#include "vorn_fs/path.hpp"
#include "vorn_vfs/require_literal.hpp"

namespace vorn::vfs {

namespace {

using Kind = LuauValue::Kind;

// The first field wins if a key is repeated. The pointer refers into the table, so it is valid
// only as long as the table is.
const LuauValue* first_field(const LuauValue& table, std::string_view key) {
    for (const auto& field : table.fields)
        if (field.key == key) return &field.value;
    return nullptr;
}

AssetQuery group_child(const LuauValue& value) {
    if (auto parsed = parse_asset_query(value)) return std::move(*parsed);
    // An AllOf without children matches every asset. Keeping it, and not dropping the child, means
    // a branch that could not be read still counts: it makes an `any` group match everything.
    return AssetQuery{AssetQuery::Kind::AllOf, {}, {}};
}

// Compares whole path segments: "/a/b" and "/a/b/" both cover "/a/b" and "/a/b/c" but not "/a/bc",
// where the next character is 'c' and not '/'. A folder that is empty or only slashes covers every
// path.
bool under(std::string_view path, std::string_view folder) {
    while (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    return folder.empty() || path == folder ||
           (fs::starts_with(path, folder) && path.size() > folder.size() &&
            path[folder.size()] == '/');
}

}  // namespace

std::optional<std::vector<std::string>> query_string_list(const LuauValue& value) {
    if (value.kind == Kind::String) {
        if (value.text.empty()) return std::nullopt;
        return std::vector<std::string>{value.text};
    }
    if (value.kind != Kind::Array || value.items.empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : value.items) {
        // One unusable item refuses the whole list, so a filter is never built from just some of
        // the names that were written.
        if (item.kind != Kind::String || item.text.empty()) return std::nullopt;
        out.push_back(item.text);
    }
    return out;
}

std::optional<AssetQuery> parse_asset_query(const LuauValue& value) {
    if (value.kind != Kind::Table) return std::nullopt;
    std::vector<AssetQuery> parts;
    // `category` is tried first, and the loop stops at the first key with a usable value, so at
    // most one Category leaf is made. If `category` is present but unusable, `type` still gets its
    // turn.
    for (std::string_view key : {"category", "type"}) {
        const LuauValue* field = first_field(value, key);
        if (!field) continue;
        if (auto names = query_string_list(*field)) {
            parts.push_back({AssetQuery::Kind::Category, std::move(*names), {}});
            break;
        }
    }
    if (const LuauValue* field = first_field(value, "path")) {
        if (auto names = query_string_list(*field))
            parts.push_back({AssetQuery::Kind::Path, std::move(*names), {}});
    }
    const std::pair<std::string_view, AssetQuery::Kind> groups[] = {
        {"all", AssetQuery::Kind::AllOf},
        {"any", AssetQuery::Kind::AnyOf},
        {"none", AssetQuery::Kind::NoneOf}};
    for (const auto& [key, kind] : groups) {
        const LuauValue* field = first_field(value, key);
        if (!field) continue;
        AssetQuery group{kind, {}, {}};
        // A single table becomes one child. `none = {type = "a", path = "b"}` thus excludes only
        // assets that meet both conditions, while `none = {{type = "a"}, {path = "b"}}` excludes
        // those that meet either.
        if (field->kind == Kind::Table) {
            group.children.push_back(group_child(*field));
        } else if (field->kind == Kind::Array && !field->items.empty()) {
            for (const auto& item : field->items)
                group.children.push_back(group_child(item));
        } else {
            continue;
        }
        parts.push_back(std::move(group));
    }
    if (parts.empty()) return std::nullopt;
    // A lone part is returned without a wrapper, so `{type = "mesh"}` parses to a plain Category
    // node.
    if (parts.size() == 1) return std::move(parts.front());
    return AssetQuery{AssetQuery::Kind::AllOf, {}, std::move(parts)};
}

// Builds a query that accepts at least everything the full one does, and possibly more, so it can
// limit where to look but cannot replace asset_query_matches. Nullopt means no limit could be
// derived, not that nothing matches.
std::optional<AssetQuery> narrow_asset_query(const AssetQuery& query) {
    switch (query.kind) {
        case AssetQuery::Kind::Category:
        case AssetQuery::Kind::Path:
            return query;
        case AssetQuery::Kind::AllOf: {
            std::vector<AssetQuery> kept;
            // Dropping a child from an AllOf only widens the result, so children that give no
            // limit can be left out: "type mesh and not under /a" narrows to "type mesh".
            for (const auto& child : query.children)
                if (auto narrowed = narrow_asset_query(child)) kept.push_back(std::move(*narrowed));
            if (kept.empty()) return std::nullopt;
            if (kept.size() == 1) return std::move(kept.front());
            return AssetQuery{AssetQuery::Kind::AllOf, {}, std::move(kept)};
        }
        case AssetQuery::Kind::AnyOf: {
            // One branch that may match anywhere leaves the whole alternative unlimited.
            std::vector<AssetQuery> narrowed;
            for (const auto& child : query.children) {
                auto one = narrow_asset_query(child);
                if (!one) return std::nullopt;
                narrowed.push_back(std::move(*one));
            }
            if (narrowed.empty()) return std::nullopt;
            if (narrowed.size() == 1) return std::move(narrowed.front());
            return AssetQuery{AssetQuery::Kind::AnyOf, {}, std::move(narrowed)};
        }
        case AssetQuery::Kind::NoneOf:
            // An exclusion says what to leave out, not where matches are, so it gives no limit.
            return std::nullopt;
    }
    return std::nullopt;
}

// With no names a leaf matches nothing, and with no children AnyOf is false while AllOf and NoneOf
// are true, as the standard algorithms define for empty ranges.
bool asset_query_matches(const AssetQuery& query, std::string_view path, std::string_view type) {
    switch (query.kind) {
        case AssetQuery::Kind::Category:
            return std::any_of(query.names.begin(), query.names.end(),
                               [&](const std::string& name) { return type_matches_kind(type, name); });
        case AssetQuery::Kind::Path:
            return std::any_of(query.names.begin(), query.names.end(),
                               [&](const std::string& folder) { return under(path, folder); });
        case AssetQuery::Kind::AllOf:
            return std::all_of(query.children.begin(), query.children.end(),
                               [&](const AssetQuery& c) { return asset_query_matches(c, path, type); });
        case AssetQuery::Kind::AnyOf:
            return std::any_of(query.children.begin(), query.children.end(),
                               [&](const AssetQuery& c) { return asset_query_matches(c, path, type); });
        case AssetQuery::Kind::NoneOf:
            return std::none_of(query.children.begin(), query.children.end(),
                                [&](const AssetQuery& c) { return asset_query_matches(c, path, type); });
    }
    return false;
}

std::string asset_query_label(const AssetQuery& query) {
    switch (query.kind) {
        case AssetQuery::Kind::Category:
        case AssetQuery::Kind::Path:
            return query.names.empty() ? std::string() : query.names.front();
        case AssetQuery::Kind::AllOf:
        case AssetQuery::Kind::AnyOf:
            // A Category directly below is preferred wherever it stands: AllOf of Path "/a" and
            // Category "mesh" gives "mesh". Only if there is none does the second pass take the
            // first child, in order, whose own label is not empty.
            for (const auto& child : query.children)
                if (child.kind == AssetQuery::Kind::Category && !child.names.empty())
                    return child.names.front();
            for (const auto& child : query.children)
                if (std::string text = asset_query_label(child); !text.empty()) return text;
            return {};
        case AssetQuery::Kind::NoneOf:
            return {};
    }
    return {};
}

}  // namespace vorn::vfs
