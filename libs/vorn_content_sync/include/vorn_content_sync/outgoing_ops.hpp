#pragma once
// The outgoing half of content sync before anything reaches the network: the operations a
// world's local changes become, how moves fold into uploads, and how a batch is cut into a
// slice of waves. Every rewrite here keeps the module's end state equal to applying the
// operations one by one in batch order.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorn_fs/fs_error.hpp"

namespace vorn::content_sync {

using Bytes = fs::Bytes;

struct UpsertOp {
    std::string world_guid, branch, path;
    std::string guid, checksum;  // of the path's .meta record
    std::optional<Bytes> bytes;  // absent for a category asset
    std::optional<std::string> refs;
    bool operator==(const UpsertOp&) const = default;
};
struct DeleteOp {
    std::string world_guid, branch, path;
    bool operator==(const DeleteOp&) const = default;
};
struct DeleteSubtreeOp {
    std::string world_guid, branch, prefix;  // the prefix ends in "/"
    std::vector<std::string> paths;          // files below it whose removal was seen
    bool operator==(const DeleteSubtreeOp&) const = default;
};
struct MoveOp {
    std::string world_guid, branch, from, to;
    bool operator==(const MoveOp&) const = default;
};
using OutgoingOp = std::variant<UpsertOp, DeleteOp, DeleteSubtreeOp, MoveOp>;

// The paths an op touches (none for a subtree delete, which orders instead).
std::vector<std::string> touched_paths(const OutgoingOp& op);
// Whether the op changes what the module holds at `path` (a subtree delete covers every path
// below its prefix).
bool affects_path(const OutgoingOp& op, const std::string& path);
std::string describe(const OutgoingOp& op);

// Folds a move into the upload of its source, so that a file written and then moved travels
// once, under its new name, in the move's place. A fold is made only where it changes nothing
// in the end: the source's one and only op before the move is that upload, and the module
// cannot hold the source already (`may_exist_remotely`), since nothing would then remove it.
void fold_moves(std::vector<OutgoingOp>& batch,
                const std::function<bool(const std::string&)>& may_exist_remotely);

struct Slice {
    std::vector<std::vector<OutgoingOp>> waves;
    std::uint64_t taken = 0;  // ops removed from the batch
    std::uint64_t total = 0;  // ops in the waves after coalescing
};

// Removes the first `limit` ops of the batch and cuts them into waves: repeated uploads of one
// path collapse into the first's place with the last's content, no wave touches a path twice,
// a subtree delete runs alone, after everything before it and before everything after it.
Slice take_slice(std::vector<OutgoingOp>& batch, std::size_t limit = 1024);

// Transient failures (transfer, client, lost or late replies, the HTTP statuses of a busy or
// refusing store) are retried; anything else is the module's refusal of the content.
bool is_transient_error(std::string_view error);

// CR LF becomes LF in valid UTF-8 text; other bytes are returned as they are. Both the upload
// and the comparison with the module's digest use this form.
Bytes normalize_line_ends(const Bytes& bytes);

}  // namespace vorn::content_sync
