/*
 * Prepares queued outgoing operations for sending and holds the path, error and text rules this
 * needs. fold_moves first edits the batch in place, joining an upload and its later move into one
 * upload; take_slice then cuts off the front and groups it into waves whose members can run in
 * parallel. Both match exact paths through touched_paths, while a subtree delete matches by prefix
 * and is handled apart. No state is kept between calls.
 */
#include "vorn_content_sync/outgoing_ops.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "vorn_fs/file_system.hpp"

namespace vorn::content_sync {

namespace {

bool is_upsert_of(const OutgoingOp& op, const std::string& path) {
    const auto* up = std::get_if<UpsertOp>(&op);
    return up && up->path == path;
}

}  // namespace

// A move counts for both its ends. A subtree delete gives an empty list because it covers a
// prefix, so callers must test for it separately.
std::vector<std::string> touched_paths(const OutgoingOp& op) {
    return std::visit(
        [](const auto& o) -> std::vector<std::string> {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, MoveOp>)
                return {o.from, o.to};
            else if constexpr (std::is_same_v<T, DeleteSubtreeOp>)
                return {};
            else
                return {o.path};
        },
        op);
}

bool affects_path(const OutgoingOp& op, const std::string& path) {
    if (const auto* sub = std::get_if<DeleteSubtreeOp>(&op)) return path.starts_with(sub->prefix);
    const auto paths = touched_paths(op);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

std::string describe(const OutgoingOp& op) {
    return std::visit(
        [](const auto& o) -> std::string {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, UpsertOp>)
                return "upsert " + o.path;
            else if constexpr (std::is_same_v<T, DeleteOp>)
                return "delete " + o.path;
            else if constexpr (std::is_same_v<T, DeleteSubtreeOp>)
                return "delete subtree " + o.prefix;
            else
                return "move " + o.from + " -> " + o.to;
        },
        op);
}

// Folds only when the source has exactly one earlier operation in the batch, its upload, and
// cannot exist remotely yet: [upsert a, move a->b] becomes [upsert b]. A second operation on the
// source, even another upload, leaves the move as it is.
void fold_moves(std::vector<OutgoingOp>& batch,
                const std::function<bool(const std::string&)>& may_exist_remotely) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto* move = std::get_if<MoveOp>(&batch[i]);
        if (!move || move->from == move->to) continue;
        const std::string from = move->from;
        const std::string to = move->to;
        // Every op before the move that concerns the source, newest first.
        std::optional<std::size_t> upload;
        bool other = false;
        for (std::size_t j = i; j-- > 0;) {
            if (!affects_path(batch[j], from)) continue;
            if (!upload && is_upsert_of(batch[j], from)) {
                upload = j;
                continue;
            }
            other = true;
            break;
        }
        if (!upload || other || may_exist_remotely(from)) continue;
        UpsertOp moved = std::get<UpsertOp>(std::move(batch[*upload]));
        moved.path = to;
        batch[i] = std::move(moved);
        batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(*upload));
        // The erase shifts the new upsert from i to i - 1, so stepping back lets the loop go on
        // with the next unread operation.
        --i;
    }
}

// taken counts the operations removed from the batch, total those left after merging; send needs
// the difference to account for merged uploads.
Slice take_slice(std::vector<OutgoingOp>& batch, std::size_t limit) {
    Slice slice;
    const std::size_t take = std::min(limit, batch.size());
    slice.taken = take;

    std::vector<OutgoingOp> merged;
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < take; ++i) {
        OutgoingOp& op = batch[i];
        if (auto* up = std::get_if<UpsertOp>(&op)) {
            auto it = at.find(up->path);
            // Only the newest operation on a path may be merged into: upsert a, move a->b, upsert
            // a stays three entries, because a then maps to the move.
            if (it != at.end() && std::holds_alternative<UpsertOp>(merged[it->second])) {
                merged[it->second] = std::move(op);
                continue;
            }
        }
        // Forgetting the paths under the prefix stops a later upload from merging into a slot
        // ahead of the delete, which would then remove it.
        if (const auto* sub = std::get_if<DeleteSubtreeOp>(&op)) {
            for (auto it = at.lower_bound(sub->prefix);
                 it != at.end() && it->first.starts_with(sub->prefix);)
                it = at.erase(it);
        }
        for (const std::string& p : touched_paths(op))
            at[p] = merged.size();
        merged.push_back(std::move(op));
    }
    batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(take));

    std::map<std::string, std::size_t> wave_of;
    std::size_t barrier = 0;
    for (OutgoingOp& op : merged) {
        // An operation goes one wave after the last one sharing a path with it, and not before the
        // barrier: upsert a, upsert b, move a->c gives {a, b}, {move}.
        std::size_t wave = barrier;
        if (std::holds_alternative<DeleteSubtreeOp>(op)) {
            // A subtree delete gets a wave of its own after those so far, and the barrier keeps
            // later operations behind it.
            wave = std::max(slice.waves.size(), barrier);
            barrier = wave + 1;
        } else {
            for (const std::string& p : touched_paths(op))
                if (auto it = wave_of.find(p); it != wave_of.end())
                    wave = std::max(wave, it->second + 1);
        }
        for (const std::string& p : touched_paths(op))
            wave_of[p] = wave;
        if (slice.waves.size() <= wave) slice.waves.resize(wave + 1);
        slice.waves[wave].push_back(std::move(op));
        ++slice.total;
    }
    return slice;
}

// The marks are searched in lowered text, so they must be lower case themselves. On true finish_op
// keeps the operation for retry.
bool is_transient_error(std::string_view error) {
    std::string lowered(error);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 16> marks = {"bucket i/o error",
                                                               "blob_put_async",
                                                               "sdk error",
                                                               "sdk:",
                                                               "dispatch",
                                                               "timeout",
                                                               "canceled",
                                                               "cancelled",
                                                               "connect",
                                                               "401",
                                                               "403",
                                                               "429",
                                                               "500",
                                                               "502",
                                                               "503",
                                                               "504"};
    return std::any_of(marks.begin(), marks.end(),
                       [&](std::string_view m) { return lowered.find(m) != std::string::npos; });
}

// Drops a CR only directly before an LF: "a\r\nb\rc" becomes "a\nb\rc". Content that is not valid
// UTF-8 comes back unchanged.
Bytes normalize_line_ends(const Bytes& bytes) {
    if (std::find(bytes.begin(), bytes.end(), '\r') == bytes.end() || !fs::is_valid_utf8(bytes))
        return bytes;
    Bytes out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        out.push_back(bytes[i]);
    }
    return out;
}

}  // namespace vorn::content_sync
