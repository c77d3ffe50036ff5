#pragma once
// One Luau literal read out of source text without running Luau: strings, numbers, booleans
// and table constructors. Anything else is an opaque value; only malformed strings and tables
// (and tables nested deeper than 128 levels) fail.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::vfs {

struct LuauField;

struct LuauValue {
    enum class Kind { String, Number, Bool, Array, Table, Other };
    Kind kind = Kind::Other;
    std::string text;
    double number = 0;
    bool boolean = false;
    std::vector<LuauValue> items;   // Array
    std::vector<LuauField> fields;  // Table, source order, duplicates kept
};

struct LuauField {
    std::string key;
    LuauValue value;
};

struct ParsedLuauValue {
    LuauValue value;
    std::size_t consumed = 0;  // bytes from the start of the input, leading trivia included
};

// A table nested 128 levels deep is refused.
inline constexpr int kLuauTableDepthLimit = 128;

std::optional<ParsedLuauValue> parse_luau_value(std::string_view text);
std::optional<ParsedLuauValue> parse_luau_table(std::string_view text);
std::size_t skip_luau_trivia(std::string_view text);

// The value as JSON text (tables as objects, later duplicate keys winning); none when it holds
// an opaque value.
std::optional<std::string> luau_value_to_json_text(const LuauValue& value);

}  // namespace vorn::vfs
