#include "args.hpp"

#include <vorn_installer/version.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <variant>

namespace vorn::native {
namespace {

using Flag = bool Args::*;
using OptionalText = std::optional<std::string> Args::*;
using Text = std::string Args::*;
using OptionalU32 = std::optional<std::uint32_t> Args::*;
using U32 = std::uint32_t Args::*;
using U16 = std::uint16_t Args::*;
using Field = std::variant<Flag, OptionalText, Text, OptionalU32, U32, U16>;

struct OptionSpec {
    const char* name;        // long name without the dashes
    const char* value_name;  // nullptr for a flag
    Field field;
    const char* help;
    const char* long_help = nullptr;  // shown by --help in place of `help`
    const char* default_value = nullptr;
    const char* possible_values = nullptr;
    const char* alias = nullptr;  // a second, unlisted name
};

const std::vector<OptionSpec>& option_specs() {
    static const std::vector<OptionSpec> specs = {
        {"offline", nullptr, &Args::offline,
         "Boot offline: run engine-locally with no authentication and no live SpacetimeDB/Pondrake "
         "session (MCP / execute / scene loading still work; live sync is absent). This is the "
         "explicit opt-out from the default live boot, for the test suite and credential-less "
         "work. A normal boot binds a world and connects live; a missing credential or a "
         "`live.connect` failure then surfaces loudly. Read by the trusted entrypoint as "
         "`CLI_ARGS.offline`. Exactly one of `--offline` / `--world-guid` is required (#3921) "
         "\u2014 the engine refuses to boot into an unbound/anonymous state"},
        {"pack-info", nullptr, &Args::pack_info,
         "Print what this binary can do with packs as JSON \u2014 the container versions it reads, "
         "the key it is sealed to, and its engine version \u2014 then exit. A pack producer drives "
         "a binary it did not build, so it asks before it writes anything"},
        {"pack-export", nullptr, &Args::pack_export,
         "Export the bound world as a pack once its content has synced, then exit. Requires a live "
         "world session \u2014 a packed boot refuses, so a shipped engine cannot unseal its own "
         "pack. Reaches the trusted entrypoint as `CLI_ARGS.pack_export`"},
        {"pack-out", "PACK_OUT", &Args::pack_out,
         "Where `--pack-export` writes the pack. The build report is written beside it with a "
         "`.report.md` extension"},
        {"reindex-builtins", nullptr, &Args::reindex_builtins,
         "Recompute the reference table and `.meta` checksum of every file in the engine's "
         "built-in library, write the sidecars, and exit",
         "Recompute the reference table and `.meta` checksum of every file in the engine's "
         "built-in library, write the sidecars, and exit.\n\nReferences are derived when a file is "
         "written, which is what keeps them true for authored content. The built-in library is "
         "never written \u2014 it arrives already made \u2014 so it carries none, and nothing it "
         "needs travels with it into a pack. This is the pass that gives it the same table an "
         "authored file gets. Reaches the trusted entrypoint as `CLI_ARGS.reindex_builtins`."},
        {"pack-source", "PACK_SOURCE", &Args::pack_source,
         "Which version of the world to seal. `pondrake` (the default) packs the PUBLISHED version "
         "\u2014 the finalized commit, with the reference data a publish records. `spacetime` "
         "packs the live working copy, which is an explicit opt-in because a working copy is "
         "whatever the last editor left behind",
         nullptr, "pondrake"},
        {"pack-commit", "PACK_COMMIT", &Args::pack_commit,
         "Pack this exact commit instead of the branch head. Only meaningful with `--pack-source "
         "pondrake`"},
        {"pack", "PACK", &Args::pack,
         "Boot a world pack: a frozen world sealed into one file, served with no network, no "
         "credentials, and no live session. Satisfies the world-binding requirement on its own, "
         "because the pack carries the guid it was cut from",
         "Boot a world pack: a frozen world sealed into one file, served with no network, no "
         "credentials, and no live session. Satisfies the world-binding requirement on its own, "
         "because the pack carries the guid it was cut from.\n\nA bare launch fills this in "
         "automatically from a valid pack in the `data/` directory beside the executable, which is "
         "how a shipped game starts. Reaches the trusted entrypoint as `CLI_ARGS.pack`."},
        {"camera", "CAMERA", &Args::camera,
         "Camera override: x,y,z,pitch,yaw,distance (e.g., \"0,5,10,-20,0,15\")"},
        {"select", "SELECT", &Args::select, "Auto-select an object by ID"},
        {"session", "SESSION", &Args::session, "Join an existing multiplayer session"},
        {"relay", "RELAY", &Args::relay,
         "Relay server URL for multiplayer auto-connect (e.g., \"https://127.0.0.1:4460\")"},
        {"world-guid", "WORLD_GUID", &Args::world_guid,
         "World GUID to connect to via the SpacetimeDB \u2194 Tessaloy bridge (e.g., "
         "\"00000000-0000-0000-0000-00000000abcd\"). When set together with `--bridge-uri`, the "
         "engine boots its `BridgeClientResource` pointed at the host daemon and the SceneVfs "
         "receives manifest deltas for that world. Exactly one of `--world-guid` / `--offline` is "
         "required (#3921) \u2014 the engine refuses to boot into an unbound/anonymous state"},
        {"branch", "BRANCH", &Args::branch,
         "Branch of the world to open the session on (defaults to \"main\"). Every branch owns its "
         "own working tree; the session's subscription, staging, and VFS materialization are all "
         "scoped to this branch. Surfaced to the trusted entrypoint as `CLI_ARGS.branch`"},
        {"spacetime-uri", "SPACETIME_URI", &Args::spacetime_uri,
         "SpacetimeDB WebSocket URL (e.g., `ws://127.0.0.1:3000`, `wss://db.pondrake.example`). "
         "The engine connects directly to this host; the deployed spacetime module knows its own "
         "Pondrake + filebucket endpoints via `set_module_config`. Pass `--spacetime-uri` for new "
         "code; `--bridge-uri` remains as a deprecated alias for the same value",
         "SpacetimeDB WebSocket URL (e.g., `ws://127.0.0.1:3000`, `wss://db.pondrake.example`). "
         "The engine connects directly to this host; the deployed spacetime module knows its own "
         "Pondrake + filebucket endpoints via `set_module_config`. Pass `--spacetime-uri` for new "
         "code; `--bridge-uri` remains as a deprecated alias for the same value.\n\nWhen unset, "
         "the engine connects to `ws://127.0.0.1:3000` (the dev default for a locally-running "
         "`spacetime start` process).",
         nullptr, nullptr, "bridge-uri"},
        {"profile", "PROFILE", &Args::profile,
         "Engine boot profile \u2014 `editor` (full authoring surface, edit-mode start, paused on "
         "boot) or `runtime` (player-distribution build, play-mode start, no pause). Default "
         "`editor` since the dev workflow is the editor; runtime builds are produced by packaging "
         "tooling that passes `--profile=runtime`. Reaches Luau as `CLI_ARGS.profile`; the trusted "
         "entrypoint reads it, writes `__engineSettings.set(\"profile\", ...)`, and dispatches the "
         "initial world mode. The binary itself does not act on this flag \u2014 orchestration "
         "lives in trusted Luau (auth-bootstrap pattern)",
         nullptr, "editor", "editor, runtime"},
        {"log-level", "LOG_LEVEL", &Args::log_level,
         "Log level filter (e.g., \"INFO\", \"+DEBUG\", \"-TRACE\")"},
        {"log-language", "LOG_LANGUAGE", &Args::log_language,
         "Log language filter (e.g., \"CPPL\", \"+CPPL,-JS\")"},
        {"log-type", "LOG_TYPE", &Args::log_type,
         "Log type filter (e.g., \"RENDERER\", \"+RENDERER,-UI\")"},
        {"max-ticks", "MAX_TICKS", &Args::max_ticks,
         "Maximum number of ticks to run before exiting (for automated testing)"},
        {"mcp-port", "MCP_PORT", &Args::mcp_port,
         "Override MCP HTTP server port (default: 7600). Set to 0 to disable the MCP server",
         nullptr, "7600"},
        {"mcp-token-file", nullptr, &Args::mcp_token_file,
         "Print where the MCP server on `--mcp-port` keeps this run's bearer token, and exit. "
         "Every MCP request but `/engine/status` needs `Authorization: Bearer <token>`; agents "
         "the engine starts get it as `VORN_MCP_TOKEN`"},
        {"ide-server", nullptr, &Args::ide_server,
         "Register this engine as a Claude Code `/ide` target: write a lockfile to "
         "`~/.claude/ide/` and serve the IDE MCP-over-SSE transport on a loopback port. `claude "
         "--ide` on the same machine then attaches and gets the engine's `getDiagnostics` (backed "
         "by the live Luau LSP)"},
        {"claude", nullptr, &Args::claude,
         "Run Claude Code inside an in-engine terminal pane, connected back to this engine over "
         "`/ide`. Opens a PTY, launches `claude --ide`, and renders it in the engine window. "
         "Implies `--ide-server`; needs a window"},
        {"agent", "AGENT", &Args::agent,
         "Which coding agent to launch in the in-engine terminal when `--agent-prompt` is given: "
         "`claude` (Claude Code) or `cursor` (the Cursor CLI, `cursor-agent`). Defaults to "
         "`claude`",
         nullptr, "claude"},
        {"agent-prompt", "AGENT_PROMPT", &Args::agent_prompt,
         "Boot with a coding agent (see `--agent`) open in an in-engine terminal, connected back "
         "to this engine over `/ide`, and submit this text as its first message so it starts "
         "acting immediately. Implies `--ide-server`; the agent pane needs a window. Omit to boot "
         "without an agent"},
        {"agent-effort", "AGENT_EFFORT", &Args::agent_effort,
         "Reasoning effort for the in-engine coding agent launched by `--agent-prompt`. Forwarded "
         "to the agent as `--effort` (low | medium | high | xhigh | max). Defaults to `medium`",
         nullptr, "medium"},
        {"agent-model", "AGENT_MODEL", &Args::agent_model,
         "Model for the in-engine coding agent launched by `--agent-prompt`. Forwarded to the "
         "agent as `--model` (a model alias like `opus` / `sonnet`, or a full model name). "
         "Defaults to `opus`",
         nullptr, "opus"},
        {"scene", "SCENE", &Args::scene,
         "Load a scene on startup by name or path. Plain names resolve to data/scenes/<name>.json. "
         "Library paths like @builtin/scenes/test_arena_v2 resolve from mounted libraries"},
        {"dev", nullptr, &Args::dev,
         "Dev mode: load library from filesystem instead of compiled-in assets. Allows editing "
         ".luau/.wgsl/.yaml files in src/lua/lib/ and restarting the engine without a full "
         "rebuild"},
        {"lib-path", "LIB_PATH", &Args::lib_path,
         "Override library source path for dev mode (default: src/lua/lib/). Only used when --dev "
         "is active"},
        {"llm-provider", "LLM_PROVIDER", &Args::llm_provider,
         "LLM provider for the plugin LLM host imports (currently \"openai\"; future: "
         "\"anthropic\", \"gemini\", \"ollama\"). Defaults to \"openai\" \u2014 the native "
         "streaming substrate is OpenAI-compatible and reads env vars as fallback"},
        {"llm-model", "LLM_MODEL", &Args::llm_model,
         "Model for the plugin LLM (e.g., \"gpt-4o\", \"claude-sonnet-4-20250514\"). Falls back to "
         "$OPENAI_MODEL"},
        {"llm-base-url", "LLM_BASE_URL", &Args::llm_base_url,
         "Base URL for the plugin LLM (e.g., OpenAI-compatible endpoint). Falls back to "
         "$OPENAI_BASE_URL"},
        {"llm-api-key", "LLM_API_KEY", &Args::llm_api_key,
         "API key for the plugin LLM provider. Falls back to $OPENAI_API_KEY"},
        {"plugin-dir", "PLUGIN_DIR", &Args::plugin_dir,
         "Directory containing WASM plugin subdirectories. Each plugin lives in a subdirectory "
         "with a `plugin.wasm` file",
         nullptr, "data/plugins"},
        {"window-title", "WINDOW_TITLE", &Args::window_title,
         "Override the OS window title. Normally set by `vorn_proxy_mcp` to something like `vorn "
         "<instance> <hash>/<branch> <worktree>` so multiple engine instances are easy to tell "
         "apart. Falls back to \"vorn Native\" when not provided"},
        {"headless", nullptr, &Args::headless,
         "Run in headless mode (no window, no display server required). Renders to an offscreen "
         "texture for MCP capture. Requires Vulkan drivers (or lavapipe for software rendering). "
         "Does not require X11, Wayland, or any compositor"},
        {"headless-width", "HEADLESS_WIDTH", &Args::headless_width,
         "Headless framebuffer width in pixels (only used with --headless)", nullptr, "1920"},
        {"window-width", "WINDOW_WIDTH", &Args::window_width,
         "Windowed-mode window width in logical pixels", nullptr, "2560"},
        {"window-height", "WINDOW_HEIGHT", &Args::window_height,
         "Windowed-mode window height in logical pixels", nullptr, "1440"},
        {"headless-height", "HEADLESS_HEIGHT", &Args::headless_height,
         "Headless framebuffer height in pixels (only used with --headless)", nullptr, "1080"},
        {"headless-uncapped", nullptr, &Args::headless_uncapped,
         "Run the headless tick loop as fast as the CPU allows instead of pacing to ~60fps. The "
         "default headless loop sleeps to hold a 16ms frame so an idle engine doesn't burn a core; "
         "a test sweep instead wants every tick a script `task.wait()`s on to return as fast as "
         "possible, so the run isn't gated by wall-clock frame pacing. Used by the Luau test "
         "runner"},
        {"force-rt-compute", nullptr, &Args::force_rt_compute,
         "Dev: force the compute (software) ray-tracing backend even on a hardware ray-query "
         "device, so the compute path can be exercised on hardware. Sets `VORN_FORCE_RT_COMPUTE` "
         "before the renderer initializes"},
        {"user-token", "TOKEN", &Args::user_token,
         "User credential. Accepts either a Pondrake session token (`pds_\u2026`, what users get "
         "from logging into Pondrake) OR a pre-minted JWT (`eyJ\u2026`). When a session token is "
         "passed, the engine exchanges it for a JWT at startup via Pondrake's `POST "
         "/v1/auth/jwt?audience=spacetime` and persists both inside the engine's `UserCredential` "
         "resource; the trusted-VM bootstrap then keeps the JWT fresh by re-minting before expiry. "
         "When a pre-minted JWT is passed, the engine stores it as-is and refresh is disabled (the "
         "JWT lives until its `exp` claim). `VORN_USER_TOKEN` is also set to the resolved JWT for "
         "legacy readers that haven't migrated to the resource yet. If unset, the engine connects "
         "anonymously and gated reducers reject. End users should pass the session-token form "
         "\u2014 there is no need to mint a JWT manually before starting the engine"},
        {"pondrake-jwks-url", "URL", &Args::pondrake_jwks_url,
         "`PONDRAKE_JWKS_URL` \u2014 full URL to the JWKS doc (typically "
         "`<base>/.well-known/jwks.json`). Used by the backend's JWT verifier; engine carries it "
         "for symmetry / future use"},
        {"pondrake-issuer", "URL", &Args::pondrake_issuer,
         "`PONDRAKE_ISSUER` \u2014 exact `iss` claim Pondrake embeds in JWTs (e.g. "
         "`http://127.0.0.1:8787`). Must match byte-for-byte"},
        {"pondrake-token-issuer", "URL", &Args::pondrake_token_issuer,
         "Origin the engine expects a session bearer to name as `iss`, and whose "
         "`/.well-known/jwks.json` signs it. Pondrake serves its REST surface on one origin and "
         "stamps tokens with another, so this is separate from `--pondrake-issuer`; point both at "
         "the same value for a backend that serves both from one origin. Reaches the trusted "
         "entrypoint as `CLI_ARGS.pondrake_token_issuer`, which resolves it against the on-disk "
         "cache and its own default"},
        {"pondrake-audiences", "LIST", &Args::pondrake_audiences,
         "`PONDRAKE_AUDIENCES` \u2014 comma-separated list of accepted `aud` values (default "
         "`pondrake`). Set to `spacetime` for engine-side audience match, or `pondrake,spacetime` "
         "for both"},
        {"presence-identity", "SUB[:NAME]", &Args::presence_identity,
         "DEV / TEST ONLY presence-identity override, `<sub>` or `<sub>:<displayName>`. Overrides "
         "ONLY the identity the presence layer reports (`world.connectedUsers` / `players` \u2014 "
         "userId + displayName); the real `--user-token` JWT still authenticates the SpacetimeDB / "
         "Pondrake world connection. Lets several engines on ONE machine present as DISTINCT users "
         "for local multiplayer testing, which is otherwise impossible because every instance "
         "links the same account"},
    };
    return specs;
}

constexpr const char* kAbout = "vorn Game Engine - Native Build";
constexpr const char* kLongAbout =
    "Command line arguments for the native game engine\n\n"
    "This record is serializable so that the trusted VM can receive the whole record as "
    "`_G.CLI_ARGS` (see `set_cli_args` in `run`). Field names reach the Luau table in the same "
    "snake_case form: `--world-guid` becomes `CLI_ARGS.world_guid`.";
constexpr const char* kUsage = "Usage: vorn-native [OPTIONS]";

std::string option_label(const OptionSpec& spec) {
    std::string label = std::string("--") + spec.name;
    if (spec.value_name != nullptr) label += std::string(" <") + spec.value_name + ">";
    return label;
}

std::string usage_error(const std::string& message) {
    return "error: " + message + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n";
}

// Decimal digits only (an optional leading "+"), within the type's range.
template <typename T>
std::optional<T> parse_unsigned(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() ||
        value > std::numeric_limits<T>::max())
        return std::nullopt;
    return static_cast<T>(value);
}

std::string number_problem(const std::string& text, unsigned long long max) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    bool all_digits = !digits.empty();
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) all_digits = false;
    if (all_digits)
        return "number too large to fit in target type (0.." + std::to_string(max) + ")";
    if (text.empty()) return "cannot parse integer from empty string";
    return "invalid digit found in string";
}

