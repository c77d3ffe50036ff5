/*
 * Checks the library of animation entries that is filled from a JSON array and looked up by id. A
 * reload replaces the list of entries but carries over clips already attached to ids that are
 * still present. It returns an error text when it fails, so a false result means success.
 */
#include "vorn_animation/animation_library.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorn::animation {
namespace {

TEST(AnimationLibrary, ReloadReadsEntriesAndKeepsLoadedClipsById) {
    AnimationLibrary library;
    ASSERT_FALSE(library.reload(nlohmann::json::parse(
        R"([{"id": "walk", "name": "Walk", "description": "d", "category": "move"},
            {"id": "run"}])")));
    ASSERT_EQ(library.entries().size(), 2u);
    // An entry without a name takes its id as the name.
    EXPECT_EQ(library.find("run")->name, "run");
    EXPECT_EQ(library.find("run")->description, "");
    EXPECT_FALSE(library.find("run")->category);
    EXPECT_EQ(library.find("walk")->category, "move");

    auto clip = std::make_shared<const AnimationClip>();
    ASSERT_TRUE(library.set_loaded("walk", clip));
    EXPECT_FALSE(library.set_loaded("jump", clip));
    // "walk" changes position and keeps its clip, so the match is by id and not by index; "run" is
    // no longer listed and goes.
    ASSERT_FALSE(library.reload(nlohmann::json::parse(R"([{"id": "jump"}, {"id": "walk"}])")));
    EXPECT_EQ(library.find("walk")->clip, clip);
    EXPECT_TRUE(library.find("walk")->loaded);
    EXPECT_FALSE(library.find("jump")->loaded);
    EXPECT_EQ(library.find("run"), nullptr);
}

TEST(AnimationLibrary, BadDocumentsReportTheirError) {
    AnimationLibrary library;
    ASSERT_FALSE(library.reload(nlohmann::json::parse(R"([{"id": "walk"}])")));
    // Not an array: the library stays as it was.
    EXPECT_EQ(library.reload(nlohmann::json::parse(R"({"id": "run"})")),
              "Expected JSON array of animations");
    ASSERT_EQ(library.entries().size(), 1u);
    // An element without a text id ends the reload with what was read before it.
    EXPECT_EQ(library.reload(nlohmann::json::parse(R"([{"id": "a"}, {"id": 3}, {"id": "b"}])")),
              "Animation missing 'id' field");
    // The one entry is "a": the earlier "walk" has been replaced, and "b" after the bad element
    // was not read.
    ASSERT_EQ(library.entries().size(), 1u);
    EXPECT_NE(library.find("a"), nullptr);
    EXPECT_EQ(library.reload(nlohmann::json::parse(R"([7])")), "Animation missing 'id' field");
}

}  // namespace
}  // namespace vorn::animation
