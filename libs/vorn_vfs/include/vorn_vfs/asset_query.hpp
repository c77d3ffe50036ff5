#pragma once
// The problems of an asset.list options table read as a literal: keys the query does not know,
// options placed inside a group, `type` and `category` both set, values of the wrong kind. The
// asset.list binding and the analyzer's lint report the same texts.

#include <optional>
#include <string>
#include <vector>

#include "vorn_vfs/luau_value.hpp"

namespace vorn::vfs {

struct AssetListOptionError {
    enum class Kind { NotAnOption, OptionInsideGroup, TypeAndCategory, WrongType };
    Kind kind = Kind::NotAnOption;
    std::optional<std::string> key;  // none for TypeAndCategory
    std::string expected;            // WrongType: the shape the key takes
    std::string actual;              // WrongType: the kind of value it got
    std::string message;             // the display text
};

AssetListOptionError not_an_option(const std::string& key);
AssetListOptionError option_inside_group(const std::string& key);
AssetListOptionError type_and_category();
AssetListOptionError wrong_type(const std::string& key, std::string expected, std::string actual);

// Every problem of the query table, in source order. Nested filter tables (`all`, `any`,
// `none`) are validated with `top_level` false. A value the literal reader could not read (a
// variable, a call) is never judged.
std::vector<AssetListOptionError> validate_asset_query(const LuauValue& query, bool top_level);

}  // namespace vorn::vfs
