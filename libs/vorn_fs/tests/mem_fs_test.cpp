#include <gtest/gtest.h>

#include "vorn_fs/mem_fs.hpp"

namespace vorn::fs {
namespace {

class MemFsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs.write("/d/a.txt", to_bytes("A"));
        fs.write("/d/sub/b.txt", to_bytes("BB"));
        fs.write("/d/a.txt.meta", to_bytes("m"));
    }
    MemFs fs;
};

TEST_F(MemFsTest, ExistenceAndDirectories) {
    EXPECT_TRUE(fs.exists("/d"));
    EXPECT_TRUE(fs.is_dir("/d"));
    EXPECT_FALSE(fs.is_dir("/d/a.txt"));
    EXPECT_FALSE(fs.exists("/d/su"));
    ASSERT_TRUE(fs.mkdir("/empty"));
    EXPECT_TRUE(fs.is_dir("/empty"));
    auto children = fs.list_children("/d");
    ASSERT_TRUE(children);
    EXPECT_EQ(*children, (std::vector<std::string>{"a.txt", "a.txt.meta", "sub"}));
    EXPECT_EQ(fs.list_children("/nothing").error().kind, FsErrorKind::NotFound);
}

TEST_F(MemFsTest, RefusalMessages) {
    struct Case {
        FsStatus status;
        FsErrorKind kind;
        const char* message;
    } cases[] = {
        {fs.remove("/d/sub"), FsErrorKind::Other,
         "remove: '/d/sub' is a directory (pass recursive=true to remove)"},
        {fs.remove("/d/zz"), FsErrorKind::NotFound, "remove: '/d/zz' not found"},
        {fs.remove_dir("/zz"), FsErrorKind::NotFound, "remove_dir: '/zz' not found"},
        {fs.mkdir("/d/a.txt"), FsErrorKind::Other,
         "mkdir: cannot create directory '/d/a.txt': File exists"},
        {fs.rename("/d/sub", "/e"), FsErrorKind::Other,
         "move: '/d/sub' is a directory (use directory move; not yet supported)"},
        {fs.rename("/d/a.txt", "/d/a.txt.meta"), FsErrorKind::Other,
         "move: destination '/d/a.txt.meta' already exists"},
        {fs.rename("/d/a.txt", "/d/sub"), FsErrorKind::Other,
         "move: destination '/d/sub' is a directory"},
        {fs.rename("/d/none", "/d/x"), FsErrorKind::NotFound, "move: '/d/none' not found"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.status.ok()) << c.message;
        EXPECT_EQ(c.status.error().kind, c.kind);
        EXPECT_EQ(c.status.error().message, c.message);
    }
    EXPECT_TRUE(fs.is_file("/d/a.txt")) << "a failed rename changes nothing";
}

TEST_F(MemFsTest, RenameRemoveAndMetadata) {
    ASSERT_TRUE(fs.rename("/d/a.txt", "/d/c.txt"));
    EXPECT_EQ(to_string(*fs.read("/d/c.txt")), "A");
    EXPECT_EQ(fs.read("/d/a.txt").error().message, "/d/a.txt");
    EXPECT_EQ(*fs.metadata("/d/sub/b.txt"), (FsMetadata{2, false, true, false}));
    EXPECT_EQ(*fs.metadata("/d/sub"), (FsMetadata{0, true, false, false}));
    EXPECT_EQ(fs.metadata("/q").error().message, "No such file or directory: /q");
    ASSERT_TRUE(fs.remove_dir("/d"));
    EXPECT_FALSE(fs.exists("/d"));
}

}  // namespace
}  // namespace vorn::fs
