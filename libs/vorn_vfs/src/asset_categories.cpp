#include "vorn_vfs/asset_categories.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "asset_type_documents.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_classification.hpp"

namespace vorn::vfs {
namespace {

std::shared_mutex g_lock;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

}  // namespace

std::vector<AssetCategory> builtin_asset_categories() {
    constexpr std::string_view kPrefix = "assetTypes/";
    constexpr std::string_view kEnd = ".assetType/type.yaml";
    std::vector<AssetCategory> rows;
    for (const auto& doc : embedded_asset_type_documents()) {
        if (!fs::ends_with(doc.path, kEnd)) continue;
        const auto name =
            doc.path.substr(kPrefix.size(), doc.path.size() - kPrefix.size() - kEnd.size());
        auto row = parse_type_yaml(name, doc.text);
        if (!row) fatal("built-in type.yaml for '" + std::string(name) + "' failed to parse");
        rows.push_back(std::move(*row));
    }
    return rows;
}

namespace {

// Built on first use, by whichever thread comes first.
std::vector<AssetCategory>& table() {
    static std::vector<AssetCategory> rows = builtin_asset_categories();
    return rows;
}

}  // namespace

AssetCategoriesWrite::AssetCategoriesWrite() : rows_(&table()) {
    guard_ = std::unique_lock(g_lock);
}

AssetCategoriesWrite asset_categories_write() {
    return AssetCategoriesWrite();
}

void asset_category_table() {
    table();
}

void set_asset_categories(std::vector<AssetCategory> categories) {
    auto write = asset_categories_write();
    write.rows() = std::move(categories);
}

void upsert_asset_category(AssetCategory category) {
    auto write = asset_categories_write();
    for (auto& row : write.rows()) {
        if (row.name == category.name) {
            row = std::move(category);
            return;
        }
    }
    write.rows().push_back(std::move(category));
}

std::vector<AssetCategory> asset_categories_snapshot() {
    auto& rows = table();
    std::shared_lock guard(g_lock);
    return rows;
}

std::optional<AssetCategory> asset_category_for_path(std::string_view name) {
    auto& rows = table();
    std::shared_lock guard(g_lock);
    for (const auto& row : rows) {
        if (fs::ends_with(name, row.suffix)) return row;
    }
    return std::nullopt;
}

std::optional<AssetCategory> asset_category_by_name(std::string_view name) {
    auto& rows = table();
    std::shared_lock guard(g_lock);
    for (const auto& row : rows) {
        if (row.name == name) return row;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> asset_category_suffixes() {
    auto& rows = table();
    std::shared_lock guard(g_lock);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : rows)
        out.emplace_back(row.suffix, row.name);
    return out;
}

std::vector<std::string> asset_category_names() {
    std::vector<std::string> out;
    {
        auto& rows = table();
        std::shared_lock guard(g_lock);
        for (const auto& row : rows)
            out.push_back(row.name);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> asset_primary_aliases() {
    auto& rows = table();
    std::shared_lock guard(g_lock);
    std::vector<std::string> out;
    for (const auto& row : rows) {
        for (const auto& alias : row.primary_aliases) {
            if (std::find(out.begin(), out.end(), alias) == out.end()) out.push_back(alias);
        }
    }
    return out;
}

}  // namespace vorn::vfs