// Whether `value` is one of the ", "-separated names.
bool is_possible_value(std::string_view names, std::string_view value) {
    while (!names.empty()) {
        auto comma = names.find(", ");
        if (names.substr(0, comma) == value) return true;
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 2);
    }
    return false;
}

// Applies one value; the error text when it does not fit.
std::optional<std::string> apply_value(Args& args, const OptionSpec& spec,
                                       const std::string& value) {
    auto invalid = [&](const std::string& why) {
        return "invalid value '" + value + "' for '" + option_label(spec) + "': " + why;
    };
    return std::visit(
        [&](auto field) -> std::optional<std::string> {
            using T = decltype(field);
            if constexpr (std::is_same_v<T, Flag>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, OptionalText>) {
                args.*field = value;
            } else if constexpr (std::is_same_v<T, Text>) {
                if (spec.possible_values != nullptr &&
                    !is_possible_value(spec.possible_values, value))
                    return "invalid value '" + value + "' for '" + option_label(spec) +
                           "'\n  [possible values: " + spec.possible_values + "]";
                args.*field = value;
            } else if constexpr (std::is_same_v<T, OptionalU32> || std::is_same_v<T, U32>) {
                auto number = parse_unsigned<std::uint32_t>(value);
                if (!number)
                    return invalid(
                        number_problem(value, std::numeric_limits<std::uint32_t>::max()));
                args.*field = *number;
            } else if constexpr (std::is_same_v<T, U16>) {
                auto number = parse_unsigned<std::uint16_t>(value);
                if (!number)
                    return invalid(
                        number_problem(value, std::numeric_limits<std::uint16_t>::max()));
                args.*field = *number;
            }
            return std::nullopt;
        },
        spec.field);
}

