#include "vorn_fs/path.hpp"

#include <vector>

namespace vorn::fs {

std::string normalize_path(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view segment = path.substr(start, slash - start);
        if (segment.empty() || segment == ".") {
            // dropped
        } else if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else {
            kept.push_back(segment);
        }
        start = slash + 1;
    }
    std::string out;
    if (!path.empty() && path.front() == '/') out.push_back('/');
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out.push_back('/');
        out.append(kept[i]);
    }
    return out;
}

std::string with_trailing_slash(std::string_view path) {
    std::string out(path);
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    out.push_back('/');
    return out;
}

}  // namespace vorn::fs
