#include "scene_vfs_fixture.hpp"

namespace vorn::vfs::testing {

void SceneVfsTest::SetUp() {
    WithCategories::SetUp();
    vfs = std::make_shared<SceneVfs>();
    vfs->set_sync_outbox([this](OutgoingSyncMessage m) {
        sent.push_back(std::move(m));
        return true;
    });
}

VfsStatus SceneVfsTest::write(std::string_view path, std::string_view text) {
    return vfs->write(path, fs::to_bytes(text));
}

std::string SceneVfsTest::read_text(std::string_view path) {
    auto bytes = vfs->read(path);
    return bytes ? fs::to_string(*bytes) : "<" + bytes.error().message + ">";
}

std::string SceneVfsTest::memfs_text(std::string_view path) {
    auto bytes = vfs->memfs().read(path);
    return bytes ? fs::to_string(*bytes) : "<absent>";
}

}  // namespace vorn::vfs::testing
