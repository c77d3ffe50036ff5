/*
 * Holds simulated input events per thread in two queues. A new event goes to the primary queue, to
 * the overflow queue while the primary is marked taken, and is dropped when both are. Taking
 * returns the primary's events ahead of the overflow's and passes over a queue marked taken, whose
 * events stay where they are.
 */
#include "vorn_scripting/simulated_input.hpp"

#include <iterator>

namespace vorn::scripting {
namespace {

struct Queue {
    std::vector<SimulatedInputEvent> events;
    bool taken = false;
};

thread_local Queue t_primary;
thread_local Queue t_overflow;

Queue& queue(bool overflow) {
    return overflow ? t_overflow : t_primary;
}

void take_from(Queue& q, std::vector<SimulatedInputEvent>& out) {
    if (q.taken) return;
    q.taken = true;
    std::vector<SimulatedInputEvent> events = std::move(q.events);
    q.events.clear();
    q.taken = false;
    out.insert(out.end(), std::make_move_iterator(events.begin()),
               std::make_move_iterator(events.end()));
}

}  // namespace

void queue_simulated_input(SimulatedInputEvent event) {
    if (!t_primary.taken) {
        t_primary.events.push_back(std::move(event));
    } else if (!t_overflow.taken) {
        t_overflow.events.push_back(std::move(event));
    }
}

std::vector<SimulatedInputEvent> take_simulated_input() {
    std::vector<SimulatedInputEvent> out;
    take_from(t_primary, out);
    take_from(t_overflow, out);
    return out;
}

std::size_t simulated_input_count(bool overflow) {
    return queue(overflow).events.size();
}

void set_simulated_input_taken(bool overflow, bool taken) {
    queue(overflow).taken = taken;
}

void clear_simulated_input() {
    // Replacing the whole queue also resets its taken mark, which emptying the event list alone
    // would leave set.
    t_primary = Queue{};
    t_overflow = Queue{};
}

}  // namespace vorn::scripting
