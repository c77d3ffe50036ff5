#include "run.hpp"

#include "modes.hpp"
#include "pack_scan.hpp"

#include <ecs/schedule_cut.hpp>
#include <vorn_engine/async_runtime.hpp>
#include <vorn_engine/mcp_http.hpp>
#include <vorn_installer/data_root.hpp>
#include <vorn_installer/version.hpp>
#include <vorn_log/data_dir.hpp>
#include <vorn_log/init.hpp>
#include <vorn_log/log.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_startup/startup_resources.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vorn::native {
namespace fs = std::filesystem;

namespace {

bool blank(const std::optional<std::string>& value) {
    if (!value) return true;
    return std::all_of(value->begin(), value->end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

void write_stderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

const char* kBindingOptions =
    "  --world-guid <guid>   bind to a specific live world (create one first via Pondrake / "
    "`world.create`)\n"
    "  --offline             intentionally boot with no live world (test suite / credential-less "
    "work)\n"
    "  --pack <file>         boot a world pack, fully offline\n";

// The pack beside the executable for a bare launch; notes go to stderr.
void bind_pack_beside_executable(Args& args) {
    std::error_code error;
    const fs::path data = log::executable_data_dir();
    std::vector<fs::path> candidates;
    fs::directory_iterator it(data, error);
    if (error) return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (auto path = pack_path_of_entry(*it)) candidates.push_back(*path);
    }
    std::sort(candidates.begin(), candidates.end());
    PackScan scan = scan_packs(candidates);
    for (const std::string& note : scan.notes)
        write_stderr("vorn: ignoring pack \u2014 " + note + "\n");
    if (scan.chosen) {
        VORN_INFO("[boot] binding the world pack beside this executable: {}",
                  scan.chosen->string());
        args.pack = scan.chosen->string();
    }
}

void log_banner(const Args& args) {
    VORN_INFO("vorn Native Engine");
    if (!args.world_guid)
        VORN_INFO("  World: none (offline)");
    else
        VORN_INFO("  World: {} (live)", *args.world_guid);
    if (args.camera) VORN_INFO("  Camera: {}", *args.camera);
    if (args.select) VORN_INFO("  Select: {}", *args.select);
    if (args.scene) VORN_INFO("  Scene: {}", *args.scene);
    if (args.max_ticks) VORN_INFO("  MaxTicks: {}", *args.max_ticks);
    if (args.mcp_port != 0) VORN_INFO("  MCP: http://127.0.0.1:{}/engine/mcp", args.mcp_port);
    if (args.headless) VORN_INFO("  Headless: {}x{}", args.headless_width, args.headless_height);
}

}  // namespace

std::optional<std::string> unusable_start_input(const Args& args) {
    std::error_code error;
    if (!blank(args.pack)) {
        const fs::path pack = *args.pack;
        if (!fs::exists(pack, error))
            return "the world pack " + pack.string() + " does not exist (--pack)";
        if (!fs::is_regular_file(pack, error))
            return "the world pack " + pack.string() + " is not a file (--pack)";
        PackScan scan = scan_packs({pack});
        if (!scan.chosen)
            return "cannot boot the world pack " +
                   (scan.notes.empty() ? pack.string() : scan.notes.front()) + " (--pack)";
    }
    if (args.lib_path && !args.dev)
        return "--lib-path " + *args.lib_path + " is read only in development mode; add --dev";
    if (args.dev) {
        const std::string folder = args.lib_path.value_or("src/lua/lib");
        if (!fs::is_directory(folder, error))
            return "the library folder " + folder + " does not exist or is not a folder (" +
                   (args.lib_path ? "--lib-path"
                                  : "--dev reads src/lua/lib; name another with --lib-path") +
                   ")";
    }
    return std::nullopt;
}

Error text_error(const std::string& message) {
    std::string quoted = "\"";
    for (char c : message) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '\r':
                quoted += "\\r";
                break;
            default:
                quoted.push_back(c);
        }
    }
    return Error{quoted + "\""};
}

std::optional<fs::path> pack_path_of_entry(const fs::directory_entry& entry) {
    const fs::path& path = entry.path();
    std::string extension = path.extension().string();
    if (extension.empty() || path.filename() == extension) return std::nullopt;
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".vpack") return std::nullopt;
    return path;
}

