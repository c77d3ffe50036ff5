// The stored clip's two encodings: exact bytes, what decoding refuses and what it lets through,
// and the JSON form's reading rules and round trip.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vorn_animation/anim_asset.hpp"

namespace vorn::animation {
namespace {

// Holds inputs that strain both encodings: quotes and a newline in the name, non-ASCII bone names,
// and floats from 1e-7 to 3.4e38. Key counts agree with their strides: 3 rotation keys of 4
// floats, and 2 cubic keys of 9.
AnimAsset two_channel_clip() {
    AnimAsset clip;
    clip.name = "wave \"hello\"\n";
    clip.duration = 1.25f;
    clip.channels.push_back({"Arm.L",
                             ChannelPath::Rotation,
                             {0.0f, 0.5f, 1.25f},
                             {0, 0, 0, 1, 0.1f, 0, 0, 0.995f, 0, 0.2f, 0, 0.98f},
                             Interpolation::Linear});
    clip.channels.push_back({"Hips",
                             ChannelPath::Translation,
                             {0.0f, 1.0f},
                             {1e-7f, 3.4e38f, -2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                             Interpolation::CubicSpline});
    clip.bone_names = {"Arm.L", "Hips", "ÅØ"};
    return clip;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(AnimAssetBinary, AnEmptyClipIsTwentyNineBytes) {
    AnimAsset clip;
    clip.name = "a";
    clip.duration = 1.0f;
    // An 8-byte name length, the letter, a 4-byte float and two 8-byte counts for channels and
    // bone names make 8 + 1 + 4 + 8 + 8 = 29. Numbers are little-endian, so 1.0f (0x3F800000)
    // appears as 0, 0, 0x80, 0x3F.
    const std::vector<std::uint8_t> expected = {1, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 0, 0x80, 0x3F, 0, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0,   0, 0, 0,    0,    0};
    const std::vector<std::uint8_t> bytes = clip.to_bytes();
    EXPECT_EQ(bytes, expected);
    auto back = AnimAsset::from_bytes(bytes);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, clip);
}

TEST(AnimAssetBinary, EveryProperPrefixFailsAndTrailingBytesAreIgnored) {
    const AnimAsset clip = two_channel_clip();
    const std::vector<std::uint8_t> bytes = clip.to_bytes();
    // Cuts the input at every possible point, including in the middle of a length or a float, so
    // no field may be read without checking what remains.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        auto cut = AnimAsset::from_bytes(std::span(bytes.data(), length));
        ASSERT_FALSE(cut.ok()) << length;
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(cut.error().rfind("AnimAsset binary deserialization failed: ", 0), 0u)
            << cut.error();
    }
    auto full = AnimAsset::from_bytes(bytes);
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(*full, clip);
    std::vector<std::uint8_t> longer = bytes;
    // Decoding stops after the last bone name, so bytes that follow neither fail nor alter the
    // clip.
    longer.insert(longer.end(), {0xFF, 0xFF, 0x00});
    auto extended = AnimAsset::from_bytes(longer);
    ASSERT_TRUE(extended.ok()) << extended.error();
    EXPECT_EQ(*extended, clip);
}

TEST(AnimAssetBinary, BadTagsTextsAndCountsAreRefusedWithoutReadingPastTheInput) {
    // One channel "b" with no keys: its path tag sits at byte 30, its interpolation at 50.
    AnimAsset clip;
    clip.name = "a";
    clip.channels.push_back({"b", ChannelPath::Translation, {}, {}, Interpolation::Linear});
    const std::vector<std::uint8_t> good = clip.to_bytes();
    // The offsets below depend on this layout: name 9 bytes, duration 4, channel count 8, bone "b"
    // 9, path tag 4, two key counts of 8, interpolation tag 4 and bone-name count 8, which sum to
    // 62. The path tag therefore starts at 9 + 4 + 8 + 9 = 30, and the interpolation tag at 34 +
    // 16 = 50.
    ASSERT_EQ(good.size(), 62u);
    struct Case {
        std::size_t at;
        std::uint8_t value;
        bool decodes;
        const char* fault;  // part of the message when it fails
    };
    // Each row changes the valid bytes in one place. Tag 2 is the highest accepted for both enums
    // and 3 the first refused. 0xFF and 0xC0 can never occur in valid UTF-8, so a single such byte
    // spoils a one-letter text.
    const Case cases[] = {
        {30, 2, true, ""},                     // path Scale
        {30, 3, false, "invalid path tag 3"},  // past the last path
        {50, 2, true, ""},                     // CubicSpline
        {50, 3, false, "invalid interpolation tag 3"},
        {8, 0xFF, false, "invalid UTF-8"},             // the clip's name
        {29, 0xC0, false, "invalid UTF-8"},            // the channel's bone
        {34, 0xFF, false, "unexpected end of input"},  // a key count far past the input
        {13, 0xFF, false, "unexpected end of input"},  // a channel count far past the input
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        bytes[c.at] = c.value;
        // Filling all eight bytes gives the largest 64-bit count, which must be refused as missing
        // input and not used as a size to allocate.
        if (c.at == 34 || c.at == 13)  // the whole count, not only its low byte
            for (std::size_t k = 0; k < 8; ++k)
                bytes[c.at + k] = 0xFF;
        auto decoded = AnimAsset::from_bytes(bytes);
        EXPECT_EQ(decoded.ok(), c.decodes) << c.at << " " << int(c.value);
        if (!c.decodes && !decoded.ok()) {
            EXPECT_NE(decoded.error().find(c.fault), std::string::npos) << decoded.error();
        }
    }
}

TEST(AnimAssetBinary, KeyListsOfDisagreeingLengthsDecodeAsWritten) {
    AnimAsset clip;
    clip.name = "odd";
    // Three times against one value, and a bone absent from bone_names: decoding does not compare
    // the lists with each other. The mismatch surfaces on sampling, where keyframe_span finds no
    // whole key in one value at stride 3.
    clip.channels.push_back({"x", ChannelPath::Scale, {0, 1, 2}, {1}, Interpolation::Step});
    clip.bone_names = {"unrelated"};
    auto back = AnimAsset::from_bytes(clip.to_bytes());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, clip);
}

TEST(AnimAssetJson, WritesTheFieldsInOrderPrettyPrinted) {
    AnimAsset clip;
    clip.name = "a";
    clip.duration = 2.0f;
    clip.channels.push_back({"b", ChannelPath::Scale, {0.1f}, {}, Interpolation::Step});
    // Pins the exact text: two-space indents, a whole float written as 2.0, empty lists kept on
    // one line, and 0.1f written with its shortest digits instead of its longer exact value.
    EXPECT_EQ(clip.to_json(), R"({
  "name": "a",
  "duration": 2.0,
  "channels": [
    {
      "target_bone": "b",
      "path": "Scale",
      "keyframes_in": [
        0.1
      ],
      "keyframes_out": [],
      "interpolation": "Step"
    }
  ],
  "bone_names": []
})");
}

