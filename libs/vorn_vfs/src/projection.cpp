#include "vorn_vfs/projection.hpp"

#include <algorithm>
#include <thread>

#include "text_util.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/reference_resolve.hpp"
#include "vorn_vfs/require_literal.hpp"
#include "vorn_vfs/route.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

namespace {

bool is_qualified(std::string_view s) {
    return contains(s, "::") || contains(s, ".") || contains(s, "/");
}

std::optional<std::string> package_key_of(const AssetIndex& index, std::string_view path) {
    const PackageRecord* package = index.package_for_path(path);
    if (package == nullptr) return std::nullopt;
    return package_owner_key(*package);
}

std::string dotted_target(std::string_view target_path) {
    std::string_view rest = target_path;
    if (fs::starts_with(rest, kSourcePrefix)) rest.remove_prefix(kSourcePrefix.size());
    if (ends_with(rest, "/init.luau")) rest.remove_suffix(10);
    if (ends_with(rest, ".luau")) rest.remove_suffix(5);
    std::string out;
    std::size_t start = 0;
    bool first = true;
    while (start <= rest.size()) {
        auto slash = rest.find('/', start);
        if (slash == std::string_view::npos) slash = rest.size();
        std::string_view segment = rest.substr(start, slash - start);
        if (const auto dot = segment.rfind('.'); dot != std::string_view::npos)
            segment = segment.substr(0, dot);
        if (!first) out.push_back('.');
        out.append(segment);
        first = false;
        start = slash + 1;
    }
    return out;
}

std::string_view dir_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

bool is_relative_require(std::string_view literal) {
    return fs::starts_with(literal, ".") || fs::starts_with(literal, "~");
}

std::optional<std::string> module_namespace_for_path(std::string_view path) {
    const std::string identity = module_identity_for_path(path);
    const auto sep = identity.find("::");
    if (sep == std::string::npos) return std::nullopt;
    return identity.substr(0, sep);
}

std::string localize_identity(const std::optional<std::string>& own, std::string_view identity) {
    const auto sep = identity.find("::");
    if (sep != std::string_view::npos && own && identity.substr(0, sep) == *own) {
        return std::string(identity.substr(sep + 2));
    }
    return std::string(identity);
}

std::string replace_quoted_literal(std::string_view text, std::string_view old_literal,
                                   std::string_view new_literal) {
    std::string out(text);
    for (const char* quote : {"\"", "'"}) {
        const std::string from = quote + std::string(old_literal) + quote;
        if (contains(out, from))
            out = replace_all(out, from, quote + std::string(new_literal) + quote);
    }
    return out;
}

std::string apply_literal_pairs(std::string_view text, const std::vector<LiteralPair>& pairs) {
    std::string out(text);
    for (const auto& pair : pairs) {
        if (pair.old_literal != pair.new_literal)
            out = replace_quoted_literal(out, pair.old_literal, pair.new_literal);
    }
    return out;
}

std::string replace_first_quoted_literal(std::string_view line, std::string_view old_literal,
                                         std::string_view new_literal) {
    for (const char* quote : {"\"", "'"}) {
        const std::string from = quote + std::string(old_literal) + quote;
        if (const auto at = line.find(from); at != std::string_view::npos) {
            return std::string(line.substr(0, at)) + quote + std::string(new_literal) + quote +
                   std::string(line.substr(at + from.size()));
        }
    }
    return std::string(line);
}

std::string require_key_for_dependency(std::string_view via, std::string_view source_path,
                                       std::string_view target_path, std::string_view identity,
                                       std::string_view last,
                                       const std::optional<std::string>& source_package,
                                       const std::optional<std::string>& target_package) {
    if (via == "tools.use") return std::string(last);
    if (via == "vfs_read") return std::string(target_path);
    if (via != "require") return std::string(identity);
    const std::string dotted = dotted_target(target_path);
    const std::string tail =
        dotted.substr(dotted.rfind('.') == std::string::npos ? 0 : dotted.rfind('.') + 1);
    const std::string_view sdir = dir_of(source_path);
    const std::string_view tdir = dir_of(target_path);
    const std::string_view tparent = dir_of(tdir);
    const std::string_view tname =
        tdir.substr(tdir.rfind('/') == std::string_view::npos ? 0 : tdir.rfind('/') + 1);
    if (tdir == sdir || (tparent == sdir && tname.substr(0, tname.find('.')) == tail))
        return "." + tail;
    if (source_package && target_package && *source_package == *target_package) {
        const std::string prefix = *target_package + ".";
        if (fs::starts_with(dotted, prefix)) return "~." + dotted.substr(prefix.size());
        return "@root::" + dotted;
    }
    if (!target_package) return "@root::" + dotted;
    const std::string prefix = *target_package + ".";
    if (fs::starts_with(dotted, prefix))
        return "~" + *target_package + "." + dotted.substr(prefix.size());
    return "@root::" + dotted;
}

std::vector<LiteralPair> stale_literal_pairs(const AssetIndex& index,
                                             const std::string& source_path,
                                             const std::vector<Dep>& deps) {
    std::vector<LiteralPair> pairs;
    if (!fs::starts_with(source_path, kSourcePrefix) || fs::starts_with(source_path, kLibsPrefix) ||
        fs::starts_with(source_path, "/vorn/source/deps/")) {
        return pairs;
    }
    const std::string from =
        parent_module_identity(source_path, module_identity_for_path(source_path));
    for (const auto& dep : deps) {
        if (dep.via == "asset_list" || dep.via == "require") continue;
        auto record = index.by_guid.find(dep.asset_guid);
        if (record == index.by_guid.end()) continue;
        auto again = resolve_reference(index, from, source_path, {dep.literal, dep.line, dep.via});
        if (again && again->asset_guid == dep.asset_guid) continue;
        const std::string& target = record->second.path;
        const std::string identity = module_identity_for_path(target);
        const std::string last =
            identity.substr(identity.rfind('.') == std::string::npos ? 0 : identity.rfind('.') + 1);
        const std::string fresh = require_key_for_dependency(
            dep.via, source_path, target, identity, last, package_key_of(index, source_path),
            package_key_of(index, target));
        if (fresh == dep.literal) continue;
        auto existing = std::find_if(pairs.begin(), pairs.end(),
                                     [&](const auto& p) { return p.old_literal == dep.literal; });
        if (existing == pairs.end()) {
            pairs.push_back({dep.literal, fresh});
        } else if (is_qualified(fresh) == is_qualified(dep.literal) &&
                   !is_qualified(existing->new_literal)) {
            existing->new_literal = fresh;
        }
    }
    return pairs;
}

std::vector<ReferenceEdit> moved_reference_edits(const AssetIndex& index, const std::string& path,
                                                 std::string_view text, const RefsFile& refs) {
    std::vector<ReferenceEdit> edits;
    if (refs.deps.empty()) return edits;
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    auto kind = classify_source_file(name, text);
    if (!kind) return edits;
    for (auto& pair : stale_literal_pairs(index, path, refs.deps)) {
        if (pair.old_literal != pair.new_literal)
            edits.push_back(
                {std::nullopt, std::move(pair.old_literal), std::move(pair.new_literal)});
    }
    if (*kind != SourceFileKind::Luau) return edits;
    // Module literals are rewritten on the line they were found on, first occurrence only, so
    // a same-named string elsewhere on other lines is left alone.
    const auto own = module_namespace_for_path(path);
    std::map<std::uint32_t, std::vector<const Dep*>> groups;
    for (const auto& dep : refs.deps) {
        if (dep.via == "asset_list" || dep.via == "asset_ref" || dep.via == "component" ||
            dep.via == "tools.use" || dep.via == "vfs_read" || !dep.line) {
            continue;
        }
        if (dep.via == "require" && is_relative_require(dep.literal)) continue;
        groups[*dep.line].push_back(&dep);
    }
    for (const auto& [line, deps] : groups) {
        for (const Dep* dep : deps) {
            auto record = index.by_guid.find(dep->asset_guid);
            if (record == index.by_guid.end()) continue;
            std::string fresh =
                localize_identity(own, module_identity_for_path(record->second.path));
            if (fresh != dep->literal) edits.push_back({line, dep->literal, std::move(fresh)});
        }
    }
    return edits;
}

std::string apply_reference_edits(std::string_view text, const std::vector<ReferenceEdit>& edits) {
    std::string out(text);
    std::map<std::uint32_t, std::vector<const ReferenceEdit*>> by_line;
    for (const auto& edit : edits) {
        if (edit.line) {
            by_line[*edit.line].push_back(&edit);
        } else if (edit.old_literal != edit.new_literal) {
            out = replace_quoted_literal(out, edit.old_literal, edit.new_literal);
        }
    }
    if (by_line.empty()) return out;
    const bool trailing = ends_with(out, "\n");
    auto lines = split_lines(out);
    if (trailing) lines.pop_back();
    std::string rebuilt;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string line(lines[n]);
        if (auto group = by_line.find(static_cast<std::uint32_t>(n + 1)); group != by_line.end()) {
            for (const ReferenceEdit* edit : group->second)
                line = replace_first_quoted_literal(line, edit->old_literal, edit->new_literal);
        }
        if (n > 0) rebuilt.push_back('\n');
        rebuilt += line;
    }
    if (trailing) rebuilt.push_back('\n');
    return rebuilt;
}

