/*
 * Turns the text of a require call, together with the requiring file, into the path of a module
 * file. resolve_require_path is pure string work that applies the prefix rules, and
 * resolve_require_module then asks the host which file exists, falling back to a folder search
 * that ignores module suffixes. The end of the file manages a per-thread cross-file context:
 * CrossFileScope installs one and puts the former one back, while CrossFileBorrow hands it out to
 * one user at a time.
 */
#include <stdexcept>

#include "vorn_analyzer/module_resolution.hpp"

#include "text.hpp"

namespace vorn::analyzer {
namespace {

using text::ends_with;
using text::starts_with;

std::string all_dots_to_slashes(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '.') c = '/';
    return out;
}

std::string_view last_segment(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `~.` requires: the nearest enclosing folder whose name ends in ".package".
std::optional<std::string> package_root(std::string_view file) {
    std::string dir = parent_dir(file);
    for (;;) {
        // Tests the folder before climbing, so the nearest match wins: "/a/b.package/c/d.luau"
        // gives "/a/b.package".
        if (ends_with(last_segment(dir), ".package")) return dir;
        auto slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) return std::nullopt;
        dir.resize(slash);
    }
}

// Inside a library, rooted requires start at that library; elsewhere they start at the source
// root.
std::string root_or_source(std::string_view file) {
    return current_library_root(file).value_or(std::string(kSourceRoot));
}

// Takes the text after "@". The order of the tests matters: "lib::a.b" and "lib.a.b" both lead to
// a/b below the library, but in "lib/a.b" the slash is found before the dot, so "a.b" stays one
// file name.
std::optional<std::string> resolve_at_library(std::string_view file, std::string_view rest) {
    if (auto sep = rest.find("::"); sep != std::string_view::npos)
        return join_module_path(library_root(file, rest.substr(0, sep)),
                                dots_to_slashes(rest.substr(sep + 2)));
    if (auto slash = rest.find('/'); slash != std::string_view::npos)
        return join_module_path(library_root(file, rest.substr(0, slash)), rest.substr(slash + 1));
    if (auto dot = rest.find('.'); dot != std::string_view::npos)
        return join_module_path(library_root(file, rest.substr(0, dot)),
                                all_dots_to_slashes(rest.substr(dot + 1)));
    return library_root(file, rest);
}

}  // namespace

// "/a" gives "/", and "/" gives itself, so repeated climbing stops at the root. A path without a
// slash gives an empty string.
std::string parent_dir(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

bool is_init_file(std::string_view path) {
    std::string_view name = last_segment(path);
    return name == "init.luau" || name == "init.lua";
}

// Text that already contains a slash is taken as a path and keeps its dots, for example in a file
// extension.
std::string dots_to_slashes(std::string_view text) {
    if (text.find('/') != std::string_view::npos) return std::string(text);
    return all_dots_to_slashes(text);
}

// Drops empty and "." segments and resolves "..". A ".." with nothing left to remove is ignored,
// so "/a/../../b" becomes "/b" and the path does not climb above its start.
std::string normalize_module_path(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view segment = path.substr(pos, slash - pos);
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        pos = slash + 1;
    }
    std::string out = starts_with(path, "/") ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    return out;
}

// A leading slash in rel does not make it absolute: "/a" and "/b" join to "/a/b".
std::string join_module_path(std::string_view base, std::string_view rel) {
    std::string joined(base);
    if (!ends_with(base, "/") && !starts_with(rel, "/")) joined += '/';
    joined += rel;
    return normalize_module_path(joined);
}

// For "/vorn/source/libs/@ui/x.luau" returns "/vorn/source/libs/@ui". A segment without "@", or
// "@" alone, is not a library.
std::optional<std::string> current_library_root(std::string_view file) {
    constexpr std::string_view libs = "/vorn/source/libs/";
    if (!starts_with(file, libs)) return std::nullopt;
    std::string_view rest = file.substr(libs.size());
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.size() <= 1 || segment[0] != '@') return std::nullopt;
    return std::string(libs) + std::string(segment);
}