TEST(AnimAssetJson, BinaryToJsonAndBackGivesTheSameBytes) {
    const std::vector<std::uint8_t> bytes = two_channel_clip().to_bytes();
    auto decoded = AnimAsset::from_bytes(bytes);
    ASSERT_TRUE(decoded.ok());
    auto read = anim_asset_from_json(decoded->to_json());
    ASSERT_TRUE(read.ok()) << read.error();
    // Comparing bytes checks the exact bits of each float as well as the texts and tags.
    EXPECT_EQ(read->to_bytes(), bytes);
    // Every float of a sweep, including ones whose shortest digits sit near a rounding edge.
    AnimAsset sweep;
    sweep.channels.push_back({"s", ChannelPath::Translation, {}, {}, Interpolation::Linear});
    // Starts at the bits of 1.0f and steps through nearby floats, 2858 in all, up to about 1.0024.
    // Neighbours here differ by about 1.2e-7, so one lost digit can read back as another float.
    // The smallest subnormal and the largest finite float are added afterwards.
    for (std::uint32_t bits = 0x3F800000u; bits < 0x3F800000u + 20000u; bits += 7) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        sweep.channels[0].keyframes_out.push_back(value);
    }
    sweep.channels[0].keyframes_out.push_back(std::numeric_limits<float>::denorm_min());
    sweep.channels[0].keyframes_out.push_back(std::numeric_limits<float>::max());
    auto swept = anim_asset_from_json(sweep.to_json());
    ASSERT_TRUE(swept.ok()) << swept.error();
    EXPECT_EQ(as_text(swept->to_bytes()), as_text(sweep.to_bytes()));
}

