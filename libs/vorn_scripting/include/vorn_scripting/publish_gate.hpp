#pragma once
// The check that keeps a world whose own scripts do not type-check from being published.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// One error finding in a user script.
struct PublishBlocker {
    std::string path;
    std::string message;
    std::optional<std::string> code;
    std::uint32_t line = 0;
    std::uint32_t col = 0;
};

inline constexpr std::string_view kPublishBlockTrailer =
    "Fix the errors and push again. (lsp.strict overrides do not apply to publish.)";

// The errors of the world's user scripts (the library folders left out): a project sweep
// without a time budget, then the sources marked dirty since their last check (which empties
// that set), each finding counted once. Runs on the calling VM's thread, off the network.
std::vector<PublishBlocker> collect_publish_blockers(lua_State* L);
// The prefix, up to ten "\n  path:line — message (code)" lines, how many more there are, and
// the trailer on its own line.
std::string format_publish_blockers(std::string_view prefix,
                                    const std::vector<PublishBlocker>& blockers,
                                    std::string_view trailer);
// The refusal of a push when the user scripts have errors; none when they are clean.
std::optional<std::string> publish_block_message(lua_State* L);

}  // namespace vorn::scripting
