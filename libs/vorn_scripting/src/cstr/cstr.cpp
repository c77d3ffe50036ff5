#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/name_filter.hpp"

#include "vorn_log/log.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace vorn::scripting {

bool bytes_contain_nul(std::string_view bytes) {
    return std::memchr(bytes.data(), 0, bytes.size()) != nullptr;
}

std::string cstring_strip_nuls_owned(std::string text) {
    if (bytes_contain_nul(text))
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

std::string cstring_strip_nuls(std::string_view text) {
    return cstring_strip_nuls_owned(std::string(text));
}

Result<std::string, CStringError> cstring_new(std::string text) {
    auto at = text.find('\0');
    if (at != std::string::npos) return err(CStringError{at, std::move(text)});
    return text;
}

std::string cstring_or_empty_logged_owned(std::string text) {
    auto converted = cstring_new(std::move(text));
    if (converted) return std::move(converted).value();
    VORN_WARN("[FFI] CString conversion failed (null byte at position {}) — truncating to empty",
              converted.error().position);
    return {};
}

std::string cstring_or_empty_logged(std::string_view text) {
    return cstring_or_empty_logged_owned(std::string(text));
}

namespace {

// Length of the valid UTF-8 sequence starting at i, or 0 when the bytes there are invalid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC)
        need = 2;
    else if (c == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF)
        need = 2;
    else if (c == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else if (c == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else
        return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char b = byte(i + k);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return need + 1;
}

// How many bytes an invalid sequence at i covers: the lead byte plus the continuation bytes
// that would have been valid, so that one broken character becomes one replacement.
std::size_t invalid_span(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        need = 2;
    else if (c == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (c == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else if (c == 0xF4) {
        need = 3;
        hi = 0x8F;
    }
    std::size_t span = 1;
    for (std::size_t k = 1; k <= need && i + k < s.size(); ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
        ++span;
    }
    return span;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Script text is nearly all ASCII, which needs no sequence decoding.
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
            ++i;
        if (i == bytes.size()) break;
        auto n = utf8_sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        auto n = utf8_sequence_length(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += invalid_span(bytes, i);
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string engine_string_from_luau_bytes(std::string_view bytes) {
    // Script text is nearly always plain ASCII, which needs neither cutting nor mending: one
    // pass over it instead of a search for NUL and a UTF-8 check.
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) - 1u < 0x7Fu; }))
        return std::string(bytes);
    auto nul = bytes.find('\0');
    if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return utf8_lossy(bytes);
}

const char* stable_debug_name(std::string_view name) {
    static auto* mutex = new std::mutex();
    static auto* names = new std::unordered_set<std::string>();
    std::lock_guard lock(*mutex);
    return names->emplace(cstring_strip_nuls(name)).first->c_str();
}

std::optional<std::string> luau_read_string(lua_State* L, int idx) {
    int type = lua_type(L, idx);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
    size_t len = 0;
    const char* s = lua_tolstring(L, idx, &len);
    if (!s) return std::nullopt;
    return engine_string_from_luau_bytes(std::string_view(s, len));
}

namespace {

// The length of the UTF-8 sequence that starts at text[at], within what is left of the text;
// a stray byte counts as one.
std::size_t sequence_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF7)
        length = 4;
    else if (lead >= 0xE0)
        length = lead <= 0xEF ? 3 : 1;
    else if (lead >= 0xC0)
        length = 2;
    return std::min(length, text.size() - at);
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with one backtrack point for the last '*'. '?' takes one whole
    // character, so a name in any script matches as it reads.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += sequence_length(text, t);
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            resume += sequence_length(text, resume);
            t = resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace vorn::scripting