std::string library_root(std::string_view file, std::string_view name) {
    std::string mount = "/libs/@" + std::string(name);
    // A file that already lies inside a mount of that library resolves against its own copy. The
    // added slash keeps "@ui" from matching "@uikit", and it is left out of the returned root.
    if (auto at = file.find(mount + "/"); at != std::string_view::npos)
        return std::string(file.substr(0, at + mount.size()));
    return std::string(kSourceRoot) + mount;
}

// An init file in a folder with a dot in its name resolves from the folder's parent:
// "/s/foo.package/init.luau" gives "/s", while "/s/foo/init.luau" gives "/s/foo".
std::string relative_base_dir(std::string_view file) {
    std::string dir = parent_dir(file);
    if (is_init_file(file) && last_segment(dir).find('.') != std::string_view::npos)
        return parent_dir(dir);
    return dir;
}

// Maps require text to a path without checking that anything exists there. Specific prefixes come
// before general ones: "@root" and "@builtin" would otherwise be read as library names, and "./"
// and "../" as leading-dot text.
std::optional<std::string> resolve_require_path(std::string_view file, std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text == "@root") return root_or_source(file);
    if (starts_with(text, "@root::"))
        return join_module_path(root_or_source(file), dots_to_slashes(text.substr(7)));
    if (starts_with(text, "@root/")) return join_module_path(root_or_source(file), text.substr(6));
    if (starts_with(text, "@builtin/")) return join_module_path(kBuiltinRoot, text.substr(9));
    if (starts_with(text, "@builtin::"))
        return join_module_path(kBuiltinRoot, dots_to_slashes(text.substr(10)));
    if (text == "@builtin") return std::string(kBuiltinRoot);
    if (starts_with(text, "@")) return resolve_at_library(file, text.substr(1));
    if (starts_with(text, "./")) return join_module_path(relative_base_dir(file), text.substr(2));
    if (starts_with(text, "../"))
        return join_module_path(parent_dir(relative_base_dir(file)), text.substr(3));
    if (starts_with(text, "~.")) {
        if (auto root = package_root(file))
            return join_module_path(*root, all_dots_to_slashes(text.substr(2)));
    }
    if (starts_with(text, ".")) {
        // One dot means the file's folder and each further dot climbs one level. From
        // "/s/x/m.luau", ".a.b" gives "/s/x/a/b" and "..a" gives "/s/a". An init file starts one
        // level higher.
        std::size_t dots = text.find_first_not_of('.');
        if (dots == std::string_view::npos) dots = text.size();
        std::string base = parent_dir(file);
        if (is_init_file(file)) base = parent_dir(base);
        for (std::size_t i = 1; i < dots; ++i)
            base = parent_dir(base);
        return join_module_path(base, all_dots_to_slashes(text.substr(dots)));
    }
    // What is left is accepted only as an absolute path or as a dotted name; a bare word or a
    // relative "a/b" resolves to nothing.
    if (text.find('.') == std::string_view::npos || text.find('/') != std::string_view::npos) {
        if (starts_with(text, "/")) return normalize_module_path(text);
        return std::nullopt;
    }
    return join_module_path(root_or_source(file), all_dots_to_slashes(text));
}

// The order sets the precedence, as the caller takes the first that is a file: the exact path,
// then a file with an extension, then a folder's init file.
std::array<std::string, 5> module_path_candidates(std::string_view path) {
    std::string p(path);
    return {p, p + ".luau", p + ".lua", p + "/init.luau", p + "/init.lua"};
}

