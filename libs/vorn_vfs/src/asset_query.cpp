/*
 * Checks the shape of an asset.list filter written as a Luau table and collects a list of errors
 * instead of stopping at the first. validate_asset_query starts examine on the outer table;
 * examine passes each field to examine_field, which calls examine again for tables nested in
 * `all`, `any` or `none`. The top_level flag is true only where the caller said so and turns false
 * inside groups, which is how whole-query options are kept out of them. Values of kind Other
 * cannot be judged and raise no error. The error builders at the end put the wording in one place.
 */
#include "vorn_vfs/asset_query.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vorn::vfs {

namespace {

using Kind = LuauValue::Kind;

// These names end up in the "got a ..." part of messages, so they use Luau's words where there is
// one; an empty `{}` that was read as an Array is called a list.
std::string kind_name(const LuauValue& value) {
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

// Kind::Other marks a value whose type is not known here, so the checks let it through instead of
// reporting a mistake that may not exist.
bool is_opaque(const LuauValue& value) {
    return value.kind == Kind::Other;
}

// An empty constructor `{}` reads as an empty list; it is as much an empty table.
bool is_table(const LuauValue& value) {
    return value.kind == Kind::Table || (value.kind == Kind::Array && value.items.empty());
}

// Options that apply to the query as a whole. The filter keys are dealt with before this list is
// searched, so they are deliberately absent from it.
constexpr std::array<std::string_view, 5> kOptions = {"scope", "fields", "order", "limit",
                                                      "offset"};

// Declared ahead because examine and examine_field call each other.
void examine(const LuauValue& query, bool top_level, std::vector<AssetListOptionError>& out);

void examine_field(const LuauField& field, bool top_level, std::vector<AssetListOptionError>& out) {
    const std::string& key = field.key;
    const LuauValue& value = field.value;
    if (key == "type" || key == "category" || key == "path") {
        bool fine = value.kind == Kind::String || is_opaque(value);
        // An empty list passes, as all_of is true for no items; a single item of a known kind
        // other than string fails the whole list, giving one error and not one per item.
        if (value.kind == Kind::Array)
            fine = std::all_of(value.items.begin(), value.items.end(), [](const LuauValue& v) {
                return v.kind == Kind::String || is_opaque(v);
            });
        if (!fine)
            out.push_back(wrong_type(key, "a string or a list of strings", kind_name(value)));
        return;
    }
    // A group takes one filter table or a list of them. For `any = {{limit = 1}, 5}` the first
    // item yields an OptionInsideGroup error for `limit`, and the second a WrongType error saying
    // "got a number".
    if (key == "all" || key == "any" || key == "none") {
        if (value.kind == Kind::Table) {
            examine(value, false, out);
        } else if (value.kind == Kind::Array) {
            for (const LuauValue& item : value.items) {
                if (item.kind == Kind::Table)
                    examine(item, false, out);
                else if (!is_opaque(item))
                    out.push_back(wrong_type(key, "filter tables", kind_name(item)));
            }
        } else if (!is_opaque(value)) {
            out.push_back(wrong_type(key, "a filter table or a list of them", kind_name(value)));
        }
        return;
    }
    // This test comes before the top_level one, so an unknown key inside a group is reported as
    // unknown and not as misplaced.
    if (std::find(kOptions.begin(), kOptions.end(), key) == kOptions.end()) {
        out.push_back(not_an_option(key));
        return;
    }
    if (!top_level) {
        out.push_back(option_inside_group(key));
        return;
    }
    // From here on the key is a known option at the top level, and only the type of its value is
    // left to check.
    if (is_opaque(value)) return;
    if (key == "scope") {
        if (value.kind != Kind::String)
            out.push_back(wrong_type(key, "a string", kind_name(value)));
    } else if (key == "fields") {
        if (!is_table(value))
            out.push_back(wrong_type(key, "a table of field matches", kind_name(value)));
    } else if (key == "order") {
        static constexpr std::array<std::string_view, 5> kOrders = {"identity", "name", "path",
                                                                    "type", "guid"};
        // A string outside the list is reported through wrong_type as well, with "string" as the
        // actual kind. The kind is tested first so that text is read only from strings.
        if (value.kind != Kind::String ||
            std::find(kOrders.begin(), kOrders.end(), value.text) == kOrders.end())
            out.push_back(wrong_type(key,
                                     "one of \"identity\", \"name\", \"path\", \"type\", \"guid\"",
                                     kind_name(value)));
    } else if (value.kind != Kind::Number) {  // limit, offset
        out.push_back(wrong_type(key, "a number", kind_name(value)));
    }
}

void examine(const LuauValue& query, bool top_level, std::vector<AssetListOptionError>& out) {
    // Anything but a Table is accepted without errors, including a query that was read as an empty
    // Array.
    if (query.kind != Kind::Table) return;
    auto has = [&](std::string_view key) {
        return std::any_of(query.fields.begin(), query.fields.end(),
                           [&](const LuauField& f) { return f.key == key; });
    };
    // Reported once per table, before its fields are walked; both fields are still checked one by
    // one afterwards.
    if (has("type") && has("category")) out.push_back(type_and_category());
    for (const LuauField& field : query.fields)
        examine_field(field, top_level, out);
}

}  // namespace

AssetListOptionError not_an_option(const std::string& key) {
    return {AssetListOptionError::Kind::NotAnOption,
            key,
            {},
            {},
            "`" + key +
                "` is not an asset.list option — accepted keys are `type`, `path`, `scope`, "
                "`fields`, `all`, `any`, `none`, `order`, `limit`, `offset`"};
}

AssetListOptionError option_inside_group(const std::string& key) {
    return {AssetListOptionError::Kind::OptionInsideGroup,
            key,
            {},
            {},
            "`" + key +
                "` belongs on the outermost filter, not inside an `all` / `any` / `none` group — "
                "the group selects assets, and `" +
                key + "` applies to the whole query"};
}

AssetListOptionError type_and_category() {
    return {AssetListOptionError::Kind::TypeAndCategory,
            std::nullopt,
            {},
            {},
            "`type` and `category` name the same filter and this table sets both. Keep `type`."};
}

AssetListOptionError wrong_type(const std::string& key, std::string expected, std::string actual) {
    // The message has to be built before the return, because expected and actual are moved into
    // the error there.
    std::string message = "`" + key + "` takes " + expected + ", got a " + actual;
    return {AssetListOptionError::Kind::WrongType, key, std::move(expected), std::move(actual),
            std::move(message)};
}

std::vector<AssetListOptionError> validate_asset_query(const LuauValue& query, bool top_level) {
    std::vector<AssetListOptionError> out;
    examine(query, top_level, out);
    return out;
}

}  // namespace vorn::vfs