// The next argument is a value unless it is an option: "-1" (--max-ticks), "-WARN"
// (--log-level) and "-1,2,3" (--camera) are values; only the long options and -h/-V are not.
bool takes_as_value(const std::string& next) {
    if (next.rfind("--", 0) == 0 && next.size() > 2) return false;
    return next != "-h" && next != "-V";
}

// Every item of a --log-level list must name one of the five levels: a list made only of
// unknown names would hide every record, which reads as an engine that says nothing.
std::optional<std::string> log_level_problem(const std::string& value) {
    static constexpr std::string_view kLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    std::string_view rest = value;
    while (true) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front())))
            item.remove_prefix(1);
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back())))
            item.remove_suffix(1);
        if (!item.empty() && (item.front() == '+' || item.front() == '-')) item.remove_prefix(1);
        if (!item.empty() &&
            std::find(std::begin(kLevels), std::end(kLevels), item) == std::end(kLevels))
            return "unknown log level '" + std::string(item) +
                   "'; the levels are TRACE, DEBUG, INFO, WARN and ERROR (upper case), each "
                   "optionally after + or -";
        if (comma == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(comma + 1);
    }
}

const OptionSpec* find_option(std::string_view name) {
    for (const OptionSpec& spec : option_specs())
        if (name == spec.name || (spec.alias != nullptr && name == spec.alias)) return &spec;
    return nullptr;
}

}  // namespace