int world_source_count(const Args& args) {
    return (args.offline ? 1 : 0) + (blank(args.pack) ? 0 : 1) + (blank(args.world_guid) ? 0 : 1);
}

Result<int> run(const std::vector<std::string>& argv) {
    Args args = Args::parse_from(argv);
    VORN_INFO("Vorn Engine {}", installer::engine_version_string());

    if (args.force_rt_compute) setenv("VORN_FORCE_RT_COMPUTE", "1", 1);
    // The key decides what --pack-info reports and which packs open, so a key that was given
    // but cannot be used stops the start rather than quietly falling back to the build's.
    std::optional<fs::path> data_root;
    if (auto dirs = installer::resolve_data_dirs()) data_root = dirs->data_root;
    if (auto unusable = configure_pack_key(data_root)) {
        write_stderr("error: " + *unusable + "\n");
        return 2;
    }
    if (args.mcp_token_file) {
        std::optional<fs::path> path = engine::mcp_token_file_path(args.mcp_port);
        if (!path) {
            write_stderr("error: no per-user data folder for the MCP token file\n");
            return 2;
        }
        std::string line = path->string() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (args.pack_info) {
        std::string facts = pack_facts_json() + "\n";
        std::fwrite(facts.data(), 1, facts.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (!args.pack && !args.world_guid && !args.offline) bind_pack_beside_executable(args);

    int sources = world_source_count(args);
    if (sources == 0) {
        write_stderr(
            std::string("error: no world binding specified \u2014 refusing to boot into an unbound "
                        "state.\n\n"
                        "Writes made without a confirmed world binding never persist or propagate\n"
                        "to other connected clients. Pass exactly one of:\n\n") +
            kBindingOptions + "\n");
        return 2;
    }
    if (sources > 1) {
        write_stderr(std::string("error: `--world-guid`, `--offline`, and `--pack` are mutually "
                                 "exclusive \u2014 pass exactly one.\n\n") +
                     kBindingOptions + "\n");
        return 2;
    }
    if (args.pack_export) {
        if (blank(args.pack_out)) {
            write_stderr(
                "error: --pack-export needs --pack-out <file> to say where the pack is written.\n");
            return 2;
        }
        if (args.pack_source != "pondrake" && args.pack_source != "spacetime") {
            write_stderr(
                "error: unknown --pack-source `" + args.pack_source +
                "`.\n\n"
                "  pondrake    the published version \u2014 a finalized commit (default)\n"
                "  spacetime   the live working copy, whatever the last editor left behind\n\n");
            return 2;
        }
        if (blank(args.world_guid)) {
            write_stderr(
                "error: --pack-export needs --world-guid <guid> naming the world to seal.\n");
            return 2;
        }
    }

    if (auto unusable = unusable_start_input(args)) {
        write_stderr("error: " + *unusable + "\n");
        return 2;
    }

    engine::set_pending_cli_args(cli_args_json(args));

    if (args.pondrake_jwks_url) setenv("PONDRAKE_JWKS_URL", args.pondrake_jwks_url->c_str(), 1);
    if (args.pondrake_issuer) setenv("PONDRAKE_ISSUER", args.pondrake_issuer->c_str(), 1);
    if (args.pondrake_audiences) setenv("PONDRAKE_AUDIENCES", args.pondrake_audiences->c_str(), 1);

    engine::install_global_credential(engine::UserCredential::create());

    if (auto dirs = installer::resolve_data_dirs()) installer::provision_data_root(*dirs);

    log::init_logging({args.log_level, args.log_language, args.log_type, args.mcp_port});
    log_banner(args);

    auto runtime = engine::AsyncRuntime::build();
    if (!runtime) return text_error(runtime.error());
    engine::publish_native_runtime_handle(runtime.value()->handle());
    // A signal also cuts short the script run in progress: a script looping forever would
    // otherwise keep the frame, and with it the stop check, from ever ending.
    engine::install_stop_signal_handlers(&luau::request_script_stop);
    // And the frame in flight: after a runaway script the rest of it may have hundreds of
    // thousands of new entities to go through, which the stop need not wait for.
    ecs::set_schedule_cut(&luau::script_stop_requested);

    Result<void> mode = args.headless ? run_headless(std::move(runtime.value()), std::move(args))
                                      : run_windowed(std::move(runtime.value()), std::move(args));
    if (!mode) return Error{mode.error()};
    return 0;
}

}  // namespace vorn::native
