#include "vorn_scripting/ffi_callbacks/lsp_checks.hpp"

#include "vorn_scripting/cstr.hpp"

#include "vorn_lsp/driver.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/scene_vfs.hpp"

#include <vorn_log/log.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

namespace vorn::scripting {
namespace {

bool lsp_checks_starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool lsp_checks_ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_script_path(std::string_view path) {
    return lsp_checks_ends_with(path, ".luau") || lsp_checks_ends_with(path, ".lua");
}

std::string slashes_to_dots(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '/') c = '.';
    return out;
}

bool in_library_mount(std::string_view path) {
    return path == "/vorn/source/libs" || lsp_checks_starts_with(path, "/vorn/source/libs/");
}

std::optional<std::string> read_script(vfs::SceneVfs& world, const std::string& path) {
    auto bytes = world.try_read(path);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!is_valid_utf8(text) || exceeds_check_size_budget(path, text)) return std::nullopt;
    return text;
}

}  // namespace

std::string module_identity_of_source(std::string_view path) {
    for (std::string_view prefix :
         {"/vorn/source/libs/", "/source/libs/", "/vorn/source/", "/source/"}) {
        if (lsp_checks_starts_with(path, prefix)) {
            path.remove_prefix(prefix.size());
            break;
        }
    }
    for (std::string_view tail : {"/init.luau", "/init.lua"})
        if (lsp_checks_ends_with(path, tail)) {
            path.remove_suffix(tail.size());
            break;
        }
    for (std::string_view tail : {".luau", ".lua"})
        if (lsp_checks_ends_with(path, tail)) {
            path.remove_suffix(tail.size());
            break;
        }
    const std::vector<vfs::AssetCategory> categories = vfs::asset_categories_snapshot();
    std::vector<std::string> segments;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string segment(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (segment.empty()) continue;
        for (const vfs::AssetCategory& category : categories) {
            if (!category.suffix.empty() && lsp_checks_ends_with(segment, category.suffix)) {
                segment.resize(segment.size() - category.suffix.size());
                break;
            }
        }
        segments.push_back(std::move(segment));
    }
    if (segments.empty()) return {};
    std::string out;
    std::size_t first = 0;
    if (segments.size() >= 2 && lsp_checks_starts_with(segments[0], "@")) {
        out = segments[0] + "::";
        first = 1;
    }
    for (std::size_t i = first; i < segments.size(); ++i)
        out += (i > first ? "." : "") + segments[i];
    return out;
}

std::optional<std::string> library_of_source(std::string_view path) {
    constexpr std::string_view kLibs = "/vorn/source/libs/";
    if (!lsp_checks_starts_with(path, kLibs)) return std::nullopt;
    std::string_view segment = path.substr(kLibs.size());
    segment = segment.substr(0, segment.find('/'));
    if (segment.size() < 2 || segment.front() != '@') return std::nullopt;
    return std::string(segment);
}

std::optional<std::string> local_identity_require_form(std::string_view identity) {
    constexpr std::string_view kLocal = "@local::";
    if (!lsp_checks_starts_with(identity, kLocal)) return std::nullopt;
    std::string_view rest = identity.substr(kLocal.size());
    if (rest == "source" || lsp_checks_starts_with(rest, "source."))
        return "@local." + std::string(rest);
    return "@local.source." + std::string(rest);
}

std::string require_prefix_of_identity(std::string_view identity) {
    if (local_identity_require_form(identity)) return "@local.source.";
    if (std::size_t sep = identity.find("::"); sep != std::string_view::npos)
        return std::string(identity.substr(0, sep)) + "::";
    std::string_view s = identity;
    if (lsp_checks_starts_with(s, "="))
        s.remove_prefix(1);
    else if (lsp_checks_starts_with(s, "@"))
        s.remove_prefix(1);
    for (std::string_view libs : {"/vorn/source/libs/", "/source/libs/"}) {
        if (!lsp_checks_starts_with(s, libs)) continue;
        std::string_view segment = s.substr(libs.size());
        segment = segment.substr(0, segment.find('/'));
        if (lsp_checks_starts_with(segment, "@")) return std::string(segment) + "::";
    }
    if (lsp_checks_starts_with(identity, "@")) {
        std::string_view f = identity.substr(1);
        f = f.substr(0, f.find('.'));
        if (!f.empty() && f != "local") return "@" + std::string(f) + "::";
    }
    return "@local.source.";
}

