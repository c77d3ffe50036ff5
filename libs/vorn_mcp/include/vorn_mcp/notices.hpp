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
