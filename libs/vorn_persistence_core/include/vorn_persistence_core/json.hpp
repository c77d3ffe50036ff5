#pragma once
// A small JSON document model that keeps object members in written order, duplicates
// included, so that each record reader decides what a repeated key means. Parsing is
// strict (one value, only whitespace after it) and bounded in nesting depth.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace vorn::persistence {

struct JsonValue {
    enum class Type { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    std::uint64_t unsigned_number = 0;  // Unsigned: any integer >= 0
    std::int64_t signed_number = 0;     // Signed: negative integers only
    double float_number = 0;
    std::string string;
    std::vector<JsonValue> items;   // array elements, or object member values
    std::vector<std::string> keys;  // object member keys, parallel to items

    static JsonValue null() { return {}; }
    static JsonValue from_bool(bool b);
    static JsonValue from_unsigned(std::uint64_t n);
    static JsonValue from_string(std::string s);
    static JsonValue array();
    static JsonValue object();

    bool is_null() const { return type == Type::Null; }
    bool is_object() const { return type == Type::Object; }
    bool is_array() const { return type == Type::Array; }
    bool is_string() const { return type == Type::String; }

    // Object: appends a member (no check for an existing key).
    JsonValue& add(std::string key, JsonValue value);
    // Array: appends an element.
    JsonValue& push(JsonValue value);
    // Object: the last member with this key, or nullptr.
    const JsonValue* find(std::string_view key) const;
    // A short name of the type for error messages ("string", "object", ...).
    const char* type_name() const;
};

// Builds one JsonValue from parse events, for readers that stream a large document and
// keep only parts of it. Events must be well nested, as a JSON reader delivers them.
class JsonDomBuilder {
  public:
    void scalar(JsonValue value);
    void key(std::string key);  // the next value's member key, inside an object
    void start_object();
    void start_array();
    void end_container();

    // The root value is finished (a scalar, or its closing event arrived).
    bool complete() const { return started_ && stack_.empty(); }
    int depth() const { return static_cast<int>(stack_.size()); }
    JsonValue take();

  private:
    JsonValue* put(JsonValue value);

    JsonValue root_;
    std::vector<JsonValue*> stack_;
    std::string pending_key_;
    bool started_ = false;
};

inline constexpr int kJsonDefaultDepthLimit = 128;

// Parses exactly one JSON value; the error is the reader's description of the fault.
Result<JsonValue> parse_json(std::string_view text, int depth_limit = kJsonDefaultDepthLimit);

// Compact JSON text (no whitespace), members in stored order.
std::string write_json(const JsonValue& value);

}  // namespace vorn::persistence
