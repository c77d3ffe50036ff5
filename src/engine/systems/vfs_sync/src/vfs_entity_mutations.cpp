#include "vorn_engine/vfs_entity_mutations.hpp"

#include <nlohmann/json.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>

namespace vorn::engine {

scripting::ScriptMutationCommand vfs_entity_mutation_command(vfs::EntityMutation mutation) {
    using Kind = vfs::EntityMutation::Kind;
    switch (mutation.kind) {
        case Kind::Despawn:
            return scripting::EntityDespawn{std::move(mutation.entity_id)};
        case Kind::Rename:
            return scripting::EntityRename{std::move(mutation.entity_id),
                                           std::move(mutation.value)};
        case Kind::SetParent:
            return scripting::EntitySetParent{std::move(mutation.entity_id),
                                              std::move(mutation.value), true};
        case Kind::AddComponent: {
            scripting::ScriptComponentAdd add;
            add.entity = std::move(mutation.entity_id);
            add.type = std::move(mutation.value);
            if (mutation.init_json) {
                nlohmann::json data = nlohmann::json::parse(*mutation.init_json, nullptr, false);
                if (!data.is_discarded()) add.data = scripting::MutationValue(std::move(data));
            }
            return add;
        }
        case Kind::RemoveComponent: {
            scripting::ScriptComponentRemove remove;
            remove.entity = std::move(mutation.entity_id);
            remove.type = std::move(mutation.value);
            return remove;
        }
    }
    return scripting::EntityDespawn{std::move(mutation.entity_id)};
}

std::size_t process_vfs_entity_mutations(
    vfs::SceneVfs& vfs, const std::function<void(scripting::ScriptMutationCommand)>& apply) {
    std::vector<vfs::EntityMutation> batch = vfs.drain_entity_mutations();
    if (batch.empty()) return 0;
    VORN_DEBUG("[VFS] Processing {} entity mutations", batch.size());
    for (vfs::EntityMutation& mutation : batch)
        apply(vfs_entity_mutation_command(std::move(mutation)));
    return batch.size();
}

}  // namespace vorn::engine
