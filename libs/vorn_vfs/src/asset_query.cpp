#include "vorn_vfs/asset_query.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vorn::vfs {

namespace {

using Kind = LuauValue::Kind;

std::string_view kind_name(const LuauValue& value) {
    switch (value.kind) {
        case Kind::String:
            return "string";
        case Kind::Number:
            return "number";
        case Kind::Bool:
            return "boolean";
        case Kind::Array:
            return "list";
        case Kind::Table:
            return "table";
        case Kind::Other:
            break;
    }
    return "value";
}

AssetQueryProblem wrong_value(const std::string& key, std::string_view expected,
                              std::string_view got) {
    return AssetQueryProblem{
        AssetQueryProblem::Kind::WrongValue, key,
        "`" + key + "` takes " + std::string(expected) + ", got a " + std::string(got)};
}

bool is_opaque(const LuauValue& value) {
    return value.kind == Kind::Other;
}

void examine(const LuauValue& query, bool outermost, std::vector<AssetQueryProblem>& out);

void examine_field(const LuauField& field, bool outermost, std::vector<AssetQueryProblem>& out) {
    static constexpr std::array<std::string_view, 11> kKeys = {
        "type",  "category", "path",  "all",   "any",   "none",
        "scope", "fields",   "order", "limit", "offset"};
    static constexpr std::array<std::string_view, 5> kOuterOnly = {"scope", "fields", "order",
                                                                   "limit", "offset"};
    const std::string& key = field.key;
    const LuauValue& value = field.value;
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
        out.push_back(AssetQueryProblem{
            AssetQueryProblem::Kind::UnknownKey, key,
            "`" + key +
                "` is not an asset.list option — accepted keys are `type`, `path`, `scope`, "
                "`fields`, `all`, `any`, `none`, `order`, `limit`, `offset`"});
        return;
    }
    if (!outermost && std::find(kOuterOnly.begin(), kOuterOnly.end(), key) != kOuterOnly.end()) {
        out.push_back(AssetQueryProblem{
            AssetQueryProblem::Kind::OptionInsideGroup, key,
            "`" + key +
                "` belongs on the outermost filter, not inside an `all` / `any` / `none` group — "
                "the group selects assets, and `" +
                key + "` applies to the whole query"});
        return;
    }
    if (is_opaque(value)) return;
    if (key == "type" || key == "category" || key == "path") {
        bool fine = value.kind == Kind::String;
        if (value.kind == Kind::Array)
            fine = std::all_of(value.items.begin(), value.items.end(), [](const LuauValue& v) {
                return v.kind == Kind::String || is_opaque(v);
            });
        if (!fine)
            out.push_back(wrong_value(key, "a string or a list of strings", kind_name(value)));
    } else if (key == "all" || key == "any" || key == "none") {
        if (value.kind == Kind::Table) {
            examine(value, false, out);
        } else if (value.kind == Kind::Array) {
            for (const LuauValue& item : value.items) {
                if (item.kind == Kind::Table || item.kind == Kind::Array)
                    examine(item, false, out);
                else if (!is_opaque(item))
                    out.push_back(wrong_value(key, "filter tables", kind_name(item)));
            }
        } else {
            out.push_back(wrong_value(key, "a filter table or a list of them", kind_name(value)));
        }
    } else if (key == "scope") {
        if (value.kind != Kind::String)
            out.push_back(wrong_value(key, "a string", kind_name(value)));
    } else if (key == "fields") {
        if (value.kind != Kind::Table && value.kind != Kind::Array)
            out.push_back(wrong_value(key, "a table of field matches", kind_name(value)));
    } else if (key == "order") {
        static constexpr std::array<std::string_view, 5> kOrders = {"identity", "name", "path",
                                                                    "type", "guid"};
        if (value.kind != Kind::String ||
            std::find(kOrders.begin(), kOrders.end(), value.text) == kOrders.end())
            out.push_back(wrong_value(key,
                                      "one of \"identity\", \"name\", \"path\", \"type\", \"guid\"",
                                      kind_name(value)));
    } else if (value.kind != Kind::Number) {  // limit, offset
        out.push_back(wrong_value(key, "a number", kind_name(value)));
    }
}

void examine(const LuauValue& query, bool outermost, std::vector<AssetQueryProblem>& out) {
    if (query.kind != Kind::Table) return;
    auto has = [&](std::string_view key) {
        return std::any_of(query.fields.begin(), query.fields.end(),
                           [&](const LuauField& f) { return f.key == key; });
    };
    if (has("type") && has("category"))
        out.push_back(AssetQueryProblem{
            AssetQueryProblem::Kind::TypeAndCategory, std::nullopt,
            "`type` and `category` name the same filter and this table sets both. Keep `type`."});
    std::vector<const LuauField*> sorted;
    for (const LuauField& field : query.fields)
        sorted.push_back(&field);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LuauField* a, const LuauField* b) { return a->key < b->key; });
    for (const LuauField* field : sorted)
        examine_field(*field, outermost, out);
}

}  // namespace

std::vector<AssetQueryProblem> asset_query_problems(const LuauValue& query, bool outermost) {
    std::vector<AssetQueryProblem> out;
    examine(query, outermost, out);
    return out;
}

}  // namespace vorn::vfs
