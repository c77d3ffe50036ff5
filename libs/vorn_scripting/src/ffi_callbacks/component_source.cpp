/*
 * Keeps the source text of script components by name, per thread, and reads facts out of that text
 * without running it. Registering or publishing passes each text to the analyzer scans, stores it
 * and bumps the registration generation. Asset field lookups go from the exact cache entry, to a
 * single entry with the same short name, to a scan of the text's public table.
 * public_assignment_names works on the text it is given and uses neither table.
 */
#include "vorn_scripting/ffi_callbacks/component_source.hpp"

#include "vorn_scripting/ffi_callbacks/asset_field_markers.hpp"
#include "vorn_scripting/ffi_callbacks/component_modules.hpp"
#include "vorn_scripting/ffi_callbacks/schema_tables.hpp"

#include "vorn_analyzer/component_scan.hpp"

#include <cctype>
#include <unordered_map>

namespace vorn::scripting {

namespace {

// The table is per thread, so a source registered on one thread is not found by a lookup on
// another.
std::unordered_map<std::string, std::string>& sources() {
    thread_local std::unordered_map<std::string, std::string> table;
    return table;
}
// An entry stays until store_asset_fields replaces it or forget_asset_fields drops it; registering
// or removing a source leaves it alone. The transparent std::less<> lets find take a string_view
// without building a string.
std::map<std::string, AssetFieldMap, std::less<>>& asset_field_cache() {
    thread_local std::map<std::string, AssetFieldMap, std::less<>> cache;
    return cache;
}

std::string_view short_component_name(std::string_view name) {
    auto bare = component_name_from_identity(name);
    constexpr std::string_view suffix = ".component";
    // The suffix must go before the search for the last separator, because its own dot would win.
    // If bare is "ui/door.component", this leaves "ui/door" and the result is "door".
    if (bare.size() >= suffix.size() && bare.substr(bare.size() - suffix.size()) == suffix)
        bare.remove_suffix(suffix.size());
    auto last = bare.find_last_of("./");
    return last == std::string_view::npos ? bare : bare.substr(last + 1);
}

bool is_space(char c) {
    // std::isspace is undefined for negative values, which plain char can give for bytes from 0x80
    // up.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && is_space(text[i]))
        ++i;
    return i;
}

// Non-ASCII letters and digits without a locale: everything above Latin-1's symbols except
// the punctuation, symbol and space blocks.
bool is_word_code_point(char32_t code) {
    if (code < 0xC0) return false;
    // These two are the multiplication and division signs, which sit among the Latin-1 letters.
    if (code == 0xD7 || code == 0xF7) return false;
    if (code >= 0x2000 && code <= 0x2BFF) return false;
    if (code >= 0x3000 && code <= 0x303F) return false;
    if (code >= 0xFE30 && code <= 0xFE4F) return false;
    if (code >= 0xFF00 && code <= 0xFF0F) return false;
    return true;
}

// Length of the name run at i: alphanumerics (any script) and '_'.
std::size_t name_run(std::string_view text, std::size_t i) {
    std::size_t start = i;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (!std::isalnum(c) && c != '_') break;
            ++i;
            continue;
        }
        // Decode one UTF-8 character and ask whether it is alphanumeric.
        std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + n > text.size()) break;
        // For the bytes C3 A9, n is 2, the lead gives 3, and 3 << 6 | 0x29 is 0xE9, a letter, so
        // the run goes on by two bytes.
        char32_t code = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (n == 1 || !is_word_code_point(code)) break;
        i += n;
    }
    return i - start;
}

}  // namespace

namespace {

// The analyzer checks member names against what the source declares, without running it.
void scan_for_analyzer(std::string_view name, std::string_view source) {
    analyzer::scan_field_kinds(name, source);
    analyzer::scan_component_events(name, source);
}

}  // namespace

void register_component_source(const std::string& name, std::string source) {
    // The scan has to come before the move, which empties source. A name already in the table gets
    // the new text.
    scan_for_analyzer(name, source);
    sources()[name] = std::move(source);
    bump_component_registration_generation();
}

void publish_component_registry_sources(std::unordered_map<std::string, std::string> table) {
    for (const auto& [name, source] : table)
        scan_for_analyzer(name, source);
    // The whole table is replaced, so names missing from the new one are gone. The generation
    // moves once for the batch.
    sources() = std::move(table);
    bump_component_registration_generation();
}

void remove_component_source(std::string_view name) {
    // Removing an unknown name changes nothing, so the generation stays as it is.
    if (sources().erase(std::string(name)) > 0) bump_component_registration_generation();
}

