// The workgroup size of a compute entry point, read from the WGSL text itself: scripts' sources
// are outside input, and a registered shader keeps its size for the passes that launch it.

#include "vorn_engine/workgroup_size.hpp"

#include <cctype>
#include <charconv>

namespace vorn::engine {

namespace {

bool identifier_byte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The name of the first function declared at or after `from`; empty when none follows.
std::string_view next_function_name(std::string_view source, std::size_t from) {
    for (std::size_t at = source.find("fn", from); at != std::string_view::npos;
         at = source.find("fn", at + 1)) {
        if (at > 0 && identifier_byte(source[at - 1])) continue;
        if (at + 2 < source.size() && identifier_byte(source[at + 2])) continue;
        std::size_t start = at + 2;
        while (start < source.size() && std::isspace(static_cast<unsigned char>(source[start])))
            ++start;
        std::size_t end = start;
        // Identifiers may carry non-ASCII letters: every byte of a multi-byte one is >= 0x80.
        while (end < source.size() &&
               (identifier_byte(source[end]) || static_cast<unsigned char>(source[end]) >= 0x80))
            ++end;
        return source.substr(start, end - start);
    }
    return {};
}

}  // namespace

std::optional<std::array<std::uint32_t, 3>> find_workgroup_size(std::string_view source,
                                                                std::string_view entry) {
    constexpr std::string_view kAttribute = "@workgroup_size";
    for (std::size_t at = source.find(kAttribute); at != std::string_view::npos;
         at = source.find(kAttribute, at + kAttribute.size())) {
        std::size_t open = at + kAttribute.size();
        while (open < source.size() && std::isspace(static_cast<unsigned char>(source[open])))
            ++open;
        if (open >= source.size() || source[open] != '(') continue;
        const std::size_t close = source.find(')', open);
        if (close == std::string_view::npos) continue;
        if (next_function_name(source, close + 1) != entry) continue;
        std::array<std::uint32_t, 3> size{1, 1, 1};
        std::string_view inside = source.substr(open + 1, close - open - 1);
        std::size_t count = 0;
        for (;;) {
            const std::size_t comma = inside.find(',');
            std::string_view piece = trim(inside.substr(0, comma));
            while (!piece.empty() && (piece.back() == 'u' || piece.back() == 'i'))
                piece.remove_suffix(1);
            if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
            std::uint32_t value = 0;
            auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (count >= 3 || piece.empty() || error != std::errc{} ||
                end != piece.data() + piece.size())
                return std::nullopt;
            size[count++] = value;
            if (comma == std::string_view::npos) break;
            inside.remove_prefix(comma + 1);
        }
        return size;
    }
    return std::nullopt;
}

}  // namespace vorn::engine
