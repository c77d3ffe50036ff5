#include "vorn_mcp/skill_roster.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <utility>

namespace vorn::mcp {
namespace {

constexpr std::uint64_t kRepeatLimit = 5;
constexpr std::size_t kNameLimit = 80;
constexpr std::size_t kDescriptionLimit = 160;
constexpr std::size_t kHeldBudget = 1400;
constexpr std::size_t kCatalogueBudget = 2000;

constexpr std::string_view kHeldHeader =
    "--- skills you have OPEN \u2014 work them to the end, then agent_skill { release } ---\n";
constexpr std::string_view kBuiltinHeader =
    "--- agent skills \u2014 open one with: agent_skill { name } ---\n";
constexpr std::string_view kWorldHeader = "--- skills from world content ---\n";

std::mutex& source_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}
SkillRosterSource& installed_source() {
    static auto* source = new SkillRosterSource();
    return *source;
}

// The length of the UTF-8 sequence starting at `i` and its code point; a byte that starts no
// well-formed sequence counts as one character of its own.
std::pair<std::size_t, char32_t> next_character(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return {1, byte};
    char32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto follow = static_cast<unsigned char>(text[i + k]);
        if ((follow & 0xC0) != 0x80) return {1, byte};
        code = (code << 6) | (follow & 0x3F);
    }
    return {length, code};
}

bool has_text(const std::optional<std::string>& text) {
    return text && !text->empty();
}

const char* kind_word(SkillKind kind) {
    switch (kind) {
        case SkillKind::Builtin:
            return "builtin";
        case SkillKind::Library:
            return "library";
        case SkillKind::World:
            break;
    }
    return "world";
}

class HeldSection {
  public:
    explicit HeldSection(const std::vector<HeldSkillEntry>& held) : held_(held) {}

    std::string build() {
        if (held_.empty()) return {};
        std::string section(kHeldHeader);
        std::set<std::string> nested;
        for (const HeldSkillEntry& skill : held_)
            for (const HeldSubskill& sub : skill.subskills)
                nested.insert(sub.address);
        std::size_t left_out = 0;
        // Top-level skills first, so a sub-skill held on its own is shown under its parent.
        for (int pass = 0; pass < 2; ++pass) {
            for (const HeldSkillEntry& skill : held_) {
                if (pass == 0 && nested.contains(skill.address)) continue;
                if (printed_.contains(skill.address)) continue;
                printed_.insert(skill.address);
                std::string block = clip_line(skill.address, kNameLimit);
                if (has_text(skill.description))
                    block += " \u2014 " + clip_line(*skill.description, kDescriptionLimit);
                block += '\n';
                subskill_lines(skill, 1, block);
                if (section.size() + block.size() <= kHeldBudget)
                    section += block;
                else
                    ++left_out;
            }
        }
        if (left_out > 0)
            section += "[skills] " + std::to_string(left_out) +
                       " more held \u2014 `agent_skill {}` lists them\n";
        return section;
    }

  private:
    const HeldSkillEntry* held_skill(const std::string& address) const {
        for (const HeldSkillEntry& skill : held_)
            if (skill.address == address) return &skill;
        return nullptr;
    }

    // Each held skill is expanded once, so cycles among sub-skills end.
    void subskill_lines(const HeldSkillEntry& skill, std::size_t depth, std::string& out) {
        for (const HeldSubskill& sub : skill.subskills) {
            const HeldSkillEntry* opened = held_skill(sub.address);
            out += std::string(depth * 2, ' ') + "[" + (opened ? "opened" : "not opened") +
                   "] agent_skill { name = \"" + clip_line(sub.address, kNameLimit) + "\" }";
            if (has_text(sub.description))
                out += " \u2014 " + clip_line(*sub.description, kDescriptionLimit);
            out += '\n';
            if (opened && !printed_.contains(sub.address)) {
                printed_.insert(sub.address);
                subskill_lines(*opened, depth + 1, out);
            }
        }
    }

    const std::vector<HeldSkillEntry>& held_;
    std::set<std::string> printed_;
};

