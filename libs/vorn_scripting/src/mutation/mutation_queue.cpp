#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/components.hpp"

#include <memory>
#include <utility>

#include "vorn_scripting/edit_tracking.hpp"

namespace vorn::scripting {

namespace {

bool is_component_state_change(const ScriptMutationCommand& command) {
    return command.is<ScriptComponentRemove>() || command.is<ScriptComponentSetEnabled>() ||
           command.is<ScriptComponentsSetActive>();
}

bool issued_outside_component() {
    const ScriptCallState& calls = script_call_state();
    return calls.instance_call_depth == 0 && !calls.has_current_instance;
}

void push_ring(MutationQueues& q, ScriptMutationCommand command, bool outside_component,
               bool track_edits) {
    q.ring.push_back(
        DeferredMutation{std::move(command), q.next_sequence++, outside_component, track_edits});
}

// Offers the command to the sink: Waiting when there is none, or inside batch(fn).
MutationOutcome offer_to_sink(MutationQueues& q, ScriptMutationCommand& command) {
    if (q.scopes.batch_active || !q.sink) return MutationOutcome::Waiting;
    MutationSink& sink = *q.sink;
    struct Offering {
        MutationQueues& q;
        explicit Offering(MutationQueues& queues) : q(queues) { ++q.offering; }
        ~Offering() {
            if (--q.offering == 0) q.retired.clear();
        }
    } offering(q);
    return sink(command);
}

void replace_sink(MutationQueues& q, MutationSink next) {
    if (q.offering > 0 && q.sink) q.retired.push_back(std::move(q.sink));
    q.sink = next ? std::make_unique<MutationSink>(std::move(next)) : nullptr;
}

}  // namespace

ScriptCallState& script_call_state() {
    // Describes the call stack of this thread (which component's code it is inside), whichever
    // world that code belongs to.
    thread_local ScriptCallState state;
    return state;
}

void install_mutation_sink(ScriptHost& host, MutationSink sink) {
    replace_sink(host.mutations(), std::move(sink));
}
void clear_mutation_sink(ScriptHost& host) {
    replace_sink(host.mutations(), nullptr);
}
bool mutation_sink_installed(ScriptHost& host) {
    return host.mutations().sink != nullptr;
}

HeldMutationSink::HeldMutationSink(ScriptHost& host)
    : queues_(host.mutations()), held_(std::move(queues_.sink)) {}

HeldMutationSink::~HeldMutationSink() {
    if (!held_) return;
    if (queues_.sink) {
        // A sink installed while ours was held wins; ours may still be running further up.
        if (queues_.offering > 0) queues_.retired.push_back(std::move(held_));
        return;
    }
    queues_.sink = std::move(held_);
}

MutationOutcome queue_script_mutation_in_place(ScriptHost& host, ScriptMutationCommand& command) {
    auto& q = host.mutations();
    const ScriptCallState& calls = script_call_state();
    // What a command waiting for the router carries along; one the sink applies at once needs
    // neither.
    const bool outside_component = calls.instance_call_depth == 0 && !calls.has_current_instance;
    const bool track_edits = calls.edit_tracking_suppression == 0;
    if (q.scopes.in_queue_depth > 0) {
        push_ring(q, std::move(command), outside_component, track_edits);
        return MutationOutcome::Waiting;
    }
    // A component changing its own or its siblings' state from inside its code must not
    // tear instances down under the running call: such writes wait for the router.
    if (calls.instance_call_depth > 0 && is_component_state_change(command)) {
        push_ring(q, std::move(command), outside_component, track_edits);
        return MutationOutcome::Waiting;
    }
    const MutationOutcome outcome = offer_to_sink(q, command);
    if (outcome != MutationOutcome::Waiting) return outcome;
    q.pending.push_back(QueuedMutation{std::move(command), track_edits, outside_component});
    return MutationOutcome::Waiting;
}

MutationOutcome queue_script_mutation(ScriptHost& host, ScriptMutationCommand command) {
    return queue_script_mutation_in_place(host, command);
}

MutationOutcome queue_script_mutation(lua_State* L, ScriptMutationCommand command) {
    return queue_script_mutation_in_place(script_host(L), command);
}

void release_batched_mutations(ScriptHost& host, std::vector<QueuedMutation> commands) {
    auto& q = host.mutations();
    for (auto& entry : commands) {
        if (offer_to_sink(q, entry.command) != MutationOutcome::Waiting) continue;
        q.pending.push_back(std::move(entry));
    }
}

std::vector<QueuedMutation> take_pending_mutations(ScriptHost& host) {
    std::vector<QueuedMutation> taken;
    taken.swap(host.mutations().pending);
    return taken;
}

void push_pending_mutation(ScriptHost& host, QueuedMutation entry) {
    host.mutations().pending.push_back(std::move(entry));
}

std::size_t pending_mutation_count(ScriptHost& host) {
    return host.mutations().pending.size();
}

void queue_deferred_mutation(ScriptHost& host, ScriptMutationCommand command) {
    push_ring(host.mutations(), std::move(command), issued_outside_component(),
              !edit_tracking_suppressed());
}

std::vector<DeferredMutation> drain_pending_deferred_mutations(ScriptHost& host,
                                                               std::size_t budget) {
    auto& q = host.mutations();
    std::vector<DeferredMutation> drained;
    while (drained.size() < budget && !q.ring.empty()) {
        drained.push_back(std::move(q.ring.front()));
        q.ring.pop_front();
    }
    if (!drained.empty()) q.drained_watermark = drained.back().sequence + 1;
    return drained;
}

std::size_t pending_deferred_count(ScriptHost& host) {
    return host.mutations().ring.size();
}
std::uint64_t drained_sequence_watermark(ScriptHost& host) {
    return host.mutations().drained_watermark;
}
std::uint64_t next_deferred_sequence(ScriptHost& host) {
    return host.mutations().next_sequence;
}

void clear_pending_deferred_mutations(ScriptHost& host) {
    auto& q = host.mutations();
    // Cleared entries count as settled, so drain promises waiting on them do not hang.
    if (!q.ring.empty()) q.drained_watermark = q.ring.back().sequence + 1;
    q.ring.clear();
}

void move_waiting_mutations(ScriptHost& from, ScriptHost& to) {
    auto& source = from.mutations();
    auto& target = to.mutations();
    if (&source == &target) return;
    for (auto& entry : source.pending)
        target.pending.push_back(std::move(entry));
    source.pending.clear();
    // The ring takes the target's sequence numbers; a drain promise then waits for as many
    // of the moved entries as it waited for before.
    const std::uint64_t base = target.next_sequence;
    for (auto& promise : source.drain_promises) {
        std::uint64_t before = 0;
        for (const auto& entry : source.ring)
            before += entry.sequence < promise.sequence ? 1 : 0;
        promise.sequence = base + before;
        target.drain_promises.push_back(std::move(promise));
    }
    source.drain_promises.clear();
    for (auto& entry : source.ring)
        push_ring(target, std::move(entry.command), entry.issued_outside_component,
                  entry.track_edits);
    source.drained_watermark = source.next_sequence;
    source.ring.clear();
}

void reset_mutation_queues(ScriptHost& host) {
    auto& q = host.mutations();
    replace_sink(q, nullptr);
    q.pending.clear();
    q.ring.clear();
    q.scopes = MutationScopes{};
    q.drained_watermark = q.next_sequence;
}

}  // namespace vorn::scripting
