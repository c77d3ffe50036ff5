#pragma once
// publish_script_globals: the post_logic system that copies, once per frame and ahead of the
// frame's scripts, what scripts read without calling into the world (input snapshot and
// events, frame id, viewport and main camera, launch arguments, clock) into the script
// runtime's cells on the main thread.

#include "vorn_scripting/script_value.hpp"

#include <array>
#include <string>

namespace ecs {
class World;
}

namespace vorn::engine {

struct InputResource;
struct GameViewport;

// The mouse as scripts see it: relative to the game viewport when one is set and the cursor
// lies inside it (edges included), zeroed with every button flag false when it lies outside
// (a NaN coordinate is outside), as stored when no viewport is set.
struct GatedMouse {
    std::array<float, 2> position{0, 0};
    std::array<float, 2> delta{0, 0};
    std::array<bool, 3> buttons{};
    std::array<bool, 3> pressed{};
    std::array<bool, 3> released{};
    float scroll = 0;
};
GatedMouse gate_mouse(const InputResource& input, const GameViewport* viewport);

// The table input.snapshot() answers; a non-finite number is left out (reads nil).
scripting::ScriptValue input_snapshot_table(const InputResource& input,
                                            const GameViewport* viewport);
// One table per frame event, in dispatch order, with the stored (ungated) coordinates.
scripting::ScriptValue input_event_tables(const InputResource& input);

// One run of the system: reads InputResource (a world without it publishes nothing about
// input), GameViewport, WorldArgs and RendererResource, writes the cells, reports its time to
// the SystemProfiler under `label`.
void publish_script_globals(ecs::World& world, const std::string& label);

}  // namespace vorn::engine
