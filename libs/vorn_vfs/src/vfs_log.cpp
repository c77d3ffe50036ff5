/*
 * Forwards the VFS's records to the engine log under one category worked out from this source
 * file's path, handing each record first to an observer if one is installed.
 */
#include "vfs_log.hpp"

#include <mutex>

#include "vorn_log/log.hpp"

namespace vorn::vfs::detail {
namespace {

std::mutex g_observer_lock;
LogObserver g_observer;

log::RecordLevel record_level(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return log::RecordLevel::Trace;
        case LogLevel::Debug:
            return log::RecordLevel::Debug;
        case LogLevel::Info:
            return log::RecordLevel::Info;
        case LogLevel::Warn:
            return log::RecordLevel::Warn;
        case LogLevel::Error:
            return log::RecordLevel::Error;
    }
    return log::RecordLevel::Info;
}

constexpr std::string_view kType = log::log_category_for_path(log::call_site_path(__FILE__));

}  // namespace

void vfs_log(LogLevel level, const std::string& message) {
    {
        // The observer runs with the lock held, so once set_log_observer returns, no call to the
        // old one is still running. An observer must not call vfs_log itself, because a std::mutex
        // cannot be locked twice by one thread.
        std::lock_guard guard(g_observer_lock);
        if (g_observer) g_observer(level, message);
    }
    log::log_at(record_level(level), kType, message);
}

bool vfs_log_admits(LogLevel level) {
    return log::record_passes(record_level(level), kType);
}

void set_log_observer(LogObserver observer) {
    std::lock_guard guard(g_observer_lock);
    g_observer = std::move(observer);
}

}  // namespace vorn::vfs::detail
