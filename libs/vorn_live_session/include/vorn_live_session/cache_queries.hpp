#pragma once
// What the engine reads from the client cache: each query copies one table under the cache's
// lock, lets go, and then filters, sorts or counts the copy.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::live_session {

// A commit as the version-control commands report it.
struct CommitInfo {
    std::string commit_id;
    std::optional<std::string> parent_commit_id;
    std::string branch;
    std::optional<std::string> tag;
    std::string message;
    std::int64_t created_at_micros = 0;
    bool tessaloy_pushed = false;
    std::optional<std::string> tessaloy_commit_id;
    bool operator==(const CommitInfo&) const = default;
};

// One file as a commit recorded it.
struct CommitFileEntry {
    std::string path;
    std::string asset_guid;
    std::string checksum_sha256;
    std::optional<std::string> blob_sha256;
    std::string kind;
    std::optional<std::uint64_t> size_bytes;
    bool is_text = false;
    bool operator==(const CommitFileEntry&) const = default;
};

// Ancestry walks stop after this many commits.
inline constexpr std::size_t kMaxAncestry = 100'001;

// Every single quote doubled, for a value placed between quotes in a subscription query.
std::string escape_sql_quotes(std::string_view value);

// The JSON text without insignificant white space, object keys in ascending byte order: the
// form the version-control task returns its results in. Row texts come from the service
// unchecked, so a broken UTF-8 byte is shown replaced, never a failure.
std::string json_to_compact_text(const nlohmann::json& value);

}  // namespace vorn::live_session
