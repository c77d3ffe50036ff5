#include "vorn_scripting/locks.hpp"

#include <fmt/format.h>

namespace vorn::scripting {

namespace {

// The id as a Luau string literal the user can paste into the call that lifts the lock.
std::string quoted_literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\x{:02x}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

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
            destroy->entity, quoted_literal(destroy->entity));
    if (auto* remove = std::get_if<lock_target::ComponentRemove>(&target))
        return fmt::format(
            "entity('{}').component.remove('{}') refused — component has remove-lock set. Call "
            "entity({}).component.unlock('{}', {{ remove = true }}) first.",
            remove->entity, remove->type, quoted_literal(remove->entity), remove->type);
    const auto& write = std::get<lock_target::ComponentWrite>(target);
    return fmt::format(
        "write to '{}' on entity '{}' refused — component has write-lock set. Call "
        "entity({}).component.unlock('{}', {{ write = true }}) first.",
        write.type, write.entity, quoted_literal(write.entity), write.type);
}

}  // namespace vorn::scripting
