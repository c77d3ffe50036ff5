#pragma once
// The classification document and the built-in asset type documents, compiled in from
// libs/vorn_vfs/data at build time.

#include <span>
#include <string_view>

namespace vorn::vfs {

struct EmbeddedDocument {
    std::string_view path;  // "assetTypes/classify.yaml", "assetTypes/mesh.assetType/type.yaml"
    std::string_view text;
};

// The classification document first, then the type documents in ascending byte order of name.
std::span<const EmbeddedDocument> embedded_asset_type_documents();

}  // namespace vorn::vfs