std::optional<std::string> project_source_text(const AssetIndex& index, const std::string& path,
                                               std::string_view text, const RefsFile& refs,
                                               bool* had_pairs) {
    if (refs.deps.empty()) return std::nullopt;
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    if (!classify_source_file(name, text)) return std::nullopt;
    const auto edits = moved_reference_edits(index, path, text, refs);
    if (had_pairs != nullptr)
        *had_pairs = std::any_of(edits.begin(), edits.end(),
                                 [](const ReferenceEdit& edit) { return !edit.line; });
    return apply_reference_edits(text, edits);
}

std::string asset_folder_for_path(std::string_view path) {
    const auto table = asset_categories_snapshot();
    std::vector<std::string> names;
    for (const auto& row : table) {
        for (const auto& alias : row.primary_aliases) {
            if (std::find(names.begin(), names.end(), alias) == names.end()) names.push_back(alias);
        }
    }
    for (const auto& name : names) {
        const std::string ending = "/" + name;
        if (!ends_with(path, ending)) continue;
        const std::string_view folder = path.substr(0, path.size() - ending.size());
        const std::string_view last =
            folder.substr(folder.rfind('/') == std::string_view::npos ? 0 : folder.rfind('/') + 1);
        for (const auto& row : table) {
            if (!ends_with(last, row.suffix)) continue;
            if (!row.is_container) return std::string(folder);
            break;
        }
    }
    return std::string(path);
}

