#include "vorn_pack/boot.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "vorn_pack/keys.hpp"
#include "vorn_pack/pack.hpp"
#include "vorn_persistence_core/json.hpp"

namespace vorn::pack {

std::optional<std::string> find_pack_for_keys(const std::string& folder,
                                              std::span<const std::string> key_ids) {
    namespace fs = std::filesystem;
    std::vector<std::string> candidates;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = lower_ascii(it->path().extension().string());
        if (ext == ".vpack") candidates.push_back(it->path().string());
    }
    std::sort(candidates.begin(), candidates.end());
    for (const auto& path : candidates) {
        auto file = PackFile::open(path);
        if (!file) continue;
        auto header = pack_read_header(**file);
        if (!header) continue;
        if (std::find(key_ids.begin(), key_ids.end(), header->key_id) != key_ids.end()) return path;
    }
    return std::nullopt;
}

std::string pack_info_json(const std::string& engine_version) {
    using persistence::JsonValue;
    JsonValue info = JsonValue::object();
    JsonValue versions = JsonValue::array();
    versions.push(JsonValue::from_unsigned(kPackFormatVersion));
    info.add("formatVersions", std::move(versions));
    JsonValue ids = JsonValue::array();
    for (auto& id : engine_key_ids())
        ids.push(JsonValue::from_string(std::move(id)));
    info.add("keyIds", std::move(ids));
    info.add("engineVersion", JsonValue::from_string(engine_version));
    info.add("canExport", JsonValue::from_bool(true));
    return persistence::write_json(info);
}

}  // namespace vorn::pack
