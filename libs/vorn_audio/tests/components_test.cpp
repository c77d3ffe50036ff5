// The sound records as reflection sees them: shape, serialised form, building from a
// reflected value, the exact variant names, and what the kept-out fields block.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vorn_reflect/dynamic.hpp>
#include <vorn_reflect/json.hpp>
#include <vorn_reflect/operations.hpp>

#include "vorn_audio/components.hpp"

using namespace vorn::reflect;
using namespace vorn::audio::components;
using nlohmann::json;
using vorn::audio::AudioPlayback;
using vorn::reflect::types::AudioSourceType;

namespace {

TEST(AudioRecords, DefaultsReadOutWithoutRuntimeFields) {
    AudioSource source;
    EXPECT_EQ(reflect_to_json(reflect(source)), json::parse(R"({
      "clip": "", "bytes_handle": "", "streaming": false, "source_type": "SoundEffect",
      "volume": 1.0, "pitch": 1.0, "looping": false, "spatial": false, "max_distance": 50.0,
      "rolloff": 1.0, "state": "Stopped", "autoplay": true, "channel": "sfx"})"));
    EXPECT_EQ(field_count(reflect(source)), 13u);
    EXPECT_EQ(name_at(reflect(source), 0), "clip");
    EXPECT_EQ(name_at(reflect(source), 12), "channel");
    EXPECT_FALSE(field_by_name(reflect(source), "handle"));
    EXPECT_FALSE(field_by_name(reflect(source), "maxDistance"));

    AudioListener listener;
    EXPECT_EQ(reflect_to_json(reflect(listener)), json::parse(R"({"active": true})"));
    AudioSettings settings;
    settings.channel_volumes["music"] = 0.5f;
    EXPECT_EQ(field_count(reflect(settings)), 2u);
    EXPECT_FALSE(reflect_to_json(reflect(settings)).contains("channel_volumes"));

    const TypeInfo& type = type_info_of<AudioSource>();
    EXPECT_EQ(type.type_path, "vorn_audio::components::AudioSource");
    EXPECT_EQ(type.short_type_path, "AudioSource");
    EXPECT_EQ(type.root_name(), "vorn_audio");
    PlaybackState paused = PlaybackState::Paused;
    EXPECT_EQ(variant_path(reflect(paused)), "vorn_audio::components::PlaybackState::Paused");
    EXPECT_TRUE(reflected_hash(reflect(paused)));
}

TEST(AudioRecords, JsonWritesUseSnakeCaseAndExactVariantNames) {
    struct Case {
        const char* input;
        const char* field;
        json expected;
    };
    const Case cases[] = {
        {R"({"max_distance": 10})", "max_distance", 10.0},
        {R"({"maxDistance": 10})", "max_distance", 50.0},
        {R"({"source_type": "Music"})", "source_type", "Music"},
        {R"({"source_type": "sound_effect"})", "source_type", "SoundEffect"},
        {R"({"state": "Playing"})", "state", "Playing"},
        {R"({"state": "Rewinding"})", "state", "Stopped"},
        {R"({"handle": 3})", "handle", nullptr},
    };
    for (const Case& c : cases) {
        AudioSource source;
        (void)apply_json_to_reflect(reflect(source), json::parse(c.input));
        json out = reflect_to_json(reflect(source));
        EXPECT_EQ(out.contains(c.field) ? out[c.field] : json(nullptr), c.expected) << c.input;
        EXPECT_EQ(source.handle, nullptr) << c.input;
    }
}

TEST(AudioRecords, CheckedApplyRefusesUnknownVariantsAndKinds) {
    AudioSourceType target = AudioSourceType::Ambient;
    DynamicEnum lower = DynamicEnum::unit("music", 1);
    auto refused = apply_from(reflect(target), reflect(lower));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ApplyError::Code::UnknownVariant);
    EXPECT_EQ(refused.error().first, "vorn_reflect::types::AudioSourceType");
    EXPECT_EQ(refused.error().second, "music");
    EXPECT_EQ(target, AudioSourceType::Ambient);

