// The log records the engine's subscriptions leave when the service refuses them: the text names
// which subscription failed, so an operator can tell the content tables from the key-value ones.

#include "vorn_live_session/spacetime_client.hpp"

#include <gtest/gtest.h>
#include <vorn_log/ring.hpp>

#include <string>
#include <vector>

namespace vorn::live_session {
namespace {

std::vector<std::string> errors_logged() {
    std::vector<std::string> out;
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.level == "ERROR") out.push_back(entry.message);
    return out;
}

TEST(SubscriptionLogs, EachRefusalNamesItsSubscription) {
    log::log_ring_clear();
    auto engine = engine_subscription_callbacks();
    ASSERT_TRUE(engine.on_applied);
    ASSERT_TRUE(engine.on_error);
    engine.on_applied();
    engine.on_error("table text_blobs not found");
    log_world_kv_subscription_error("connection closed");
    EXPECT_EQ(errors_logged(),
              (std::vector<std::string>{
                  "SpacetimeDB engine subscription error: table text_blobs not found",
                  "SpacetimeDB subscribe_world_kv subscription error: connection closed"}));
}

}  // namespace
}  // namespace vorn::live_session
