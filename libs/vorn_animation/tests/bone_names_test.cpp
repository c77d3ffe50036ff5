// Bone names as the animation code compares them: tokens and sides, stems, the kind
// predicates, humanoid roles, and how alike two names are.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vorn_animation/bone_names.hpp"

namespace vorn::animation {
namespace {

// Tokens come out in lower case without the side words, and digits are split from letters with
// their leading zeros kept. A name holding both left and right loses both words and gets no side,
// whereas bone_name_side, tested below, answers Left for LeftRightArm.
TEST(BoneNames, TokensCarryTheSideTheNameStates) {
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        BoneSide side;
    };
    const Case cases[] = {
        {"DEF-upper_arm.L", {"def", "upper", "arm"}, BoneSide::Left},
        {"Bip01 L Hand", {"l", "hand"}, BoneSide::None},  // a leading l sets no side
        {"Left Up Leg", {"up", "leg"}, BoneSide::Left},
        {"Hand_L", {"hand"}, BoneSide::Left},
        {"left_right_arm", {"arm"}, BoneSide::None},
        {"index_02_r", {"index", "02"}, BoneSide::Right},
        {"mixamorig:Spine01", {"spine", "01"}, BoneSide::None},
        {"", {}, BoneSide::None},
    };
    for (const Case& c : cases) {
        const BoneNameTokens got = tokenize_bone_name(c.name);
        EXPECT_EQ(got.tokens, c.tokens) << c.name;
        EXPECT_EQ(got.side, c.side) << c.name;
    }
    // The normalized form keeps the side letter that the tokens drop: this name gives def, upper,
    // arm above and defupperarml here.
    EXPECT_EQ(normalize_bone_name("DEF-upper_arm.L"), "defupperarml");
    EXPECT_EQ(normalize_bone_name("root_x"), "x");
    EXPECT_EQ(filter_name_tokens({"arm", "twist", "ctrl", "base", "01"}),
              (std::vector<std::string>{"arm", "01"}));
    EXPECT_EQ(parse_number_token("02"), 2);
    EXPECT_EQ(parse_number_token("2147483647"), 2147483647);
    // One past the largest 32-bit signed value gives an empty result instead of wrapping, the same
    // answer as for a token with a letter in it or no characters.
    EXPECT_FALSE(parse_number_token("2147483648"));
    EXPECT_FALSE(parse_number_token("1a"));
    EXPECT_FALSE(parse_number_token(""));
}

TEST(BoneNames, SidesStemsAndKinds) {
    struct Case {
        const char* name;
        BoneSide side;
        const char* stem;
    };
    // The stem depends on how the side is written. The words left and right are cut out, even
    // inside Bright, while a side letter at the end stays and loses its separator, so upperarm_r
    // becomes upperarmr.
    const Case cases[] = {
        {"Bright", BoneSide::Right, "b"},
        {"L_Hand", BoneSide::None, "l_hand"},
        {"upperarm_r", BoneSide::Right, "upperarmr"},
        {"LeftRightArm", BoneSide::Left, "arm"},  // left wins
        {"hand.l", BoneSide::Left, "handl"},
    };
    for (const Case& c : cases) {
        const BoneNameSide got = bone_name_side(c.name);
        EXPECT_EQ(got.side, c.side) << c.name;
        EXPECT_EQ(got.stem, c.stem) << c.name;
    }
    // Stretch outranks twist: a name holding both words is no twist bone, yet it still counts as a
    // helper.
    EXPECT_FALSE(is_twist_bone("ArmTwistStretch"));
    EXPECT_TRUE(is_stretch_bone("ArmTwistStretch"));
    EXPECT_TRUE(is_helper_bone("ArmTwistStretch"));
    for (const char* name : {"Body", "Index", "Spine_Y", "Toe_Base"})
        EXPECT_TRUE(is_helper_bone(name)) << name;
    EXPECT_FALSE(is_helper_bone("Neck"));
    EXPECT_TRUE(is_finger_bone("hand_xl2"));
    EXPECT_FALSE(is_finger_bone("LittleToe"));  // "little" is no finger word
}

TEST(BoneNames, CanonicalRolesFromNames) {
    // An empty optional means the name has no role. Numbers lose their leading zeros, as
    // index_02_r gives rightindex2, but are not always copied: spine_03 is the chest and Spine_05
    // nothing, thumb_07_l ends in 3 and LeftHandThumb4 has no role. In Bip01 R Thigh the letter
    // sets no side, so the role is the bare upleg.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"mixamorig:LeftHandIndex1", "leftindex1"},
        {"LeftHandPinky2", "leftlittle2"},
        {"LeftHandThumb4", std::nullopt},
        {"Root", "hips"},
        {"root.x", "hips"},
        {"Armature_root_bone", "hips"},
        {"pelvis", "hips"},
        {"mixamorig:Hips", "hips"},
        {"Spine01", "spine1"},
        {"spine_03", "chest"},
        {"Spine_05", std::nullopt},
        {"index_02_r", "rightindex2"},
        {"pinky_01_r", "rightlittle1"},
        {"thumb_07_l", "leftthumb3"},
        {"index", std::nullopt},
        {"Thigh_R", "rightupleg"},
        {"ball_r", "righttoebase"},
        {"Toe_R", "righttoe"},
        {"toes_l", "lefttoebase"},
        {"toes", "toebase"},
        {"clavicle_l", "leftshoulder"},
        {"Neck_01", "neck"},
        {"Bip01 R Thigh", "upleg"},
        {"upperarm_l", "leftarm"},
        {"mixamorig:LeftArm", "leftarm"},
        {"Wrist", "hand"},
        {"Tail_01", std::nullopt},
    };
    for (const auto& [name, role] : cases)
        EXPECT_EQ(canonical_bone_name(name), role) << name;
}

