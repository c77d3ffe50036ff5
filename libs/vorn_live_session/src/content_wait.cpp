#include "vorn_live_session/content_wait.hpp"

#include <limits>
#include <thread>

#include "vorn_live_session/sdk_reply.hpp"
#include "vorn_log/log.hpp"

namespace vorn::live_session {

namespace {

const char* yes_no(bool b) {
    return b ? "true" : "false";
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

}  // namespace

std::string await_content_ready_answer(const SpacetimeClient& client,
                                       const ContentWaitInputs& inputs, ContentWaitLimits limits) {
    const std::string& world = inputs.world_guid;
    const auto& sync = client.sync_state();
    const auto poll_ms = static_cast<std::uint64_t>(limits.poll.count());
    const auto stall_limit_ms = static_cast<std::uint64_t>(limits.stall_limit.count());
    const auto cap_ms = static_cast<std::uint64_t>(limits.cap.count());
    std::uint64_t elapsed_ms = 0;
    std::uint64_t stall_ms = 0;
    std::uint64_t last_progress = 0;
    for (;;) {
        bool applied = false;
        {
            std::lock_guard lock(sync.applied_mutex);
            applied = sync.applied_worlds.contains(world);
        }
        bool synced = false;
        std::uint64_t pump_rows = 0;
        {
            std::shared_lock lock(sync.flags_mutex);
            if (auto it = sync.content_synced.find(world); it != sync.content_synced.end())
                synced = it->second->load();
            if (auto it = sync.applied_rows.find(world); it != sync.applied_rows.end())
                pump_rows = it->second->load();
        }
        const bool content_synced = applied && synced;
        std::uint64_t backlog = 0;
        std::uint64_t completed = 0;
        if (inputs.registration) {
            const std::uint64_t submitted = inputs.registration->submitted->load();
            completed = inputs.registration->completed->load();
            backlog = submitted > completed ? submitted - completed : 0;
        }
        const bool lib = inputs.library_registered && inputs.library_registered();
        if (content_synced && lib && backlog == 0) {
            const std::uint64_t count = client.count_manifest_entries(world, inputs.branch);
            VORN_WARN(
                "[awaitContentReady] content readable in VFS at {}ms count={} (registration "
                "pipeline quiescent) — {}",
                elapsed_ms, count, client.cache_diagnostics(world, inputs.branch));
            return std::to_string(count);
        }
        const std::uint64_t progress = saturating_add(pump_rows, completed);
        if (progress == last_progress) {
            stall_ms = saturating_add(stall_ms, poll_ms);
        } else {
            last_progress = progress;
            stall_ms = 0;
        }
        if (elapsed_ms % 5000 == 0)
            VORN_INFO(
                "[awaitContentReady] polling {}ms (applied={} content_synced={} "
                "reg_backlog={} lib_registered={} progress={} stall={}ms) — {}",
                elapsed_ms, yes_no(applied), yes_no(content_synced), backlog, yes_no(lib), progress,
                stall_ms, client.cache_diagnostics(world, inputs.branch));
        if (stall_ms < stall_limit_ms && elapsed_ms < cap_ms) {
            std::this_thread::sleep_for(limits.poll);
            elapsed_ms = saturating_add(elapsed_ms, poll_ms);
            continue;
        }
        const std::string reason =
            stall_ms >= stall_limit_ms
                ? "inbound pipeline made no progress for " + limit_text(limits.stall_limit) +
                      " (progress=" + std::to_string(progress) +
                      ", content_synced=" + yes_no(content_synced) +
                      ", registration_backlog=" + std::to_string(backlog) + ")"
                : "absolute " + limit_text(limits.cap) + " cap reached";
        VORN_ERROR("[awaitContentReady] FAILED at {}ms (applied={}, {}) — final cache: {}",
                   elapsed_ms, yes_no(applied), reason,
                   client.cache_diagnostics(world, inputs.branch));
        return "ERR:world " + world + " did not confirm its initial spacetime content sync (" +
               reason + ") — emptiness unknown, declining to seed";
    }
}

}  // namespace vorn::live_session
