#pragma once
// `__skills`: the agent skill roster (the skills that exist) and the skills the operating
// agent holds, which ride on its MCP tool responses. The builtin library maintains both: the
// agentSkill type's onRegister hook adds rows, the skills toolbox holds and releases skills.
// Both lists are process-wide, each behind its own lock, because tool responses are built on
// the threads that serve MCP calls.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> skills_functions();

// "@builtin::..." is builtin, "@<library>::..." library, anything else world.
enum class SkillScope : std::uint8_t { Builtin, Library, World };
SkillScope skill_scope_of(const std::string& identity);

struct SkillRosterRow {
    std::string identity;  // the key
    std::string name;      // the address an agent opens the skill by
    std::optional<std::string> description;
    SkillScope scope = SkillScope::World;
};
struct Subskill {
    std::string address;
    std::optional<std::string> description;
};
struct HeldSkill {
    std::string address;  // "scenes", "scenes/player-setup"
    std::optional<std::string> description;
    std::vector<Subskill> subskills;
    std::int64_t activation = 0;  // order of first holding
};

// Rows in registration order; held skills oldest first.
std::vector<SkillRosterRow> skill_roster();
std::vector<HeldSkill> held_skills();
// Grows with every roster write, so readers can tell the roster changed.
std::uint64_t skill_roster_changes();
void clear_skill_state();

}  // namespace vorn::scripting
