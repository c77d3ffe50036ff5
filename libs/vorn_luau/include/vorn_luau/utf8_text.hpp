#pragma once
// UTF-8 checks for texts that leave Luau: broken messages are replaced, never passed on.
#include <string>
#include <string_view>

namespace vorn::luau {

// Length of the valid UTF-8 sequence starting at text[at], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);
bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace vorn::luau