TEST(BoneNames, SimilarityScoresFollowTheFirstRuleThatApplies) {
    struct Case {
        const char* a;
        const char* b;
        float score;
    };
    // For the two tails one character in six differs once the underscore is gone, tail01 against
    // tail02, so the score is 0.7 * 5/6, about 0.583.
    const Case cases[] = {
        {"mixamorig:LeftArm", "upperarm_l", 0.97f},  // equal roles
        {"Hips", "mixamorig:Hips", 0.97f},
        {"Prop_Sword", "mixamorig:Prop_Sword", 1.0f},
        {"hand_l", "hand_r", 0.0f},  // sides differ
        {"spine", "spine.001", 0.9f},
        {"weapon", "weapon_r", 0.75f},
        {"LeftArmStretch", "ArmStretchLeft", 1.0f},  // equal stems plus the stretch bonus
        {"ArmTwist", "ArmTwistStretch", 0.55f},      // a twist against a stretch bone
        {"skirt_front_a", "skirt_a_front", 0.95f},
        {"Tail_01", "Tail_02", 0.7f * (1.0f - 1.0f / 6.0f)},
        {"index_01_l", "ring_01_l", 0.0f},
        {"hair_index_a", "hair_a", 0.0f},  // only one holds a finger token
        {"cape_arm", "cape_leg", 0.0f},    // an arm against a leg
        {"", "", 1.0f},
        {"", "cape", 0.75f},  // the empty text is a substring of every name
    };
    // Both orders are tried because the score must not depend on which name comes first.
    for (const Case& c : cases) {
        EXPECT_NEAR(bone_name_similarity(c.a, c.b), c.score, 1e-5f) << c.a << " / " << c.b;
        EXPECT_NEAR(bone_name_similarity(c.b, c.a), c.score, 1e-5f) << c.b << " / " << c.a;
    }
    EXPECT_TRUE(contains_word("spine.001", "spine"));
    // A digit right after the word is no boundary, while the dot in the line above is one.
    EXPECT_FALSE(contains_word("spine001", "spine"));
    EXPECT_TRUE(contains_word("a.spine", "spine"));
    EXPECT_TRUE(contains_word("spine1.spine", "spine"));  // a later occurrence counts
    // An empty word is never found here, unlike the empty name in the table above, which scores as
    // a substring.
    EXPECT_FALSE(contains_word("spine", ""));
}

}  // namespace
}  // namespace vorn::animation
