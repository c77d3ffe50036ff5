#include "vorn_vfs/module_identity.hpp"

#include "text_util.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

namespace {

constexpr std::string_view kIdentityPrefixes[] = {
    "/vorn/source/libs/", "/source/libs/", "/vorn/source/", "/source/", "/vorn/runtime/assets/",
    "/runtime/assets/",
};

std::string strip_folder_suffixes(std::string_view folder, const std::vector<AssetCategory>& table) {
  std::string joined;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const auto slash = folder.find('/', start);
    std::string_view segment = folder.substr(start, slash == std::string_view::npos ? folder.npos : slash - start);
    for (const auto& row : table) {
      if (!row.is_container && ends_with(segment, row.suffix)) {
        segment.remove_suffix(row.suffix.size());
        break;
      }
    }
    if (!first) joined.push_back('.');
    joined.append(segment);
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return joined;
}

}  // namespace

std::string module_identity_for_path(std::string_view path) {
  const std::vector<AssetCategory> table = asset_categories_snapshot();
  std::string_view rest = path;
  for (std::string_view prefix : kIdentityPrefixes) {
    if (starts_with(path, prefix)) {
      rest = path.substr(prefix.size());
      break;
    }
  }
  std::string_view stem = rest;
  if (ends_with(rest, "/init.luau")) {
    stem = rest.substr(0, rest.size() - 10);
  } else if (ends_with(rest, "/init.lua")) {
    stem = rest.substr(0, rest.size() - 9);
  } else {
    bool matched = false;
    for (const auto& row : table) {
      if (row.is_container) continue;
      for (const auto& alias : row.primary_aliases) {
        if (alias == "init.luau" || alias == "init.lua") continue;
        const std::string ending = "/" + alias;
        if (ends_with(rest, ending)) {
          std::string_view before = rest.substr(0, rest.size() - ending.size());
          if (ends_with(before, row.suffix)) {
            stem = before;
            matched = true;
            break;
          }
        }
      }
      if (matched) break;
    }
  }
  const auto slash = stem.rfind('/');
  std::optional<std::string_view> folder;
  std::string_view file = stem;
  if (slash != std::string_view::npos) {
    folder = stem.substr(0, slash);
    file = stem.substr(slash + 1);
  }
  std::string name;
  bool named = false;
  for (const auto& row : table) {
    if (ends_with(file, row.suffix)) {
      name = std::string(file.substr(0, file.size() - row.suffix.size()));
      named = true;
      break;
    }
  }
  if (!named) {
    const auto dot = file.rfind('.');
    name = std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
  }
  if (!folder) return name;
  if (starts_with(*folder, "@")) {
    std::string_view lib = folder->substr(1);
    const auto lib_slash = lib.find('/');
    if (lib_slash == std::string_view::npos) return "@" + std::string(lib) + "::" + name;
    return "@" + std::string(lib.substr(0, lib_slash)) + "::" +
           strip_folder_suffixes(lib.substr(lib_slash + 1), table) + "." + name;
  }
  return strip_folder_suffixes(*folder, table) + "." + name;
}

std::optional<std::string> first_path_identity(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::string identity = module_identity_for_path(path);
    if (!identity.empty()) return identity;
  }
  return std::nullopt;
}

std::optional<std::string> composite_root_for_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (segments.size() < 2) return std::nullopt;
  std::string built = starts_with(path, "/") ? "/" : "";
  std::optional<std::string> found;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (i > 0) built.push_back('/');
    built.append(segments[i]);
    if (asset_category_for_path(segments[i])) found = built;
  }
  return found;
}

}  // namespace vorn::vfs
