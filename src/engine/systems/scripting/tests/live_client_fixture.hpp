#pragma once
// A live-connection resource connected for real to the stand-in database service.

#include <gtest/gtest.h>

#include <string>

#include <vorn_engine/live_session.hpp>
#include <vorn_live_session/live_connection.hpp>

#include "service.hpp"

namespace vorn::engine::testing {

inline void connect_to(SpacetimeClientResource& client, dbclient::standin::Service& service) {
    const std::string answer = live_session::live_connect_answer(
        *client.connection, {service.uri(), std::nullopt, service.issue_token()});
    ASSERT_TRUE(answer.starts_with("Identity(")) << answer;
}

}  // namespace vorn::engine::testing
