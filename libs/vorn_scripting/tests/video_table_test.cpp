// The `__video` namespace as scripts see it: ids, option handling, the file request the engine
// turns into a data request, reports before and after a file opens, and destroy releasing the
// render target.

#include "vorn_scripting/video_table.hpp"
#include "luau_fixture.hpp"
#include "vorn_scripting/video_delivery.hpp"

#include <vorn_av/video_player.hpp>

namespace vorn::scripting {
namespace {

// Players, file requests and released targets are reached without a Lua state, so they outlive a
// single VM and have to be cleared around each test.
class VideoTable : public testing::LuauFixture {
  protected:
    void SetUp() override {
        LuauFixture::SetUp();
        // Players are reset first, then both queues are emptied, so the exact counts checked later
        // start from zero.
        av::reset_video_players();
        (void)take_video_file_requests();
        (void)take_released_video_targets();
        ASSERT_TRUE(install_video_module(L));
    }
    void TearDown() override {
        av::reset_video_players();
        LuauFixture::TearDown();
    }
};

TEST_F(VideoTable, PlayersAreCreatedControlledReportedAndDestroyed) {
    // Nothing delivers bytes here, so both players stay in "loading" whatever play or stop asks.
    // Settings still apply in that state: a seek to 2.5 shows at once, and a rate of -3 is stored
    // as 0. Calls on a destroyed id return false or nil, while an id that is not a string raises.
    auto failed = run(R"(
        local a = __video.create("videos/a.mp4")
        local b = __video.create("videos/b.mp4", { rate = -3, loop = true, autoplay = true })
        assert(string.sub(a, 1, 6) == "video_" and a ~= b, "ids " .. a .. " " .. b)
        local info = __video.info(a)
        assert(info.state == "loading" and info.currentTime == 0 and info.rate == 1, "fresh")
        assert(info.loop == false and info.width == nil and info.error == nil, "nothing opened")
        local other = __video.info(b)
        assert(other.rate == 0 and other.loop == true, "a rate not above 0 is 0")
        assert(__video.play(a) and __video.info(a).state == "loading", "play while loading")
        assert(__video.stop(a) and __video.info(a).state == "loading", "stop while loading")
        assert(__video.pause(a) and __video.seek(a, 2.5) and __video.info(a).currentTime == 2.5)
        assert(__video.seek(a) and __video.info(a).currentTime == 0, "t defaults to 0")
        assert(__video.rate(a, 0.5) and __video.info(a).rate == 0.5)
        assert(__video.loop(a, true) and __video.info(a).loop == true)
        assert(__video.destroy(a), "destroyed")
        assert(__video.destroy(a) == false and __video.play(a) == false, "gone")
        assert(__video.info(a) == nil, "no report")
        assert(not pcall(__video.info, nil), "an id is a string")
    )");
    EXPECT_FALSE(failed) << *failed;
    auto requests = take_video_file_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "videos/a.mp4");
    EXPECT_EQ(requests[0].key.rfind("video:video_", 0), 0u) << requests[0].key;
    EXPECT_EQ(requests[1].path, "videos/b.mp4");
    // Dropping the six characters of "video:" from the key leaves the player id that scripts hold.
    const std::string b = requests[1].key.substr(6);
    EXPECT_TRUE(pending_video_autoplay(b));
    // `a` was destroyed twice but is released once, and `b` was never destroyed.
    auto released = take_released_video_targets();
    ASSERT_EQ(released.size(), 1u) << "only a destroy that found its player releases";
    EXPECT_EQ("video:" + released[0], requests[0].key);
}

TEST_F(VideoTable, AFailedOpenShowsItsErrorInTheReport) {
    auto created = run("video_id = __video.create('bad.mp4', { autoplay = true })");
    ASSERT_FALSE(created) << *created;
    lua_getglobal(L, "video_id");
    const std::string id = lua_tostring(L, -1);
    lua_pop(L, 1);
    // Four bytes that are no video make the open fail. The autoplay wish recorded at creation is
    // passed along with them.
    deliver_video_bytes(id, {0, 1, 2, 3}, pending_video_autoplay(id));
    av::tick_video_players(0.016);
    // A plain find that returns 1 means the error begins with this prefix; the rest of the text is
    // left open.
    auto failed = run(R"(
        local info = __video.info(video_id)
        assert(info.state == "error", info.state)
        assert(string.find(info.error, "avformat_open_input: ", 1, true) == 1, info.error)
    )");
    EXPECT_FALSE(failed) << *failed;
}

}  // namespace
}  // namespace vorn::scripting
