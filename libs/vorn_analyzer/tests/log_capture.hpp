/*
 * Gathers WARN messages from the log hook in one static list, shared by every instance and cleared
 * by each construction, so two live captures would disturb each other.
 */
#pragma once
// Collects the engine's WARN lines for a test's life.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vorn_log/record_hook.hpp"

namespace vorn::analyzer {

struct LogCapture {
    static inline std::mutex lock;
    static inline std::vector<std::string> lines;
    LogCapture() {
        lines.clear();
        log::set_log_record_hook([](const log::LogEntry& e) {
            std::lock_guard<std::mutex> g(lock);
            if (e.level == "WARN") lines.push_back(e.message);
        });
    }
    ~LogCapture() { log::set_log_record_hook({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(lock);
        // Swapping in an empty vector means a second call returns just the later lines.
        return std::exchange(lines, {});
    }
};

}  // namespace vorn::analyzer
