#pragma once
// Services the engine world hands to the rest of the process when it is built: the shell's
// host services and terminal table, the script sky and shadow state, the script profiler's
// operations, the agent toolbox registry and the published tool names. The first world's
// values stay in the once-cells for the life of the process; the world keeps its own copies
// in its resources.

#include "vorn_engine/compute_command.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/startup_resources.hpp"

#include <vorn_code_mode/registry.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorn::fs {
class FileSystem;
}

namespace vorn::engine {

// Takes the first value offered and keeps it; later offers are dropped without a message.
template <typename T>
class OnceCell {
  public:
    // True when this offer was the one kept.
    bool offer(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        if (value_ || !value) return false;
        value_ = std::move(value);
        return true;
    }
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

// ---- Shell ------------------------------------------------------------------------------------

// The code runtime the shell runs `luau`/`lua` code through: a view of the world's
// ToolContext, whose code-execution systems run the requests during the frame.
class CodeRuntime {
  public:
    explicit CodeRuntime(ToolContext context) : context_(std::move(context)) {}
    std::vector<std::string> languages() const { return {"luau", "lua"}; }
    // Queues the code and returns the request's id; nothing for a language it does not run.
    std::optional<std::uint64_t> run(const std::string& language, std::string code) const;
    // The result of a finished request, taken out of the result table.
    std::optional<CodeExecResult> take_result(std::uint64_t id) const;
    const ToolContext& context() const { return context_; }

