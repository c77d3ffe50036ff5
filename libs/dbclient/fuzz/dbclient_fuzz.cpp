// libFuzzer entry point for the decoders of what the database service sends and receives:
// the input is taken as a server frame (compression tag, then the message) and, whole, as a
// client message. Whatever decodes must encode back to the same bytes and split its row
// lists without fault; the frame is also applied to a client session (cache, query sets and
// waiting calls), which may refuse it but never fault. Built by CMake wherever the compiler offers
// -fsanitize=fuzzer:
//
//   ./dbclient_fuzz -max_len=65536 libs/dbclient/fuzz/seeds
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "dbclient/frame.hpp"
#include "dbclient/messages.hpp"
#include "session.hpp"

namespace {

void split_all(const dbclient::QueryRows& rows) {
    for (const auto& t : rows.tables)
        (void)dbclient::split_rows(t.rows);
}

void split_all(const dbclient::TransactionUpdate& update) {
    for (const auto& qs : update.query_sets) {
        for (const auto& t : qs.tables) {
            for (const auto& group : t.rows) {
                if (const auto* p = std::get_if<dbclient::PersistentTableRows>(&group)) {
                    (void)dbclient::split_rows(p->inserts);
                    (void)dbclient::split_rows(p->deletes);
                } else {
                    (void)dbclient::split_rows(std::get<dbclient::EventTableRows>(group).events);
                }
            }
        }
    }
}

// A session with one table keyed by its first eight bytes, one query set asked for and one
// call of each kind waiting, so that every message finds something to act on.
void apply_to_session(dbclient::ByteView frame) {
    using namespace dbclient;
    ColumnReader key = [](ByteView row) -> std::optional<Bytes> {
        if (row.size() < 8) return std::nullopt;
        return Bytes(row.begin(), row.begin() + 8);
    };
    auto cache = ClientCache::create({TableSpec{"t", {{"id", key}}}});
    RowCallbacks callbacks;
    callbacks.on_insert("t", [](ByteView) {});
    Session session(std::move(*cache), std::move(callbacks), {});
    std::uint32_t query_set = 0;
    (void)session.subscribe({"SELECT * FROM t"}, {}, query_set);
    (void)session.call_reducer("r", {}, [](auto) {});
    (void)session.call_procedure("p", {}, [](auto) {});
    (void)session.one_off_query("q", [](auto) {});
    if (session.handle_frame(frame, 1 << 20)) (void)session.handle_frame(frame, 1 << 20);
    session.end("done");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dbclient::ByteView input(data, size);
    // A small cap keeps decompression bombs from slowing the fuzzer down.
    auto message_bytes = dbclient::unpack_server_frame(input, 1 << 20);
    if (message_bytes) {
        auto message = dbclient::decode_server_message(*message_bytes);
        if (message) {
            auto again = dbclient::encode_server_message(*message);
            if (!again || *again != *message_bytes) __builtin_trap();
            if (const auto* applied = std::get_if<dbclient::SubscribeApplied>(&*message)) {
                split_all(applied->rows);
            } else if (const auto* tx = std::get_if<dbclient::TransactionUpdate>(&*message)) {
                split_all(*tx);
            } else if (const auto* rr = std::get_if<dbclient::ReducerResult>(&*message)) {
                if (const auto* ok = std::get_if<dbclient::ReducerOk>(&rr->result)) {
                    split_all(ok->transaction_update);
                }
            }
        }
    }
    apply_to_session(input);
    auto client = dbclient::decode_client_message(input);
    if (client) {
        auto again = dbclient::encode_client_message(*client);
        if (!again || !std::equal(again->begin(), again->end(), input.begin(), input.end())) {
            __builtin_trap();
        }
    }
    return 0;
}
