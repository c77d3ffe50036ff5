#include "vorn_fs/mem_fs.hpp"

#include <mutex>

#include "vorn_fs/path.hpp"

namespace vorn::fs {
namespace {

std::string below(std::string_view path) {
    return std::string(path) + "/";
}

}  // namespace

bool MemFs::has_below_locked(const std::string& prefix) const {
    auto file = files_.lower_bound(prefix);
    if (file != files_.end() && starts_with(file->first, prefix)) return true;
    auto dir = dirs_.lower_bound(prefix);
    return dir != dirs_.end() && starts_with(*dir, prefix);
}

FsResult<Bytes> MemFs::read(std::string_view path) const {
    std::shared_lock guard(lock_);
    auto it = files_.find(path);
    if (it == files_.end()) return FsError::not_found(std::string(path));
    return it->second;
}

void MemFs::write(std::string_view path, Bytes bytes) {
    std::unique_lock guard(lock_);
    auto it = files_.find(path);
    if (it != files_.end()) {
        it->second = std::move(bytes);
    } else {
        files_.emplace(std::string(path), std::move(bytes));
    }
}

bool MemFs::exists(std::string_view path) const {
    std::shared_lock guard(lock_);
    if (files_.count(path) != 0 || dirs_.count(path) != 0) return true;
    return has_below_locked(below(path));
}

bool MemFs::is_dir(std::string_view path) const {
    std::shared_lock guard(lock_);
    if (dirs_.count(path) != 0) return true;
    return has_below_locked(below(path));
}

bool MemFs::is_file(std::string_view path) const {
    std::shared_lock guard(lock_);
    return files_.count(path) != 0;
}

std::vector<std::string> MemFs::list(const std::function<bool(std::string_view)>& accept) const {
    std::shared_lock guard(lock_);
    std::vector<std::string> out;
    for (const auto& [path, bytes] : files_) {
        if (accept(path)) out.push_back(path);
    }
    return out;
}

std::vector<std::string> MemFs::list_prefix(std::string_view prefix) const {
    std::shared_lock guard(lock_);
    std::vector<std::string> out;
    for (auto it = files_.lower_bound(prefix); it != files_.end() && starts_with(it->first, prefix);
         ++it) {
        out.push_back(it->first);
    }
    return out;
}

FsResult<std::vector<std::string>> MemFs::list_children(std::string_view folder) const {
    const std::string prefix = with_trailing_slash(folder);
    std::shared_lock guard(lock_);
    std::set<std::string> names;
    auto collect = [&](const std::string& path) {
        std::string_view rest = std::string_view(path).substr(prefix.size());
        const auto slash = rest.find('/');
        std::string_view name = rest.substr(0, slash);
        if (!name.empty()) names.emplace(name);
    };
    for (auto it = files_.lower_bound(prefix); it != files_.end() && starts_with(it->first, prefix);
         ++it) {
        collect(it->first);
    }
    for (auto it = dirs_.lower_bound(prefix); it != dirs_.end() && starts_with(*it, prefix); ++it) {
        collect(*it);
    }
    if (names.empty() && dirs_.count(folder) == 0) return FsError::not_found(std::string(folder));
    return std::vector<std::string>(names.begin(), names.end());
}

FsStatus MemFs::remove(std::string_view path) {
    std::unique_lock guard(lock_);
    if (dirs_.count(path) != 0 || has_below_locked(below(path))) {
        return FsError::other("remove: '" + std::string(path) +
                              "' is a directory (pass recursive=true to remove)");
    }
    auto it = files_.find(path);
    if (it == files_.end()) {
        return FsError::not_found("remove: '" + std::string(path) + "' not found");
    }
    files_.erase(it);
    return {};
}

FsStatus MemFs::remove_dir(std::string_view path) {
    const std::string prefix = below(path);
    std::unique_lock guard(lock_);
    std::size_t removed = files_.erase(std::string(path)) + dirs_.erase(std::string(path));
    for (auto it = files_.lower_bound(prefix);
         it != files_.end() && starts_with(it->first, prefix);) {
        it = files_.erase(it);
        ++removed;
    }
    for (auto it = dirs_.lower_bound(prefix); it != dirs_.end() && starts_with(*it, prefix);) {
        it = dirs_.erase(it);
        ++removed;
    }
    if (removed == 0)
        return FsError::not_found("remove_dir: '" + std::string(path) + "' not found");
    return {};
}

FsStatus MemFs::mkdir(std::string_view path) {
    std::unique_lock guard(lock_);
    if (files_.count(path) != 0) {
        return FsError::other("mkdir: cannot create directory '" + std::string(path) +
                              "': File exists");
    }
    dirs_.emplace(path);
    return {};
}

FsStatus MemFs::rename(std::string_view from, std::string_view to) {
    if (from == to) return {};
    std::unique_lock guard(lock_);
    auto file_below = [&](std::string_view p) {
        const std::string prefix = below(p);
        auto it = files_.lower_bound(prefix);
        return it != files_.end() && starts_with(it->first, prefix);
    };
    if (file_below(from)) {
        return FsError::other("move: '" + std::string(from) +
                              "' is a directory (use directory move; not yet supported)");
    }
    if (files_.count(to) != 0) {
        return FsError::other("move: destination '" + std::string(to) + "' already exists");
    }
    if (file_below(to)) {
        return FsError::other("move: destination '" + std::string(to) + "' is a directory");
    }
    auto it = files_.find(from);
    if (it == files_.end())
        return FsError::not_found("move: '" + std::string(from) + "' not found");
    Bytes bytes = std::move(it->second);
    files_.erase(it);
    files_.emplace(std::string(to), std::move(bytes));
    return {};
}

void MemFs::rename_dirs(std::string_view from, std::string_view to) {
    const std::string prefix = below(from);
    std::unique_lock guard(lock_);
    std::vector<std::string> moved;
    if (auto it = dirs_.find(from); it != dirs_.end()) {
        moved.emplace_back(to);
        dirs_.erase(it);
    }
    for (auto it = dirs_.lower_bound(prefix); it != dirs_.end() && starts_with(*it, prefix);) {
        moved.push_back(std::string(to) + it->substr(from.size()));
        it = dirs_.erase(it);
    }
    dirs_.insert(moved.begin(), moved.end());
}

FsResult<FsMetadata> MemFs::metadata(std::string_view path) const {
    std::shared_lock guard(lock_);
    if (auto it = files_.find(path); it != files_.end()) {
        return FsMetadata{it->second.size(), false, true, false};
    }
    if (dirs_.count(path) != 0 || has_below_locked(below(path))) {
        return FsMetadata{0, true, false, false};
    }
    return FsError::not_found("No such file or directory: " + std::string(path));
}

}  // namespace vorn::fs