  private:
    ToolContext context_;
};

struct ShellServices {
    std::shared_ptr<fs::FileSystem> file_system;  // the world's scene VFS
    std::shared_ptr<ShellEnvironment> environment;
    std::shared_ptr<Guarded<std::map<std::string, std::string>>> shell_map;
    std::shared_ptr<std::atomic<std::uint64_t>> counter;
    CodeRuntime code_runtime;
    // No fetch or input service is wired: the shell reports them unavailable.
    bool has_fetch_service = false;
    bool has_input_service = false;
};

struct TerminalSession {
    std::string title;
};
struct TerminalSessionTable {
    std::mutex mutex;
    std::map<std::uint64_t, TerminalSession> sessions;
    std::uint64_t next_id = 1;
};

OnceCell<ShellServices>& shared_shell();
OnceCell<TerminalSessionTable>& terminal_sessions();

// ---- Sky and shadows --------------------------------------------------------------------------

// What the sky script API sets (setTimeOfDay, setSunDirection, ...), read by the sky update.
struct ScriptSkyStateData {
    float time_of_day = 14.0f;
    std::array<float, 3> sun_direction{0.25f, -1.0f, 0.5f};
    bool time_set = false;
    bool sun_set = false;
};
struct ScriptSkyState {
    std::shared_ptr<Guarded<ScriptSkyStateData>> state =
        std::make_shared<Guarded<ScriptSkyStateData>>();
};
struct SkyListData {
    std::vector<std::string> skies;
    std::uint64_t active = 0;
    std::uint64_t generation = 0;
};
struct SkyList {
    std::shared_ptr<Guarded<SkyListData>> list = std::make_shared<Guarded<SkyListData>>();
};

// Defaults equal to the render.shadow_* world settings; the record does not read them.
struct ShadowConfigData {
    std::vector<std::array<float, 16>> cascade_view_projections;
    std::vector<float> cascade_splits;
    std::uint32_t resolution = 2048;
    std::uint32_t cascade_count = 4;
    float distance = 200.0f;
    float split_lambda = 0.85f;
    std::int64_t first_extra = 0;
    std::int64_t second_extra = 0;
};
using ShadowConfig = Guarded<ShadowConfigData>;

OnceCell<Guarded<ScriptSkyStateData>>& sky_state_slot();
OnceCell<Guarded<SkyListData>>& sky_list_slot();
OnceCell<ShadowConfig>& shadow_config_slot();

// ---- Script profiler --------------------------------------------------------------------------

// The operations behind the script profiler API and rendering.getDrawStats, one per cell.
struct ProfilerHooks {
    std::function<std::vector<ProfilerStatRow>()> stats;
    std::function<bool(const std::string& label)> start_capture;
    std::function<std::optional<std::string>()> stop_capture;
    std::function<bool()> is_capturing;
    std::function<std::optional<std::string>()> last_capture;
    std::function<void(bool enabled, std::uint32_t capacity)> set_ring;
    std::function<std::string()> ring_status;
    std::function<std::optional<std::string>(double seconds, const std::string& label)> retro;
    std::function<void(double ceiling_ms, const std::string& mode, bool exclude_agent,
                       std::uint32_t max_hits)>
        watch;
    std::function<void()> unwatch;
    std::function<std::string()> watch_status;
    std::function<std::optional<std::string>(const std::string& label)> hits;
    std::function<void(const std::string& label, double ms)> record_ms;
    std::function<std::pair<std::uint32_t, std::uint32_t>()> draw_stats;
    std::function<std::optional<std::string>()> gpu_frame;
};
OnceCell<ProfilerHooks>& profiler_hooks();

// ---- Agent tools ------------------------------------------------------------------------------

// The agent toolbox registry of the world, behind the world's lock.
using ToolboxRegistry = code_mode::ToolboxRegistry;
using SharedToolboxRegistry = std::shared_ptr<Guarded<ToolboxRegistry>>;

// The world resource holding the registry handle.
struct ToolboxRegistryResource {
    SharedToolboxRegistry registry;
};

// What the code-mode load hands the world: the registry, the catalogue text scripts read as
// `api_spec` with the generation it was made at, and the modules the scripting contexts bind.
struct CodeModeTools {
    SharedToolboxRegistry registry;
    std::string api_spec;
    std::uint64_t generation = 0;
    std::vector<code_mode::LuauModuleDef> modules;
};

// The tool names mcp.listTools reports: the latest world's registry at its construction.
void replace_mcp_tool_names(std::vector<std::string> names);
std::vector<std::string> mcp_tool_names();

// The code-execution requests process_code_exec_requests has taken but not finished.
struct CodeExecRequestList {
    std::vector<CodeExecRequest> requests;
};

// ---- Resources inserted by the services wiring ------------------------------------------------

// One live visualization: the entities it owns are despawned when it ends (after
// `duration` seconds, or when cleared).
struct VisualizationRecord {
    std::string tool_name;
    std::optional<std::string> update_source;
    std::vector<std::string> entity_ids;
    std::optional<float> duration;  // seconds
    float elapsed = 0.0f;
    std::uint8_t state = 0;
};
// The live visualizations created by scripts: the one whose setup is running, the entries
// by id, the next id.
struct VisualizationRegistry {
    std::optional<std::string> current;
    std::map<std::string, VisualizationRecord> entries;
    std::uint64_t next_id = 0;
};
// Compute work handed to run_substrate_jobs and the frame render: commands ready to run, and
// the commands held back behind earlier ones that touch the same resources (with the names
// they hold) while the hold gate is closed. `ready_order` holds each ready command's call stamp
// (same positions), which the frame merges with the script API's own stamped list; a command
// put in `ready` without one runs ahead of that list. `held_order` does the same for `held`, so
// that a later call touching a held name waits behind it while an earlier one still runs first;
// a held command without a stamp counts as older than every call.
struct ComputeCommandQueue {
    std::vector<compute::ComputeCommand> ready;
    std::vector<std::uint64_t> ready_order;
    std::vector<compute::ComputeCommand> held;
    std::vector<std::uint64_t> held_order;
    std::set<std::string> held_names;
    bool hold = false;
};
// The textures render_frame uploads this frame.
struct GpuTextureQueue {
    std::vector<std::string> textures;
};
struct TessellationState {
    std::vector<std::string> queue;
    std::map<std::string, std::string> meshes;
    std::map<std::string, std::string> patches;
    std::map<std::string, std::string> results;
    std::uint64_t generation = 0;
    std::uint64_t pending = 0;
};
struct TessellationTextureMap {
    std::map<std::string, std::string> textures;
};
// Shared between the data-request systems, the animation players and lua_update.
struct DataRequestSharedData {
    std::vector<std::string> completed;
    std::map<std::string, std::string> by_id;
};
struct DataRequestShared {
    std::shared_ptr<Guarded<DataRequestSharedData>> state =
        std::make_shared<Guarded<DataRequestSharedData>>();
};
struct RenderAnimationList {
    std::shared_ptr<Guarded<std::vector<std::string>>> entries =
        std::make_shared<Guarded<std::vector<std::string>>>();
};
// The background loader's two concurrency limits.
struct BackgroundLoaderLimits {
    std::uint32_t first = 2;
    std::uint32_t second = 2;
};
template <int Which>
struct SharedNameMap {
    std::shared_ptr<Guarded<std::map<std::string, std::string>>> entries =
        std::make_shared<Guarded<std::map<std::string, std::string>>>();
};
using AnimationPlayerMap = SharedNameMap<0>;
using AnimationPlayerStateMap = SharedNameMap<1>;
using SkinningMap = SharedNameMap<2>;
struct RagdollMap {
    std::map<std::string, std::string> ragdolls;
};
// What the scripting initialisation gives a player it spawns.
struct PlayerDefaults {
    std::string model = "default";
    std::string camera_mode = "third_person";
    float move_speed = 5.0f;
    float camera_distance = 2.0f;
    float field_of_view = 60.0f;
    std::optional<std::string> spawn_point;
    std::vector<std::string> components;
};
struct LuaUpdateMap {
    std::map<std::string, std::string> entries;
};
// What one built UI frame painted (the UI's own type, complete where it is made and read).
struct UiPaintedFrame;
// The script UI's frame as the render stage left it: rebuilt only when something changed,
// otherwise the last output is drawn again.
struct UiRenderData {
    std::uint64_t timing_tag = 0;  // 1 once a frame was built
    double next_repaint = 0;       // UI clock seconds at which the UI is rebuilt without input
    // Two shared copies of the last output, for readers that keep one across frames.
    std::shared_ptr<const UiPaintedFrame> output_a, output_b;
    std::uint64_t built = 0, reused = 0;  // saturating
    std::uint64_t previous_shapes = 0;    // painted by the last built frame
    bool ready = false;                   // the outputs hold something to draw this frame
    bool fresh = false;                   // the outputs were rebuilt this frame
};
// Where the world view is shown in the window, in window pixels (min x, min y, max x,
// max y); no rectangle means the whole window.
struct SceneViewportRect {
    std::optional<std::array<float, 4>> rect;
    float scale = 0;
    std::uint32_t generation = 0;
};

// The second model cache, with the same limits, for the scripting behaviour systems.
struct SecondModelCache {
    AssetCache cache;
};

// The world's handle on the process-wide credential: every world shares one.
struct UserCredentialResource {
    std::shared_ptr<UserCredential> credential;
};

}  // namespace vorn::engine
