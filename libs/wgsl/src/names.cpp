#include "names.hpp"

#include <algorithm>
#include <array>

namespace wgsl::detail {

bool is_keyword(std::string_view word) {
    static constexpr std::array<std::string_view, 26> kKeywords = {
        "alias",   "break",      "case",    "const", "const_assert", "continue", "continuing",
        "default", "diagnostic", "discard", "else",  "enable",       "false",    "fn",
        "for",     "if",         "let",     "loop",  "override",     "requires", "return",
        "struct",  "switch",     "true",    "var",   "while"};
    return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

}  // namespace wgsl::detail
