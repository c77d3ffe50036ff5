#include "vfs_log.hpp"

#include <cstdio>
#include <mutex>

namespace vorn::vfs::detail {
namespace {

std::mutex g_observer_lock;
LogObserver g_observer;

}  // namespace

void vfs_log(LogLevel level, const std::string& message) {
  {
    std::lock_guard guard(g_observer_lock);
    if (g_observer) g_observer(level, message);
  }
  if (level >= LogLevel::Warn) std::fprintf(stderr, "%s\n", message.c_str());
}

void set_log_observer(LogObserver observer) {
  std::lock_guard guard(g_observer_lock);
  g_observer = std::move(observer);
}

}  // namespace vorn::vfs::detail
