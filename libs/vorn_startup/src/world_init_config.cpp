#include "vorn_startup/world_init_config.hpp"

#include <vorn_log/log.hpp>
#include <vorn_persistence_core/ids.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>

namespace vorn::engine {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void set_if_not_empty(std::optional<std::string>& field, const std::string& value) {
    if (!value.empty()) field = value;
}

}  // namespace

const char* bootstrap_phase_name(BootstrapPhase phase) {
    switch (phase) {
        case BootstrapPhase::Idle:
            return "Idle";
        case BootstrapPhase::WaitingForWorldData:
            return "WaitingForWorldData";
        case BootstrapPhase::WorldIntegratedPendingScripts:
            return "WorldIntegratedPendingScripts";
        case BootstrapPhase::Ready:
            return "Ready";
        case BootstrapPhase::Failed:
            return "Failed";
    }
    return "Idle";
}

std::string source_mode_debug(const SourceMode& mode) {
    if (!mode.is_passthrough()) return "Latest";
    return "Passthrough(\"" + mode.commit + "\")";
}

std::string SourceModeError::message() const {
    switch (kind) {
        case Kind::Empty:
            return "sourceMode value is empty";
        case Kind::NotRecognised:
            return "sourceMode `" + detail +
                   "` is not recognised; expected `latest` or `passthrough:<commit>`";
        case Kind::MissingCommit:
            return "passthrough sourceMode is missing the `:<commit>` suffix";
        case Kind::InvalidCommit:
            return "passthrough sourceMode commit id is invalid: " + detail;
    }
    return detail;
}

Result<SourceMode, SourceModeError> parse_source_mode(std::string_view text) {
    using Kind = SourceModeError::Kind;
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return SourceModeError{Kind::Empty, {}};
    const std::string lower = ascii_lower(trimmed);
    if (lower == "latest") return SourceMode::latest();
    constexpr std::string_view prefix = "passthrough";
    if (!lower.starts_with(prefix))
        return SourceModeError{Kind::NotRecognised, std::string(trimmed)};

    // The commit keeps its blanks: "passthrough :<id>" and "passthrough: <id>" are both refused.
    const std::string_view rest = trimmed.substr(prefix.size());
    if (!rest.starts_with(':') || rest.size() == 1) return SourceModeError{Kind::MissingCommit, {}};
    const std::string_view commit = rest.substr(1);
    auto ulid = persistence::parse_ulid(commit);
    if (ulid) return SourceMode::passthrough(ulid->str());
    std::string digest = ascii_lower(commit);
    if (digest.size() == 64 &&
        std::all_of(digest.begin(), digest.end(), [](char c) { return hex_value(c) >= 0; }))
        return SourceMode::passthrough(std::move(digest));
    return SourceModeError{Kind::InvalidCommit, "expected a commit ULID (" + ulid.error().detail +
                                                    ") or a 64-char sha256 hex id"};
}

std::optional<LaunchMode> parse_launch_mode(std::string_view text) {
    const std::string mode = ascii_lower(trim(text));
    if (mode == "edit") return LaunchMode::Edit;
    if (mode == "play") return LaunchMode::Play;
    return std::nullopt;
}

std::optional<std::string> parse_uuid(std::string_view text) {
    if (text.size() == 45 && ascii_lower(text.substr(0, 9)) == "urn:uuid:") text.remove_prefix(9);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    std::string digits;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < 36; ++i) {
            bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash_position != (text[i] == '-')) return std::nullopt;
            if (!dash_position) digits.push_back(text[i]);
        }
    } else if (text.size() == 32) {
        digits = std::string(text);
    } else {
        return std::nullopt;
    }
    for (char c : digits)
        if (hex_value(c) < 0) return std::nullopt;
    std::string lower = ascii_lower(digits);
    return lower.substr(0, 8) + "-" + lower.substr(8, 4) + "-" + lower.substr(12, 4) + "-" +
           lower.substr(16, 4) + "-" + lower.substr(20, 12);
}