std::string help_text(bool long_form) {
    std::string out =
        std::string(long_form ? kLongAbout : kAbout) + "\n\n" + kUsage + "\n\nOptions:\n";
    auto indent_block = [](const std::string& text) {
        std::string block;
        std::size_t start = 0;
        while (start <= text.size()) {
            auto end = text.find('\n', start);
            std::string line =
                text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            block += line.empty() ? "\n" : "          " + line + "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return block;
    };
    for (const OptionSpec& spec : option_specs()) {
        out += "      " + option_label(spec) + "\n";
        std::string help = long_form && spec.long_help != nullptr ? spec.long_help : spec.help;
        if (spec.default_value != nullptr)
            help += long_form ? std::string("\n\n[default: ") + spec.default_value + "]"
                              : std::string(" [default: ") + spec.default_value + "]";
        if (spec.possible_values != nullptr)
            help += long_form ? std::string("\n[possible values: ") + spec.possible_values + "]"
                              : std::string(" [possible values: ") + spec.possible_values + "]";
        out += indent_block(help);
        if (long_form) out += "\n";
    }
    out += "  -h, --help\n";
    out += long_form ? "          Print help (see a summary with '-h')\n\n"
                     : "          Print help (see more with '--help')\n";
    out += "  -V, --version\n          Print version\n";
    return out;
}

ParseOutcome parse_args(const std::vector<std::string>& argv) {
    ParseOutcome outcome;
    std::set<std::string> seen;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            outcome.kind = ParseOutcome::Kind::Help;
            outcome.text = help_text(arg == "--help");
            return outcome;
        }
        if (arg == "-V" || arg == "--version") {
            outcome.kind = ParseOutcome::Kind::Version;
            outcome.text = "vorn-native " + installer::engine_version_string() + "\n";
            return outcome;
        }
        auto fail = [&](const std::string& message) {
            outcome.kind = ParseOutcome::Kind::UsageError;
            outcome.text = usage_error(message);
            return outcome;
        };
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0)
            return fail("unexpected argument '" + arg + "' found");
        std::string body = arg.substr(2);
        std::optional<std::string> inline_value;
        if (auto eq = body.find('='); eq != std::string::npos) {
            inline_value = body.substr(eq + 1);
            body = body.substr(0, eq);
        }
        const OptionSpec* spec = find_option(body);
        if (spec == nullptr) return fail("unexpected argument '--" + body + "' found");
        if (!seen.insert(spec->name).second)
            return fail("the argument '" + option_label(*spec) + "' cannot be used multiple times");
        if (spec->value_name == nullptr) {
            if (inline_value)
                return fail("unexpected value '" + *inline_value + "' for '--" + spec->name +
                            "' found; no more were expected");
            outcome.args.*std::get<Flag>(spec->field) = true;
            continue;
        }
        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < argv.size() && takes_as_value(argv[i + 1])) {
            value = argv[++i];
        } else {
            return fail("a value is required for '" + option_label(*spec) +
                        "' but none was supplied");
        }
        if (auto problem = apply_value(outcome.args, *spec, value)) return fail(*problem);
        if (std::string_view(spec->name) == "log-level")
            if (auto problem = log_level_problem(value))
                return fail("invalid value '" + value + "' for '" + option_label(*spec) +
                            "': " + *problem);
    }
    return outcome;
}

