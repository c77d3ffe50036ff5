// An offline headless run boots the world the way the engine always does: the trusted
// entrypoint once, the mode seed, the world's scripting start-up and the boot handshake.

#include "process.hpp"

namespace vorn::native::testing {
namespace {

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

TEST(BootProcess, OfflineHeadlessRunBootsTheWorldOnce) {
    Scratch scratch("boot");
    RunOptions options;
    options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    // The offline binding declares the world ready four frames after the trusted entrypoint.
    auto result = run_process(
        scratch, {"--offline", "--headless", "--max-ticks", "8", "--mcp-port", "0"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    // Errors go to stderr, the rest to stdout.
    const std::string log = result.out + result.err;

    EXPECT_EQ(count_of(log, "[FFI] Registered core callbacks"), 2u)
        << "the trusted VM and the world VM";
    EXPECT_EQ(count_of(log, "trusted_vm: entrypoint "), 1u);
    EXPECT_EQ(count_of(log, "(source: embedded)"), 1u);
    EXPECT_EQ(count_of(log,
                       "[seed_boot_mode] ENGINE_MODE seeded from URL mode=None -> Edit "
                       "(source_mode=Latest, paused=true)"),
              1u);
    EXPECT_EQ(count_of(log, "Initializing scripting engine (deferred from pre-update)"), 1u);
    EXPECT_EQ(count_of(log, "Scripting engine initialized successfully"), 1u);
    EXPECT_EQ(count_of(log, "[Scripting] _G sealed read-only for: default"), 1u);
    EXPECT_EQ(count_of(log, "[boot] initial onModeChange synthetic fire failed"), 0u);
    EXPECT_EQ(count_of(log, "Scripting engine bootstrap failed"), 0u);

    // The world's own entry script comes from the VFS (seeded from the default world) and runs
    // once, after the trusted VM declared the world ready.
    EXPECT_EQ(count_of(log, "[engine.onWorldReady] firing 1 subscriber(s)"), 1u);
    // It sees the seeded mode and opens the scene the seeded settings name.
    EXPECT_EQ(count_of(log, "[world] default world loaded in edit mode: opened scene 'main'"), 1u)
        << log;
    EXPECT_EQ(count_of(log, "[scene] created layer guid='/vorn/source/scenes/main.scene' "
                            "name='main' (additive=false"),
              1u);
    EXPECT_EQ(count_of(log, "[trusted] boot: could not seed"), 0u);
    EXPECT_EQ(count_of(log, "[world] onWorldLoad failed"), 0u);

    // The seed and the start-up come in boot order.
    auto seeded = result.out.find("[seed_boot_mode] ENGINE_MODE seeded");
    auto started = result.out.find("Scripting engine initialized successfully");
    EXPECT_LT(result.out.find("[FFI] Registered core callbacks"), seeded)
        << "the trusted VM comes first";
    EXPECT_LT(seeded, started);
    EXPECT_LT(started, result.out.find("[world] default world loaded"));
}

}  // namespace
}  // namespace vorn::native::testing
