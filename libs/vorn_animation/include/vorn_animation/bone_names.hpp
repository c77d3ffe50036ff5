#pragma once
// Bone names in the forms the animation code compares: the normalised name, word tokens with
// the side they state, side and stem, the kind predicates, the humanoid role a name denotes and
// how alike two names are. Pure functions of their input, safe on any thread. Lower-casing
// covers ASCII letters only; other characters keep their case and count as letters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::animation {

enum class BoneSide : std::uint8_t { None = 0, Left = 1, Right = 2 };

// Lower case, one known armature prefix removed ("mixamorig:", "bip01_", ...), a side or
// suffix marker joined to the name ("hand_l" gives "handl", "root.x" gives "rootx"), and every
// "_", " " and "-" removed.
std::string normalize_bone_name(std::string_view name);

struct BoneNameTokens {
    std::vector<std::string> tokens;  // lower case, none empty
    BoneSide side = BoneSide::None;
};
// Words split at separators and at digit/non-digit changes, "left"/"right" words and a
// trailing "l"/"r" token taken as the side.
BoneNameTokens tokenize_bone_name(std::string_view name);
// Without the filler tokens "stretch", "twist", "base", "ctrl" and "control".
std::vector<std::string> filter_name_tokens(const std::vector<std::string>& tokens);
// A token of ASCII digits only, as a decimal number that fits 32 bits signed.
std::optional<std::int32_t> parse_number_token(std::string_view token);

bool is_stretch_bone(std::string_view name);
bool is_twist_bone(std::string_view name);
bool is_helper_bone(std::string_view name);
bool is_finger_bone(std::string_view name);

struct BoneNameSide {
    BoneSide side = BoneSide::None;
    std::string stem;  // lower case, side words and markers removed
};
BoneNameSide bone_name_side(std::string_view name);

// The humanoid role a name denotes ("hips", "spine1", "lefthand", "rightindex2", ...), a
// side-less body-part word ("hand", "upleg") for a name without a side, or none.
std::optional<std::string> canonical_bone_name(std::string_view name);

// `word` occurs in `text` with no letter or digit right before or after it.
bool contains_word(std::string_view text, std::string_view word);

// How likely two names denote the same bone, from 0 to 1; the order of the names does not
// matter.
float bone_name_similarity(std::string_view a, std::string_view b);

}  // namespace vorn::animation