Args Args::parse_from(const std::vector<std::string>& argv) {
    ParseOutcome outcome = parse_args(argv);
    switch (outcome.kind) {
        case ParseOutcome::Kind::Parsed:
            return std::move(outcome.args);
        case ParseOutcome::Kind::Help:
        case ParseOutcome::Kind::Version:
            std::fwrite(outcome.text.data(), 1, outcome.text.size(), stdout);
            std::fflush(stdout);
            std::exit(0);
        case ParseOutcome::Kind::UsageError:
            std::fwrite(outcome.text.data(), 1, outcome.text.size(), stderr);
            std::fflush(stderr);
            std::exit(2);
    }
    std::exit(2);
}

std::optional<std::string> trimmed_agent_prompt(const Args& args) {
    if (!args.agent_prompt) return std::nullopt;
    std::string_view text = *args.agent_prompt;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

bool agent_launch_requested(const Args& args) {
    return args.claude || trimmed_agent_prompt(args).has_value();
}

// Visits each field in order with its snake_case name (used by the JSON form).
template <typename Visitor>
void for_each_field(const Args& args, Visitor&& visit) {
    for (const OptionSpec& spec : option_specs()) {
        std::string name = spec.name;
        for (char& c : name)
            if (c == '-') c = '_';
        std::visit([&](auto field) { visit(name, args.*field); }, spec.field);
    }
}

std::string cli_args_json(const Args& args) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for_each_field(args, [&](const std::string& name, const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                      std::is_same_v<T, std::optional<std::uint32_t>>) {
            json[name] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
        } else {
            json[name] = value;
        }
    });
    json["engine_version"] = {{"version", installer::kEngineVersion},
                              {"commit", installer::kBuildCommit},
                              {"date", installer::kBuildDate},
                              {"display", installer::engine_version_string()}};
    // Arguments are not guaranteed to be valid UTF-8; replace what is not instead of failing.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vorn::native
