#pragma once
// Entity and component locks: the thread-local lock table the lock bindings maintain, and
// the checks every destroy, remove and field-write road asks before acting.

#include <map>
#include <string>
#include <variant>

namespace vorn::scripting {

struct ComponentLockFlags {
    bool remove = false;
    bool write = false;
};
struct EntityLocks {
    bool destroy = false;
    std::map<std::string, ComponentLockFlags> components;  // by component type name
};
// entity id -> locks (thread-local)
std::map<std::string, EntityLocks>& lock_table();

namespace lock_target {
struct EntityDestroy {
    std::string entity;
};
struct ComponentRemove {
    std::string entity, type;
};
struct ComponentWrite {
    std::string entity, type;
};
}  // namespace lock_target
using LockTarget = std::variant<lock_target::EntityDestroy, lock_target::ComponentRemove,
                                lock_target::ComponentWrite>;

bool lock_is_set(const LockTarget& target);
// The refusal, naming the call that lifts the lock.
std::string lock_refusal_message(const LockTarget& target);

}  // namespace vorn::scripting
