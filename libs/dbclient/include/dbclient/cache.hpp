#pragma once
// The client cache's row bookkeeping, one TableCache per table. A row is its encoded bytes:
// two rows are the same row exactly when their bytes are equal, so the cache never reads a
// row's fields except through the unique columns its owner registers. Rows are counted, one
// per subscription result holding them: overlapping query sets may each send the same row,
// and it leaves the cache only when the last of them lets it go.
//
// An update of a table applies its inserts, then its deletes, and reports what changed: rows
// that entered the cache, rows that left it, and updates, a row that left and a row that
// entered with the same primary key (the first unique column). Row callbacks per table turn
// such a report into calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbclient/bsatn.hpp"
#include "result/result.hpp"

namespace dbclient {

// The value of one column of an encoded row, as comparable bytes, or none when the row cannot
// be read.
using ColumnReader = std::function<std::optional<Bytes>(ByteView row)>;

// What one update changed in one table. Rows that left are views of the update's own rows,
// rows that entered views of the cache's copies, so a report lives no longer than the
// message it came from and the next update of the table.
struct TableChanges {
    std::vector<ByteView> inserts;
    std::vector<ByteView> deletes;
    std::vector<std::pair<ByteView, ByteView>> updates;  // old row, new row
    bool empty() const { return inserts.empty() && deletes.empty() && updates.empty(); }
};

class TableCache;
vorn::Result<TableChanges> apply_table_update(TableCache& cache,
                                              const std::vector<ByteView>& inserts,
                                              const std::vector<ByteView>& deletes);

class TableCache {
  public:
    explicit TableCache(std::string table_name);
    ~TableCache();
    TableCache(TableCache&&) noexcept;
    TableCache& operator=(TableCache&&) noexcept;

    const std::string& table_name() const { return table_name_; }

    // Adds a unique column; the first one added is the primary key. Refused once the table
    // holds rows (the index would miss them) and for a column name already registered.
    vorn::Result<void> add_unique_column(std::string column, ColumnReader read);

    std::size_t size() const;
    // How many subscription results hold the row; 0 when it is not cached.
    std::uint64_t count(ByteView row) const;
    // Every cached row, in no defined order.
    std::vector<ByteView> rows() const;
    // The cached row whose unique column holds `value`.
    std::optional<ByteView> find_unique(std::string_view column, ByteView value) const;

  private:
    friend vorn::Result<TableChanges> apply_table_update(TableCache&, const std::vector<ByteView>&,
                                                         const std::vector<ByteView>&);
    struct State;
    std::string table_name_;
    std::unique_ptr<State> state_;
};

// Applies one table update: its inserts, then its deletes. Refused (the caller's message loop
// ends) on a delete of a row that is not cached, on a unique value held by two rows, and on
// a row whose unique column cannot be read; entries applied before the failure stay applied.
// A row both inserted and let go by this update, never cached before, reports nothing.
vorn::Result<TableChanges> apply_table_update(TableCache& cache,
                                              const std::vector<ByteView>& inserts,
                                              const std::vector<ByteView>& deletes);

// Row callbacks per table. A report is dispatched as every insert callback for each inserted
// row, then every delete callback for each deleted row, then every update callback for each
// update pair; an updated row reaches only the update callbacks.
class RowCallbacks {
  public:
    using RowCallback = std::function<void(ByteView row)>;
    using UpdateCallback = std::function<void(ByteView old_row, ByteView new_row)>;
    using CallbackId = std::uint64_t;

    CallbackId on_insert(const std::string& table, RowCallback callback);
    CallbackId on_delete(const std::string& table, RowCallback callback);
    CallbackId on_update(const std::string& table, UpdateCallback callback);
    // Removes the callback with this id; false when there is none.
    bool remove(CallbackId id);

    // Callbacks added or removed by a running callback take effect from the next dispatch.
    void dispatch(const std::string& table, const TableChanges& changes) const;

  private:
    struct Lists {
        std::vector<std::pair<CallbackId, RowCallback>> inserts;
        std::vector<std::pair<CallbackId, RowCallback>> deletes;
        std::vector<std::pair<CallbackId, UpdateCallback>> updates;
    };
    std::unordered_map<std::string, Lists> tables_;
    CallbackId next_id_ = 1;
};

}  // namespace dbclient
