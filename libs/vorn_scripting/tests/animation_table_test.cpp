// `__animation`: which entity and clip each call form queues, and what the call answers, inside
// and outside a running component.

#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/animation.hpp>
#include "vorn_scripting/thread_state.hpp"

#include "registered_vm_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

// Renders a command as one comparable line of verb, entity and clip. An empty clip keeps the
// separator, so a play on hero without a clip reads "play hero " with a trailing space. A command
// of some other kind falls through to its kind name, so an unexpected one shows up as a mismatch
// instead of vanishing.
std::string describe(const ScriptMutationCommand& command) {
    if (const auto* c = command.as<AnimationPlay>())
        return fmt::format("play {} {}", c->entity, c->clip);
    if (const auto* c = command.as<AnimationSet>())
        return fmt::format("set {} {}", c->entity, c->clip);
    if (const auto* c = command.as<AnimationStop>()) return fmt::format("stop {}", c->entity);
    if (const auto* c = command.as<AnimationRagdoll>()) return fmt::format("ragdoll {}", c->entity);
    return std::string(command.kind_name());
}

// Takes the pending commands off the host rather than peeking at them, so a second call sees just
// what was queued in between.
std::vector<std::string> queued(lua_State* L) {
    std::vector<std::string> out;
    for (const auto& entry : take_pending_mutations(script_host(L)))
        out.push_back(describe(entry.command));
    return out;
}

class AnimationTable : public testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        register_vm(false);
        // Starts the test with no current component and an empty queue; a leftover instance would
        // supply a default entity where a test expects none.
        clear_current_instance(L());
        (void)take_pending_mutations(host());
    }
    void TearDown() override {
        // Both calls use the fixture's VM state and host, so they come before the base class
        // teardown.
        clear_current_instance(L());
        (void)take_pending_mutations(host());
        RegisteredVmTest::TearDown();
    }
    // Runs `call` and checks its two answers inside the script, so a wrong answer names itself.
    void expect_call(const std::string& call, bool ok, const std::string& entity) {
        // The call is pasted in as an argument of the format, so braces inside it, as in play({},
        // 'run'), are not taken as placeholders. The entity lands between single quotes and must
        // therefore contain no quote or backslash.
        const std::string code = fmt::format(
            "local ok, id = {}\n"
            "assert(ok == {}, 'flag ' .. tostring(ok))\n"
            "assert(id == '{}', 'entity ' .. tostring(id))",
            call, ok ? "true" : "false", entity);
        // run answers with the error text, or nullopt when the script finished and both asserts
        // held.
        EXPECT_EQ(run(code), std::nullopt) << call;
    }
};

TEST_F(AnimationTable, EachFormQueuesItsRequestInsideAComponent) {
    set_current_instance("sc_1", "hero", L());
    struct Case {
        const char* call;
        const char* entity;  // answered
        std::vector<std::string> queued;
    };
    // A number used as the clip becomes its text, so 7 is queued as "7", while a table or nil
    // becomes an empty clip. Surplus arguments are ignored.
    const Case cases[] = {
        {"__animation.play('walk')", "hero", {"play hero walk"}},
        {"__animation.play('npc', 'run')", "npc", {"play npc run"}},
        // Only two strings name the entity; otherwise the first argument is the clip.
        {"__animation.play(7, 'run')", "hero", {"play hero 7"}},
        {"__animation.play({}, 'run')", "hero", {"play hero "}},
        {"__animation.play('walk', 3)", "hero", {"play hero walk"}},
        {"__animation.play(nil)", "hero", {"play hero "}},
        {"__animation.set('idle')", "hero", {"set hero idle"}},
        {"__animation.set('npc', 'idle', 'extra')", "npc", {"set npc idle"}},
        {"__animation.stop()", "hero", {"stop hero"}},
        {"__animation.stop('npc')", "npc", {"stop npc"}},
        {"__animation.stop(5)", "hero", {"stop hero"}},
        {"__animation.ragdoll()", "hero", {"ragdoll hero"}},
        {"__animation.ragdoll('npc')", "npc", {"ragdoll npc"}},
        {"__animation.ragdoll(5)", "hero", {"ragdoll hero"}},
        // Nothing is checked: an empty clip or an unknown entity is still queued.
        {"__animation.play('', '')", "", {"play  "}},
    };
    for (const Case& c : cases) {
        expect_call(c.call, true, c.entity);
        // Comparing the whole list also catches an extra command, and emptying the queue here
        // keeps one case from leaking into the next.
        EXPECT_EQ(queued(L()), c.queued) << c.call;
    }
}

TEST_F(AnimationTable, CallsThatResolveNoEntityQueueNothing) {
    // With no component there is no default entity. The lone string in play('walk') counts as the
    // clip, so it names no entity either.
    const char* refused[] = {
        "__animation.play()",    "__animation.set()",  "__animation.play('walk')",
        "__animation.set(1)",    "__animation.stop()", "__animation.stop(3)",
        "__animation.ragdoll()",
    };
    for (const char* call : refused) {
        // A refusal answers false and an empty string; a nil id would fail the script's
        // comparison.
        expect_call(call, false, "");
        EXPECT_TRUE(queued(L()).empty()) << call;
    }
    set_current_instance("sc_1", "hero", L());
    // The argument count matters here: play() is refused even inside a component, although
    // play(nil) is accepted there with an empty clip.
    expect_call("__animation.play()", false, "");
    EXPECT_TRUE(queued(L()).empty());
    // Outside a component the explicit forms still work.
    clear_current_instance(L());
    expect_call("__animation.stop('npc')", true, "npc");
    EXPECT_EQ(queued(L()), std::vector<std::string>{"stop npc"});
    expect_call("__animation.ragdoll('npc')", true, "npc");
    EXPECT_EQ(queued(L()), std::vector<std::string>{"ragdoll npc"});
}

}  // namespace
}  // namespace vorn::scripting
