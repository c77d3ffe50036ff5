#include <gtest/gtest.h>

#include <future>

#include "service.hpp"
#include "vorn_live_session/content_wait.hpp"

namespace vorn::live_session {
namespace {

namespace standin = dbclient::standin;
using namespace std::chrono_literals;

class ContentWait : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::Service::start();
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
        auto connected = SpacetimeClient::connect(
            {service->uri(), "vorn-vfs", service->issue_token(), {}, {}, 5s});
        ASSERT_TRUE(connected) << connected.error().display();
        client = std::move(*connected);
    }

    // What the content sync records for the world once its subscription is applied.
    std::shared_ptr<std::atomic<bool>> applied_world(const std::string& world) {
        auto& sync = client->sync_state();
        {
            std::lock_guard lock(sync.applied_mutex);
            sync.applied_worlds.insert(world);
        }
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::unique_lock lock(sync.flags_mutex);
        sync.content_synced[world] = flag;
        sync.applied_rows[world] = std::make_shared<std::atomic<std::uint64_t>>(0);
        return flag;
    }

    ContentWaitInputs inputs(bool library = true) {
        return {"w", "main", std::nullopt, [library] { return library; }};
    }

    const ContentWaitLimits short_limits{300ms, 2000ms, 10ms};
    std::unique_ptr<standin::Service> service;
    std::shared_ptr<SpacetimeClient> client;
};

TEST_F(ContentWait, ASyncedEmptyWorldAnswersZeroAtOnce) {
    applied_world("w")->store(true);
    EXPECT_EQ(await_content_ready_answer(*client, inputs(), short_limits), "0");
}

TEST_F(ContentWait, NoProgressFailsAtTheStallLimit) {
    applied_world("w")->store(true);
    // The library never registers: the world is synced but not readable.
    EXPECT_EQ(await_content_ready_answer(*client, inputs(false), short_limits),
              "ERR:world w did not confirm its initial spacetime content sync (inbound pipeline "
              "made no progress for 300ms (progress=0, content_synced=true, "
              "registration_backlog=0)) — emptiness unknown, declining to seed");
}

TEST_F(ContentWait, ProgressThatNeverSettlesEndsAtTheCap) {
    auto flag = applied_world("w");
    auto rows = client->sync_state().applied_rows["w"];
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop) {
            rows->fetch_add(1);
            std::this_thread::sleep_for(5ms);
        }
    });
    const std::string answer = await_content_ready_answer(*client, inputs(), {300ms, 400ms, 10ms});
    stop = true;
    pump.join();
    EXPECT_EQ(answer,
              "ERR:world w did not confirm its initial spacetime content sync (absolute 400ms cap "
              "reached) — emptiness unknown, declining to seed");
    EXPECT_FALSE(flag->load());
}

TEST_F(ContentWait, ARegistrationBacklogHoldsTheAnswerUntilItDrains) {
    applied_world("w")->store(true);
    RegistrationCounters counters;
    counters.submitted->store(2);
    counters.completed->store(1);
    auto in = inputs();
    in.registration = counters;
    auto answer = std::async(std::launch::async, [&] {
        return await_content_ready_answer(*client, in, {2000ms, 5000ms, 10ms});
    });
    EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);
    counters.completed->store(2);
    EXPECT_EQ(answer.get(), "0");
}

}  // namespace
}  // namespace vorn::live_session
