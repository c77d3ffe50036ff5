#include "pack_scan.hpp"

#include <vorn_installer/version.hpp>
#include <vorn_pack/boot.hpp>
#include <vorn_pack/keys.hpp>
#include <vorn_pack/pack.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vorn::native {

std::optional<std::string> configure_pack_key(
    const std::optional<std::filesystem::path>& data_root) {
    std::optional<std::string> root;
    if (data_root) root = data_root->string();
    auto configured = pack::configure_dev_key(root);
    if (!configured) return configured.error();
    return std::nullopt;
}

PackScan scan_packs(const std::vector<std::filesystem::path>& candidates) {
    std::vector<std::string> keys = pack::engine_key_ids();
    PackScan scan;
    for (const auto& candidate : candidates) {
        std::string path = candidate.string();
        auto file = pack::PackFile::open(path);
        if (!file) {
            scan.notes.push_back(path + ": " + file.error().message());
            continue;
        }
        auto header = pack::pack_read_header(*file.value());
        if (!header) {
            scan.notes.push_back(path + ": " + header.error().message());
            continue;
        }
        const std::string& key_id = header.value().key_id;
        if (std::find(keys.begin(), keys.end(), key_id) == keys.end()) {
            scan.notes.push_back(path + " is sealed to key " + key_id +
                                 ", which this engine does not carry");
            continue;
        }
        scan.chosen = candidate;
        break;
    }
    return scan;
}

// The command line prints the members in ascending name order; the library writes them in
// its own order, and nlohmann's object sorts them.
std::string pack_facts_json() {
    return nlohmann::json::parse(pack::pack_info_json(installer::engine_version_string())).dump();
}

}  // namespace vorn::native
