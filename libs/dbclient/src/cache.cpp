#include "dbclient/cache.hpp"

#include <algorithm>

namespace dbclient {

namespace {

std::string key_of(ByteView bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

ByteView view_of(const std::string& key) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

std::string hex_of(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    std::size_t shown = std::min<std::size_t>(bytes.size(), 64);
    for (std::size_t i = 0; i < shown; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    if (shown < bytes.size()) out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// Rows are looked up by the bytes of the message that carries them, without copying.
struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
};
struct ViewEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

std::string_view text_view(ByteView bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct Held {
    std::uint64_t holders = 0;
    std::uint64_t entered_in = 0;  // the update that brought the row in
};
using RowMap = std::unordered_map<std::string, Held, ViewHash, ViewEqual>;

struct UniqueIndex {
    std::string column;
    ColumnReader read;
    // Column value -> the cached row's key in the row map (nodes there never move).
    std::unordered_map<std::string, const std::string*, ViewHash, ViewEqual> rows;
};

}  // namespace

struct TableCache::State {
    RowMap counts;                     // row -> holders
    std::vector<UniqueIndex> indexes;  // primary key first
    std::uint64_t updates = 0;
};

TableCache::TableCache(std::string table_name)
    : table_name_(std::move(table_name)), state_(std::make_unique<State>()) {}
TableCache::~TableCache() = default;
TableCache::TableCache(TableCache&&) noexcept = default;
TableCache& TableCache::operator=(TableCache&&) noexcept = default;

vorn::Result<void> TableCache::add_unique_column(std::string column, ColumnReader read) {
    if (!state_->counts.empty()) {
        return vorn::make_error("table " + table_name_ + " already holds rows; unique column " +
                                column + " must be added before any arrive");
    }
    for (const UniqueIndex& index : state_->indexes) {
        if (index.column == column) {
            return vorn::make_error("table " + table_name_ + " already has a unique column " +
                                    column);
        }
    }
    state_->indexes.push_back(UniqueIndex{std::move(column), std::move(read), {}});
    return {};
}

std::size_t TableCache::size() const {
    return state_->counts.size();
}

std::uint64_t TableCache::count(ByteView row) const {
    auto it = state_->counts.find(text_view(row));
    return it == state_->counts.end() ? 0 : it->second.holders;
}

std::vector<ByteView> TableCache::rows() const {
    std::vector<ByteView> out;
    out.reserve(state_->counts.size());
    for (const auto& [row, held] : state_->counts)
        out.push_back(view_of(row));
    return out;
}

std::optional<ByteView> TableCache::find_unique(std::string_view column, ByteView value) const {
    for (const UniqueIndex& index : state_->indexes) {
        if (index.column != column) continue;
        auto it = index.rows.find(text_view(value));
        if (it == index.rows.end()) return std::nullopt;
        return view_of(*it->second);
    }
    return std::nullopt;
}

vorn::Result<TableChanges> apply_table_update(TableCache& cache,
                                              const std::vector<ByteView>& inserts,
                                              const std::vector<ByteView>& deletes) {
    TableChanges changes;
    if (inserts.empty() && deletes.empty()) return changes;
    TableCache::State& state = *cache.state_;
    RowMap& counts = state.counts;
    const std::string& table = cache.table_name();
    const std::uint64_t update = ++state.updates;

    counts.reserve(counts.size() + inserts.size());
    std::vector<RowMap::iterator> entered;
    for (ByteView row : inserts) {
        auto it = counts.find(text_view(row));
        if (it == counts.end()) {
            it = counts.emplace(std::string(text_view(row)), Held{0, update}).first;
            entered.push_back(it);
        }
        ++it->second.holders;
    }

    // Rows whose last holder let go leave the map only at the end: until then the indexes
    // still point at their keys. A row that entered in this very update and left again is
    // reported neither way.
    std::vector<RowMap::iterator> gone;
    struct Erase {
        RowMap& counts;
        std::vector<RowMap::iterator>& gone;
        ~Erase() {
            for (auto it : gone)
                counts.erase(it);
        }
    } erase_at_end{counts, gone};
    bool withdrawn = false;
    for (ByteView row : deletes) {
        auto it = counts.find(text_view(row));
        if (it == counts.end() || it->second.holders == 0) {
            return vorn::make_error("table " + table +
                                    ": a delete of a row that is not cached: " + hex_of(row));
        }
        if (--it->second.holders > 0) continue;
        gone.push_back(it);
        if (it->second.entered_in == update) {
            withdrawn = true;
        } else {
            changes.deletes.push_back(row);
        }
    }
    changes.inserts.reserve(entered.size());
    std::vector<const std::string*> inserted_keys;
    inserted_keys.reserve(entered.size());
    for (auto it : entered) {
        if (withdrawn && it->second.holders == 0) continue;
        changes.inserts.push_back(view_of(it->first));
        inserted_keys.push_back(&it->first);
    }

    // Both versions of an updated row pass through every index: the old one out, the new in.
    for (UniqueIndex& index : state.indexes) {
        index.rows.reserve(counts.size());
        auto value_of = [&](ByteView row) -> vorn::Result<std::string> {
            auto value = index.read(row);
            if (!value) {
                return vorn::make_error("table " + table + ": column " + index.column +
                                        " cannot be read from row " + hex_of(row));
            }
            return key_of(*value);
        };
        for (ByteView row : changes.deletes) {
            auto value = value_of(row);
            if (!value) return vorn::make_error(value.error());
            auto it = index.rows.find(*value);
            if (it == index.rows.end() || *it->second != text_view(row)) {
                return vorn::make_error("table " + table + ": unique column " + index.column +
                                        " holds no row " + hex_of(row));
            }
            index.rows.erase(it);
        }
        for (std::size_t i = 0; i < changes.inserts.size(); ++i) {
            auto value = value_of(changes.inserts[i]);
            if (!value) return vorn::make_error(value.error());
            auto [it, is_new] = index.rows.try_emplace(std::move(*value), inserted_keys[i]);
            if (!is_new) {
                it->second = inserted_keys[i];
                return vorn::make_error("table " + table + ": duplicated entry in unique index " +
                                        index.column + " at key " + hex_of(view_of(it->first)));
            }
        }
    }

    // Pair a row that left with one that entered under the same primary key.
    if (changes.deletes.empty() || state.indexes.empty()) return changes;
    const UniqueIndex& primary = state.indexes.front();
    std::unordered_map<std::string, std::size_t> deleted_by_key;
    for (std::size_t i = 0; i < changes.deletes.size(); ++i) {
        deleted_by_key.emplace(key_of(*primary.read(changes.deletes[i])), i);
    }
    std::vector<bool> delete_paired(changes.deletes.size(), false);
    std::vector<ByteView> unpaired_inserts;
    for (ByteView row : changes.inserts) {
        auto it = deleted_by_key.find(key_of(*primary.read(row)));
        if (it == deleted_by_key.end()) {
            unpaired_inserts.push_back(row);
            continue;
        }
        changes.updates.emplace_back(changes.deletes[it->second], row);
        delete_paired[it->second] = true;
        deleted_by_key.erase(it);
    }
    std::vector<ByteView> unpaired_deletes;
    for (std::size_t i = 0; i < changes.deletes.size(); ++i) {
        if (!delete_paired[i]) unpaired_deletes.push_back(changes.deletes[i]);
    }
    changes.inserts = std::move(unpaired_inserts);
    changes.deletes = std::move(unpaired_deletes);
    return changes;
}

RowCallbacks::CallbackId RowCallbacks::on_insert(const std::string& table, RowCallback callback) {
    tables_[table].inserts.emplace_back(next_id_, std::move(callback));
    return next_id_++;
}

RowCallbacks::CallbackId RowCallbacks::on_delete(const std::string& table, RowCallback callback) {
    tables_[table].deletes.emplace_back(next_id_, std::move(callback));
    return next_id_++;
}

RowCallbacks::CallbackId RowCallbacks::on_update(const std::string& table,
                                                 UpdateCallback callback) {
    tables_[table].updates.emplace_back(next_id_, std::move(callback));
    return next_id_++;
}

bool RowCallbacks::remove(CallbackId id) {
    auto drop = [id](auto& list) {
        return std::erase_if(list, [id](const auto& entry) { return entry.first == id; }) > 0;
    };
    for (auto& [table, lists] : tables_) {
        if (drop(lists.inserts) || drop(lists.deletes) || drop(lists.updates)) return true;
    }
    return false;
}

void RowCallbacks::dispatch(const std::string& table, const TableChanges& changes) const {
    if (changes.empty()) return;
    auto it = tables_.find(table);
    if (it == tables_.end()) return;
    // Copies: a callback may add or remove callbacks while we walk the lists.
    Lists lists = it->second;
    for (ByteView row : changes.inserts) {
        for (const auto& [id, callback] : lists.inserts)
            callback(row);
    }
    for (ByteView row : changes.deletes) {
        for (const auto& [id, callback] : lists.deletes)
            callback(row);
    }
    for (const auto& [old_row, new_row] : changes.updates) {
        for (const auto& [id, callback] : lists.updates)
            callback(old_row, new_row);
    }
}

}  // namespace dbclient
