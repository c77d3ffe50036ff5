#pragma once
// The world-init configuration, read from a query text ("?key=value&..."), and the
// process-wide engine-settings map that the start-up writes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::engine {

enum class BootstrapPhase : std::uint8_t {
  Idle = 0, WaitingForWorldData = 1, WorldIntegratedPendingScripts = 2, Ready = 3, Failed = 4
};
const char* bootstrap_phase_name(BootstrapPhase phase);

// Latest, or a passthrough to one commit (a ULID or 64 lower-case hex digits).
struct WorldVersion {
  bool latest = true;
  std::string commit;
};
std::optional<WorldVersion> parse_world_version(std::string_view text);

enum class WorldMode { Edit, Play };
std::optional<WorldMode> parse_world_mode(std::string_view text);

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
  std::optional<WorldVersion> source_mode;
  std::optional<std::string> tessaloy_url;
  std::optional<std::string> pondrake_token;
  std::optional<std::string> relay_url;
  std::map<std::string, std::string> args;
  bool debug = false;
  bool offline = false;
  bool relay_auto_connect_attempted = false;
  std::uint8_t reserved[4] = {0, 0, 0, 0};
  bool spacetime_confirmed_reads = true;
  std::optional<WorldMode> mode;
  BootstrapPhase bootstrap_phase = BootstrapPhase::Idle;

  // Never fails: unknown keys and unusable values are skipped.
  static WorldInitConfig from_query(std::string_view query);
};

struct WorldInitConfigResource {
  WorldInitConfig config;
};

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
