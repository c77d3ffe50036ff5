/*
 * Converts asset sidecars between a guid and checksum pair and two lines of quoted text. Writing
 * refuses an empty checksum, while both readers share one line scanner and differ only in whether
 * a missing checksum is an error.
 */
#include "vorn_vfs/sidecar.hpp"

#include "text_util.hpp"

namespace vorn::vfs {

std::optional<std::string> serialize_meta(const MetaSidecar& meta, std::string* error) {
    if (meta.checksum.empty()) {
        if (error != nullptr) {
            *error =
                "serialize_meta called with empty checksum (guid=" + meta.guid +
                "). A code path is minting a `.meta` sidecar without reading the source bytes — "
                "that produces sidecars pointing at non-existent / wrong-extension files. Find "
                "the caller.";
        }
        return std::nullopt;
    }
    return "guid: \"" + meta.guid + "\"\nchecksum: \"" + meta.checksum + "\"\n";
}

namespace {

// An unset field means the key was absent; a key with an empty value is set to an empty string and
// satisfies the strict parser.
struct MetaScan {
    std::optional<std::string> guid;
    std::optional<std::string> checksum;
};

MetaScan scan_meta(std::string_view text) {
    MetaScan scan;
    for (std::string_view line : split_lines(text)) {
        line = trim(line);
        // Only the first colon splits the line, so a value may contain more: checksum: "a:b" gives
        // a:b. Lines without a colon are skipped.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        while (!value.empty() && value.front() == '"')
            value.remove_prefix(1);
        while (!value.empty() && value.back() == '"')
            value.remove_suffix(1);
        // Unknown keys are ignored, and a repeated key keeps its last value.
        if (key == "guid") scan.guid = std::string(value);
        if (key == "checksum") scan.checksum = std::string(value);
    }
    return scan;
}

}  // namespace

std::optional<MetaSidecar> parse_meta_sidecar(std::string_view text) {
    MetaScan scan = scan_meta(text);
    if (!scan.guid || !scan.checksum) return std::nullopt;
    return MetaSidecar{std::move(*scan.guid), std::move(*scan.checksum)};
}

std::optional<MetaSidecar> parse_meta_sidecar_lenient(std::string_view text) {
    MetaScan scan = scan_meta(text);
    if (!scan.guid) return std::nullopt;
    // A missing checksum becomes an empty string, so such a result cannot go back through
    // serialize_meta unless a checksum is filled in first.
    return MetaSidecar{std::move(*scan.guid), scan.checksum.value_or("")};
}

}  // namespace vorn::vfs
