#pragma once
// ScriptValue: the one value type in which data crosses between Luau and the engine. It
// mirrors JSON, plus an asset reference. A value owns its whole tree; copies are deep.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn::reflect {
class JsonValue;
}  // namespace vorn::reflect

namespace vorn::scripting {

struct ScriptValue;

struct AssetRefValue {
    std::string guid;
    std::optional<std::string> type;
    std::optional<std::string> name;
    bool operator==(const AssetRefValue&) const = default;
};

using ScriptArray = std::vector<ScriptValue>;
using ScriptObject = std::map<std::string, ScriptValue>;  // ascending byte order of keys

enum class ScriptValueKind : std::uint8_t { Null, Bool, Number, String, Array, Object, AssetRef };

struct ScriptValue {
    // Alternatives in the order of ScriptValueKind.
    std::variant<std::monostate, bool, double, std::string, ScriptArray, ScriptObject,
                 AssetRefValue>
        data;

    ScriptValue() = default;
    ScriptValue(std::nullptr_t) {}
    ScriptValue(bool value) : data(value) {}
    ScriptValue(double value) : data(value) {}
    ScriptValue(int value) : data(static_cast<double>(value)) {}
    ScriptValue(std::string value) : data(std::move(value)) {}
    ScriptValue(const char* value) : data(std::string(value)) {}
    ScriptValue(ScriptArray value) : data(std::move(value)) {}
    ScriptValue(ScriptObject value) : data(std::move(value)) {}
    ScriptValue(AssetRefValue value) : data(std::move(value)) {}

    ScriptValueKind kind() const { return static_cast<ScriptValueKind>(data.index()); }
    bool is_null() const { return kind() == ScriptValueKind::Null; }
    const bool* as_bool() const { return std::get_if<bool>(&data); }
    const double* as_number() const { return std::get_if<double>(&data); }
    const std::string* as_string() const { return std::get_if<std::string>(&data); }
    const ScriptArray* as_array() const { return std::get_if<ScriptArray>(&data); }
    const ScriptObject* as_object() const { return std::get_if<ScriptObject>(&data); }
    const AssetRefValue* as_asset_ref() const { return std::get_if<AssetRefValue>(&data); }

    bool operator==(const ScriptValue&) const = default;
};

// ---- Caps shared by the push and the pull ---------------------------------------------------

inline constexpr std::size_t DEFAULT_STRING_CAP = 65'536;
inline constexpr std::size_t LARGE_STRING_CAP = 16'777'216;
inline constexpr std::size_t PUSH_ARRAY_CAP = 262'144;
inline constexpr std::size_t PUSH_OBJECT_CAP = 4'096;
inline constexpr std::size_t PUSH_KEY_CAP = 1'024;
inline constexpr int PUSH_STACK_RESERVE = 8;

inline constexpr int MAX_PULL_DEPTH = 64;
inline constexpr int PULL_STACK_RESERVE = 16;
inline constexpr std::size_t PULL_ARRAY_CAP = 262'144;
inline constexpr std::size_t PULL_OBJECT_CAP = 4'096;

// The longest prefix of at most `max_bytes` bytes that ends on a UTF-8 character boundary.
std::string_view truncate_at_char_boundary(std::string_view text, std::size_t max_bytes);

// An asset reference recognised in a key-ordered map: a string `__ref`, else a string
// `__asset_ref`, else `__asset_ref` = true with a string `guid`; `type` and `name` when strings.
std::optional<AssetRefValue> asset_ref_from_map(const ScriptObject& map);

// JSON to a script value: numbers become doubles, null becomes nil, and an object that
// `asset_ref_from_map` recognises becomes that asset reference (its other keys dropped).
// Depth follows the JSON, which its parser already bounded.
ScriptValue script_value_from_json(const vorn::reflect::JsonValue& value);

}  // namespace vorn::scripting
