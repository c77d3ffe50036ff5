#pragma once
// What a script component's source says about itself, read line by line without a Luau parser:
// its header comment, public and private fields, public functions, lifecycle callbacks, bindings,
// sync set and execution order. Pure text processing; never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::vfs {

struct FieldDoc {
    std::string name;
    std::string default_value;  // the value text
    std::string type;
    bool serialized = false;  // private fields declared with Field.x(..., Serialized)
    bool operator==(const FieldDoc&) const = default;
};

struct FunctionEntry {
    std::string name;
    std::string signature;
    bool operator==(const FunctionEntry&) const = default;
};

struct ComponentDoc {
    std::string name;
    std::string description;
    std::vector<FieldDoc> public_fields;
    std::vector<FieldDoc> private_fields;
    std::vector<FunctionEntry> public_functions;
    std::vector<std::string> bindings;
    std::vector<std::string> sync_properties;
    std::vector<std::string> sync_functions;
    std::vector<FunctionEntry> lifecycle_callbacks;
    std::optional<std::int32_t> execution_order;
};

ComponentDoc extract_component_doc(std::string_view name, std::string_view source);
// The header comment block of a Luau source, lines joined with "\n".
std::string header_description(std::string_view source);
// The text inside the braces of the first line-start "key = { ... }".
std::optional<std::string> find_table_body(std::string_view source, std::string_view key);
// (name, value text) pairs of a table constructor body; function values are skipped.
std::vector<std::pair<std::string, std::string>> parse_table_fields(std::string_view body);
// The contents of the quoted strings of a text (no escapes), empty ones left out.
std::vector<std::string> quoted_strings(std::string_view text);

// "boolean", "string", "table", "number" or "any" for a Luau literal's text.
std::string infer_literal_type(std::string_view value);
// (type, default) of a field's value text: "Field.number(0)" gives ("number", "0").
std::pair<std::string, std::string> describe_field_value(std::string_view value);
// Pieces between commas outside brackets and quotes, trimmed, empty ones dropped.
std::vector<std::string> split_top_level_commas(std::string_view text);

}  // namespace vorn::vfs
