#pragma once
// A scene VFS with the test category table, capturing what it sends to the outgoing sync.

#include <gtest/gtest.h>

#include "category_fixture.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs::testing {

class SceneVfsTest : public WithCategories {
  protected:
    void SetUp() override {
        WithCategories::SetUp();
        vfs = std::make_shared<SceneVfs>();
        vfs->set_sync_outbox([this](OutgoingSyncMessage m) {
            sent.push_back(std::move(m));
            return true;
        });
    }
    VfsStatus write(std::string_view path, std::string_view text) {
        return vfs->write(path, fs::to_bytes(text));
    }
    std::string read_text(std::string_view path) {
        auto bytes = vfs->read(path);
        return bytes ? fs::to_string(*bytes) : "<" + bytes.error().message + ">";
    }
    std::string memfs_text(std::string_view path) {
        auto bytes = vfs->memfs().read(path);
        return bytes ? fs::to_string(*bytes) : "<absent>";
    }

    std::shared_ptr<SceneVfs> vfs;
    std::vector<OutgoingSyncMessage> sent;
};

}  // namespace vorn::vfs::testing
