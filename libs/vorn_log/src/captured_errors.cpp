#include "vorn_log/captured_errors.hpp"

#include <deque>
#include <iterator>

namespace vorn::log {

namespace {
// Per thread: each thread's work takes back only the errors it raised itself.
thread_local std::deque<std::string> t_captured;
}

void capture_error(std::string message) {
    if (t_captured.size() >= kCapturedErrorLimit) t_captured.pop_front();
    t_captured.push_back(std::move(message));
}

std::vector<std::string> take_captured_errors() {
    std::vector<std::string> out(std::make_move_iterator(t_captured.begin()),
                                 std::make_move_iterator(t_captured.end()));
    t_captured.clear();
    return out;
}

}  // namespace vorn::log
