#pragma once
// Routing of script writes. queue_script_mutation sends one ScriptMutationCommand to the
// cross-frame ring (inside queue(fn) and for component state changes made from component
// code), to the host command sink that applies it at once, or to the per-thread pending
// queue that the mutation router takes every frame. Everything here is per thread and used
// on the main thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "vorn_scripting/mutation.hpp"

namespace vorn::scripting {

// What every router queue holds.
struct QueuedMutation {
    ScriptMutationCommand command;
    // False when the write was made while edit tracking was suppressed (a replay or apply of
    // stored data, a suppression scope).
    bool track_edits = true;
    // True when no component-instance call was in progress.
    bool issued_outside_component = true;
};

// One entry of PENDING_DEFERRED_MUTATIONS.
struct DeferredMutation {
    ScriptMutationCommand command;
    std::uint64_t sequence = 0;
    bool issued_outside_component = true;
    bool track_edits = true;
};

// The per-thread state the routing reads; the script runtime keeps it current (the call depth
// and the current instance through vorn_scripting/thread_state.hpp).
struct MutationThreadState {
    std::uint32_t in_queue_depth = 0;       // IN_QUEUE_DEPTH: nesting of queue(fn)
    std::uint32_t instance_call_depth = 0;  // component-instance calls in progress
    bool has_current_instance = false;      // a component's code is running
    bool batch_active = false;              // batch(fn) is running its function
    std::uint32_t edit_tracking_suppression = 0;
};
MutationThreadState& mutation_thread_state();

// ---- The host command sink -------------------------------------------------------------------
// Answers whether it applied the command. It may take the command's contents only when it
// answers true: a command it declines waits in the pending queue as it was offered. Handed by
// reference, so that a sink that applies a command in place costs no copy of it.
using MutationSink = std::function<bool(ScriptMutationCommand&)>;
void install_mutation_sink(MutationSink sink);  // replaces (and drops) the previous one
void clear_mutation_sink();
bool mutation_sink_installed();

// ---- Routing ---------------------------------------------------------------------------------
// Never fails; a command that cannot be applied is reported by whoever applies it.
void queue_script_mutation(ScriptMutationCommand command);
// The same routing for a caller that keeps one command and fills it again for every write: a
// command the sink applies stays with the caller (and its texts keep their buffers); only one
// that has to wait is moved out of it.
void queue_script_mutation_in_place(ScriptMutationCommand& command);

// batch(fn) hands the commands it held back, in order, once fn has returned: each is offered
// to the sink, and what the sink does not apply waits in the pending queue.
void release_batched_mutations(std::vector<QueuedMutation> commands);

// ---- The per-thread pending queue -------------------------------------------------------------
std::vector<QueuedMutation> take_pending_mutations();
void push_pending_mutation(QueuedMutation entry);
std::size_t pending_mutation_count();

// ---- PENDING_DEFERRED_MUTATIONS: the cross-frame ring ------------------------------------------
// Appends with the next sequence number.
void queue_deferred_mutation(ScriptMutationCommand command);
// Pops at most `budget` entries in order and raises the drained-sequence watermark.
std::vector<DeferredMutation> drain_pending_deferred_mutations(std::size_t budget);
std::size_t pending_deferred_count();
// Every entry with a sequence below the watermark has been drained.
std::uint64_t drained_sequence_watermark();
std::uint64_t next_deferred_sequence();
// Drops every waiting entry (queue(fn) after a failed body).
void clear_pending_deferred_mutations();

// Empties every queue and the sink of this thread (world unload, tests).
void reset_mutation_queues();

}  // namespace vorn::scripting
