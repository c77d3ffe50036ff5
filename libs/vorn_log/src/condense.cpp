#include "vorn_log/condense.hpp"

#include "vorn_log/ring.hpp"

#include <algorithm>
#include <cctype>

namespace vorn::log {
namespace {

constexpr std::size_t kMaxPeriod = 8;
constexpr std::size_t kListedTails = 10;

bool is_space(unsigned char c) {
    return std::isspace(c) != 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && is_space(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Decodes one UTF-8 code point at `i` (advancing it); invalid bytes count as one unit.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
    auto byte = static_cast<unsigned char>(text[i]);
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    std::uint32_t cp = extra == 0 ? byte : byte & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < text.size(); ++k, ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return cp;
}

bool is_letter(std::uint32_t cp) {
    if (cp < 0x80) return std::isalpha(static_cast<int>(cp)) != 0;
    if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;
    // Punctuation, symbols, arrows, box drawing, CJK punctuation and emoji are not letters.
    if ((cp >= 0x2000 && cp <= 0x2BFF) || (cp >= 0x3000 && cp <= 0x303F) ||
        (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0x1F000 && cp <= 0x1FAFF))
        return false;
    return true;
}

bool lines_match(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (lines_similar(a, b).first) return true;
    std::string fa = log_fingerprint(a);
    return has_letters(fa) && fa == log_fingerprint(b);
}

std::string summarise(const std::vector<const std::string*>& group, std::size_t period) {
    const std::string& first = *group.front();
    const std::string count = std::to_string(group.size());
    bool all_equal = std::all_of(group.begin(), group.end(),
                                 [&](const std::string* line) { return *line == first; });
    if (all_equal) return period == 1 ? first + " <repeated " + count + " times>" : first;

    std::size_t cut = first.size();
    for (std::size_t k = 1; k < group.size(); ++k) {
        auto [similar, line_cut] = lines_similar(first, *group[k]);
        cut = similar ? std::min(cut, line_cut) : 0;
    }
    if (cut > 0) {
        // Only trailing space is dropped from the prefix; leading space stays as logged.
        std::string prefix = first.substr(0, cut);
        while (!prefix.empty() && is_space(static_cast<unsigned char>(prefix.back())))
            prefix.pop_back();
        std::string listed;
        for (std::size_t k = 0; k < group.size() && k < kListedTails; ++k) {
            if (k > 0) listed += ", ";
            listed += trim(std::string_view(*group[k]).substr(std::min(cut, group[k]->size())));
        }
        if (group.size() > kListedTails)
            listed += " +" + std::to_string(group.size() - kListedTails) + " more";
        return prefix + " <repeated " + count + " times> [" + listed + "]";
    }
    std::string fingerprint = log_fingerprint(first);
    bool same_shape = has_letters(fingerprint) &&
                      std::all_of(group.begin(), group.end(), [&](const std::string* line) {
                          return log_fingerprint(*line) == fingerprint;
                      });
    if (same_shape) {
        std::string out;
        for (char c : fingerprint) {
            if (c == '\x01')
                out += "<n>";
            else if (c == '\x02')
                out += "<id>";
            else
                out.push_back(c);
        }
        return out + " <repeated " + count + " times>";
    }
    return first + " <repeated " + count + " times, varying>";
}

}  // namespace

bool has_letters(std::string_view text) {
    int letters = 0;
    for (std::size_t i = 0; i < text.size();)
        if (is_letter(next_code_point(text, i)) && ++letters > 2) return true;
    return false;
}

std::pair<bool, std::size_t> lines_similar(std::string_view a, std::string_view b) {
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common])
        ++common;
    // Back to a character boundary of a.
    while (common > 0 && common < a.size() &&
           (static_cast<unsigned char>(a[common]) & 0xC0) == 0x80)
        --common;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < common; ++i)
        if (is_space(static_cast<unsigned char>(a[i]))) cut = i + 1;
    if (cut == 0) return {false, 0};
    float longer = static_cast<float>(std::max(a.size(), b.size()));
    return {static_cast<float>(cut) / longer >= 0.6f, cut};
}

std::vector<std::string> log_condense_line(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    const std::size_t n = lines.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t largest = std::min(kMaxPeriod, (n - i) / 2);
        std::size_t period = 0, blocks = 0;
        for (std::size_t p = 1; p <= largest; ++p) {
            std::size_t c = 1;
            while (i + (c + 1) * p <= n) {
                bool block_matches = true;
                for (std::size_t k = 0; k < p && block_matches; ++k)
                    block_matches = lines_match(lines[i + k], lines[i + c * p + k]);
                if (!block_matches) break;
                ++c;
            }
            if (c >= 2) {
                period = p;
                blocks = c;
                break;
            }
        }
        if (period == 0) {
            out.push_back(lines[i]);
            ++i;
            continue;
        }
        for (std::size_t k = 0; k < period; ++k) {
            std::vector<const std::string*> group;
            for (std::size_t c = 0; c < blocks; ++c)
                group.push_back(&lines[i + k + c * period]);
            out.push_back(summarise(group, period));
        }
        if (period >= 2)
            out.push_back("<above " + std::to_string(period) + " lines repeated " +
                          std::to_string(blocks) + " times>");
        i += blocks * period;
    }
    return out;
}

}  // namespace vorn::log
