#pragma once
// The options record of vorn-native: one field per long option, in the order of the help
// listing and of the serialised CLI_ARGS members.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::native {

struct Args {
    bool offline = false;
    bool pack_info = false;
    bool pack_export = false;
    std::optional<std::string> pack_out;
    bool reindex_builtins = false;
    std::string pack_source = "pondrake";
    std::optional<std::string> pack_commit;
    std::optional<std::string> pack;
    std::optional<std::string> camera;
    std::optional<std::string> select;
    std::optional<std::string> session;
    std::optional<std::string> relay;
    std::optional<std::string> world_guid;
    std::optional<std::string> branch;
    std::optional<std::string> spacetime_uri;
    std::string profile = "editor";
    std::optional<std::string> log_level;
    std::optional<std::string> log_language;
    std::optional<std::string> log_type;
    std::optional<std::uint32_t> max_ticks;
    std::uint16_t mcp_port = 7600;
    bool mcp_token_file = false;
    bool ide_server = false;
    bool claude = false;
    std::string agent = "claude";
    std::optional<std::string> agent_prompt;
    std::string agent_effort = "medium";
    std::string agent_model = "opus";
    std::optional<std::string> scene;
    bool dev = false;
    std::optional<std::string> lib_path;
    std::optional<std::string> llm_provider;
    std::optional<std::string> llm_model;
    std::optional<std::string> llm_base_url;
    std::optional<std::string> llm_api_key;
    std::string plugin_dir = "data/plugins";
    std::optional<std::string> window_title;
    bool headless = false;
    std::uint32_t headless_width = 1920;
    std::uint32_t window_width = 2560;
    std::uint32_t window_height = 1440;
    std::uint32_t headless_height = 1080;
    bool headless_uncapped = false;
    bool force_rt_compute = false;
    std::optional<std::string> user_token;
    std::optional<std::string> pondrake_jwks_url;
    std::optional<std::string> pondrake_issuer;
    std::optional<std::string> pondrake_token_issuer;
    std::optional<std::string> pondrake_audiences;
    std::optional<std::string> presence_identity;

    // Parses the list (program name first); prints help, version or a usage error and ends the
    // process (status 0 or 2) when the parse says so.
    static Args parse_from(const std::vector<std::string>& argv);
};

// The parse without its exits, for the caller that prints and ends.
struct ParseOutcome {
    enum class Kind { Parsed, Help, Version, UsageError };
    Kind kind = Kind::Parsed;
    Args args;
    std::string text;  // help or version (stdout) or the error with usage (stderr)
};
ParseOutcome parse_args(const std::vector<std::string>& argv);

// Help listings: short (-h) and long (--help).
std::string help_text(bool long_form);

// The CLI_ARGS object: one member per field (unset values null) plus engine_version.
std::string cli_args_json(const Args& args);

// True when --claude is set or --agent-prompt holds non-blank text.
bool agent_launch_requested(const Args& args);
std::optional<std::string> trimmed_agent_prompt(const Args& args);

}  // namespace vorn::native
