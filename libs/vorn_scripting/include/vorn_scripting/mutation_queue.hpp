#pragma once
// Routing of script writes. queue_script_mutation sends one ScriptMutationCommand to the
// cross-frame ring (inside queue(fn) and for component state changes made from component
// code), to the host command sink that applies it at once, or to the pending queue that the
// mutation router takes every frame. The queues and the sink belong to one world's script
// host (script_host.hpp): scripts reach theirs from their lua_State, the engine is handed it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/script_host.hpp"

struct lua_State;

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

// What the routing reads of the code running on this thread: the script runtime keeps it
// current (the call depth and the current instance through vorn_scripting/thread_state.hpp).
struct ScriptCallState {
    std::uint32_t instance_call_depth = 0;  // component-instance calls in progress
    bool has_current_instance = false;      // a component's code is running
    // The host whose run state names that component (for code that has no lua_State: log
    // observers); null when none does.
    ScriptHost* instance_host = nullptr;
    std::uint32_t edit_tracking_suppression = 0;
};
ScriptCallState& script_call_state();

// The scopes a world's scripts opened around their writes.
struct MutationScopes {
    std::uint32_t in_queue_depth = 0;  // IN_QUEUE_DEPTH: nesting of queue(fn)
    bool batch_active = false;         // batch(fn) is running its function
};

// ---- The host command sink -------------------------------------------------------------------
// What became of one write. Whether a write lands now or later is the route's choice, not the
// binding's: the binding builds one command and reads the outcome.
enum class MutationOutcome : std::uint8_t {
    Applied,  // it has had its effect
    Waiting,  // it waits in the ring or the pending queue for the router
    Refused,  // the world cannot take it now (an unknown entity, a value out of range): it is
              // dropped, and a binding that reports its failures to the script does so
};

// Answers what became of the command. It may take the command's contents only when it answers
// Applied or Refused: a command it leaves Waiting stays in the pending queue as it was offered.
// Handed by reference, so that a sink that applies a command in place costs no copy of it.
using MutationSink = std::function<MutationOutcome(ScriptMutationCommand&)>;

// The queues of one host.
struct MutationQueues {
    MutationScopes scopes;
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
    // queue(fn) drain promises: each settles once the watermark passes its sequence.
    struct DrainPromise {
        std::string promise;
        std::uint64_t sequence = 0;
    };
    std::vector<DrainPromise> drain_promises;
};

inline MutationScopes& mutation_scopes(ScriptHost& host) {
    return host.mutations().scopes;
}

void install_mutation_sink(ScriptHost& host, MutationSink sink);  // replaces (and drops) the old
// A sink that only applies or declines (it never refuses): true is Applied, false Waiting.
template <class Sink>
    requires std::is_same_v<std::invoke_result_t<Sink&, ScriptMutationCommand&>, bool>
void install_mutation_sink(ScriptHost& host, Sink sink) {
    install_mutation_sink(host, MutationSink([sink = std::move(sink)](
                                                 ScriptMutationCommand& command) mutable {
                              return sink(command) ? MutationOutcome::Applied
                                                   : MutationOutcome::Waiting;
                          }));
}
void clear_mutation_sink(ScriptHost& host);
bool mutation_sink_installed(ScriptHost& host);

// Holds the host's sink back for a scope, so that what is queued meanwhile waits in the pending
// queue where the holder can take it (a run whose writes must be seen before they land). The
// sink comes back at the end unless another was installed in between.
class HeldMutationSink {
  public:
    explicit HeldMutationSink(ScriptHost& host);
    ~HeldMutationSink();
    HeldMutationSink(const HeldMutationSink&) = delete;
    HeldMutationSink& operator=(const HeldMutationSink&) = delete;

  private:
    MutationQueues& queues_;
    std::unique_ptr<MutationSink> held_;
};

// ---- Routing ---------------------------------------------------------------------------------
// Never fails; a command that cannot be applied is reported by whoever applies it. The outcome
// is Waiting inside queue(fn) and batch(fn), and whenever no sink is installed.
MutationOutcome queue_script_mutation(ScriptHost& host, ScriptMutationCommand command);
// A script's write, to the host of the VM it runs in.
MutationOutcome queue_script_mutation(lua_State* L, ScriptMutationCommand command);
// The same routing for a caller that keeps one command and fills it again for every write: a
// command the sink applies or refuses stays with the caller (and its texts keep their
// buffers); only one that has to wait is moved out of it.
MutationOutcome queue_script_mutation_in_place(ScriptHost& host, ScriptMutationCommand& command);

// batch(fn) hands the commands it held back, in order, once fn has returned: each is offered
// to the sink, and what the sink leaves waiting goes to the pending queue.
void release_batched_mutations(ScriptHost& host, std::vector<QueuedMutation> commands);

// ---- The pending queue ------------------------------------------------------------------------
std::vector<QueuedMutation> take_pending_mutations(ScriptHost& host);
void push_pending_mutation(ScriptHost& host, QueuedMutation entry);
std::size_t pending_mutation_count(ScriptHost& host);

// ---- PENDING_DEFERRED_MUTATIONS: the cross-frame ring ------------------------------------------
// Appends with the next sequence number.
void queue_deferred_mutation(ScriptHost& host, ScriptMutationCommand command);
// Pops at most `budget` entries in order and raises the drained-sequence watermark.
std::vector<DeferredMutation> drain_pending_deferred_mutations(ScriptHost& host,
                                                               std::size_t budget);
std::size_t pending_deferred_count(ScriptHost& host);
// Every entry with a sequence below the watermark has been drained.
std::uint64_t drained_sequence_watermark(ScriptHost& host);
std::uint64_t next_deferred_sequence(ScriptHost& host);
// Drops every waiting entry (queue(fn) after a failed body).
void clear_pending_deferred_mutations(ScriptHost& host);

// Appends what waits in `from` (pending writes, the ring in order, its drain promises) to
// `to`, leaving `from` empty; the sinks stay where they are.
void move_waiting_mutations(ScriptHost& from, ScriptHost& to);

// Empties every queue and the sink of the host (world unload, tests).
void reset_mutation_queues(ScriptHost& host);

}  // namespace vorn::scripting
