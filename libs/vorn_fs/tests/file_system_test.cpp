// The asynchronous file-system interface: operations return at once, run on the spawner's
// worker, keep a shared owner alive while they run, and fail cleanly when never run.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vorn_fs/file_system.hpp"

namespace vorn::fs {
namespace {

// Holds tasks until the test runs or drops them: the caller's side of every operation
// must not have done any work before that.
struct ManualRuntime {
    std::deque<std::function<void()>> tasks;
    Spawner spawner() {
        return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }
    void run_all() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
};

class OneFile final : public FileSystem {
  public:
    explicit OneFile(Spawner spawner, int* calls = nullptr)
        : FileSystem(std::move(spawner)), calls_(calls) {}
    std::thread::id last_thread;

  protected:
    FsResult<Bytes> run_read(const std::string& path) override {
        note();
        if (path != "a.txt") return FsError::not_found("No such file: " + path);
        return bytes_;
    }
    FsStatus run_write(const std::string&, const Bytes& bytes) override {
        note();
        bytes_ = bytes;
        return {};
    }
    bool run_exists(const std::string& path) override { return note(), path == "a.txt"; }
    FsStatus run_create_dir(const std::string&) override { return FsError::other("no folders"); }
    FsResult<std::vector<std::string>> run_read_dir(const std::string&) override {
        return std::vector<std::string>{"a.txt"};
    }
    FsStatus run_remove_file(const std::string&) override { return {}; }
    FsStatus run_remove_dir(const std::string&) override { return {}; }
    FsStatus run_copy(const std::string&, const std::string&) override { return {}; }
    FsStatus run_rename(const std::string&, const std::string&) override { return {}; }
    FsResult<FsMetadata> run_metadata(const std::string&) override {
        return FsMetadata{bytes_.size(), false, true, false};
    }

  private:
    void note() {
        last_thread = std::this_thread::get_id();
        if (calls_) ++*calls_;
    }
    int* calls_;
    Bytes bytes_ = to_bytes("hello");
};

TEST(AsyncFileSystem, OperationsRunOnTheWorkerNotTheCaller) {
    ManualRuntime runtime;
    int calls = 0;
    OneFile files(runtime.spawner(), &calls);
    auto written = files.write_str("a.txt", "fresh");
    auto read = files.read_to_string("a.txt");
    auto missing = files.read("b.txt");
    auto there = files.exists("a.txt");
    EXPECT_EQ(calls, 0) << "nothing runs before the runtime does";
    EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    runtime.run_all();
    EXPECT_TRUE(written.get());
    EXPECT_EQ(*read.get(), "fresh");
    EXPECT_EQ(missing.get().error().message, "No such file: b.txt");
    EXPECT_TRUE(there.get());
    EXPECT_EQ(files.metadata("a.txt").wait_for(std::chrono::seconds(0)),
              std::future_status::timeout);
}

TEST(AsyncFileSystem, DefaultsAndRefusals) {
    ManualRuntime runtime;
    OneFile files(runtime.spawner());
    auto bad = files.write("a.txt", Bytes{0xC3, 0x28});
    auto text = files.read_to_string("a.txt");
    auto link = files.symlink("a", "b");
    auto target = files.read_link("a");
    runtime.run_all();
    ASSERT_TRUE(bad.get());
    EXPECT_EQ(text.get().error().message, "UTF-8 decode error for 'a.txt': invalid utf-8 sequence");
    EXPECT_EQ(link.get().error().message, "symlinks not supported");
    EXPECT_EQ(target.get().error().message, "symlinks not supported");
}

TEST(AsyncFileSystem, WithoutASpawnerEachOperationHasAThreadOfItsOwn) {
    auto files = std::make_shared<OneFile>(Spawner{});
    EXPECT_TRUE(files->exists("a.txt").get());
    EXPECT_NE(files->last_thread, std::this_thread::get_id());
}

TEST(AsyncFileSystem, ASharedFileSystemOutlivesItsLastHandleWhileOperationsWait) {
    ManualRuntime runtime;
    int calls = 0;
    auto files = std::make_shared<OneFile>(runtime.spawner(), &calls);
    auto read = files->read("a.txt");
    files.reset();
    runtime.run_all();
    EXPECT_EQ(to_string(*read.get()), "hello");
    EXPECT_EQ(calls, 1);
}

TEST(AsyncFileSystem, ATaskDroppedUnrunFailsItsOperation) {
    ManualRuntime runtime;
    OneFile files(runtime.spawner());
    auto read = files.read("a.txt");
    auto there = files.exists("a.txt");
    runtime.tasks.clear();
    EXPECT_EQ(read.get().error().kind, FsErrorKind::Io);
    EXPECT_FALSE(there.get());
}

}  // namespace
}  // namespace vorn::fs