std::string form_url_decode(std::string_view text) {
    // ASCII escapes are what the native start-up produces; other bytes are kept as they decode.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
            } else {
                out.push_back('%');
                if (high >= 0) {
                    out.push_back(text[i + 1]);
                    i += 1;
                }
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

WorldInitConfig WorldInitConfig::from_query(std::string_view query) {
    WorldInitConfig config;
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key = form_url_decode(part.substr(0, eq));
        std::string value = form_url_decode(part.substr(eq + 1));

        if (key == "worldServer") {
            if (!value.empty()) config.world_server = value;
        } else if (key == "debug") {
            config.debug = value == "1" || ascii_lower(value) == "true";
        } else if (key == "camera") {
            set_if_not_empty(config.camera, value);
        } else if (key == "select") {
            set_if_not_empty(config.select, value);
        } else if (key == "session") {
            set_if_not_empty(config.session, value);
        } else if (key == "scene") {
            set_if_not_empty(config.scene, value);
        } else if (key == "relay" || key == "relayUrl" || key == "relay_url") {
            set_if_not_empty(config.relay_url, value);
        } else if (key == "spacetimeUri" || key == "spacetime_uri") {
            set_if_not_empty(config.spacetime_uri, value);
        } else if (key == "spacetimeDatabase" || key == "spacetime_database") {
            set_if_not_empty(config.spacetime_database, value);
        } else if (key == "spacetimeToken" || key == "spacetime_token") {
            set_if_not_empty(config.spacetime_token, value);
        } else if (key == "tessaloyUrl" || key == "tessaloy_url" || key == "tessaloyBaseUrl" ||
                   key == "tessaloy_base_url") {
            set_if_not_empty(config.tessaloy_url, value);
        } else if (key == "pondrakeToken" || key == "pondrake_token" ||
                   key == "pondrakeSignedIdentityToken" ||
                   key == "pondrake_signed_identity_token") {
            set_if_not_empty(config.pondrake_token, value);
        } else if (key == "spacetimeConfirmedReads" || key == "spacetime_confirmed_reads") {
            std::string lower = ascii_lower(value);
            if (lower == "1" || lower == "true" || lower == "yes" || lower == "on")
                config.spacetime_confirmed_reads = true;
            else if (lower == "0" || lower == "false" || lower == "no" || lower == "off")
                config.spacetime_confirmed_reads = false;
        } else if (key == "world" || key == "worldGuid" || key == "world_guid") {
            if (auto uuid = parse_uuid(value); uuid && !value.empty()) config.world_guid = *uuid;
        } else if (key == "sourceMode" || key == "source_mode") {
            if (!value.empty())
                if (auto source_mode = parse_source_mode(value)) config.source_mode = *source_mode;
        } else if (key == "branch") {
            if (!value.empty()) config.branch = value;
        } else if (key == "mode") {
            if (auto mode = parse_launch_mode(value)) config.mode = *mode;
        } else if (key == "offline") {
            std::string lower = ascii_lower(value);
            config.offline = lower == "1" || lower == "true" || lower == "yes";
        } else if (key.rfind("arg.", 0) == 0) {
            config.args[key.substr(4)] = value;
        }
    }
    if (config.world_guid) config.bootstrap_phase = BootstrapPhase::WaitingForWorldData;
    return config;
}

void apply_world_init_overrides(WorldInitConfig& config, const WorldInitOverrides& overrides) {
    auto given = [](const std::optional<std::string>& text) {
        return text && !text->empty() ? &*text : nullptr;
    };
    if (const auto* text = given(overrides.world_guid)) {
        if (auto guid = parse_uuid(*text)) config.world_guid = *guid;
    }
    if (const auto* text = given(overrides.database_uri)) config.spacetime_uri = *text;
    if (const auto* text = given(overrides.database_name)) config.spacetime_database = *text;
    if (const auto* text = given(overrides.database_token)) config.spacetime_token = *text;
    if (const auto* text = given(overrides.relay_url)) {
        config.relay_url = *text;
        config.relay_auto_connect_attempted =
            false;  // the new relay gets its own connection attempt
    }
    if (const auto* text = given(overrides.branch)) config.branch = *text;
    if (const auto* text = given(overrides.launch_mode)) {
        if (auto mode = parse_launch_mode(*text)) config.mode = *mode;
    }
    if (const auto* text = given(overrides.source_mode)) {
        if (auto source_mode = parse_source_mode(*text)) config.source_mode = *source_mode;
    }
    if (config.world_guid && config.bootstrap_phase == BootstrapPhase::Idle)
        config.bootstrap_phase = BootstrapPhase::WaitingForWorldData;
}

void mark_bootstrap_ready(WorldInitConfig& config) {
    VORN_INFO("[boot] bootstrap phase {} -> Ready", bootstrap_phase_name(config.bootstrap_phase));
    config.bootstrap_phase = BootstrapPhase::Ready;
}

// ---- Engine settings -----------------------------------------------------------------------

namespace {
struct EngineSettings {
    std::shared_mutex mutex;
    std::map<std::string, std::string> values;
    std::mutex capability_mutex;
    VideoEncodeCapability capability;
};
EngineSettings& engine_settings() {
    static EngineSettings* instance = new EngineSettings();
    return *instance;
}
}  // namespace

void set_engine_setting(const std::string& key, const std::string& value) {
    if (key == "profile") log::set_runtime_profile(value == "runtime");
    EngineSettings& settings = engine_settings();
    std::unique_lock lock(settings.mutex);
    settings.values[key] = value;
}

void set_engine_flag(const std::string& key) {
    set_engine_setting(key, "true");
}

std::optional<std::string> engine_setting(const std::string& key) {
    EngineSettings& settings = engine_settings();
    std::shared_lock lock(settings.mutex);
    auto it = settings.values.find(key);
    if (it == settings.values.end()) return std::nullopt;
    return it->second;
}

void set_video_encode_capability(const VideoEncodeCapability& capability) {
    EngineSettings& settings = engine_settings();
    std::lock_guard<std::mutex> lock(settings.capability_mutex);
    settings.capability = capability;
}

VideoEncodeCapability video_encode_capability() {
    EngineSettings& settings = engine_settings();
    std::lock_guard<std::mutex> lock(settings.capability_mutex);
    return settings.capability;
}

}  // namespace vorn::engine
