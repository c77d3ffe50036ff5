#pragma once
// A scene VFS with the test category table, capturing what it sends to the outgoing sync.

#include <gtest/gtest.h>

#include "category_fixture.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs::testing {

class SceneVfsTest : public WithCategories {
  protected:
    void SetUp() override;
    VfsStatus write(std::string_view path, std::string_view text);
    std::string read_text(std::string_view path);
    std::string memfs_text(std::string_view path);

    std::shared_ptr<SceneVfs> vfs;
    std::vector<OutgoingSyncMessage> sent;
};

}  // namespace vorn::vfs::testing