// ---- render surfaces ----

namespace {

std::string surface_name(std::string_view remainder) {
    if (ends_with(remainder, ".png")) remainder.remove_suffix(4);
    return std::string(remainder);
}

}  // namespace

VfsResult<Bytes> RenderSurfaceState::try_read(std::string_view remainder) {
    const std::string name = surface_name(remainder);
    std::lock_guard guard(lock_);
    if (auto it = captured_.find(name); it != captured_.end()) return it->second;
    if (known_.count(name) != 0) {
        if (std::find(requested_.begin(), requested_.end(), name) == requested_.end())
            requested_.push_back(name);
        return VfsError::other("not ready");
    }
    return VfsError::not_found("render texture '" + name + "' not found");
}

VfsResult<Bytes> RenderSurfaceState::read(std::string_view remainder,
                                          std::chrono::milliseconds limit) {
    const std::string name = surface_name(remainder);
    auto first = try_read(remainder);
    if (first || first.error().kind == fs::FsErrorKind::NotFound) return first;
    const auto started = std::chrono::steady_clock::now();
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        {
            std::lock_guard guard(lock_);
            if (auto it = captured_.find(name); it != captured_.end()) return it->second;
        }
        if (std::chrono::steady_clock::now() - started > limit) {
            return VfsError::other(
                "render texture '" + name + "' capture timed out (" +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                "s) — is a camera rendering to this target?");
        }
    }
}

VfsResult<Bytes> RenderSurfaceState::peek(std::string_view remainder) const {
    const std::string name = surface_name(remainder);
    std::lock_guard guard(lock_);
    if (auto it = captured_.find(name); it != captured_.end()) return it->second;
    if (known_.count(name) != 0) {
        return VfsError::other("render texture '" + name +
                               "' exists but has not been captured yet");
    }
    return VfsError::not_found("render texture '" + name + "' not found");
}

std::vector<std::string> RenderSurfaceState::file_names() const {
    std::vector<std::string> names;
    {
        std::lock_guard guard(lock_);
        for (const auto& name : known_)
            names.push_back(name + ".png");
    }
    std::sort(names.begin(), names.end());
    return names;
}

void RenderSurfaceState::set_known(std::set<std::string> names) {
    std::lock_guard guard(lock_);
    known_ = std::move(names);
}

std::vector<std::string> RenderSurfaceState::take_requests() {
    std::lock_guard guard(lock_);
    std::vector<std::string> taken;
    taken.swap(requested_);
    return taken;
}

void RenderSurfaceState::store_capture(const std::string& name, Bytes png) {
    std::lock_guard guard(lock_);
    captured_[name] = std::move(png);
}

}  // namespace vorn::vfs
