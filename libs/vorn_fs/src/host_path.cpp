#include "vorn_fs/host_path.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::fs {
namespace {

namespace stdfs = std::filesystem;

bool is_within(const stdfs::path& inner, const stdfs::path& outer) {
    auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    (void)inner_at;
    return outer_end == outer.end();
}

std::string os_error(int code) {
    return std::strerror(code);
}

// Hidden, so that a temporary a crash leaves behind is not read as a file of the folder.
stdfs::path temporary_beside(const stdfs::path& file) {
    static std::atomic<unsigned> counter{0};
    return file.parent_path() / ("." + file.filename().string() + ".tmp-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

}  // namespace

std::optional<std::string> replace_host_file(const stdfs::path& file, const unsigned char* data,
                                             std::size_t size) {
    const stdfs::path temporary = temporary_beside(file);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + temporary.string() + ": " + os_error(errno);
    // The file keeps the permissions it had, as a rewrite in place would.
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
    auto fail = [&](const std::string& what) {
        const int code = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return what + " " + temporary.string() + ": " + os_error(code);
    };
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot write");
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("cannot flush");
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return "cannot close " + temporary.string() + ": " + os_error(code);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return "cannot rename " + temporary.string() + " to " + file.string() + ": " +
               os_error(code);
    }
    return std::nullopt;
}

bool host_path_stays_inside(const stdfs::path& root, const stdfs::path& path) {
    std::error_code error;
    // A folder not made yet is made where its existing ancestors lead.
    const stdfs::path real_root = stdfs::weakly_canonical(root, error);
    if (error) return false;
    stdfs::path relative = path;
    if (path.is_absolute()) {
        relative = path.lexically_normal().lexically_relative(root.lexically_normal());
        if (relative.empty()) return false;
    }
    stdfs::path at = root;
    for (const stdfs::path& segment : relative) {
        if (segment == "..") return false;
        if (segment.empty() || segment == ".") continue;
        at /= segment;
        const stdfs::file_status status = stdfs::symlink_status(at, error);
        // What is not there yet is made below a folder already found inside.
        if (error || status.type() == stdfs::file_type::not_found) return true;
        if (!stdfs::is_symlink(status)) continue;
        const stdfs::path target = stdfs::canonical(at, error);
        if (error || !is_within(target, real_root)) return false;
    }
    return true;
}

}  // namespace vorn::fs
