/*
 * Works out what bone names mean, so that names written under different conventions can be
 * matched. Two reductions carry the work: a normal form with separators squeezed out, suited to
 * substring tests, and a token list with the side taken off, suited to whole-word tests. Both
 * lower the case and drop one known prefix first. The canonical role is sought in the normal form,
 * then in the tokens. The similarity score tries roles first and then other textual evidence,
 * returning at the first test that decides. Apart from constant tables, the only lasting state is
 * a set of role names built once.
 */
#include "vorn_animation/bone_names.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::animation {
namespace {

// Written in lower case because remove_prefix runs after lower. No entry is the beginning of
// another, so their order does not affect which one matches.
constexpr std::string_view kPrefixes[] = {
    "mixamorig:", "mixamorig_", "armature_", "armature:", "skeleton_",
    "skeleton:",  "root_",      "bip01_",    "bip01 ",    "bip_",
    "bone_",      "j_",         "jnt_",      "def_",      "deform_"};

// An ending and the text that takes its place. The replacement keeps the letters and loses the
// separator, so "hand.r" becomes "handr".
struct SuffixRule {
    std::string_view ending;
    std::string_view replacement;
};
// At most one rule is applied, the first that matches. The dotted endings need their rules:
// normalize_bone_name later erases underscores, spaces and hyphens but leaves dots alone.
constexpr SuffixRule kSuffixes[] = {{"_r", "r"},       {".r", "r"},    {"_l", "l"},
                                    {".l", "l"},       {".x", "x"},    {"_jnt", "jnt"},
                                    {"_bone", "bone"}, {"_def", "def"}};

// Compared with whole tokens by filter_name_tokens, so "base" standing alone is dropped while
// "toebase" is kept.
constexpr std::string_view kFillerTokens[] = {"stretch", "twist", "base", "ctrl", "control"};

constexpr std::string_view kFingerWords[] = {"thumb",  "index", "middle", "ring", "pinky",
                                             "finger", "xl0",   "xl1",    "xl2",  "xl3",
                                             "xr0",    "xr1",   "xr2",    "xr3"};

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string lower(std::string_view name) {
    std::string text(name);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Removes one prefix at most: "armature_bone_tail" becomes "bone_tail", not "tail". The text must
// already be in lower case.
void remove_prefix(std::string& text) {
    for (std::string_view prefix : kPrefixes)
        if (text.starts_with(prefix)) {
            text.erase(0, prefix.size());
            return;
        }
}

// Every non-overlapping occurrence, left to right, in one pass.
std::string remove_all(std::string_view text, std::string_view what) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t found = text.find(what, at);
        if (found == std::string_view::npos) break;
        out.append(text.substr(at, found - at));
        // The search resumes behind the match, so text that only joins up through a removal is not
        // examined again. An empty `what` would never advance and the loop would not end; callers
        // must pass at least one character.
        at = found + what.size();
    }
    out.append(text.substr(at));
    return out;
}

