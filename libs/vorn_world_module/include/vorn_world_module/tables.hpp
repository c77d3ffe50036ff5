#pragma once
// The module's tables as the engine reads them from the client cache, and the procedures the
// bindings carry. Reads hold the cache only while rows are copied out; callers get owned rows.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbclient/connection.hpp"
#include "dbclient/module_tables.hpp"
#include "vorn_world_module/rows.hpp"

namespace vorn::world_module {

// The 22 tables with their unique columns, primary key first, in name order: what every
// connection to the module is built with.
std::vector<dbclient::TableSpec> table_registry();

// One table of one connection, typed by its row record.
template <class Row>
class TableHandle {
  public:
    using CallbackId = dbclient::RowCallbacks::CallbackId;

    explicit TableHandle(std::shared_ptr<dbclient::Connection> connection)
        : connection_(std::move(connection)) {}

    // Every cached row, in the cache's order (callers that need an order sort).
    std::vector<Row> rows() const {
        std::vector<Row> out;
        connection_->read_cache([&](const dbclient::ClientCache& cache) {
            const dbclient::TableCache* table = cache.table(RowInfo<Row>::table);
            if (!table) return;
            for (ByteView bytes : table->rows())
                if (auto row = decode_row_bytes<Row>(bytes)) out.push_back(std::move(*row));
        });
        return out;
    }

    // The row whose unique column holds the value (dbclient::u64_key / string_key).
    std::optional<Row> find(std::string_view column, const Bytes& key) const {
        std::optional<Row> out;
        connection_->read_cache([&](const dbclient::ClientCache& cache) {
            const dbclient::TableCache* table = cache.table(RowInfo<Row>::table);
            if (!table) return;
            if (auto bytes = table->find_unique(column, key))
                if (auto row = decode_row_bytes<Row>(*bytes)) out = std::move(*row);
        });
        return out;
    }
    std::optional<Row> find(std::string_view column, std::uint64_t value) const {
        return find(column, dbclient::u64_key(value));
    }
    std::optional<Row> find(std::string_view column, std::string_view value) const {
        return find(column, dbclient::string_key(value));
    }

    // Row callbacks run on the connection's message thread.
    CallbackId on_insert(std::function<void(const Row&)> callback) const {
        return connection_->on_insert(std::string(RowInfo<Row>::table),
                                      [callback = std::move(callback)](ByteView bytes) {
                                          if (auto row = decode_row_bytes<Row>(bytes))
                                              callback(*row);
                                      });
    }
    CallbackId on_delete(std::function<void(const Row&)> callback) const {
        return connection_->on_delete(std::string(RowInfo<Row>::table),
                                      [callback = std::move(callback)](ByteView bytes) {
                                          if (auto row = decode_row_bytes<Row>(bytes))
                                              callback(*row);
                                      });
    }
    CallbackId on_update(std::function<void(const Row&, const Row&)> callback) const {
        return connection_->on_update(
            std::string(RowInfo<Row>::table),
            [callback = std::move(callback)](ByteView old_bytes, ByteView new_bytes) {
                auto old_row = decode_row_bytes<Row>(old_bytes);
                auto new_row = decode_row_bytes<Row>(new_bytes);
                if (old_row && new_row) callback(*old_row, *new_row);
            });
    }

  private:
    std::shared_ptr<dbclient::Connection> connection_;
};

// ---- Procedures ------------------------------------------------------------------------------

struct BlobUrlResult {
    std::string url;
    std::uint64_t extra = 0;
    bool operator==(const BlobUrlResult&) const = default;
};

// Why a procedure call gave no value: the module's error text, or the client's.
struct ProcedureFailure {
    enum class Kind { Module, Client };
    Kind kind = Kind::Client;
    std::string text;
    bool operator==(const ProcedureFailure&) const = default;
};
template <class T>
using ProcedureOutcome = vorn::Result<T, ProcedureFailure>;

Bytes get_blob_url_args(std::string_view scope, std::string_view sha_256);
Bytes get_text_blob_args(std::string_view sha_256);

// A reply's return bytes as a "result" sum: tag 0 and the value, or tag 1 and the module's
// error text. Bytes that do not decode are a client failure saying so.
ProcedureOutcome<BlobUrlResult> decode_blob_url_reply(ByteView bytes);
ProcedureOutcome<std::optional<std::string>> decode_text_blob_reply(ByteView bytes);
ProcedureOutcome<void> decode_unit_reply(ByteView bytes);
// The return bytes of a finished call, or its failure: the module's internal error, or the
// client's error text.
ProcedureOutcome<Bytes> procedure_return(const vorn::Result<dbclient::ProcedureResult>& reply);

// Each queues the call and returns at once; the outcome arrives on the message thread.
void get_blob_url(dbclient::Connection& connection, std::string_view scope,
                  std::string_view sha_256,
                  std::function<void(ProcedureOutcome<BlobUrlResult>)> done);
void get_text_blob(dbclient::Connection& connection, std::string_view sha_256,
                   std::function<void(ProcedureOutcome<std::optional<std::string>>)> done);

}  // namespace vorn::world_module
