#pragma once
// Scanning helpers of the parameter type language, shared by the argument checks and the
// asset type expressions.

#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting::type_text {

std::string_view trim(std::string_view text);
// Trimmed, every trailing '?' removed, trimmed again.
std::string_view base_type(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
// True when text is "(...)" and the first '(' closes at the last character.
bool is_wrapped_in_parens(std::string_view text);
// Splits at sep characters outside quotes and outside (), [], {} and <>.
std::vector<std::string_view> split_top_level(std::string_view text, std::string_view seps);
// Position of the first ch outside quotes and brackets, or npos.
std::size_t find_top_level(std::string_view text, char ch);

}  // namespace vorn::scripting::type_text