    PlaybackState state = PlaybackState::Paused;
    DynamicEnum unknown = DynamicEnum::unit("Rewinding");
    auto unknown_state = apply_from(reflect(state), reflect(unknown));
    ASSERT_FALSE(unknown_state);
    EXPECT_EQ(unknown_state.error().first, "vorn_audio::components::PlaybackState");
    EXPECT_EQ(state, PlaybackState::Paused);

    AudioSource source;
    DynamicList list;
    auto wrong_kind = apply_from(reflect(source), reflect(list));
    ASSERT_FALSE(wrong_kind);
    EXPECT_EQ(wrong_kind.error().code, ApplyError::Code::MismatchedKinds);

    DynamicStruct wrong_field;
    wrong_field.insert("volume", std::string("loud"));
    auto wrong_type = apply_from(reflect(source), reflect(wrong_field));
    ASSERT_FALSE(wrong_type);
    EXPECT_EQ(wrong_type.error().code, ApplyError::Code::MismatchedTypes);
    EXPECT_EQ(source.volume, 1.0f);
}

TEST(AudioRecords, BuildingNeedsEveryFieldAndLeavesRuntimeStateEmpty) {
    AudioSource source;
    source.volume = 0.25f;
    source.handle = std::shared_ptr<AudioPlayback>(reinterpret_cast<AudioPlayback*>(&source),
                                                   [](AudioPlayback*) {});
    Value dynamic = to_dynamic(reflect(std::as_const(source)));
    Value built = from_reflected(type_info_of<AudioSource>(), dynamic.ref());
    ASSERT_TRUE(built);
    EXPECT_EQ(built.get<AudioSource>()->volume, 0.25f);
    EXPECT_EQ(built.get<AudioSource>()->handle, nullptr);

    DynamicStruct partial;
    partial.insert("clip", std::string("c"));
    EXPECT_FALSE(from_reflected(type_info_of<AudioSource>(), reflect(std::as_const(partial))));
    DynamicStruct listener;
    EXPECT_FALSE(from_reflected(type_info_of<AudioListener>(), reflect(std::as_const(listener))));

    AudioSettings settings;
    settings.master_volume = 0.5f;
    settings.channel_volumes["sfx"] = 0.1f;
    Value settings_built = from_reflected(type_info_of<AudioSettings>(),
                                          to_dynamic(reflect(std::as_const(settings))).ref());
    ASSERT_TRUE(settings_built);
    EXPECT_TRUE(settings_built.get<AudioSettings>()->channel_volumes.empty());
    EXPECT_EQ(settings_built.get<AudioSettings>()->master_volume, 0.5f);
}

TEST(AudioRecords, DeepCopyNamesTheKeptOutField) {
    struct Case {
        ConstRef value;
        const char* field;
        const char* container;
    };
    AudioSource source;
    AudioSettings settings;
    AudioListener listener;
    const Case cases[] = {
        {reflect(std::as_const(source)), "handle", "vorn_audio::components::AudioSource"},
        {reflect(std::as_const(settings)), "channel_volumes",
         "vorn_audio::components::AudioSettings"},
    };
    for (const Case& c : cases) {
        auto cloned = clone_reflected(c.value);
        ASSERT_FALSE(cloned) << c.field;
        EXPECT_EQ(cloned.error().code, CloneError::Code::FieldNotCloneable);
        EXPECT_EQ(cloned.error().field, c.field);
        EXPECT_EQ(cloned.error().container_type_path, c.container);
    }
    auto copy = clone_reflected(reflect(std::as_const(listener)));
    ASSERT_TRUE(copy);
    EXPECT_EQ(reflected_equals(copy->ref(), reflect(std::as_const(listener))), Equality::Equal);
}

}  // namespace
