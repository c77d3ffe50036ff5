#pragma once
// The world's answers to `require`'s questions about packages and module folders.

#include <vorn_scripting/ffi_callbacks/module_loader.hpp>
#include <vorn_scripting/ffi_callbacks/require_keys.hpp>

#include <memory>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

scripting::ModuleIdentityResolver world_module_identities(std::weak_ptr<vfs::SceneVfs> files);
scripting::ModuleLayout world_module_layout(std::weak_ptr<vfs::SceneVfs> files);

}  // namespace vorn::engine