TEST(AnimAssetJson, ReadingRules) {
    const std::string channel =
        R"({"target_bone":"b","path":"Rotation","keyframes_in":[0],"keyframes_out":[0,0,0,1],)"
        R"("interpolation":"Linear"})";
    // A case with no fault text must read; otherwise the text must appear somewhere in the error
    // message.
    struct Case {
        std::string text;
        const char* fault;  // nullptr: reads
    };
    // The accepted rows show that fields may come in any order, unknown ones are skipped, structs
    // may be written as positional arrays, and a variant may be its name or an object holding
    // null. The refused rows cover missing and repeated fields, wrong array lengths, wrong types,
    // misspelt or wrongly cased variants, text after the document and truncated input.
    const Case cases[] = {
        {R"({"name":"a","duration":2,"channels":[],"bone_names":[]})", nullptr},
        {R"({"bone_names":[],"comment":{"x":[1]},"channels":[],"duration":1.5,"name":"a"})",
         nullptr},
        {R"(["a", 1, [)" + channel + R"(], ["b"]])", nullptr},
        {R"({"name":"a","duration":1,"channels":[["b",{"Scale":null},[],[],{"Step":null}]],)"
         R"("bone_names":[]})",
         nullptr},
        {R"({"name":"a","duration":1,"channels":[]})", "missing field `bone_names`"},
        {R"({"name":"a","name":"b","duration":1,"channels":[],"bone_names":[]})",
         "duplicate field `name`"},
        {R"(["a", 1, []])", "invalid length 3"},
        {R"(["a", 1, [], [], 5])", "invalid length 5"},
        {R"({"name":"a","duration":null,"channels":[],"bone_names":[]})", "invalid type: null"},
        {R"({"name":"a","duration":"1","channels":[],"bone_names":[]})", "invalid type: string"},
        {R"({"name":"a","duration":1,"channels":[["b","Scale",[],[],"STEP"]],"bone_names":[]})",
         "unknown variant `STEP`"},
        {R"({"name":"a","duration":1,"channels":[["b","scale",[],[],"Step"]],"bone_names":[]})",
         "unknown variant `scale`"},
        {R"({"name":"a","duration":1,"channels":[["b",{"Scale":1},[],[],"Step"]],)"
         R"("bone_names":[]})",
         "expected a variant name"},
        {R"({"name":"a","duration":1,"channels":[],"bone_names":[]} x)", "line 1, column"},
        {R"({"name":"a",)", "line 1, column"},
    };
    for (const Case& c : cases) {
        auto read = anim_asset_from_json(c.text);
        if (!c.fault) {
            EXPECT_TRUE(read.ok()) << c.text << "\n" << read.error();
            continue;
        }
        ASSERT_FALSE(read.ok()) << c.text;
        EXPECT_EQ(read.error().rfind("AnimAsset JSON deserialization failed: ", 0), 0u)
            << read.error();
        EXPECT_NE(read.error().find(c.fault), std::string::npos) << read.error();
    }
    // Cases 0 and 3 are picked by position, so a row inserted ahead of them would change what is
    // checked here. Case 0 writes the duration as the integer 2, which must read as 2.0f.
    auto two = anim_asset_from_json(cases[0].text);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two->duration, 2.0f);
    auto step = anim_asset_from_json(cases[3].text);
    ASSERT_TRUE(step.ok());
    // Confirms that {"Scale":null} and {"Step":null} give the same enum values as the plain names.
    EXPECT_EQ(step->channels.at(0).path, ChannelPath::Scale);
    EXPECT_EQ(step->channels.at(0).interpolation, Interpolation::Step);
}

// JSON has no notation for NaN or infinity, so both become null. Reading then fails because a
// float field refuses null, which means such a clip does not survive the trip through JSON.
TEST(AnimAssetJson, ANonFiniteFloatIsWrittenAsNullAndDoesNotReadBack) {
    AnimAsset clip;
    clip.name = "n";
    clip.duration = std::nanf("");
    clip.channels.push_back({"b",
                             ChannelPath::Translation,
                             {std::numeric_limits<float>::infinity()},
                             {},
                             Interpolation::Linear});
    const std::string json = clip.to_json();
    EXPECT_NE(json.find("\"duration\": null"), std::string::npos) << json;
    // Eight spaces is the depth of a keyframe entry, so this matches the infinity in keyframes_in
    // and not the duration's null.
    EXPECT_NE(json.find("\n        null\n"), std::string::npos) << json;
    EXPECT_FALSE(anim_asset_from_json(json).ok());
}

}  // namespace
}  // namespace vorn::animation
