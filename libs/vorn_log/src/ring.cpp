#include "vorn_log/ring.hpp"
#include "vorn_log/record_hook.hpp"

#include "vorn_log/log.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

namespace vorn::log {
namespace {

struct LogRing {
    std::mutex mutex;
    std::deque<LogEntry> entries;
    std::uint64_t next_seq = 1;
    std::uint64_t dropped = 0;
    std::map<std::string, std::uint64_t> lifetime;
    std::uint64_t last_engine_seq = 0;
    std::unordered_map<std::string, LogEntry> retained;
};

LogRing& ring() {
    static LogRing* instance = new LogRing();  // logging may run during static destruction
    return *instance;
}

struct ListenerSlot {
    std::mutex mutex;
    std::shared_ptr<LogListener> listener;
};
ListenerSlot& listener_slot() {
    static ListenerSlot* instance = new ListenerSlot();
    return *instance;
}
ListenerSlot& record_hook_slot() {
    static ListenerSlot* instance = new ListenerSlot();
    return *instance;
}

// Calls of a listener running on this thread.
thread_local int listener_depth = 0;

// Whoever replaces a listener may free what the old one captured as soon as this returns, so it
// waits until no other thread is still inside the old one. A listener replacing itself would wait
// for its own call, so from inside one it does not wait.
void replace_listener(ListenerSlot& slot, LogListener listener) {
    std::shared_ptr<LogListener> old;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        old = std::exchange(slot.listener, std::make_shared<LogListener>(std::move(listener)));
    }
    if (listener_depth > 0) return;
    while (old.use_count() > 1)
        std::this_thread::yield();
}

bool is_ascii_alnum(unsigned char c) {
    return std::isalnum(c) != 0 && c < 0x80;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct CompiledQuery {
    const LogQuery* query = nullptr;
    std::unique_ptr<RE2> pattern;
    std::optional<std::string> type;
    std::optional<std::string> contains;
    bool exclude_mcp = false;
};

Result<CompiledQuery> compile_log_query(const LogQuery& query) {
    CompiledQuery compiled;
    compiled.query = &query;
    if (query.pattern && !query.pattern->empty()) {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_max_mem(kLogPatternMaxMemory);
        auto re = std::make_unique<RE2>(*query.pattern, options);
        if (!re->ok()) return make_error("invalid regex: " + re->error());
        compiled.pattern = std::move(re);
    }
    if (query.type) compiled.type = ascii_upper(*query.type);
    if (query.contains) compiled.contains = ascii_lower(*query.contains);
    compiled.exclude_mcp = !query.include_mcp && !query.type;
    return compiled;
}

bool log_entry_matches(const CompiledQuery& compiled, const LogEntry& entry) {
    const LogQuery& query = *compiled.query;
    if (query.since && entry.seq <= *query.since) return false;
    if (compiled.exclude_mcp && entry.type == "MCP") return false;
    if (query.level && ring_level_index(entry.level) < *query.level) return false;
    if (compiled.type && !equal_ignoring_ascii_case(entry.type, *compiled.type)) return false;
    if (compiled.contains &&
        ascii_lower(entry.message).find(*compiled.contains) == std::string::npos)
        return false;
    if (compiled.pattern && !RE2::PartialMatch(entry.message, *compiled.pattern)) return false;
    return true;
}

void push_locked(LogRing& state, std::string_view level, std::string_view type, std::string message,
                 double timestamp, LogEntry* copy_out) {
    LogEntry entry;
    entry.seq = state.next_seq++;
    entry.timestamp = timestamp;
    entry.level = std::string(level);
    entry.type = std::string(type);
    entry.message = std::move(message);
    if (entry.type != "MCP") state.last_engine_seq = entry.seq;
    state.lifetime[entry.level] += 1;
    if (entry.level == "WARN" || entry.level == "ERROR") {
        auto [it, inserted] =
            state.retained.insert_or_assign(log_fingerprint(entry.message), entry);
        (void)it;
        if (inserted && state.retained.size() > kLogRetainedCapacity) {
            auto oldest = std::min_element(
                state.retained.begin(), state.retained.end(),
                [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
            state.retained.erase(oldest);
        }
    }
    while (state.entries.size() >= kLogRingCapacity) {
        state.entries.pop_front();
        state.dropped += 1;
    }
    if (copy_out != nullptr) *copy_out = entry;
    state.entries.push_back(std::move(entry));
}

}  // namespace

int ring_level_index(std::string_view level) {
    if (level == "TRACE") return 0;
    if (level == "DEBUG") return 1;
    if (level == "WARN") return 3;
    if (level == "ERROR") return 4;
    if (level == "TEMP") return 5;
    return 2;
}

std::string log_fingerprint(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    std::size_t i = 0;
    while (i < message.size()) {
        auto c = static_cast<unsigned char>(message[i]);
        if (!is_ascii_alnum(c)) {
            out.push_back(message[i]);
            ++i;
            continue;
        }
        std::size_t end = i;
        std::size_t digits = 0;
        while (end < message.size() && is_ascii_alnum(static_cast<unsigned char>(message[end]))) {
            if (std::isdigit(static_cast<unsigned char>(message[end]))) ++digits;
            ++end;
        }
        std::size_t length = end - i;
        if (digits == length)
            out.push_back('\x01');
        else if (length >= 5 && digits >= 2)
            out.push_back('\x02');
        else
            out.append(message.substr(i, length));
        i = end;
    }
    return out;
}

void log_push_ring(std::string_view level, std::string_view type, std::string message) {
    auto start = std::chrono::steady_clock::now();
    double timestamp = unix_seconds_now();
    LogEntry copy;
    {
        LogRing& state = ring();
        std::lock_guard<std::mutex> lock(state.mutex);
        push_locked(state, level, type, std::move(message), timestamp, &copy);
    }
    for (ListenerSlot* slot : {&listener_slot(), &record_hook_slot()}) {
        std::shared_ptr<LogListener> listener;
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            listener = slot->listener;
        }
        if (listener && *listener) {
            struct Depth {
                Depth() { ++listener_depth; }
                ~Depth() { --listener_depth; }
            } inside;
            (*listener)(copy);
        }
    }
    add_ring_metrics(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count()));
}

void log_push_ring_main(std::string_view level, std::string message) {
    LogRing& state = ring();
    std::unique_lock<std::mutex> lock(state.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    push_locked(state, level, "MAIN", std::move(message), unix_seconds_now(), nullptr);
}

Result<std::vector<LogEntry>> log_ring_query(const LogQuery& query) {
    auto compiled = compile_log_query(query);
    if (!compiled) return make_error(compiled.error());
    std::vector<LogEntry> held;
    std::vector<LogEntry> retained;
    {
        LogRing& state = ring();
        std::lock_guard<std::mutex> lock(state.mutex);
        std::set<std::uint64_t> seen;
        for (const LogEntry& entry : state.entries) {
            if (!log_entry_matches(compiled.value(), entry)) continue;
            held.push_back(entry);
            seen.insert(entry.seq);
        }
        for (const auto& [key, entry] : state.retained)
            if (!seen.count(entry.seq) && log_entry_matches(compiled.value(), entry))
                retained.push_back(entry);
    }
    if (query.limit && held.size() > *query.limit)
        held.erase(held.begin(), held.end() - static_cast<std::ptrdiff_t>(*query.limit));
    auto by_seq = [](const LogEntry& a, const LogEntry& b) { return a.seq < b.seq; };
    if (!retained.empty()) {
        std::sort(retained.begin(), retained.end(), by_seq);
        if (query.limit && retained.size() > *query.limit)
            retained.erase(retained.begin(),
                           retained.end() - static_cast<std::ptrdiff_t>(*query.limit));
        retained.insert(retained.end(), std::make_move_iterator(held.begin()),
                        std::make_move_iterator(held.end()));
        held = std::move(retained);
        std::sort(held.begin(), held.end(), by_seq);
    }
    if (query.newest_first) std::reverse(held.begin(), held.end());
    return held;
}

Result<std::uint64_t> log_ring_count(const LogQuery& query) {
    auto compiled = compile_log_query(query);
    if (!compiled) return make_error(compiled.error());
    LogRing& state = ring();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::set<std::uint64_t> seen;
    std::uint64_t count = 0;
    for (const LogEntry& entry : state.entries)
        if (log_entry_matches(compiled.value(), entry)) {
            ++count;
            seen.insert(entry.seq);
        }
    for (const auto& [key, entry] : state.retained)
        if (!seen.count(entry.seq) && log_entry_matches(compiled.value(), entry)) ++count;
    return count;
}

LogStats log_ring_stats() {
    LogRing& state = ring();
    std::lock_guard<std::mutex> lock(state.mutex);
    LogStats stats;
    stats.buffered = state.entries.size();
    stats.capacity = kLogRingCapacity;
    stats.dropped = state.dropped;
    stats.last_seq = state.next_seq - 1;
    stats.last_engine_seq = state.last_engine_seq;
    auto count_of = [&](const char* name) {
        auto it = state.lifetime.find(name);
        return it == state.lifetime.end() ? 0 : it->second;
    };
    stats.errors = count_of("ERROR");
    stats.warnings = count_of("WARN");
    stats.by_level = state.lifetime;
    return stats;
}

void log_ring_clear() {
    LogRing& state = ring();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.entries.clear();
    state.retained.clear();
    state.dropped = 0;
}

std::vector<LogEntry> log_ring_snapshot() {
    LogRing& state = ring();
    std::lock_guard<std::mutex> lock(state.mutex);
    return {state.entries.begin(), state.entries.end()};
}

void set_log_record_hook(LogListener hook) {
    replace_listener(record_hook_slot(), std::move(hook));
}

void set_log_listener(LogListener listener) {
    replace_listener(listener_slot(), std::move(listener));
}

std::string format_log_entries(const std::vector<LogEntry>& entries) {
    std::string out;
    for (const LogEntry& entry : entries)
        out += fmt::format("{:>6} [{:.3f}] [{}] [{}] {}\n", entry.seq, entry.timestamp, entry.level,
                           entry.type, entry.message);
    return out;
}

std::string format_tool_call_summary(bool failed, std::string_view tool,
                                     const std::optional<std::string>& detail) {
    std::string out = failed ? "\u2717 " : "\u2713 ";
    out += tool;
    if (detail) {
        bool blank = std::all_of(detail->begin(), detail->end(),
                                 [](unsigned char c) { return std::isspace(c) != 0; });
        if (!blank) out += " \u2014 " + *detail;
    }
    return out;
}

}  // namespace vorn::log
