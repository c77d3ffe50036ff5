#pragma once
// Segment normalisation shared by the in-memory layer, the shell and the scene VFS.

#include <string>
#include <string_view>

namespace vorn::fs {

// Drops empty and "." segments, lets ".." remove the last kept segment (or vanish when
// nothing is kept), joins with "/", and keeps one leading "/" when the input had one.
std::string normalize_path(std::string_view path);

// The path with exactly one trailing "/".
std::string with_trailing_slash(std::string_view path);

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace vorn::fs
