#include "vorn_fs/file_system.hpp"

#include <thread>

namespace vorn::fs {
namespace {

// Length of the well-formed sequence starting at i, or 0 when it is malformed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, i);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {

// Completes the future exactly once: with the operation's answer, or with `dropped` when
// the task is destroyed without having run.
template <class R>
struct Completion {
    std::promise<R> promise;
    R dropped;
    bool done = false;

    explicit Completion(R fallback) : dropped(std::move(fallback)) {}
    Completion(const Completion&) = delete;
    ~Completion() {
        if (!done) promise.set_value(std::move(dropped));
    }
    void finish(R value) {
        done = true;
        promise.set_value(std::move(value));
    }
};

FsError dropped_error() {
    return FsError::io("file-system operation dropped before it ran");
}

}  // namespace

template <class R>
std::future<R> FileSystem::submit(std::function<R(FileSystem&)> work, R dropped) {
    auto completion = std::make_shared<Completion<R>>(std::move(dropped));
    std::future<R> future = completion->promise.get_future();
    // Keep a shared owner alive while the operation runs; otherwise the caller keeps it.
    std::shared_ptr<FileSystem> owner = weak_from_this().lock();
    FileSystem* self = this;
    auto task = [completion, owner, self, work = std::move(work)]() mutable {
        completion->finish(work(*self));
    };
    if (spawner_) {
        spawner_(std::move(task));
    } else {
        std::thread(std::move(task)).detach();
    }
    return future;
}

std::future<FsResult<Bytes>> FileSystem::read(std::string_view path) {
    return submit<FsResult<Bytes>>(
        [p = std::string(path)](FileSystem& fs) { return fs.run_read(p); }, dropped_error());
}

std::future<FsResult<std::string>> FileSystem::read_to_string(std::string_view path) {
    return submit<FsResult<std::string>>(
        [p = std::string(path)](FileSystem& fs) { return fs.run_read_to_string(p); },
        dropped_error());
}

std::future<FsStatus> FileSystem::write(std::string_view path, Bytes bytes) {
    return submit<FsStatus>([p = std::string(path),
                             b = std::move(bytes)](FileSystem& fs) { return fs.run_write(p, b); },
                            dropped_error());
}

std::future<FsStatus> FileSystem::write_str(std::string_view path, std::string_view text) {
    return submit<FsStatus>([p = std::string(path), t = std::string(text)](
                                FileSystem& fs) { return fs.run_write_str(p, t); },
                            dropped_error());
}

std::future<bool> FileSystem::exists(std::string_view path) {
    return submit<bool>([p = std::string(path)](FileSystem& fs) { return fs.run_exists(p); },
                        false);
}

std::future<FsStatus> FileSystem::create_dir(std::string_view path) {
    return submit<FsStatus>(
        [p = std::string(path)](FileSystem& fs) { return fs.run_create_dir(p); }, dropped_error());
}

std::future<FsResult<std::vector<std::string>>> FileSystem::read_dir(std::string_view path) {
    return submit<FsResult<std::vector<std::string>>>(
        [p = std::string(path)](FileSystem& fs) { return fs.run_read_dir(p); }, dropped_error());
}

std::future<FsStatus> FileSystem::remove_file(std::string_view path) {
    return submit<FsStatus>(
        [p = std::string(path)](FileSystem& fs) { return fs.run_remove_file(p); }, dropped_error());
}

std::future<FsStatus> FileSystem::remove_dir(std::string_view path) {
    return submit<FsStatus>(
        [p = std::string(path)](FileSystem& fs) { return fs.run_remove_dir(p); }, dropped_error());
}

std::future<FsStatus> FileSystem::copy(std::string_view from, std::string_view to) {
    return submit<FsStatus>(
        [s = std::string(from), d = std::string(to)](FileSystem& fs) { return fs.run_copy(s, d); },
        dropped_error());
}

std::future<FsStatus> FileSystem::rename(std::string_view from, std::string_view to) {
    return submit<FsStatus>([s = std::string(from),
                             d = std::string(to)](FileSystem& fs) { return fs.run_rename(s, d); },
                            dropped_error());
}

std::future<FsResult<FsMetadata>> FileSystem::metadata(std::string_view path) {
    return submit<FsResult<FsMetadata>>(
        [p = std::string(path)](FileSystem& fs) { return fs.run_metadata(p); }, dropped_error());
}

std::future<FsStatus> FileSystem::symlink(std::string_view target, std::string_view link) {
    return submit<FsStatus>([t = std::string(target), l = std::string(link)](
                                FileSystem& fs) { return fs.run_symlink(t, l); },
                            dropped_error());
}

std::future<FsResult<std::string>> FileSystem::read_link(std::string_view path) {
    return submit<FsResult<std::string>>(
        [p = std::string(path)](FileSystem& fs) { return fs.run_read_link(p); }, dropped_error());
}

FsResult<std::string> FileSystem::run_read_to_string(const std::string& path) {
    auto bytes = run_read(path);
    if (!bytes) return bytes.error();
    std::string text = to_string(*bytes);
    if (!is_valid_utf8(text)) {
        return FsError::other("UTF-8 decode error for '" + path + "': invalid utf-8 sequence");
    }
    return text;
}

FsStatus FileSystem::run_write_str(const std::string& path, const std::string& text) {
    return run_write(path, to_bytes(text));
}

FsStatus FileSystem::run_symlink(const std::string&, const std::string&) {
    return FsError::other("symlinks not supported");
}

FsResult<std::string> FileSystem::run_read_link(const std::string&) {
    return FsError::other("symlinks not supported");
}

}  // namespace vorn::fs
