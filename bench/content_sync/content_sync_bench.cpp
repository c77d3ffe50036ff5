// 10,000 local file writes carried to the module in slices until every one is confirmed,
// against the in-process stand-in service (target: under 2 s).
#include <benchmark/benchmark.h>

#include <thread>

#include "service.hpp"
#include "vorn_content_sync/outgoing_sync.hpp"

namespace {

using namespace std::chrono_literals;
namespace standin = dbclient::standin;
using vorn::content_sync::OutgoingSession;
using vorn::content_sync::OutgoingSync;

void BM_TenThousandWritesSyncedOut(benchmark::State& state) {
    auto started = standin::Service::start();
    if (!started) return state.SkipWithError(started.error().c_str());
    auto service = std::move(*started);
    standin::add_conformance_calls(*service);
    standin::add_manifest_calls(*service);
    auto connected = vorn::live_session::SpacetimeClient::connect(
        {service->uri(), "vorn-vfs", service->issue_token(), {}, {}, 5s});
    if (!connected) return state.SkipWithError(connected.error().display().c_str());
    auto client = std::move(*connected);
    const int files = static_cast<int>(state.range(0));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto vfs = std::make_shared<vorn::vfs::SceneVfs>();
        OutgoingSync outgoing(vfs);
        const OutgoingSession session{client, "00000000-0000-4000-8000-000000000001", "main"};
        ++round;
        state.ResumeTiming();
        for (int i = 0; i < files; ++i) {
            const std::string text =
                "-- round " + std::to_string(round) + " file " + std::to_string(i);
            (void)vfs->write("/vorn/source/bench/f" + std::to_string(i) + ".luau",
                             vorn::fs::Bytes(text.begin(), text.end()));
        }
        const auto& c = outgoing.counters();
        do {
            outgoing.frame(session);
            std::this_thread::sleep_for(1ms);
        } while (!outgoing.idle() || c.retired.load() < c.enqueued.load() ||
                 c.enqueued.load() == 0);
        if (c.failed.load() != 0) state.SkipWithError("an upload failed");
    }
    state.counters["files"] = files;
}
BENCHMARK(BM_TenThousandWritesSyncedOut)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
