// libFuzzer target for the readers of asset type and classification documents. The first byte
// picks the reader; the rest is the document. Seeds: libs/vorn_vfs/data/assetTypes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_vfs/asset_classification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        if (auto config = vorn::vfs::parse_classify_yaml(text)) {
            for (const auto& plural : config->plural_categories) {
                if (plural.name.size() > text.size()) std::abort();
            }
        }
    } else if (auto row = vorn::vfs::parse_type_yaml("fuzz", text)) {
        // Without a suffix key the name supplies it.
        if (row->suffix.empty() && text.find("suffix") == std::string_view::npos) std::abort();
    }
    return 0;
}
