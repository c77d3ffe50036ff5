#include "vorn_mcp/notices.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vorn::mcp {

namespace {

// Two lists, each behind its own lock; a poster never holds both.
struct Store {
    std::mutex pending_lock;
    std::vector<Notice> pending;
    std::mutex suppressed_lock;
    std::vector<std::pair<std::string, std::uint64_t>> suppressed;
};

// Left alive on purpose: engine code may post from static destructors.
Store& store() {
    static auto* s = new Store();
    return *s;
}

std::atomic<bool> g_enabled{true};

}  // namespace

std::string_view notice_origin_name(NoticeOrigin origin) {
    switch (origin) {
        case NoticeOrigin::Trusted:
            return "trusted";
        case NoticeOrigin::Builtin:
            return "builtin";
        case NoticeOrigin::User:
            return "user";
    }
    return "trusted";
}

std::string notice_key(NoticeOrigin origin, std::string_view source,
                       std::string_view template_text) {
    std::string key(notice_origin_name(origin));
    key += '\x1f';
    key += source;
    key += '\x1f';
    key += template_text;
    return key;
}

void emit_notice(std::string_view template_text, NoticeParams params, NoticeSeverity severity,
                 NoticeOrigin origin, std::string_view source,
                 std::optional<std::string> location) {
    if (!g_enabled.load(std::memory_order_relaxed)) return;
    auto key = notice_key(origin, source, template_text);
    auto& s = store();
    {
        std::lock_guard guard(s.suppressed_lock);
        auto it = std::find_if(s.suppressed.begin(), s.suppressed.end(),
                               [&](const auto& e) { return e.first == key; });
        if (it != s.suppressed.end()) {
            ++it->second;
            return;
        }
    }
    std::lock_guard guard(s.pending_lock);
    auto it = std::find_if(s.pending.begin(), s.pending.end(),
                           [&](const Notice& n) { return n.key == key; });
    if (it != s.pending.end()) {
        ++it->count;
        if (!params.empty()) {
            if (it->param_snapshots.size() < kNoticeParamSnapshots)
                it->param_snapshots.push_back(std::move(params));
            else
                ++it->dropped_snapshots;
        }
        if (!it->location) it->location = std::move(location);
        it->severity = std::max(it->severity, severity);
        return;
    }
    Notice notice;
    notice.key = std::move(key);
    notice.template_text = std::string(template_text);
    notice.severity = severity;
    notice.origin = origin;
    notice.source = std::string(source);
    notice.location = std::move(location);
    if (!params.empty()) notice.param_snapshots.push_back(std::move(params));
    s.pending.push_back(std::move(notice));
}

void set_notices_enabled(bool enabled) {
    g_enabled.store(enabled, std::memory_order_relaxed);
}

std::vector<Notice> take_pending_notices() {
    auto& s = store();
    std::lock_guard guard(s.pending_lock);
    std::vector<Notice> taken;
    taken.swap(s.pending);
    return taken;
}

std::vector<Notice> pending_notices() {
    auto& s = store();
    std::lock_guard guard(s.pending_lock);
    return s.pending;
}

void suppress_notice_key(const std::string& key) {
    auto& s = store();
    std::lock_guard guard(s.suppressed_lock);
    if (std::none_of(s.suppressed.begin(), s.suppressed.end(),
                     [&](const auto& e) { return e.first == key; }))
        s.suppressed.emplace_back(key, 0);
}

void unsuppress_notice_key(const std::string& key) {
    auto& s = store();
    std::lock_guard guard(s.suppressed_lock);
    std::erase_if(s.suppressed, [&](const auto& e) { return e.first == key; });
}

std::optional<std::uint64_t> suppressed_notice_count(const std::string& key) {
    auto& s = store();
    std::lock_guard guard(s.suppressed_lock);
    for (const auto& [k, count] : s.suppressed)
        if (k == key) return count;
    return std::nullopt;
}

}  // namespace vorn::mcp
