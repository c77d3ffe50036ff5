// Round trip of a 100-byte datagram and 1,000 reliable 1 KB payloads (one stream each, each
// opened after the previous one was acknowledged) on loopback, for our client and for Deno's
// client against the same relay stand-in. Deno's figures exclude its process start.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "deno_child.hpp"
#include "relay_stand_in.hpp"
#include "test_ca.hpp"
#include "webtransport/client.hpp"

namespace {

using namespace std::chrono_literals;
using webtransport::testing::Child;
using webtransport::testing::RelayStandIn;

constexpr int kReliableCount = 1000;
constexpr size_t kReliableSize = 1024;
constexpr size_t kDatagramSize = 100;

struct Bench {
    webtransport::testing::TestCa ca;
    webtransport::testing::Certificate cert = ca.issue({"localhost"}, {"127.0.0.1"});
    RelayStandIn relay{cert.cert_pem, cert.key_pem};
    std::string ca_file = "/tmp/vorn-webtransport-bench-ca.pem";
    Bench() { std::ofstream(ca_file) << ca.cert_pem(); }
    ~Bench() { std::filesystem::remove(ca_file); }

    std::unique_ptr<webtransport::Session> connect() {
        webtransport::ClientOptions options;
        options.extra_ca_pem = ca.cert_pem();
        auto session = webtransport::Session::connect(relay.url(), options);
        return session ? std::move(*session) : nullptr;
    }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

void BM_DatagramRoundTrip(benchmark::State& state) {
    auto session = bench().connect();
    if (!session) return state.SkipWithError("connect failed");
    std::vector<uint8_t> payload(kDatagramSize, 0x42);
    for (auto _ : state) {
        if (!session->send_datagram(payload)) return state.SkipWithError("send failed");
        auto event = session->next_event(1000ms);
        if (!event || event->kind != webtransport::EventKind::Datagram) {
            return state.SkipWithError("no echo");
        }
    }
}
BENCHMARK(BM_DatagramRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Reliable1000(benchmark::State& state) {
    auto session = bench().connect();
    if (!session) return state.SkipWithError("connect failed");
    std::vector<uint8_t> payload(kReliableSize, 0x42);
    for (auto _ : state) {
        size_t before = bench().relay.reliable_count();
        for (int i = 0; i < kReliableCount; ++i)
            (void)session->send_reliable(payload);
        bool all = bench().relay.wait_for(
            [&] { return bench().relay.reliable_count() >= before + kReliableCount; }, 60s);
        if (!all) return state.SkipWithError("payloads missing");
    }
    state.SetItemsProcessed(state.iterations() * kReliableCount);
}
BENCHMARK(BM_Reliable1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

std::vector<std::string> deno_args(const std::string& mode, int count, size_t size) {
    auto argv = webtransport::testing::deno_run("bench_client.ts", bench().ca_file);
    for (auto arg :
         {bench().relay.url(), mode, std::to_string(count), std::to_string(size)}) {
        argv.push_back(arg);
    }
    return argv;
}

void BM_DenoDatagramRoundTrip(benchmark::State& state) {
    if (!std::filesystem::exists(webtransport::testing::deno_binary())) {
        return state.SkipWithError("Deno test peer missing (scripts/setup.sh)");
    }
    for (auto _ : state) {
        Child deno(deno_args("datagram", 1000, kDatagramSize));
        auto line = deno.line_starting("rtt_us ", 60s);
        if (!line) return state.SkipWithError("Deno client failed");
        state.SetIterationTime(std::stod(line->substr(7)) / 1e6);
    }
}
BENCHMARK(BM_DenoDatagramRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

void BM_DenoReliable1000(benchmark::State& state) {
    if (!std::filesystem::exists(webtransport::testing::deno_binary())) {
        return state.SkipWithError("Deno test peer missing (scripts/setup.sh)");
    }
    for (auto _ : state) {
        size_t before = bench().relay.reliable_count();
        Child deno(deno_args("reliable", kReliableCount, kReliableSize));
        if (!deno.line_starting("start", 60s)) return state.SkipWithError("Deno client failed");
        auto begin = std::chrono::steady_clock::now();
        bool all = bench().relay.wait_for(
            [&] { return bench().relay.reliable_count() >= before + kReliableCount; }, 120s);
        if (!all) return state.SkipWithError("payloads missing");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    state.SetItemsProcessed(state.iterations() * kReliableCount);
}
BENCHMARK(BM_DenoReliable1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
