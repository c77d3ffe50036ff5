#pragma once
// The agent skill roster that rides on tool answers: which skills the agent holds open (with
// their sub-skills) and which it could open. It is sent with the first answer after it changed,
// left off the next six answers that could carry it, then sent again; a failed call always
// carries it. The roster itself lives in the scripting side; the engine installs a source
// that copies it, so this library needs nothing of the scripting runtime.

#include "vorn_mcp/tool_registry.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::mcp {

enum class SkillKind : std::uint8_t { Builtin, Library, World };

struct RosterSkill {
    std::string name;  // the address an agent opens it by
    std::optional<std::string> description;
    SkillKind kind = SkillKind::World;
};

struct HeldSubskill {
    std::string address;
    std::optional<std::string> description;
};

struct HeldSkillEntry {
    std::string address;
    std::optional<std::string> description;
    std::vector<HeldSubskill> subskills;
};

struct SkillRosterSnapshot {
    std::uint64_t generation = 0;  // 0 until the first skill was registered
    std::vector<RosterSkill> roster;
    std::vector<HeldSkillEntry> held;  // in the order they were taken up
};

using SkillRosterSource = std::function<SkillRosterSnapshot()>;

// The process-wide source the registry's calls read; none leaves every answer as it is.
void set_skill_roster_source(SkillRosterSource source);

// The text on one line, cut to `limit` characters with "…" after a cut.
std::string clip_line(std::string_view text, std::size_t limit);
// What the roster is made of, to tell whether it changed since it was last sent.
std::string skill_roster_signature(const SkillRosterSnapshot& snapshot);
// The held section followed by the catalogue section; empty when both are.
std::string skill_roster_text(const SkillRosterSnapshot& snapshot);

// When the roster is due on an answer, and how it joins the answer's content.
class SkillRosterCadence {
  public:
    ToolResult attach(std::string_view tool_name, ToolResult result,
                      const SkillRosterSource& source);

  private:
    std::atomic<std::uint64_t> responses_since_roster_{0};
    std::mutex signature_mutex_;
    std::optional<std::string> last_signature_;
};

// The process-wide cadence over the installed source; every registry call passes through it.
ToolResult attach_skill_roster(std::string_view tool_name, ToolResult result);

}  // namespace vorn::mcp
