#pragma once
// The world's answers to `require`'s questions about packages and module folders.

#include <vorn_scripting/ffi_callbacks/module_loader.hpp>
#include <vorn_scripting/ffi_callbacks/require_keys.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

// The world file a module key is read from, found through the world's asset index (world and
// library sources alike); none when the index has no file for it.
std::optional<std::string> indexed_module_file(vfs::SceneVfs& files, std::string_view key);

scripting::ModuleIdentityResolver world_module_identities(std::weak_ptr<vfs::SceneVfs> files);
scripting::ModuleLayout world_module_layout(std::weak_ptr<vfs::SceneVfs> files);

}  // namespace vorn::engine
