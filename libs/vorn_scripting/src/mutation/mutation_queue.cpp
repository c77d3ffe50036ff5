#include "vorn_scripting/mutation_queue.hpp"

#include <deque>
#include <memory>
#include <utility>

#include "vorn_scripting/edit_tracking.hpp"

namespace vorn::scripting {

namespace {

struct MutationQueues {
    MutationThreadState state;
    // Called in place, not copied for every command: a sink replaced while an offer runs it (the
    // sink may queue derived writes, and those may install another) waits in `retired` until
    // the outermost offer has returned, so the running one is never destroyed under itself.
    std::unique_ptr<MutationSink> sink;
    std::vector<std::unique_ptr<MutationSink>> retired;
    int offering = 0;
    std::vector<QueuedMutation> pending;
    std::deque<DeferredMutation> ring;
    std::uint64_t next_sequence = 0;
    std::uint64_t drained_watermark = 0;
};

MutationQueues& mutation_queue_queues() {
    thread_local MutationQueues instance;
    return instance;
}

bool is_component_state_change(const ScriptMutationCommand& command) {
    return command.is<ScriptComponentRemove>() || command.is<ScriptComponentSetEnabled>() ||
           command.is<ScriptComponentsSetActive>();
}

void push_ring(MutationQueues& q, ScriptMutationCommand command, bool outside_component,
               bool track_edits) {
    q.ring.push_back(
        DeferredMutation{std::move(command), q.next_sequence++, outside_component, track_edits});
}

// Offers the command to the sink; true when the sink applied it.
bool offer_to_sink(MutationQueues& q, ScriptMutationCommand& command) {
    if (q.state.batch_active || !q.sink) return false;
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

MutationThreadState& mutation_thread_state() {
    return mutation_queue_queues().state;
}

void install_mutation_sink(MutationSink sink) {
    replace_sink(mutation_queue_queues(), std::move(sink));
}
void clear_mutation_sink() {
    replace_sink(mutation_queue_queues(), nullptr);
}
bool mutation_sink_installed() {
    return mutation_queue_queues().sink != nullptr;
}

void queue_script_mutation_in_place(ScriptMutationCommand& command) {
    auto& q = mutation_queue_queues();
    // What a command waiting for the router carries along; one the sink applies at once needs
    // neither.
    const bool outside_component =
        q.state.instance_call_depth == 0 && !q.state.has_current_instance;
    const bool track_edits = q.state.edit_tracking_suppression == 0;
    if (q.state.in_queue_depth > 0) {
        push_ring(q, std::move(command), outside_component, track_edits);
        return;
    }
    // A component changing its own or its siblings' state from inside its code must not
    // tear instances down under the running call: such writes wait for the router.
    if (q.state.instance_call_depth > 0 && is_component_state_change(command)) {
        push_ring(q, std::move(command), outside_component, track_edits);
        return;
    }
    if (offer_to_sink(q, command)) return;
    q.pending.push_back(QueuedMutation{std::move(command), track_edits, outside_component});
}

void queue_script_mutation(ScriptMutationCommand command) {
    queue_script_mutation_in_place(command);
}

void release_batched_mutations(std::vector<QueuedMutation> commands) {
    auto& q = mutation_queue_queues();
    for (auto& entry : commands) {
        if (offer_to_sink(q, entry.command)) continue;
        q.pending.push_back(std::move(entry));
    }
}

std::vector<QueuedMutation> take_pending_mutations() {
    std::vector<QueuedMutation> taken;
    taken.swap(mutation_queue_queues().pending);
    return taken;
}

void push_pending_mutation(QueuedMutation entry) {
    mutation_queue_queues().pending.push_back(std::move(entry));
}

std::size_t pending_mutation_count() {
    return mutation_queue_queues().pending.size();
}

void queue_deferred_mutation(ScriptMutationCommand command) {
    auto& q = mutation_queue_queues();
    const bool outside_component =
        q.state.instance_call_depth == 0 && !q.state.has_current_instance;
    push_ring(q, std::move(command), outside_component, !edit_tracking_suppressed());
}

std::vector<DeferredMutation> drain_pending_deferred_mutations(std::size_t budget) {
    auto& q = mutation_queue_queues();
    std::vector<DeferredMutation> drained;
    while (drained.size() < budget && !q.ring.empty()) {
        drained.push_back(std::move(q.ring.front()));
        q.ring.pop_front();
    }
    if (!drained.empty()) q.drained_watermark = drained.back().sequence + 1;
    return drained;
}

std::size_t pending_deferred_count() {
    return mutation_queue_queues().ring.size();
}
std::uint64_t drained_sequence_watermark() {
    return mutation_queue_queues().drained_watermark;
}
std::uint64_t next_deferred_sequence() {
    return mutation_queue_queues().next_sequence;
}

void clear_pending_deferred_mutations() {
    auto& q = mutation_queue_queues();
    // Cleared entries count as settled, so drain promises waiting on them do not hang.
    if (!q.ring.empty()) q.drained_watermark = q.ring.back().sequence + 1;
    q.ring.clear();
}

void reset_mutation_queues() {
    auto& q = mutation_queue_queues();
    replace_sink(q, nullptr);
    q.pending.clear();
    q.ring.clear();
    q.state = MutationThreadState{};
    q.drained_watermark = q.next_sequence;
}

}  // namespace vorn::scripting
