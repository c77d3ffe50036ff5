/*
 * Backs the `skills` Lua table with two process-wide lists: a roster of known skills keyed by
 * identity, and the skills currently held, in the order they were taken up. Scripts write both
 * through the bindings, which read and check their Lua arguments first and take a list's mutex
 * only afterwards. C++ callers get copies made under the lock, plus a counter that tells them when
 * the roster has been written. No function here holds both mutexes at once, so there is no lock
 * order to keep.
 */
#include "vorn_scripting/ffi_callbacks/skill_tables.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vorn::scripting {

namespace {

// `mutex` guards `rows`, which holds one row per identity in order of first registration.
struct RosterState {
    std::mutex mutex;
    std::vector<SkillRosterRow> rows;
};
RosterState& roster() {
    // Allocated once and not destroyed, so a call made during static destruction still finds a
    // live object. held() does the same.
    static auto* state = new RosterState();
    return *state;
}

// `skills` has one entry per address and is ordered by rising `activation`.
struct HeldState {
    std::mutex mutex;
    std::vector<HeldSkill> skills;
};
HeldState& held() {
    static auto* state = new HeldState();
    return *state;
}

// Counts writes, not rows: registering an identical row again moves it too.
std::atomic<std::uint64_t> g_roster_changes{0};
// Not reset by clear_skill_state, so a skill taken up after a clear still gets a higher number
// than those before it.
std::atomic<std::int64_t> g_next_activation{1};

// A field counts only as a non-empty string.
std::optional<std::string> skill_tables_present_text(lua_State* L, int table, const char* key) {
    // This can run an __index metamethod, so callers read their fields before they lock anything.
    lua_getfield(L, table, key);
    std::optional<std::string> text;
    // A number is treated as absent. lua_tolstring would accept it and convert the value in place.
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        // Stored in `text` before the pop, since `bytes` belongs to the Lua string on the stack.
        if (length > 0) text = utf8_lossy(std::string_view(bytes, length));
    }
    lua_pop(L, 1);
    return text;
}

// Replaces the row with the same identity in place, so a re-registered skill keeps its roster
// position. The whole row is swapped, so an omitted description clears the earlier one.
int skills_register(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE)
        raise_lua_message(L, "skills.register(entry): entry must be a table");
    auto identity = skill_tables_present_text(L, 1, "identity");
    // The dereferences of `identity` and `name` below depend on raise_lua_message not returning.
    if (!identity)
        raise_lua_message(L, "skills.register(entry): entry.identity must be a non-empty string");
    auto name = skill_tables_present_text(L, 1, "name");
    if (!name)
        raise_lua_message(L, "skills.register(entry): entry.name must be a non-empty string");
    SkillRosterRow row{*identity, *name, skill_tables_present_text(L, 1, "description"),
                       skill_scope_of(*identity)};
    auto& state = roster();
    {
        std::lock_guard lock(state.mutex);
        auto existing =
            std::find_if(state.rows.begin(), state.rows.end(),
                         [&](const SkillRosterRow& r) { return r.identity == row.identity; });
        if (existing != state.rows.end())
            *existing = std::move(row);
        else
            state.rows.push_back(std::move(row));
    }
    // Advanced after the row is stored, so a caller that sees the new count and then calls
    // skill_roster() finds the write there.
    g_roster_changes.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

// Builds the complete HeldSkill from the Lua table, then refreshes the entry with the same address
// or appends a new one. If `subskills` is missing or not a table, the list is empty.
int skills_activate(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE)
        raise_lua_message(L, "skills.activate(entry): entry must be a table");
    auto address = skill_tables_present_text(L, 1, "address");
    if (!address)
        raise_lua_message(L, "skills.activate(entry): entry.address must be a non-empty string");
    // The trailing 0 is a placeholder for `activation`: a new skill gets its number below, and a
    // refresh does not copy this field.
    HeldSkill skill{*address, skill_tables_present_text(L, 1, "description"), {}, 0};
    lua_getfield(L, 1, "subskills");
    if (lua_type(L, -1) == LUA_TTABLE) {
        // An absolute index stays valid while elements are pushed above the list.
        const int list = lua_gettop(L);
        const int count = lua_objlen(L, list);
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, list, i);
            if (lua_type(L, -1) == LUA_TTABLE) {
                const int element = lua_gettop(L);
                // An element without a usable address is skipped, and the rest of the list is
                // still read.
                if (auto sub = skill_tables_present_text(L, element, "address"))
                    skill.subskills.push_back(
                        Subskill{*sub, skill_tables_present_text(L, element, "description")});
            }
            // Outside the type check because lua_rawgeti pushes a value whatever its type.
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    auto& state = held();
    std::lock_guard lock(state.mutex);
    auto existing = std::find_if(state.skills.begin(), state.skills.end(),
                                 [&](const HeldSkill& s) { return s.address == skill.address; });
    if (existing != state.skills.end()) {
        // Re-activation refreshes in place: the agent's view keeps its order.
        existing->description = std::move(skill.description);
        // Replaced, not merged: re-activating without `subskills` leaves the held skill with none.
        existing->subskills = std::move(skill.subskills);
        return 0;
    }
    // Drawn under the lock and only for a new address, so numbers rise in the order entries join
    // the list.
    skill.activation = g_next_activation.fetch_add(1, std::memory_order_acq_rel);
    state.skills.push_back(std::move(skill));
    std::stable_sort(
        state.skills.begin(), state.skills.end(),
        [](const HeldSkill& a, const HeldSkill& b) { return a.activation < b.activation; });
    return 0;
}

