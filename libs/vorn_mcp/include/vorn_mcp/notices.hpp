#pragma once
// Agent-facing notices: short messages for the coding agent that wait in one process-wide
// store until a tool answer delivers them. Postings with the same origin, source and template
// coalesce into one record that counts them; a suppressed key only counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::mcp {

enum class NoticeSeverity { Info, Warn, Error };
enum class NoticeOrigin { Trusted, Builtin, User };

using NoticeParams = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kNoticeParamSnapshots = 8;

struct Notice {
    std::string key;  // origin name, U+001F, source, U+001F, template
    std::string template_text;
    NoticeSeverity severity = NoticeSeverity::Info;
    NoticeOrigin origin = NoticeOrigin::Trusted;
    std::string source;
    std::optional<std::string> location;
    std::uint64_t count = 1;
    std::vector<NoticeParams> param_snapshots;  // at most kNoticeParamSnapshots
    std::uint64_t dropped_snapshots = 0;
};

std::string_view notice_origin_name(NoticeOrigin origin);  // "trusted", "builtin", "user"
std::string notice_key(NoticeOrigin origin, std::string_view source,
                       std::string_view template_text);

// Never fails; does nothing while notices are switched off (the runtime profile).
void emit_notice(std::string_view template_text, NoticeParams params, NoticeSeverity severity,
                 NoticeOrigin origin, std::string_view source,
                 std::optional<std::string> location = std::nullopt);
void set_notices_enabled(bool enabled);

// Takes every pending notice, in the order of their first posting.
std::vector<Notice> take_pending_notices();
std::vector<Notice> pending_notices();  // a copy, the store unchanged

void suppress_notice_key(const std::string& key);
void unsuppress_notice_key(const std::string& key);
// The postings a suppressed key swallowed; none when the key is not suppressed.
std::optional<std::uint64_t> suppressed_notice_count(const std::string& key);

}  // namespace vorn::mcp

#include <functional>

namespace vorn::mcp {

std::string_view notice_severity_name(NoticeSeverity severity);  // "info", "warn", "error"
std::optional<NoticeSeverity> parse_severity(std::string_view text);

// Tabs, line feeds, quotes and backslashes escaped, other control characters as \u{hex};
// at most `max_chars` characters, then "…".
std::string escape_notice_text(std::string_view text,
                               std::optional<std::size_t> max_chars = std::nullopt);
// The JSON array of the notices (keys in byte order).
std::string notices_to_json(const std::vector<Notice>& notices);

// Writes the spill file's text at a VFS path; the error text when it could not.
using NoticeSpillWriter =
    std::function<std::optional<std::string>(const std::string& path, const std::string& text)>;

// Takes every pending notice and renders the block a tool answer carries: engine notices
// under one heading, world content under another, under 4000 bytes; what does not fit, is
// cut or elided goes to a spill file. Nothing when no notice is pending.
std::optional<std::string> drain_notice_block(const NoticeSpillWriter& write_spill);

}  // namespace vorn::mcp
