// The agent-mutation gate logs each change once: agents and users read the log to learn why
// writes were refused, and the live-connection observer clears the gate every frame.
#include "vorn_mcp/engine_state.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

namespace vorn::mcp {
namespace {

std::uint64_t count(const std::string& contains) {
    log::LogQuery query;
    query.contains = contains;
    auto counted = log::log_ring_count(query);
    return counted ? *counted : 0;
}

TEST(AgentMutationGate, EachChangeIsLoggedOnce) {
    const std::string armed = "agent-mutation gate ARMED: ";
    const std::string cleared = "agent-mutation gate cleared";
    const std::uint64_t armed_before = count(armed);
    const std::uint64_t cleared_before = count(cleared);

    set_agent_mutation_gate(std::nullopt);  // clearing a clear gate says nothing
    EXPECT_EQ(count(cleared), cleared_before);

    set_agent_mutation_gate("session lost");
    set_agent_mutation_gate("session lost");
    EXPECT_EQ(count(armed + "session lost"), 1u);
    set_agent_mutation_gate("other reason");
    EXPECT_EQ(agent_mutation_gate(), "other reason");
    set_agent_mutation_gate("");  // an empty reason still arms
    EXPECT_EQ(agent_mutation_gate(), "");
    EXPECT_EQ(count(armed), armed_before + 3);

    set_agent_mutation_gate(std::nullopt);
    set_agent_mutation_gate(std::nullopt);
    EXPECT_EQ(count(cleared), cleared_before + 1);
    EXPECT_EQ(agent_mutation_gate(), std::nullopt);
}

}  // namespace
}  // namespace vorn::mcp
