#pragma once
// A strict JSON reader for documents that arrive from files and the network: one document,
// white space after it at most, nesting limited to 128 levels, a member given twice is an
// error. Internal: the JSON library stays out of public headers.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vorn::vfs::detail {

using Json = nlohmann::ordered_json;

inline constexpr int kJsonNestingLimit = 128;

// The parsed document, or nothing with the reason in *error.
std::optional<Json> parse_json_strict(std::string_view text, std::string* error = nullptr);

bool is_single_json_document(std::string_view text);

}  // namespace vorn::vfs::detail