std::string catalogue_section(const SkillRosterSnapshot& snapshot) {
    std::vector<const RosterSkill*> entries;
    for (const RosterSkill& skill : snapshot.roster) {
        const bool held =
            std::any_of(snapshot.held.begin(), snapshot.held.end(),
                        [&](const HeldSkillEntry& h) { return h.address == skill.name; });
        if (!held) entries.push_back(&skill);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RosterSkill* a, const RosterSkill* b) {
                         const bool a_builtin = a->kind == SkillKind::Builtin;
                         const bool b_builtin = b->kind == SkillKind::Builtin;
                         if (a_builtin != b_builtin) return a_builtin;
                         return a->name < b->name;
                     });
    std::string section;
    bool builtin_header = false, world_header = false;
    std::size_t skipped = 0;
    for (const RosterSkill* skill : entries) {
        std::string line = clip_line(skill->name, kNameLimit);
        if (has_text(skill->description))
            line += " - " + clip_line(*skill->description, kDescriptionLimit);
        const bool builtin = skill->kind == SkillKind::Builtin;
        bool& written = builtin ? builtin_header : world_header;
        const std::string_view header = written ? "" : builtin ? kBuiltinHeader : kWorldHeader;
        if (section.size() + header.size() + line.size() >= kCatalogueBudget) {
            ++skipped;
            continue;
        }
        section += header;
        written = true;
        section += line + '\n';
    }
    if (skipped > 0)
        section += "[skills] " + std::to_string(skipped) +
                   " more \u2014 `agent_skill {}` for the full roster\n";
    return section;
}

// The roster joined to the content as its shape allows; content that is no JSON stays as it
// is, and so does a picture.
std::string with_roster(const std::string& content, const std::string& roster) {
    nlohmann::json value = nlohmann::json::parse(content, nullptr, false);
    if (value.is_discarded()) return content;
    if (value.is_object()) {
        auto type = value.find("type");
        if (type != value.end() && type->is_string() && *type == "image") return content;
        value["skills"] = roster;
    } else if (value.is_string()) {
        std::string text = value.get<std::string>();
        if (!text.empty() && text.back() != '\n') text += '\n';
        value = text + roster;
    } else {
        value = nlohmann::json{{"result", std::move(value)}, {"skills", roster}};
    }
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void set_skill_roster_source(SkillRosterSource source) {
    std::lock_guard lock(source_mutex());
    installed_source() = std::move(source);
}

std::string clip_line(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t characters = 0, i = 0;
    while (i < text.size()) {
        if (characters == limit) return out + "\u2026";
        const auto [length, code] = next_character(text, i);
        if (code == '\t')
            out += ' ';
        else if (code == '\n')
            out += "\\n";
        else if (code == '\r')
            out += "\\r";
        else if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            out += ' ';
        else
            out.append(text.substr(i, length));
        i += length;
        ++characters;
    }
    return out;
}

std::string skill_roster_signature(const SkillRosterSnapshot& snapshot) {
    constexpr std::string_view kUnit = "\x1F";
    std::vector<std::string> rows;
    for (const RosterSkill& skill : snapshot.roster)
        rows.push_back(std::string(kind_word(skill.kind)) + std::string(kUnit) + skill.name +
                       std::string(kUnit) + skill.description.value_or(""));
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> held;
    for (const HeldSkillEntry& skill : snapshot.held) {
        std::string subskills;
        for (const HeldSubskill& sub : skill.subskills)
            subskills += (subskills.empty() ? "" : ",") + sub.address;
        held.push_back("held" + std::string(kUnit) + skill.address + std::string(kUnit) +
                       skill.description.value_or("") + std::string(kUnit) + subskills);
    }
    std::sort(held.begin(), held.end());
    rows.insert(rows.end(), held.begin(), held.end());
    std::string signature;
    for (const std::string& row : rows)
        signature += (signature.empty() ? "" : "\x1E") + row;
    return signature;
}

std::string skill_roster_text(const SkillRosterSnapshot& snapshot) {
    return HeldSection(snapshot.held).build() + catalogue_section(snapshot);
}

ToolResult SkillRosterCadence::attach(std::string_view tool_name, ToolResult result,
                                      const SkillRosterSource& source) {
    // A failure is above the repeat limit, so the next answer that can carry the roster does.
    if (result.is_error) responses_since_roster_.store(kRepeatLimit + 1);
    for (std::string_view quiet : {"edit_file", "wait", "shutdown", "agent_skill"})
        if (tool_name == quiet) {
            responses_since_roster_.fetch_add(1);
            return result;
        }
    if (!source) return result;
    const SkillRosterSnapshot snapshot = source();
    if (snapshot.generation == 0) return result;
    std::string signature = skill_roster_signature(snapshot);
    std::string roster;
    {
        std::lock_guard lock(signature_mutex_);
        if (last_signature_ && *last_signature_ == signature &&
            responses_since_roster_.load() <= kRepeatLimit) {
            responses_since_roster_.fetch_add(1);
            return result;
        }
        roster = skill_roster_text(snapshot);
        last_signature_ = std::move(signature);
        responses_since_roster_.store(0);
    }
    if (roster.empty()) return result;
    result.content = with_roster(result.content, roster);
    return result;
}

ToolResult attach_skill_roster(std::string_view tool_name, ToolResult result) {
    static auto* cadence = new SkillRosterCadence();
    SkillRosterSource source;
    {
        std::lock_guard lock(source_mutex());
        source = installed_source();
    }
    return cadence->attach(tool_name, std::move(result), source);
}

}  // namespace vorn::mcp