std::string resolve_relative_require(std::string_view identity, std::string_view text) {
    if (std::optional<std::string> form = local_identity_require_form(identity))
        return resolve_relative_require(*form, text);

    std::string normalised;
    if (lsp_checks_starts_with(identity, "@") && identity.find("::") == std::string_view::npos) {
        std::size_t slash = identity.find('/');
        if (slash == std::string_view::npos)
            normalised = std::string(identity);
        else
            normalised = std::string(identity.substr(0, slash)) +
                         "::" + slashes_to_dots(identity.substr(slash + 1));
    } else {
        normalised = slashes_to_dots(identity);
    }

    std::string prefix;
    std::string base = normalised;
    if (std::size_t sep = normalised.find("::"); sep != std::string::npos) {
        prefix = normalised.substr(0, sep + 2);
        base = normalised.substr(sep + 2);
    }
    std::optional<std::string> parent;
    if (std::size_t dot = base.rfind('.'); dot != std::string::npos) parent = base.substr(0, dot);

    std::size_t dots = 0;
    while (dots < text.size() && text[dots] == '.')
        ++dots;
    const std::string_view rest = text.substr(dots);
    if (dots == 0) return require_prefix_of_identity(identity) + std::string(text);

    std::string level = parent.value_or("");
    for (std::size_t i = 1; i < dots && !level.empty(); ++i) {
        std::size_t dot = level.rfind('.');
        level = dot == std::string::npos ? std::string() : level.substr(0, dot);
    }
    std::string target;
    if (rest.empty())
        target = level;
    else
        target = level.empty() ? std::string(rest) : level + "." + std::string(rest);
    if (prefix.empty()) return target;
    if (target.empty()) return prefix.substr(0, prefix.size() - 2);
    return prefix + target;
}

std::vector<ParamSpec> analyzer_params(std::vector<ParamSpec> documented,
                                       std::string_view signature) {
    auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
            t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
            t.remove_suffix(1);
        return t;
    };
    bool has_list = false;
    std::size_t widest = 0;
    std::size_t fewest_required = SIZE_MAX;
    while (true) {
        const std::size_t bar = signature.find('|');
        const std::string_view piece = trim(signature.substr(0, bar));
        if (std::size_t open = piece.find('('); open != std::string_view::npos) {
            std::size_t depth = 0;
            std::size_t close = std::string_view::npos;
            for (std::size_t i = open; i < piece.size() && close == std::string_view::npos; ++i) {
                if (piece[i] == '(') ++depth;
                if (piece[i] == ')' && --depth == 0) close = i;
            }
            if (close != std::string_view::npos) {
                has_list = true;
                const std::string_view list = trim(piece.substr(open + 1, close - open - 1));
                std::size_t count = 0;
                std::size_t required = 0;
                std::size_t level = 0;
                std::size_t from = 0;
                for (std::size_t i = 0; i <= list.size() && !list.empty(); ++i) {
                    const char c = i < list.size() ? list[i] : ',';
                    if (c == '(' || c == '[' || c == '{') ++level;
                    if ((c == ')' || c == ']' || c == '}') && level > 0) --level;
                    if (c != ',' || level != 0) continue;
                    const std::string_view part = trim(list.substr(from, i - from));
                    from = i + 1;
                    if (part.empty() || lsp_checks_starts_with(part, "...")) continue;
                    ++count;
                    if (part.back() != '?') ++required;
                }
                widest = std::max(widest, count);
                fewest_required = std::min(fewest_required, required);
            }
        }
        if (bar == std::string_view::npos) break;
        signature.remove_prefix(bar + 1);
    }
    if (!has_list) return documented;
    if (documented.size() < widest) {
        for (ParamSpec& p : documented)
            p.type.clear();
        for (std::size_t k = documented.size(); k < widest; ++k)
            documented.push_back(ParamSpec{"_alt" + std::to_string(k + 1), "", "", true});
    }
    std::size_t required = 0;
    for (const ParamSpec& p : documented)
        required += p.optional ? 0 : 1;
    for (auto it = documented.rbegin(); it != documented.rend() && required > fewest_required;
         ++it) {
        if (it->optional) continue;
        it->optional = true;
        --required;
    }
    return documented;
}

