// Reading the online service's missing-blob reports and naming the blobs they list. The
// reports are the service's answers: read leniently, an unreadable one names nothing.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_engine/world_vcs_publish.hpp"

namespace vorn::engine {

using Json = nlohmann::json;

// Parses from the first brace, since the error text has a prefix before the service's JSON. Text
// after the closing brace makes the parse fail and gives an empty list, as does any code other
// than BLOB_MISSING. An empty result tells the callers not to attempt recovery.
std::vector<std::string> missing_digests_from_error(std::string_view error_text) {
    const auto brace = error_text.find('{');
    if (brace == std::string_view::npos) return {};
    auto doc = Json::parse(error_text.substr(brace), nullptr, false);
    if (doc.is_discarded()) return {};
    const auto code = doc.value(Json::json_pointer("/error/code"), Json());
    if (!code.is_string() || code.get<std::string>() != "BLOB_MISSING") return {};
    const auto missing = doc.value(Json::json_pointer("/error/details/missing"), Json());
    std::vector<std::string> out;
    if (!missing.is_array()) return out;
    // Entries that are not text are skipped, so one odd item does not lose the rest.
    for (const auto& item : missing)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// Unreadable input gives an empty map, and describe_blob then falls back to its unknown-asset
// text.
PathsByChecksum paths_by_checksum(std::string_view document_json,
                                  const std::set<std::string>& wanted) {
    PathsByChecksum out;
    auto doc = Json::parse(document_json, nullptr, false);
    if (!doc.is_object()) return out;
    auto entries = doc.find("changed_entries");
    if (entries == doc.end() || !entries->is_array()) return out;
    for (const auto& entry : *entries) {
        if (!entry.is_object()) continue;
        auto checksum = entry.find("checksum");
        auto path = entry.find("path");
        if (checksum == entry.end() || path == entry.end() || !checksum->is_string() ||
            !path->is_string())
            continue;
        // Files with the same content share a checksum, so the paths are collected in a list.
        if (wanted.contains(checksum->get<std::string>()))
            out[checksum->get<std::string>()].push_back(path->get<std::string>());
    }
    return out;
}

std::string describe_blob(std::string_view digest, const PathsByChecksum& paths) {
    // Only the display is shortened, and a digest under 12 characters is shown whole. The lookup
    // uses the full digest.
    const std::string_view head = digest.substr(0, 12);
    auto it = paths.find(std::string(digest));
    if (it != paths.end() && !it->second.empty())
        return fmt::format("{} (blob {}\u2026)", fmt::join(it->second, ", "), head);
    return fmt::format("<unknown asset> (blob {}\u2026)", head);
}

}  // namespace vorn::engine
