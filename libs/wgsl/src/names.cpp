#include "names.hpp"

#include "lexer.hpp"

namespace wgsl::detail {

bool is_keyword(std::string_view word) {
    Code code = word_code(word);
    return code >= kFirstWord && code != Code::Underscore;
}

}  // namespace wgsl::detail
