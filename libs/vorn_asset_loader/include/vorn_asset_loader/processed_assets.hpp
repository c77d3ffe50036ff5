#pragma once
// How often each asset was consumed, by kind and normalised URL, so that a document requested
// several times is handed on once; and the key configuration documents are stored under.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::asset_loader {

enum class ProcessedAssetKind : std::uint8_t {
    JsonConfig = 0,
    ProtobufConfig = 1,
    LoadedModelRegistry = 2
};

// World resource; frame thread only.
class ProcessedAssets {
  public:
    // 0 for a pair never consumed.
    std::uint32_t count(ProcessedAssetKind kind, std::string_view url) const;
    // Counts one consumption (saturating); true only for the first. A repeat is logged with
    // the call site.
    bool mark_consumed(ProcessedAssetKind kind, std::string_view url, std::string_view call_site);

  private:
    using Key = std::pair<ProcessedAssetKind, std::string>;
    std::map<Key, std::uint32_t> counts_;
    std::map<Key, std::string> repeat_sites_;
};

// Trimmed; "procedural://" or "primitives://" removed from the front; other text without
// "://" loses its leading "./" and "/" and has "//" collapsed.
std::string config_key_for_url(std::string_view url);

}  // namespace vorn::asset_loader
