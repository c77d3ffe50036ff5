#include "vorn_scripting/world_list_provider.hpp"

#include <memory>
#include <mutex>

namespace vorn::scripting {
namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<const WorldListProvider> provider;
};

Slot& world_list_provider_slot() {
    static Slot instance;
    return instance;
}

}  // namespace

void install_world_list_provider(WorldListProvider provider) {
    auto held = provider ? std::make_shared<const WorldListProvider>(std::move(provider)) : nullptr;
    std::lock_guard lock(world_list_provider_slot().mutex);
    world_list_provider_slot().provider = std::move(held);
}

std::optional<ScriptValue> list_saved_worlds() {
    std::shared_ptr<const WorldListProvider> provider;
    {
        std::lock_guard lock(world_list_provider_slot().mutex);
        provider = world_list_provider_slot().provider;
    }
    // Called outside the lock: a provider that lists a slow disk holds up no installer.
    if (!provider) return std::nullopt;
    return (*provider)();
}

}  // namespace vorn::scripting
