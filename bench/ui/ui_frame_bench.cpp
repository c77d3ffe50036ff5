// A script screen of 2,000 widgets (labels, buttons and flex rows) on one core, per frame:
// decoding the Luau table, laying it out, painting and tessellating it.
#include <benchmark/benchmark.h>

#include <luau/api.hpp>
#include <vorn_scripting/ui/ui_decode.hpp>
#include <vorn_ui/game_ui.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// 200 rows of a label, a button and a nested row of 7 grown boxes: 2,000 widgets with the rows.
constexpr const char* kScreen = R"lua(
local rows = {}
for r = 1, 200 do
  local boxes = {}
  for i = 1, 6 do
    boxes[i] = { type = "label", text = "cell " .. r .. "." .. i, style = { flexGrow = i % 3 } }
  end
  rows[r] = { type = "horizontal", style = { gap = 4 }, children = {
    { type = "label", text = "Row " .. r, style = { color = "#dddddd" } },
    { type = "button", text = "Go", onClick = "go" .. r,
      style = { background = "#2060c0", backgroundHover = "#40a040", borderRadius = 4 } },
    { type = "horizontal", children = boxes },
  } }
end
return { type = "vertical", style = { padding = 8 }, children = rows }
)lua";

// decode: the Luau table into a tree every frame (what updateScreen costs); frame: layout,
// paint and tessellation of the screen; update: the decoded tree handed to the UI every frame,
// as a script that calls updateScreen each frame with the same screen does.
void run(benchmark::State& state, bool decode_each_frame, bool frame_each_time,
         bool update_each_frame = false) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    size_t size = 0;
    char* bytecode = luau_compile(kScreen, std::strlen(kScreen), nullptr, &size);
    luau_load(L, "=screen", bytecode, size, 0);
    std::free(bytecode);
    lua_pushstring(L, "bench");
    lua_insert(L, -2);
    lua_pcall(L, 0, 1, 0);  // stack: name, tree

    vorn::ui::GameUI ui;
    ui.set_window_size(1920, 1080);
    std::vector<gui::ClippedPrimitive> primitives;
    double now = 1;
    std::size_t widgets = 0;
    bool first = true;
    // As the binding does: a tree the UI did not keep (the same screen again) is decoded into
    // the next time.
    vorn::ui_protocol::WidgetTree spare;
    for (auto _ : state) {
        if (decode_each_frame || first) {
            auto tree = vorn::scripting::ui::decode_widget_tree(L, 2, "bench", std::move(spare));
            if (!tree) {
                state.SkipWithError(tree.error().c_str());
                break;
            }
            benchmark::DoNotOptimize(tree->root.children.size());
            if (first || update_each_frame) {
                auto held = std::make_shared<vorn::ui_protocol::WidgetTree>(std::move(*tree));
                ui.update_screen("bench", held);
                if (held.use_count() == 1) spare = std::move(*held);
            } else {
                spare = std::move(*tree);
            }
            first = false;
        }
        if (!frame_each_time) continue;
        ui.pointer_move(300, float(int(now * 977) % 1000));
        auto out = ui.run_ui_frame(now);
        ui.end_frame(primitives);
        benchmark::DoNotOptimize(out);
        widgets = ui.last_frame_widgets().size();
        now += 1.0 / 60;
    }
    state.counters["widgets"] = double(widgets);
    lua_close(L);
}
void BM_ScriptScreen2000Widgets(benchmark::State& state) {
    run(state, true, true);
}
void BM_ScriptScreen2000WidgetsDecodeOnly(benchmark::State& state) {
    run(state, true, false);
}
void BM_ScriptScreen2000WidgetsFrameOnly(benchmark::State& state) {
    run(state, false, true);
}
void BM_ScriptScreen2000WidgetsUpdatedEachFrame(benchmark::State& state) {
    run(state, true, true, true);
}
BENCHMARK(BM_ScriptScreen2000Widgets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptScreen2000WidgetsDecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptScreen2000WidgetsFrameOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptScreen2000WidgetsUpdatedEachFrame)->Unit(benchmark::kMillisecond);

}  // namespace