// Walks the source root folder by folder and matches each path segment with module suffixes
// removed from both sides. Paths outside the source root, or with no segments below it, give no
// result.
std::optional<std::string> find_module_by_segments(const ModuleHost& host, std::string_view path) {
    std::string prefix = std::string(kSourceRoot) + "/";
    if (!starts_with(path, prefix)) return std::nullopt;
    std::vector<std::string> segments;
    std::string_view rest = path.substr(prefix.size());
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (!segment.empty()) segments.emplace_back(segment);
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    if (segments.empty()) return std::nullopt;

    const std::vector<std::string> suffixes = host.module_suffixes();
    // Removes only the first suffix that fits, in the host's order.
    auto stripped = [&](std::string_view name) {
        for (const std::string& suffix : suffixes)
            if (ends_with(name, suffix)) return name.substr(0, name.size() - suffix.size());
        return name;
    };

    // Depth-first over matching entries, kept on an explicit stack: the segments come from a
    // script's text, and their number must not decide how deep the native stack goes.
    struct Level {
        std::string dir;
        std::vector<std::optional<std::string>> entries;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back(Level{std::string(kSourceRoot), host.list_dir(std::string(kSourceRoot))});
    while (!stack.empty()) {
        Level& level = stack.back();
        // The stack height tells which segment this level has to match.
        std::size_t depth = stack.size() - 1;
        if (level.next >= level.entries.size()) {
            stack.pop_back();
            continue;
        }
        // Advances before descending, so that after a dead end the search goes on with the next
        // entry.
        const std::optional<std::string>& entry = level.entries[level.next++];
        if (!entry || stripped(*entry) != stripped(segments[depth])) continue;
        std::string child = level.dir + "/" + *entry;
        if (depth + 1 < segments.size()) {
            auto entries = host.list_dir(child);
            // The push may move the stack's storage, so level and entry must not be used after it.
            stack.push_back(Level{std::move(child), std::move(entries)});
            continue;
        }
        // On the last segment a folder's init file is preferred; otherwise the entry must itself
        // be a Luau or Lua file.
        for (const char* init : {"/init.luau", "/init.lua"})
            if (host.is_file(child + init)) return child + init;
        if ((ends_with(*entry, ".luau") || ends_with(*entry, ".lua")) && host.is_file(child))
            return child;
    }
    return std::nullopt;
}

// The host's own answer wins; after it come the fixed candidates and last the suffix-blind search.
std::optional<std::string> resolve_require_module(const ModuleHost& host,
                                                  const std::string& from_file,
                                                  const std::string& require_text) {
    if (auto path = host.resolve_require(require_text, from_file)) return path;
    auto path = resolve_require_path(from_file, require_text);
    if (!path) return std::nullopt;
    for (const std::string& candidate : module_path_candidates(*path))
        if (host.is_file(candidate)) return candidate;
    return find_module_by_segments(host, *path);
}

namespace {

// Per thread: the analysis running on this thread; analyses on other threads install their own.
thread_local std::optional<CrossFileContext> cross_file_slot;
thread_local bool cross_file_borrowed = false;

}  // namespace

// Scopes nest: the former context is kept here and restored on destruction, so scopes on a thread
// must end in reverse order.
CrossFileScope::CrossFileScope(CrossFileContext context) : previous_(std::move(cross_file_slot)) {
    cross_file_slot = std::move(context);
}

CrossFileScope::~CrossFileScope() {
    cross_file_slot = std::move(previous_);
}

CrossFileBorrow::CrossFileBorrow() {
    // Throwing here leaves the flag set for the borrow that is still active, because the
    // destructor of an object that failed to construct does not run.
    if (cross_file_borrowed) throw std::logic_error("the cross-file context is already borrowed");
    cross_file_borrowed = true;
    // Points into the thread's slot, so no scope may begin or end during a borrow. It is null when
    // no context is installed.
    context_ = cross_file_slot ? &*cross_file_slot : nullptr;
}

CrossFileBorrow::~CrossFileBorrow() {
    cross_file_borrowed = false;
}

// Takes a module off the in-progress set, and does nothing without a context. The caller must not
// hold a borrow, or this one throws.
void finish_module_check(const std::string& module_path) {
    CrossFileBorrow borrow;
    if (CrossFileContext* context = borrow.get()) context->in_progress.erase(module_path);
}

}  // namespace vorn::analyzer