std::vector<lsp::Diagnostic> contested_package_diagnostics(vfs::SceneVfs* world,
                                                           std::string_view path,
                                                           std::string_view source) {
    std::vector<lsp::Diagnostic> out;
    if (!world) return out;
    std::map<std::string, std::vector<std::string>> contested;
    world->with_index([&](const vfs::AssetIndex& index) {
        for (const vfs::ContestedPackage& record : index.contested_packages) {
            std::vector<std::string> paths;
            for (const vfs::ContestedPackage& same : index.contested_packages) {
                if (same.origin != record.origin || same.name != record.name) continue;
                for (const auto* list : {&same.first_paths, &same.second_paths})
                    for (const std::string& p : *list)
                        if (std::find(paths.begin(), paths.end(), p) == paths.end())
                            paths.push_back(p);
            }
            std::vector<std::string> identities;
            for (const std::string& p : paths)
                if (std::string identity = vfs::module_identity_for_path(p); !identity.empty())
                    identities.push_back(std::move(identity));
            if (!identities.empty()) contested[record.name] = std::move(identities);
        }
        return 0;
    });
    if (contested.empty()) return out;

    std::optional<vfs::RefsFile> refs;
    bool refs_read = false;
    auto listed_unresolved = [&](std::string_view literal) {
        if (!refs_read) {
            refs_read = true;
            if (!path.empty())
                if (auto text = vfs::read_local_side_file(*world, std::string(path) + ".refs"))
                    refs = vfs::RefsFile::from_json(*text);
        }
        if (!refs) return false;
        for (const vfs::UnresolvedDep& dep : refs->unresolved_deps)
            if (dep.literal == literal && dep.via == "require") return true;
        return false;
    };

    std::uint32_t line_number = 0;
    for (std::size_t from = 0; from <= source.size();) {
        const std::size_t nl = source.find('\n', from);
        std::string_view line =
            source.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        from = nl == std::string_view::npos ? source.size() + 1 : nl + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        for (char quote : {'"', '\''}) {
            const std::string opener = std::string("require(") + quote;
            for (std::size_t at = line.find(opener); at != std::string_view::npos;
                 at = line.find(opener, at + 1)) {
                const std::size_t start = at + opener.size();
                const std::size_t close = line.find(quote, start);
                if (close == std::string_view::npos) break;
                const std::string_view literal = line.substr(start, close - start);
                std::string_view spec = literal;
                if (std::size_t sep = spec.find("::"); sep != std::string_view::npos)
                    spec.remove_prefix(sep + 2);
                if (!lsp_checks_starts_with(spec, "~")) continue;
                spec.remove_prefix(1);
                const std::size_t dot = spec.find('.');
                const std::string name(spec.substr(0, dot));
                const std::optional<std::string_view> rest =
                    dot == std::string_view::npos ? std::nullopt
                                                  : std::optional(spec.substr(dot + 1));
                auto it = contested.find(name);
                if (it == contested.end() || listed_unresolved(literal)) continue;
                auto call = [&](const std::string& candidate) {
                    return "require(\"" + candidate + (rest ? "." + std::string(*rest) : "") +
                           "\")";
                };
                lsp::Diagnostic d;
                d.severity = lsp::Severity::Error;
                d.line = line_number;
                d.col = static_cast<std::uint32_t>(start + 1);
                d.code = "engine-contested-package-reference";
                d.message = "`" + std::string(literal) + "` names a package `" + name + "` that " +
                            std::to_string(it->second.size()) +
                            " installed packages present, so it resolves to neither. Name the one "
                            "you mean:";
                for (const std::string& candidate : it->second)
                    d.message += "\n  " + call(candidate);
                d.suggestion = call(it->second.front());
                out.push_back(std::move(d));
            }
        }
    }
    return out;
}

bool exceeds_check_size_budget(std::string_view path, std::string_view text) {
    if (text.size() <= kCheckSizeBudget) return false;
    VORN_WARN(
        "[lsp.checkAll] skipping '{}' — {} bytes exceeds the {}-byte type-check budget "
        "(large generated/content file); not analyzed",
        path, text.size(), kCheckSizeBudget);
    return true;
}

std::vector<std::pair<std::string, std::string>> enumerate_project_sources(vfs::SceneVfs* world,
                                                                           bool user_scope) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!world) return out;
    std::set<std::string, std::less<>> taken;
    bool stopped_short = false;
    std::vector<std::pair<std::string, std::size_t>> stack{{"/vorn/source", 0}};
    while (!stack.empty()) {
        auto [dir, depth] = std::move(stack.back());
        stack.pop_back();
        if (depth > kProjectWalkMaxDepth || out.size() >= kProjectWalkMaxFiles) {
            stopped_short = true;
            continue;
        }
        auto entries = world->list(dir);
        if (!entries) continue;
        std::string_view last = std::string_view(dir).substr(dir.rfind('/') + 1);
        for (const vfs::VfsEntry& entry : *entries) {
            std::string path = dir.ends_with('/') ? dir + entry.name : dir + "/" + entry.name;
            if (user_scope && in_library_mount(path)) continue;
            if (entry.name == "template" && lsp_checks_ends_with(last, ".assetType")) continue;
            if (!is_script_path(path)) {
                stack.emplace_back(std::move(path), depth + 1);
                continue;
            }
            if (!taken.insert(path).second) continue;
            if (std::optional<std::string> text = read_script(*world, path))
                out.emplace_back(std::move(path), std::move(*text));
            if (out.size() >= kProjectWalkMaxFiles) {
                stopped_short = true;
                break;
            }
        }
    }
    if (stopped_short)
        VORN_WARN(
            "[lsp.checkAll] project walk stopped short of /vorn/source (cap: {} files / "
            "depth {}) — the sweep is INCOMPLETE and may miss errors in unwalked files. "
            "Treat its clean result as non-authoritative; the publish gate unions it with "
            "the dirty-tracked cache to stay reliable.",
            kProjectWalkMaxFiles, kProjectWalkMaxDepth);
    for (auto& [path, findings] : lsp::cache_snapshot()) {
        if (!is_script_path(path) || taken.count(path) > 0) continue;
        if (user_scope && (in_library_mount(path) || lsp_checks_starts_with(path, "@"))) continue;
        taken.insert(path);
        if (std::optional<std::string> text = read_script(*world, path))
            out.emplace_back(path, std::move(*text));
    }
    return out;
}

}  // namespace vorn::scripting
