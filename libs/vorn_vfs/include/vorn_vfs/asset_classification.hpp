#pragma once
// What kind of asset a library file is: its dotted identity, category and whether its bytes are
// text, from the compiled-in classification document and the asset-category table.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_vfs/asset_categories.hpp"

namespace vorn::vfs {

struct PluralCategoryCfg {
    std::string name;
    std::vector<std::string> dirs;
    std::vector<std::string> extensions;
    bool is_text = false;
};

struct ClassifyConfig {
    std::vector<std::string> text_extensions;
    std::vector<PluralCategoryCfg> plural_categories;
};

struct ClassifiedAsset {
    std::string identity;   // "models.tree"
    std::string category;   // a category name, else the file's extension
    std::string extension;  // without dot; empty when the name has none
    std::string path;       // exactly as passed in
    bool is_text = false;
};

// Nothing when the text is not YAML, a value has the wrong type, a key repeats or a required
// key is missing. Keys the readers do not know are ignored.
std::optional<ClassifyConfig> parse_classify_yaml(std::string_view text);
std::optional<AssetCategory> parse_type_yaml(std::string_view name, std::string_view text);

// The rows the table starts with: the compiled-in type documents, in ascending name order.
std::vector<AssetCategory> builtin_asset_categories();

// The compiled-in document, parsed on first call; a document that does not parse is fatal.
const ClassifyConfig& classify_config();
bool is_text_extension(std::string_view extension);
const std::vector<PluralCategoryCfg>& plural_category_table();

// In input order; paths that are no asset (dot-files, sidecars, files deeper inside an opaque
// asset than its primary file) are left out.
std::vector<ClassifiedAsset> classify_asset_paths(const std::vector<std::string>& paths);
// The file extension a dotted identity gets when it is written back as a file ("luau" unless a
// plural folder says otherwise).
std::string default_extension_for_identity(std::string_view identity);

}  // namespace vorn::vfs
