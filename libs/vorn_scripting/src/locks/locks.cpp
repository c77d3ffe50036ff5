#include "vorn_scripting/locks.hpp"

#include <fmt/format.h>

#include "result/quoted.hpp"

namespace vorn::scripting {

namespace {

const ComponentLockFlags* component_flags(const std::string& entity, const std::string& type) {
    auto& table = lock_table();
    auto found = table.find(entity);
    if (found == table.end()) return nullptr;
    auto component = found->second.components.find(type);
    return component == found->second.components.end() ? nullptr : &component->second;
}

}  // namespace

std::map<std::string, EntityLocks>& lock_table() {
    thread_local std::map<std::string, EntityLocks> table;
    return table;
}

bool lock_is_set(const LockTarget& target) {
    if (auto* destroy = std::get_if<lock_target::EntityDestroy>(&target)) {
        auto& table = lock_table();
        auto found = table.find(destroy->entity);
        return found != table.end() && found->second.destroy;
    }
    if (auto* remove = std::get_if<lock_target::ComponentRemove>(&target)) {
        auto* flags = component_flags(remove->entity, remove->type);
        return flags && flags->remove;
    }
    const auto& write = std::get<lock_target::ComponentWrite>(target);
    auto* flags = component_flags(write.entity, write.type);
    return flags && flags->write;
}

std::string lock_refusal_message(const LockTarget& target) {
    if (auto* destroy = std::get_if<lock_target::EntityDestroy>(&target))
        return fmt::format(
            "entity.destroy('{}') refused — entity has destroy-lock set. Call entity({}):unlock() "
            "first.",
            destroy->entity, debug_quoted(destroy->entity));
    if (auto* remove = std::get_if<lock_target::ComponentRemove>(&target))
        return fmt::format(
            "entity('{}').component.remove('{}') refused — component has remove-lock set. Call "
            "entity({}).component.unlock('{}', {{ remove = true }}) first.",
            remove->entity, remove->type, debug_quoted(remove->entity), remove->type);
    const auto& write = std::get<lock_target::ComponentWrite>(target);
    return fmt::format(
        "write to '{}' on entity '{}' refused — component has write-lock set. Call "
        "entity({}).component.unlock('{}', {{ write = true }}) first.",
        write.type, write.entity, debug_quoted(write.entity), write.type);
}

}  // namespace vorn::scripting
