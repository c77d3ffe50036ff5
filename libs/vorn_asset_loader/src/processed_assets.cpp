#include "vorn_asset_loader/processed_assets.hpp"
#include "vorn_asset_loader/procedural_models.hpp"

#include "vorn_asset_loader/asset_cache.hpp"

#include <vorn_log/log.hpp>

#include <limits>

namespace vorn::asset_loader {
namespace {

const char* kind_name(ProcessedAssetKind kind) {
    switch (kind) {
        case ProcessedAssetKind::JsonConfig:
            return "JsonConfig";
        case ProcessedAssetKind::ProtobufConfig:
            return "ProtobufConfig";
        case ProcessedAssetKind::LoadedModelRegistry:
            return "LoadedModelRegistry";
    }
    return "Unknown";
}

std::string_view processed_assets_trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::uint32_t ProcessedAssets::count(ProcessedAssetKind kind, std::string_view url) const {
    auto it = counts_.find({kind, normalize_asset_url(url)});
    return it == counts_.end() ? 0 : it->second;
}

bool ProcessedAssets::mark_consumed(ProcessedAssetKind kind, std::string_view url,
                                    std::string_view call_site) {
    Key key{kind, normalize_asset_url(url)};
    std::uint32_t& count = counts_[key];
    const bool first = count == 0;
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
    if (count == 2) {
        repeat_sites_[key] = std::string(call_site);
        VORN_WARN("[ProcessedAssets] Duplicate consumption avoided: kind={} url='{}' callsite='{}'",
                  kind_name(kind), key.second, call_site);
    }
    return first;
}

std::string config_key_for_url(std::string_view url) {
    const std::string_view text = processed_assets_trimmed(url);
    if (const std::string_view rest = strip_procedural_scheme(text); rest.size() != text.size())
        return std::string(rest);
    return normalize_asset_url(text);
}

}  // namespace vorn::asset_loader
