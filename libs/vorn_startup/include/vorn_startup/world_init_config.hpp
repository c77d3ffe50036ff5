#pragma once
// The world-init configuration, read from a query text ("?key=value&..."), and the
// process-wide engine-settings map that the start-up writes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <result/result.hpp>

namespace vorn::engine {

enum class BootstrapPhase : std::uint8_t {
    Idle = 0,
    WaitingForWorldData = 1,
    WorldIntegratedPendingScripts = 2,
    Ready = 3,
    Failed = 4
};
const char* bootstrap_phase_name(BootstrapPhase phase);

// Which revision of the world's branch the engine reads: the branch head, or one commit
// read-only (a ULID in upper case or 64 lower-case hex digits).
struct SourceMode {
    enum class Kind : std::uint8_t { Latest, Passthrough };
    Kind kind = Kind::Latest;
    std::string commit;  // Passthrough only

    static SourceMode latest() { return {}; }
    static SourceMode passthrough(std::string commit) {
        return {Kind::Passthrough, std::move(commit)};
    }
    bool is_passthrough() const { return kind == Kind::Passthrough; }
    bool operator==(const SourceMode&) const = default;
};
// Latest, or Passthrough("<commit>").
std::string source_mode_debug(const SourceMode& mode);

struct SourceModeError {
    enum class Kind : std::uint8_t { Empty, NotRecognised, MissingCommit, InvalidCommit };
    Kind kind;
    std::string detail;  // the trimmed text, or the reason the commit id was refused

    std::string message() const;
    bool operator==(const SourceModeError&) const = default;
};

// "latest" or "passthrough:<commit>", blanks around and letter case ignored.
Result<SourceMode, SourceModeError> parse_source_mode(std::string_view text);

enum class LaunchMode : std::uint8_t { Edit, Play };
// "edit" or "play", blanks around and letter case ignored; anything else is not a mode.
std::optional<LaunchMode> parse_launch_mode(std::string_view text);

struct WorldInitConfig {
    std::string world_server = "http://127.0.0.1:7500";
    std::string branch = "main";
    std::optional<std::string> camera;
    std::optional<std::string> select;
    std::optional<std::string> session;
    std::optional<std::string> scene;
    std::optional<std::string> spacetime_uri;
    std::optional<std::string> spacetime_database;
    std::optional<std::string> spacetime_token;
    std::optional<std::string> world_guid;
    SourceMode source_mode;
    std::optional<std::string> tessaloy_url;
    std::optional<std::string> pondrake_token;
    std::optional<std::string> relay_url;
    std::map<std::string, std::string> args;
    bool debug = false;
    bool offline = false;
    bool relay_auto_connect_attempted = false;
    std::uint8_t reserved[4] = {0, 0, 0, 0};
    bool spacetime_confirmed_reads = true;
    std::optional<LaunchMode> mode;
    BootstrapPhase bootstrap_phase = BootstrapPhase::Idle;

    // Never fails: unknown keys and unusable values are skipped.
    static WorldInitConfig from_query(std::string_view query);
};

struct WorldInitConfigResource {
    WorldInitConfig config;
};

// Launch values carried from elsewhere (a world pack, a script's world configuration); an
// absent or empty text leaves its member as configured.
struct WorldInitOverrides {
    std::optional<std::string> world_guid;
    std::optional<std::string> database_uri;
    std::optional<std::string> database_name;
    std::optional<std::string> database_token;
    std::optional<std::string> relay_url;
    std::optional<std::string> branch;
    std::optional<std::string> launch_mode;
    std::optional<std::string> source_mode;
};
// Never fails: a value that does not parse is skipped and the configured one kept. A newly
// named world holds an idle start-up until the world's data arrives.
void apply_world_init_overrides(WorldInitConfig& config, const WorldInitOverrides& overrides);

std::string form_url_decode(std::string_view text);
// The canonical lower-case hyphenated form of a UUID text, or nothing.
std::optional<std::string> parse_uuid(std::string_view text);

// Logs "[boot] bootstrap phase {} -> Ready" and moves the phase on.
void mark_bootstrap_ready(WorldInitConfig& config);

// ---- Engine settings -----------------------------------------------------------------------

void set_engine_flag(const std::string& key);
void set_engine_setting(const std::string& key, const std::string& value);
std::optional<std::string> engine_setting(const std::string& key);

// The video encode capability that the script media bindings read.
struct VideoEncodeCapability {
    bool probed = false;
    bool hardware_encoder = false;
    bool vulkan_backend = false;
    std::uint32_t codecs = 0;  // h265 1, h264 2, av1 4
};
void set_video_encode_capability(const VideoEncodeCapability& capability);
VideoEncodeCapability video_encode_capability();

}  // namespace vorn::engine
