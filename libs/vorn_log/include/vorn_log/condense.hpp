#pragma once
// Condensation of log lines for agents: runs of equal or near-equal lines become one line
// with a count, repeated blocks of up to 8 lines fold, varying tails are listed and numbers
// and identifiers in lines of one shape become placeholders.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::log {

std::vector<std::string> log_condense_line(const std::vector<std::string>& lines);

// (similar, cut): the cut is just after the last white space of the common prefix.
std::pair<bool, std::size_t> lines_similar(std::string_view a, std::string_view b);

// More than two letters (of any script; the placeholder characters are not letters).
bool has_letters(std::string_view text);

}  // namespace vorn::log