// Releasing a parent releases the subskills opened under it.
int skills_release(lua_State* L) {
    // Stays unset for nil, an empty string or a value of another type, and an unset address
    // releases everything.
    std::optional<std::string> address;
    if (lua_type(L, 1) == LUA_TSTRING) {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, 1, &length);
        if (length > 0) address = utf8_lossy(std::string_view(bytes, length));
    }
    auto& state = held();
    std::size_t released = 0;
    {
        std::lock_guard lock(state.mutex);
        if (!address) {
            released = state.skills.size();
            state.skills.clear();
        } else {
            // The slash keeps the match on whole path segments: releasing `scenes` also drops
            // `scenes/player-setup`, but not `scenes2`.
            const std::string prefix = *address + "/";
            released = std::erase_if(state.skills, [&](const HeldSkill& s) {
                return s.address == *address || s.address.compare(0, prefix.size(), prefix) == 0;
            });
        }
    }
    lua_pushnumber(L, static_cast<double>(released));
    return 1;
}

int skills_held(lua_State* L) {
    // Works on a copy, so the Lua allocations below, which can raise an error, run with no lock
    // held.
    auto skills = held_skills();
    lua_createtable(L, static_cast<int>(skills.size()), 0);
    int index = 1;
    for (const auto& skill : skills) {
        lua_pushlstring(L, skill.address.data(), skill.address.size());
        // The table sits at -2 under the pushed string. lua_rawseti pops the string, which leaves
        // the table on top as the return value.
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

}  // namespace

// Reads the text between a leading `@` and the first `::`. `@builtin::x` has its separator at 8,
// so the 7 characters from 1 are compared and give Builtin; `@foo::x` gives Library. `foo::x` and
// `@foo` are both World.
SkillScope skill_scope_of(const std::string& identity) {
    if (identity.empty() || identity[0] != '@') return SkillScope::World;
    const auto separator = identity.find("::", 1);
    if (separator == std::string::npos) return SkillScope::World;
    return identity.compare(1, separator - 1, "builtin") == 0 ? SkillScope::Builtin
                                                              : SkillScope::Library;
}

std::vector<SkillRosterRow> skill_roster() {
    auto& state = roster();
    std::lock_guard lock(state.mutex);
    return state.rows;
}

std::vector<HeldSkill> held_skills() {
    auto& state = held();
    std::lock_guard lock(state.mutex);
    return state.skills;
}

// Follows the roster only: taking up or releasing a skill leaves it alone.
std::uint64_t skill_roster_changes() {
    return g_roster_changes.load(std::memory_order_acquire);
}

// The roster lock is freed before the other is taken, so another thread can briefly see an empty
// roster while skills are still held.
void clear_skill_state() {
    {
        auto& state = roster();
        std::lock_guard lock(state.mutex);
        state.rows.clear();
    }
    auto& state = held();
    std::lock_guard lock(state.mutex);
    state.skills.clear();
}

// The texts restate which fields the functions above accept, so a change to an accepted field
// belongs in both places.
std::vector<ApiFunctionBuilder> skills_functions() {
    tables::BindingRows rows("skills");
    rows.fn("register", skills_register, "skills.register{ identity, name, description? }",
            "Internal. Add or update one skill's row in the per-instance roster "
            "attached to the operating "
            "agent's MCP tool responses. Called by the agentSkill type's onRegister "
            "hook. `identity` is "
            "the asset's registered identity and keys the row; `name` is the address "
            "an agent opens the "
            "skill by; `description` is the one-line summary the roster shows. The "
            "row's scope (builtin / "
            "library / world) is DERIVED from the identity, never supplied.")
        .param("entry", "table", "{ identity: string, name: string, description: string? }")
        .internal();
    rows.fn("activate", skills_activate, "skills.activate{ address, description?, subskills? }",
            "Internal. Take up a skill: hold it on the roster "
            "block attached to the operating agent's MCP "
            "tool responses, together with the subskills under it "
            "and which of those have been opened. "
            "Called by the skills toolbox when a skill is opened. "
            "`address` is what the skill is opened by "
            "(`scenes`, or `scenes/player-setup`); `subskills` is "
            "a list of `{ address, description? }`. "
            "Re-activating a held skill refreshes it in place.")
        .param("entry", "table",
               "{ address: string, description: string?, subskills: { { "
               "address: string, description: string? } }? }")
        .internal();
    rows.fn("release", skills_release, "(address: string?): number",
            "Internal. Put a held skill down so it stops riding tool responses. "
            "Releasing a parent "
            "releases the subskills opened under it. Omit `address` to release every "
            "held skill. Returns "
            "how many were released.")
        .optional_param("address", "string?", "Held skill address; omit for all of them.")
        .returns("number", "number of held skills released")
        .internal();
    rows.fn("held", skills_held, "(): { string }",
            "Internal. The addresses of the skills currently held, oldest first \u2014 "
            "what the roster block reports as open.")
        .returns("{ string }", "held addresses")
        .internal();
    return rows.take();
}

}  // namespace vorn::scripting
