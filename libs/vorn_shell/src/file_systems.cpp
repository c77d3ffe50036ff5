#include "vorn_shell/shell.hpp"

#include <vorn_fs/path.hpp>

namespace vorn::shell {
namespace {

void run_inline(std::function<void()> task) {
    task();
}

class MemFileSystem final : public fs::FileSystem {
  public:
    explicit MemFileSystem(std::shared_ptr<fs::MemFs> files)
        : FileSystem(run_inline), files_(std::move(files)) {}

  protected:
    fs::FsResult<fs::Bytes> run_read(const std::string& path) override {
        if (files_->is_dir(norm(path))) return fs::FsError::other("cannot read directory");
        return files_->read(norm(path));
    }
    fs::FsStatus run_write(const std::string& path, const fs::Bytes& bytes) override {
        if (files_->is_dir(norm(path))) return fs::FsError::other("Is a directory");
        files_->write(norm(path), bytes);
        return {};
    }
    bool run_exists(const std::string& path) override {
        return root(path) || files_->exists(norm(path));
    }
    fs::FsStatus run_create_dir(const std::string& path) override {
        return files_->mkdir(norm(path));
    }
    fs::FsResult<std::vector<std::string>> run_read_dir(const std::string& path) override {
        if (root(path)) {
            auto names = files_->list_children("/");
            if (!names) return std::vector<std::string>{};
            return names;
        }
        if (files_->is_file(norm(path))) return fs::FsError::other("Not a directory");
        return files_->list_children(norm(path));
    }
    fs::FsStatus run_remove_file(const std::string& path) override {
        return files_->remove(norm(path));
    }
    fs::FsStatus run_remove_dir(const std::string& path) override {
        return files_->remove_dir(norm(path));
    }
    fs::FsStatus run_copy(const std::string& from, const std::string& to) override {
        auto bytes = files_->read(norm(from));
        if (!bytes) return bytes.error();
        files_->write(norm(to), *bytes);
        return {};
    }
    fs::FsStatus run_rename(const std::string& from, const std::string& to) override {
        return files_->rename(norm(from), norm(to));
    }
    fs::FsResult<fs::FsMetadata> run_metadata(const std::string& path) override {
        if (root(path)) return fs::FsMetadata{0, true, false, false};
        return files_->metadata(norm(path));
    }

  private:
    static std::string norm(const std::string& path) { return fs::normalize_path(path); }
    static bool root(const std::string& path) { return norm(path) == "/" || norm(path).empty(); }
    std::shared_ptr<fs::MemFs> files_;
};

class CallbackFileSystem final : public fs::FileSystem {
  public:
    explicit CallbackFileSystem(ShellFileSystem files)
        : FileSystem(run_inline), files_(std::move(files)) {}

  protected:
    fs::FsResult<fs::Bytes> run_read(const std::string& path) override {
        auto text = files_.read ? files_.read(path) : std::nullopt;
        if (!text) return fs::FsError::not_found(path);
        return fs::to_bytes(*text);
    }
    fs::FsStatus run_write(const std::string&, const fs::Bytes&) override { return read_only(); }
    bool run_exists(const std::string& path) override { return bool(run_metadata(path)); }
    fs::FsStatus run_create_dir(const std::string&) override { return read_only(); }
    fs::FsResult<std::vector<std::string>> run_read_dir(const std::string& path) override {
        auto entries = files_.list ? files_.list(path) : std::nullopt;
        if (!entries) return fs::FsError::not_found(path);
        std::vector<std::string> names;
        for (const ShellEntry& e : *entries)
            names.push_back(e.name);
        return names;
    }
    fs::FsStatus run_remove_file(const std::string&) override { return read_only(); }
    fs::FsStatus run_remove_dir(const std::string&) override { return read_only(); }
    fs::FsStatus run_copy(const std::string&, const std::string&) override { return read_only(); }
    fs::FsStatus run_rename(const std::string&, const std::string&) override { return read_only(); }
    fs::FsResult<fs::FsMetadata> run_metadata(const std::string& path) override {
        if (files_.list && files_.list(path)) return fs::FsMetadata{0, true, false, false};
        if (auto text = files_.read ? files_.read(path) : std::nullopt)
            return fs::FsMetadata{text->size(), false, true, false};
        return fs::FsError::not_found(path);
    }

  private:
    static fs::FsStatus read_only() { return fs::FsError::other("Read-only file system"); }
    ShellFileSystem files_;
};

}  // namespace

std::shared_ptr<fs::FileSystem> make_mem_file_system(std::shared_ptr<fs::MemFs> files) {
    return std::make_shared<MemFileSystem>(files ? std::move(files)
                                                 : std::make_shared<fs::MemFs>());
}

std::shared_ptr<fs::FileSystem> make_callback_file_system(ShellFileSystem files) {
    return std::make_shared<CallbackFileSystem>(std::move(files));
}

ShellResult run_command_line(std::string_view line, const ShellFileSystem& files,
                             const std::string& cwd) {
    ShellSession session;
    session.fs = make_callback_file_system(files);
    session.env->store.set("PWD", cwd);
    return session.run(line, cwd);
}

}  // namespace vorn::shell
