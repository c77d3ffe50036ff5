// Speed of the database client against its targets: 100,000 row inserts applied through the
// client cache with callbacks in under 100 ms, and a 10 MB TransactionUpdate decoded.

#include <benchmark/benchmark.h>

#include <cstring>

#include "dbclient/frame.hpp"
#include "session.hpp"

namespace {

using namespace dbclient;

// A row like the module's: a u64 key, then text.
Bytes make_row(std::uint64_t id, std::size_t text_size) {
    Writer w;
    write_u64(w, id);
    write_string(w, std::string("world-guid-0000"));
    write_string(w, std::string(text_size, 'x'));
    return std::move(w.bytes);
}

ServerMessage insert_update(std::size_t rows, std::size_t text_size) {
    std::vector<Bytes> list;
    list.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i)
        list.push_back(make_row(i, text_size));
    return TransactionUpdate{{QuerySetUpdate{
        1,
        {TableUpdate{"manifest_entries",
                     {PersistentTableRows{make_row_list(list), make_row_list({})}}}}}}};
}

std::vector<TableSpec> tables() {
    ColumnReader row_id = [](ByteView row) -> std::optional<Bytes> {
        if (row.size() < 8) return std::nullopt;
        return Bytes(row.begin(), row.begin() + 8);
    };
    return {TableSpec{"manifest_entries", {{"row_id", row_id}}}};
}

void apply_100k_inserts_with_callbacks(benchmark::State& state) {
    const ServerMessage message = insert_update(100'000, 40);
    std::size_t seen = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RowCallbacks callbacks;
        callbacks.on_insert("manifest_entries", [&](ByteView row) { seen += row.size(); });
        Session session(*ClientCache::create(tables()), std::move(callbacks), {});
        state.ResumeTiming();
        auto applied = session.handle(message);
        if (!applied) state.SkipWithError(applied.error().c_str());
        benchmark::DoNotOptimize(seen);
        state.PauseTiming();
        {
            Session gone = std::move(session);  // freeing the cache is not part of the apply
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(apply_100k_inserts_with_callbacks)->Unit(benchmark::kMillisecond);

void decode_10mb_transaction_update(benchmark::State& state) {
    const Bytes frame = *encode_server_frame(insert_update(100'000, 66));
    for (auto _ : state) {
        auto message = decode_server_frame(frame);
        if (!message) state.SkipWithError(to_string(message.error()).c_str());
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
    state.counters["frame_mb"] = static_cast<double>(frame.size()) / 1e6;
}
BENCHMARK(decode_10mb_transaction_update)->Unit(benchmark::kMillisecond);

}  // namespace
