#pragma once
// What the agent tools know of the running engine without touching its world: the latest
// published engine-state snapshot, replaced whole once per frame, the performance summary,
// and why agent mutations are held back. Readers on any thread get copies.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::mcp {

struct WorldIdentity {
    std::string guid;
    std::optional<std::string> title;
    bool operator==(const WorldIdentity&) const = default;
};

struct EngineStateSnapshot {
    std::string mode;  // "edit" when the engine mode is empty
    bool paused = false;
    double timeScale = 1.0;
    std::optional<std::string> activeLayer;
    std::optional<std::string> activeScene;
    std::optional<WorldIdentity> world;
    bool gameplayReady = false;
    std::optional<std::string> agentGate;
    std::optional<std::string> selection;
    bool operator==(const EngineStateSnapshot&) const = default;
};

struct PerfSummary {
    std::vector<std::pair<std::string, double>> top_systems;  // at most 8, heaviest first
    double frame_ms = 0;
    double systems_ms = 0;
};

void publish_engine_state(EngineStateSnapshot snapshot);
std::optional<EngineStateSnapshot> engine_state();  // none until the first publication

void publish_perf_summary(PerfSummary summary);
// What the summary is worked out from when it is read, in place of a summary rebuilt every
// frame for readers that mostly never come; publishing either replaces the other.
void publish_perf_summary_source(std::function<PerfSummary()> source);
std::optional<PerfSummary> perf_summary();

// The shaders that failed to compile, by name, with the compiler's error text; the renderer
// replaces the whole table when it changes.
void publish_shader_compile_failures(std::map<std::string, std::string> failures);
std::map<std::string, std::string> shader_compile_failures();

// Why agent mutations are held back; none when they are not. Arming (WARN) and clearing (INFO)
// are logged once per change: setting what the gate already holds says nothing.
void set_agent_mutation_gate(std::optional<std::string> reason);
std::optional<std::string> agent_mutation_gate();

}  // namespace vorn::mcp