std::vector<std::string> component_source_names() {
    std::vector<std::string> names;
    names.reserve(sources().size());
    for (const auto& [name, source] : sources())
        names.push_back(name);
    return names;
}

std::optional<std::string> lookup_component_source(std::string_view name) {
    auto& table = sources();
    auto found = table.find(std::string(name));
    if (found == table.end()) return std::nullopt;
    return found->second;
}

void store_asset_fields(const std::string& name, AssetFieldMap fields) {
    // An empty map is not stored, and an earlier entry under the name then stays.
    if (!fields.empty()) asset_field_cache()[name] = std::move(fields);
}

void forget_asset_fields(std::string_view name) {
    auto& cache = asset_field_cache();
    if (auto found = cache.find(name); found != cache.end()) cache.erase(found);
}

std::optional<AssetFieldMap> asset_fields_from_source(std::string_view name) {
    auto& cache = asset_field_cache();
    if (auto found = cache.find(name); found != cache.end()) return found->second;
    auto source = lookup_component_source(name);

    auto short_name = short_component_name(name);
    const AssetFieldMap* candidate = nullptr;
    std::string candidate_key;
    // Two keys with one short name, such as "a/door" and "b/door", are ambiguous, so neither is
    // used.
    int matches = 0;
    for (const auto& [key, fields] : cache) {
        if (short_component_name(key) != short_name) continue;
        ++matches;
        candidate = &fields;
        candidate_key = key;
    }
    // When the requested name has a source, the candidate must have a source with equal text; a
    // candidate without one compares as nullopt and fails. Without a source, a single match is
    // enough.
    if (matches == 1 && (!source || lookup_component_source(candidate_key) == source))
        return *candidate;
    if (!source) return std::nullopt;

    std::string_view text = *source;
    auto at = text.find("public");
    if (at == std::string_view::npos) return std::nullopt;
    // 6 is the length of "public". The accepted shape is public = { with any whitespace between
    // the parts.
    std::size_t i = skip_space(text, at + 6);
    if (i >= text.size() || text[i] != '=') return std::nullopt;
    i = skip_space(text, i + 1);
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    std::size_t body_start = i + 1;
    // The opening brace is already counted. For "{ a = {} }" depth goes 1, 2, 1, 0, and j stops on
    // the last brace, which stays out of body.
    int depth = 1;
    std::size_t j = body_start;
    for (; j < text.size(); ++j) {
        if (text[j] == '{')
            ++depth;
        else if (text[j] == '}' && --depth == 0)
            break;
    }
    if (j >= text.size()) return std::nullopt;
    auto body = text.substr(body_start, j - body_start);

    AssetFieldMap fields;
    scan_asset_field_markers(body, "Field.assetRef", std::nullopt, "AssetRef", fields);
    scan_asset_field_markers(body, "Field.dataRef", "data", "AssetRef", fields);
    scan_asset_field_markers(body, "Field.resource", std::nullopt, "Resource", fields);
    if (fields.empty()) return std::nullopt;
    return fields;
}

std::set<std::string> public_assignment_names(std::string_view source) {
    std::set<std::string> names;
    std::size_t start = 0;
    // The last line sets start to size() + 1, which ends the loop. An empty text still runs once,
    // on an empty line.
    while (start <= source.size()) {
        auto end = source.find('\n', start);
        std::string_view line = source.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? source.size() + 1 : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto comment = line.find("--"); comment != std::string_view::npos)
            line = line.substr(0, comment);

        std::size_t i = skip_space(line, 0);
        // skip_space stops at size() at the latest, so substr cannot throw, and a blank line
        // simply compares unequal.
        if (line.substr(i, 6) != "public") continue;
        i = skip_space(line, i + 6);
        if (i >= line.size() || line[i] != '.') continue;
        i = skip_space(line, i + 1);
        std::size_t n = name_run(line, i);
        if (n == 0) continue;
        std::string name(line.substr(i, n));
        i = skip_space(line, i + n);
        if (i >= line.size() || line[i] != '=') continue;
        // "public.speed = 4" yields speed, while "public.speed == 4" is a comparison and is
        // skipped. "public.a.b = 1" already failed above, as a dot follows the name.
        if (i + 1 < line.size() && line[i + 1] == '=') continue;
        // name_run accepts digits anywhere, so a name that starts with one is turned down here.
        if (name[0] >= '0' && name[0] <= '9') continue;
        names.insert(std::move(name));
    }
    return names;
}

}  // namespace vorn::scripting