bool contains(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII letters and digits, and every byte of a character outside ASCII (names rarely carry
// non-ASCII symbols, and their letters must not look like separators).
bool is_alphanumeric(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

bool has_token(const std::vector<std::string>& tokens, std::string_view token) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// Takes the first token in name order that parses; a run of digits too large for 32 bits is passed
// over like a word.
std::optional<std::int32_t> first_number(const std::vector<std::string>& tokens) {
    for (const std::string& token : tokens)
        if (auto value = parse_number_token(token)) return value;
    return std::nullopt;
}

// Empty for a name without a side, so that prepending the result to a body part leaves the part as
// it is.
const char* side_word(BoneSide side) {
    return side == BoneSide::Left ? "left" : side == BoneSide::Right ? "right" : "";
}

bool is_role_name(std::string_view name) {
    // Built on the first call and shared afterwards. The transparent comparator lets a string_view
    // be looked up without making a string. Fingers are stored as "little", so "pinky" has to be
    // translated before it is looked up here.
    static const std::set<std::string, std::less<>> roles = [] {
        std::set<std::string, std::less<>> out = {"hips",  "spine",      "spine1", "spine2",
                                                  "chest", "upperchest", "neck",   "head"};
        for (const char* side : {"left", "right"}) {
            for (const char* part :
                 {"shoulder", "arm", "forearm", "hand", "upleg", "leg", "foot", "toebase", "toe"})
                out.insert(std::string(side) + part);
            for (const char* finger : {"thumb", "index", "middle", "ring", "little"})
                for (int k = 1; k <= 3; ++k)
                    out.insert(std::string(side) + finger + std::to_string(k));
        }
        return out;
    }();
    return roles.contains(name);
}

// "lefthandindex1" and the like, as the role "leftindex1"; none for any other name.
std::optional<std::string> finger_shortcut(std::string_view n) {
    struct Pattern {
        std::string_view pattern, finger;
    };
    constexpr Pattern kPatterns[] = {{"thumb", "thumb"}, {"index", "index"},  {"middle", "middle"},
                                     {"ring", "ring"},   {"pinky", "little"}, {"little", "little"}};
    for (std::string_view side : {std::string_view("left"), std::string_view("right")}) {
        // The four characters of "hand" are skipped below, so they have to be confirmed here
        // first.
        if (!n.starts_with(side) || !n.substr(side.size()).starts_with("hand")) continue;
        const std::string_view after = n.substr(side.size() + 4);
        for (const Pattern& p : kPatterns) {
            if (!after.starts_with(p.pattern)) continue;
            const std::string_view digits = after.substr(p.pattern.size());
            // At least one digit is required and nothing but digits may follow. The number's range
            // is not checked: "lefthandindex4" gives "leftindex4", which is_role_name then turns
            // down because fingers have three segments.
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) continue;
            return std::string(side) + std::string(p.finger) + std::string(digits);
        }
    }
    return std::nullopt;
}

struct Synonym {
    std::string_view alias, canonical;
};
// Used by bone_name_similarity alone, on normalized stems. Those contain no underscores, so the
// underscores of an alias are removed before comparing. An entry with an empty canonical name is
// skipped there.
constexpr Synonym kBoneSynonyms[] = {{"pelvis", "hips"},
                                     {"root", "hips"},
                                     {"spine0", "spine"},
                                     {"spine3", "chest"},
                                     {"chest1", "upperchest"},
                                     {"clavicle", "shoulder"},
                                     {"upperarm", "arm"},
                                     {"lowerarm", "forearm"},
                                     {"wrist", "hand"},
                                     {"thigh", "upleg"},
                                     {"shin", "leg"},
                                     {"calf", "leg"},
                                     {"ankle", "foot"},
                                     {"toe", "toebase"},
                                     {"toes", "toebase"},
                                     {"toes_01", "toebase"},
                                     {"twist", ""},
                                     {"arm_twist", "arm"},
                                     {"forearm_twist", "forearm"},
                                     {"thigh_twist", "thigh"},
                                     {"leg_twist", "leg"},
                                     {"l_", "left"},
                                     {"r_", "right"},
                                     {"_l", "left"},
                                     {"_r", "right"}};

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// Code points of UTF-8 text; a stray byte counts as one character.
std::vector<char32_t> characters(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the length of the sequence. Continuation bytes and
        // other invalid first bytes fall to the last case and stand for themselves.
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 1;
        // The shift leaves the payload bits of the first byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        char32_t point = length == 1 ? c : c & (0x7F >> length);
        std::size_t k = 1;
        for (; k < length && i + k < text.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(point);
        // Advances by the bytes really consumed, which is less than `length` when the text ends in
        // the middle of a character.
        i += k;
    }
    return out;
}

// Levenshtein distance: the fewest insertions, deletions and replacements that turn one text into
// the other, each costing 1. One row of the table is enough, because a cell needs only its left,
// upper and upper-left neighbours.
std::size_t edit_distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, since it is the upper-left neighbour of the next
            // column.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

// Gives the compact form used for equality and substring tests: "mixamorig:Left_Arm" becomes
// "leftarm" and "Bone_Upper-Arm.R" becomes "upperarmr". The suffix rules must run before the
// separators are erased, because they recognise an ending by its separator.
std::string normalize_bone_name(std::string_view name) {
    std::string text = lower(name);
    remove_prefix(text);
    for (const SuffixRule& rule : kSuffixes)
        if (text.ends_with(rule.ending)) {
            text.resize(text.size() - rule.ending.size());
            text += rule.replacement;
            break;
        }
    std::erase_if(text, [](char c) { return c == '_' || c == ' ' || c == '-'; });
    return text;
}

// Splits at separators and wherever digits meet other characters: "Spine01_L" gives "spine" and
// "01" with side Left. Capitals are already lowered by then and mark no boundary, so "LeftArm"
// stays the single token "leftarm" and yields no side.
BoneNameTokens tokenize_bone_name(std::string_view name) {
    std::string text = lower(name);
    remove_prefix(text);
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        // A moved-from string has unspecified contents, so it is cleared before being filled
        // again.
        current.clear();
    };
    for (char c : text) {
        if (c == '_' || c == '-' || c == '.' || c == ':' || c == ' ' || c == '\t' || c == '\n' ||
            c == '\r') {
            flush();
            continue;
        }
        if (!current.empty() && is_digit(current.back()) != is_digit(c)) flush();
        current.push_back(c);
    }
    flush();

    const bool left_word = has_token(tokens, "left"), right_word = has_token(tokens, "right");
    // The side words go even when both are present. That happens before the last token is
    // examined, so a trailing "l" or "r" is found even with a side word behind it.
    std::erase_if(tokens, [](const std::string& t) { return t == "left" || t == "right"; });
    BoneNameTokens out;
    // A trailing letter outranks the side words. Without one, a word decides only if the other is
    // absent; a name with both stays without a side.
    if (!tokens.empty() && tokens.back() == "l") {
        tokens.pop_back();
        out.side = BoneSide::Left;
    } else if (!tokens.empty() && tokens.back() == "r") {
        tokens.pop_back();
        out.side = BoneSide::Right;
    } else if (left_word != right_word) {
        out.side = left_word ? BoneSide::Left : BoneSide::Right;
    }
    out.tokens = std::move(tokens);
    return out;
}

std::vector<std::string> filter_name_tokens(const std::vector<std::string>& tokens) {
    std::vector<std::string> out;
    for (const std::string& token : tokens)
        if (std::find(std::begin(kFillerTokens), std::end(kFillerTokens), token) ==
            std::end(kFillerTokens))
            out.push_back(token);
    return out;
}

// Leading zeros are accepted, so "007" is 7. An empty token, a token with a non-digit and a value
// above 2147483647 all give none.
std::optional<std::int32_t> parse_number_token(std::string_view token) {
    if (token.empty() || !std::all_of(token.begin(), token.end(), is_digit)) return std::nullopt;
    std::int64_t value = 0;
    for (char c : token) {
        value = value * 10 + (c - '0');
        // Checked after each digit, which keeps the 64-bit value far from overflowing however long
        // the token is.
        if (value > 0x7FFFFFFF) return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

bool is_stretch_bone(std::string_view name) {
    return contains(normalize_bone_name(name), "stretch");
}

// A name with both words counts as stretch, so a bone is never twist and stretch at once;
// bone_name_similarity depends on this when it compares the two kinds.
bool is_twist_bone(std::string_view name) {
    const std::string n = normalize_bone_name(name);
    return contains(n, "twist") && !contains(n, "stretch");
}

// The axis letter is tested on the normal form, where "spine.x" has already become "spinex".
bool is_helper_bone(std::string_view name) {
    const std::string n = normalize_bone_name(name);
    return n.ends_with('x') || n.ends_with('y') || n.ends_with('z') || contains(n, "stretch") ||
           contains(n, "twist") || contains(n, "base");
}

// Searches for substrings rather than tokens, so "LeftHandIndex1", which has no separators, is
// recognised too.
bool is_finger_bone(std::string_view name) {
    const std::string n = normalize_bone_name(name);
    return std::any_of(std::begin(kFingerWords), std::end(kFingerWords),
                       [&](std::string_view word) { return contains(n, word); });
}

BoneNameSide bone_name_side(std::string_view name) {
    const std::string text = lower(name);
    const bool left_mark = text.ends_with("_l") || text.ends_with(".l");
    const bool right_mark = text.ends_with("_r") || text.ends_with(".r");
    const bool left_word = contains(text, "left"), right_word = contains(text, "right");
    BoneNameSide out;
    // Left is tested first and wins when a name carries marks of both sides.
    out.side = left_mark || left_word     ? BoneSide::Left
               : right_mark || right_word ? BoneSide::Right
                                          : BoneSide::None;
    if (!left_mark && !right_mark && !left_word && !right_word) {
        out.stem = text;
        return out;
    }
    // The stem is meant for comparing names apart from their side words: "LeftFoot" gives "foot".
    // A trailing mark loses only its separator, so "foot_l" gives "footl". Known prefixes are
    // still present, which is why bone_name_similarity normalizes the stem again.
    std::string stem = remove_all(remove_all(text, "left"), "right");
    if (stem.ends_with("_r") || stem.ends_with(".r")) {
        stem.resize(stem.size() - 2);
        stem += 'r';
    } else if (stem.ends_with("_l") || stem.ends_with(".l")) {
        stem.resize(stem.size() - 2);
        stem += 'l';
    }
    out.stem = remove_all(remove_all(stem, "l_"), "r_");
    return out;
}

// Tries the normal form first, which settles names like "LeftArm" that have no separators, and
// falls back to tokens for names like "thigh_l", which becomes "leftupleg". A limb name without a
// side gives an unsided role such as "arm".
std::optional<std::string> canonical_bone_name(std::string_view name) {
    std::string n = normalize_bone_name(name);
    if (auto finger = finger_shortcut(n)) n = std::move(*finger);
    if (is_role_name(n)) return n;
    if (n == "root" || n == "rootx" || n == "rooty" || n == "rootz") return "hips";

    // Starts again from the original name, because the normal form has lost the separators that
    // tokens are cut at.
    BoneNameTokens named = tokenize_bone_name(name);
    std::vector<std::string> tokens = filter_name_tokens(named.tokens);
    // A trailing axis letter says nothing about the role: "neck.x" leaves the token "neck".
    if (!tokens.empty() && (tokens.back() == "x" || tokens.back() == "y" || tokens.back() == "z"))
        tokens.pop_back();
    const std::string side = side_word(named.side);
    if (has_token(tokens, "root")) return "hips";
    if (has_token(tokens, "toes")) return side + "toebase";

    constexpr Synonym kTokenSynonyms[] = {
        {"pelvis", "hips"},     {"thigh", "upleg"},  {"upperleg", "upleg"},
        {"shin", "leg"},        {"calf", "leg"},     {"lowerleg", "leg"},
        {"ankle", "foot"},      {"ball", "toebase"}, {"clavicle", "shoulder"},
        {"collar", "shoulder"}, {"upperarm", "arm"}, {"lowerarm", "forearm"},
        {"wrist", "hand"}};
    // Each token is replaced at most once and in place, so the tests below need to know the
    // canonical words only.
    for (std::string& token : tokens)
        for (const Synonym& s : kTokenSynonyms)
            if (token == s.alias) {
                token = s.canonical;
                break;
            }

    if (has_token(tokens, "spine")) {
        constexpr std::array<const char*, 5> kSpine = {"spine", "spine1", "spine2", "chest",
                                                       "upperchest"};
        // The number picks the entry, so "spine_03" is "chest". Without a number from 0 to 4 the
        // search goes on to the other tokens.
        if (auto number = first_number(tokens); number && *number <= 4) return kSpine[*number];
    }
    // Fingers come before the body parts so that "hand_index_1_l" is "leftindex1" and not
    // "lefthand".
    for (const std::string& token : tokens) {
        if (token != "thumb" && token != "index" && token != "middle" && token != "ring" &&
            token != "little" && token != "pinky")
            continue;
        if (named.side == BoneSide::None) return std::nullopt;
        // A missing number means the first segment, and others are forced into 1 to 3: "thumb.R"
        // is "rightthumb1" and "pinky_04_r" is "rightlittle3".
        const std::int32_t segment = std::clamp(first_number(tokens).value_or(1), 1, 3);
        return side + (token == "pinky" ? std::string("little") : token) + std::to_string(segment);
    }
    // If several parts occur among the tokens, the order of this list decides, not their order in
    // the name.
    for (const char* part : {"shoulder", "arm", "forearm", "hand", "upleg", "leg", "foot",
                             "toebase", "toe", "neck", "head", "hips"}) {
        if (!has_token(tokens, part)) continue;
        const std::string_view entry = part;
        if (entry == "neck" || entry == "head" || entry == "hips") return std::string(entry);
        return side + std::string(entry);
    }
    return std::nullopt;
}

// Finds the word only where no letter or digit touches it: "arm" is in "arm.001" but not in
// "forearm". The search moves on by one byte after a rejected match, so overlapping occurrences
// are tried as well.
bool contains_word(std::string_view text, std::string_view word) {
    if (word.empty()) return false;
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + 1)) {
        const bool free_before = at == 0 || !is_alphanumeric(text[at - 1]);
        const std::size_t end = at + word.size();
        const bool free_after = end >= text.size() || !is_alphanumeric(text[end]);
        if (free_before && free_after) return true;
    }
    return false;
}

float bone_name_similarity(std::string_view a, std::string_view b) {
    const auto role_a = canonical_bone_name(a), role_b = canonical_bone_name(b);
    // Comes before the equality test, so even two identical names score 0.97 when they have a
    // role.
    if (role_a && role_b && *role_a == *role_b) return 0.97f;
    const std::string na = normalize_bone_name(a), nb = normalize_bone_name(b);
    if (na == nb) return 1.0f;

    const bool stretch_a = is_stretch_bone(a), stretch_b = is_stretch_bone(b);
    const bool twist_a = is_twist_bone(a), twist_b = is_twist_bone(b);
    // Added to the scores below this point, but not to the outright rejections: two bones of the
    // same kind gain 0.05, a stretch bone against a twist bone loses 0.2.
    float adj = 0.0f;
    if ((stretch_a && stretch_b) || (twist_a && twist_b))
        adj = 0.05f;
    else if ((stretch_a && twist_b) || (twist_a && stretch_b))
        adj = -0.2f;

    const BoneNameSide side_a = bone_name_side(a), side_b = bone_name_side(b);
    // Only two known and opposite sides rule a match out; a name without a side can still match
    // either.
    if (side_a.side != BoneSide::None && side_b.side != BoneSide::None &&
        side_a.side != side_b.side)
        return 0.0f;
    if (contains_word(na, nb) || contains_word(nb, na)) return clamp01(0.9f + adj);
    if (contains(na, nb) || contains(nb, na)) return clamp01(0.75f + adj);

    const std::string sa = normalize_bone_name(side_a.stem), sb = normalize_bone_name(side_b.stem);
    // Reached by names that place the side differently: "LeftWing" and "Wing_Left" both have the
    // stem "wing" and score 0.95.
    if (sa == sb) return clamp01(0.95f + adj);
    if (contains_word(sa, sb) || contains_word(sb, sa)) return clamp01(0.85f + adj);
    // Stems of three characters or fewer, such as "arm", turn up inside too many unrelated names
    // to count as evidence.
    if ((contains(sa, sb) || contains(sb, sa)) && std::min(sa.size(), sb.size()) > 3)
        return clamp01(0.7f + adj);

    for (const Synonym& s : kBoneSynonyms) {
        if (s.canonical.empty()) continue;
        const std::string alias = remove_all(s.alias, "_");
        if ((contains_word(sa, alias) && contains_word(sb, s.canonical)) ||
            (contains_word(sa, s.canonical) && contains_word(sb, alias)))
            return clamp01(0.8f + adj);
    }

    const std::vector<std::string> ta = filter_name_tokens(tokenize_bone_name(a).tokens);
    const std::vector<std::string> tb = filter_name_tokens(tokenize_bone_name(b).tokens);
    auto holds_any = [](const std::vector<std::string>& tokens,
                        std::initializer_list<std::string_view> group) {
        return std::any_of(group.begin(), group.end(),
                           [&](std::string_view t) { return has_token(tokens, t); });
    };
    const auto fingers = {std::string_view("thumb"), std::string_view("index"),
                          std::string_view("middle"), std::string_view("ring"),
                          std::string_view("pinky")};
    const auto arms = {std::string_view("arm"), std::string_view("forearm"),
                       std::string_view("hand"), std::string_view("shoulder")};
    const auto legs = {std::string_view("upleg"), std::string_view("leg"), std::string_view("foot"),
                       std::string_view("toe"), std::string_view("toebase")};
    // A finger never matches a bone that is not one, nor an arm bone a leg bone, however alike the
    // spelling. The groups are compared with whole tokens.
    if (holds_any(ta, fingers) != holds_any(tb, fingers)) return 0.0f;
    if ((holds_any(ta, arms) && holds_any(tb, legs)) ||
        (holds_any(ta, legs) && holds_any(tb, arms)))
        return 0.0f;

    const std::set<std::string> set_a(ta.begin(), ta.end()), set_b(tb.begin(), tb.end());
    if (!set_a.empty() && !set_b.empty()) {
        std::size_t common = 0;
        for (const std::string& t : set_a)
            common += set_b.count(t);
        // Shared tokens divided by distinct tokens overall. "tail_tip_1" and "tail_1" share two of
        // three, so j is about 0.67 and the score about 0.83.
        const float j =
            static_cast<float>(common) / static_cast<float>(set_a.size() + set_b.size() - common);
        if (j >= 0.6f) return clamp01(std::min(1.0f, 0.6f + 0.35f * j) + adj);
    }

    const std::vector<char32_t> ca = characters(sa), cb = characters(sb);
    const std::size_t longest = std::max(ca.size(), cb.size());
    if (longest == 0) return 0.0f;
    // The last resort is spelling, counted in code points so that an accented letter is one edit.
    // "tail" and "tall" differ in one of four characters: sim is 0.75 and the score 0.525. At 0.6
    // or below the names count as unrelated.
    const float sim =
        1.0f - static_cast<float>(edit_distance(ca, cb)) / static_cast<float>(longest);
    return sim > 0.6f ? clamp01(0.7f * sim + adj) : 0.0f;
}

}  // namespace vorn::animation
