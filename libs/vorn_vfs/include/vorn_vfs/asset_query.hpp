#pragma once
// The problems of an asset.list options table read as a literal: keys the query does not know,
// options placed inside a group, `type` and `category` both set, values of the wrong kind.

#include <optional>
#include <string>
#include <vector>

#include "vorn_vfs/luau_value.hpp"

namespace vorn::vfs {

struct AssetQueryProblem {
    enum class Kind { UnknownKey, OptionInsideGroup, TypeAndCategory, WrongValue };
    Kind kind = Kind::UnknownKey;
    std::optional<std::string> key;  // none for TypeAndCategory
    std::string message;
};

// Groups (`all`, `any`, `none`) are examined as inner filters, their problems in place. A value
// the literal reader could not read (a variable, a call) is not judged.
std::vector<AssetQueryProblem> asset_query_problems(const LuauValue& query, bool outermost);

}  // namespace vorn::vfs
