// Which paths below a folder on the disk stay inside it once symbolic links are followed.

#include "vorn_fs/host_path.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace vorn::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(HostPath, LinksThatLeaveTheFolderDoNotStayInside) {
    const stdfs::path base =
        stdfs::temp_directory_path() / ("vorn_host_path_" + std::to_string(::getpid()));
    stdfs::remove_all(base);
    const stdfs::path root = base / "lib", outside = base / "host";
    stdfs::create_directories(root / "modules/real");
    stdfs::create_directories(outside);
    std::ofstream(root / "modules/a.luau") << "return 1\n";
    std::ofstream(outside / "secret.txt") << "secret\n";
    stdfs::create_symlink(outside / "secret.txt", root / "modules/to_file.luau");
    stdfs::create_symlink(outside, root / "modules/to_folder");
    stdfs::create_symlink("../..", root / "modules/up");
    stdfs::create_symlink(base / "nowhere", root / "modules/dangling.luau");
    stdfs::create_symlink("a.luau", root / "modules/sibling.luau");
    stdfs::create_symlink("real", root / "modules/alias");
    stdfs::create_symlink("loop", root / "modules/loop");

    struct Case {
        stdfs::path path;
        bool inside;
    } cases[] = {
        {"modules/a.luau", true},
        {"modules/new/deeper/file.luau", true},  // made inside when written
        {"modules/sibling.luau", true},          // a link to a file of the folder
        {"modules/alias/file.luau", true},       // through a link to a folder of the folder
        {root / "modules/a.luau", true},
        {"modules/to_file.luau", false},
        {"modules/to_folder", false},
        {"modules/to_folder/secret.txt", false},
        {"modules/to_folder/new.luau", false},  // would be created in the linked folder
        {"modules/up/host/secret.txt", false},
        {"modules/dangling.luau", false},  // writing it would create its target
        {"modules/loop", false},
        {"../host/secret.txt", false},
        {"modules/../../host/secret.txt", false},
        {outside / "secret.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_path_stays_inside(root, c.path), c.inside) << c.path;
    // A library folder given through a link of its own is the folder it names.
    stdfs::create_symlink(root, base / "lib_link");
    EXPECT_TRUE(host_path_stays_inside(base / "lib_link", "modules/a.luau"));
    EXPECT_FALSE(host_path_stays_inside(base / "lib_link", "modules/to_file.luau"));
    EXPECT_TRUE(host_path_stays_inside(base / "missing", "a.luau"));
    EXPECT_FALSE(host_path_stays_inside(base / "lib/modules/to_folder", "../a.luau"));
    stdfs::remove_all(base);
}

TEST(HostPath, AReplacedFileIsWholeAndNothingIsLeftBeside) {
    const stdfs::path dir =
        stdfs::temp_directory_path() / ("vorn_host_replace_" + std::to_string(::getpid()));
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    const std::string first = "return 'first'\n", second(100'000, 'x');
    auto replace = [&](const std::string& text) {
        return replace_host_file(dir / "a.luau", reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    };
    EXPECT_EQ(replace(first), std::nullopt);
    stdfs::permissions(dir / "a.luau", stdfs::perms::owner_read | stdfs::perms::owner_write);
    EXPECT_EQ(replace(second), std::nullopt);
    std::ifstream in(dir / "a.luau", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), second);
    EXPECT_EQ(stdfs::status(dir / "a.luau").permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write);
    // A folder that is not there fails, and leaves nothing.
    EXPECT_NE(replace_host_file(dir / "none/b.luau", nullptr, 0), std::nullopt);
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.luau"});
    stdfs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::fs
