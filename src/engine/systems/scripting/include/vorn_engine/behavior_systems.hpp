#pragma once
// Behaviour scripts and the despawn check, three post_logic systems:
//
//   register_behavior_scripts   registers the Luau source of each added or changed
//                               ScriptBehavior in the world's scripting context, once per
//                               distinct (name, source)
//   sync_behavior_registry      moves a changed behaviour's instance into or out of the
//                               update, fixedUpdate and editorUpdate lists after `enabled`
//   verify_despawns_completed   reports every entity the mutation router dispatched for
//                               despawn that is still alive, then forgets the ids
//
// Each reports its time under the label it is given ("system.schedule.post_logic.<name>").

#include <ecs/schedule.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vorn::engine {

// The hash that tells register_behavior_scripts whether a behaviour's text changed: name and
// source, each followed by a 0xFF byte, through SipHash-1-3 with both keys 0.
std::uint64_t behavior_content_hash(std::string_view name, std::string_view source);

// What register_behavior_scripts has registered: entity id -> content hash of the last
// successful registration. Emptied while the world has no scripting context.
struct BehaviorRegistrationMemory {
    std::map<std::string, std::uint64_t> hashes;
};

// `memory` lets a caller look at the system's memory; each system gets its own when none is
// given.
ecs::Entry register_behavior_scripts_system(
    std::string name, std::string label,
    std::shared_ptr<BehaviorRegistrationMemory> memory = nullptr);
ecs::Entry sync_behavior_registry_system(std::string name, std::string label);
ecs::Entry verify_despawns_completed_system(std::string name, std::string label);

}  // namespace vorn::engine
