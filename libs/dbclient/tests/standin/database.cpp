#include <algorithm>
#include <set>
#include <unordered_map>

#include "service.hpp"

namespace dbclient::standin {

namespace {

// An absent optional equals nothing, not even another absent one, though the variant's own
// comparison would call them equal. This keeps scans in line with index_key, which gives such a
// value no key.
bool same_value(const Value& a, const Value& b) {
    return !std::holds_alternative<std::monostate>(a) && a == b;
}

// A value as an index holds it: its kind and its SQL text, so values of different kinds
// never meet. None for an absent optional (equal to nothing) and for kinds no index holds.
std::optional<std::string> index_key(const Value& value) {
    auto text = sql_text(value);
    if (!text) return std::nullopt;
    text->insert(text->begin(), static_cast<char>('0' + value.index()));
    return text;
}

}  // namespace

// A table's rows by position (insertion order, which rows() keeps), with a map per unique
// column and per declared index, so the module's lookups by key stay cheap as tables grow.
struct Database::Table {
    const TableSchema* schema = nullptr;
    std::map<std::uint64_t, Row> rows;
    // Only ever grows, so a position is not used twice and the order of positions is the order of
    // insertion.
    std::uint64_t next_position = 0;
    struct Unique {
        std::size_t column;
        std::unordered_map<std::string, std::uint64_t> positions;
    };
    std::vector<Unique> unique;
    struct Index {
        std::vector<std::size_t> columns;
        // Ordered, so that find_all can walk the keys that share a prefix. Several rows may have
        // the same key, hence a set of positions.
        std::map<std::vector<std::string>, std::set<std::uint64_t>> positions;
    };
    std::vector<Index> indexes;

    // All or nothing: if one column has no key, the row stays out of this index altogether.
    static std::optional<std::vector<std::string>> keys_of(const Index& index, const Row& row) {
        std::vector<std::string> keys;
        for (std::size_t c : index.columns) {
            auto key = index_key(row[c]);
            if (!key) return std::nullopt;
            keys.push_back(std::move(*key));
        }
        return keys;
    }

    // Overwrites whatever a unique key pointed to, so callers must have ruled out duplicates
    // before. The row is moved in last because the keys are computed from it.
    void add(std::uint64_t position, Row row) {
        for (Unique& u : unique)
            if (auto key = index_key(row[u.column])) u.positions[*key] = position;
        for (Index& index : indexes)
            if (auto keys = keys_of(index, row)) index.positions[*keys].insert(position);
        rows.insert_or_assign(position, std::move(row));
    }

    // Takes the row out of the table and its indexes.
    Row take(std::uint64_t position) {
        // The position must be held; there is no check. The keys are computed again from the
        // stored row, so a row must not be edited in place, or its old index entries would stay
        // behind.
        auto it = rows.find(position);
        Row row = std::move(it->second);
        rows.erase(it);
        for (Unique& u : unique)
            if (auto key = index_key(row[u.column])) u.positions.erase(*key);
        for (Index& index : indexes) {
            auto keys = keys_of(index, row);
            if (!keys) continue;
            auto held = index.positions.find(*keys);
            held->second.erase(position);
            // No empty set may remain: find_all reads the first position of each entry it visits.
            if (held->second.empty()) index.positions.erase(held);
        }
        return row;
    }

    const Unique* unique_on(std::size_t column) const {
        for (const Unique& u : unique)
            if (u.column == column) return &u;
        return nullptr;
    }

    // The position of the row whose column holds `value`, or none.
    std::optional<std::uint64_t> position_of(std::size_t column, const Value& value) const {
        // A unique column answers from its map. Any other column is scanned below, where the row
        // inserted earliest wins if several hold the value.
        if (const Unique* u = unique_on(column)) {
            auto key = index_key(value);
            if (!key) return std::nullopt;
            auto it = u->positions.find(*key);
            if (it == u->positions.end()) return std::nullopt;
            return it->second;
        }
        for (const auto& [position, row] : rows)
            if (same_value(row[column], value)) return position;
        return std::nullopt;
    }
};

Database::Database(std::vector<TableSchema> tables) : tables_(std::move(tables)) {
    for (const TableSchema& t : tables_) {
        auto table = std::make_shared<Table>();
        // Points into tables_, so that vector must not grow or be replaced while the tables live.
        table->schema = &t;
        // Column names are resolved to positions once, here. The lookup is dereferenced unchecked,
        // so a schema may only name columns it has.
        for (const std::string& column : t.unique_columns)
            table->unique.push_back({*t.column(column), {}});
        for (const auto& columns : t.indexes) {
            Table::Index index;
            for (const std::string& column : columns)
                index.columns.push_back(*t.column(column));
            table->indexes.push_back(std::move(index));
        }
        rows_[t.name] = std::move(table);
    }
}

const TableSchema* Database::schema(std::string_view table) const {
    return find_table(tables_, table);
}

Database::Table* Database::table_of(std::string_view name) {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : it->second.get();
}

const Database::Table* Database::table_of(std::string_view name) const {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : it->second.get();
}

vorn::Result<void> Database::insert(const std::string& table, Row row) {
    Table* t = table_of(table);
    if (!t) return vorn::make_error("no such table: " + table);
    // The bytes are not kept; encoding serves as the check that the row fits its schema. It has to
    // come first, because the loop below indexes the row by column.
    auto encoded = encode_row(*t->schema, row);
    if (!encoded) return vorn::make_error(encoded.error());
    // Every unique column is checked before anything changes, so a refused insert leaves no trace.
    for (const Table::Unique& u : t->unique) {
        if (t->position_of(u.column, row[u.column])) {
            return vorn::make_error("table " + table + ": duplicate " +
                                    t->schema->columns[u.column].name + " " +
                                    sql_text(row[u.column]).value_or("?"));
        }
    }
    std::uint64_t position = t->next_position++;
    // The table gets a copy, since the row itself moves into the journal afterwards.
    t->add(position, row);
    changes_.push_back(Change{table, std::nullopt, std::move(row), position});
    return {};
}

vorn::Result<void> Database::update(const std::string& table, Row row) {
    Table* t = table_of(table);
    if (!t) return vorn::make_error("no such table: " + table);
    auto encoded = encode_row(*t->schema, row);
    if (!encoded) return vorn::make_error(encoded.error());
    // The row to replace is found by the first unique column of the new one. An update can
    // therefore change any column but that one.
    auto position = t->position_of(t->unique.front().column, row[t->unique.front().column]);
    if (!position) return vorn::make_error("table " + table + ": no row to update");
    for (const Table::Unique& u : t->unique) {
        auto holder = t->position_of(u.column, row[u.column]);
        // A value held by the row being replaced is no conflict; only another row's claim on it
        // is.
        if (holder && *holder != *position) {
            return vorn::make_error("table " + table + ": duplicate " +
                                    t->schema->columns[u.column].name);
        }
    }
    // The old row must leave before the new one enters: the other way round, take would erase the
    // unique keys that both share. The position is kept, so the row does not move in the order of
    // rows().
    Row old = t->take(*position);
    t->add(*position, row);
    changes_.push_back(Change{table, std::move(old), std::move(row), *position});
    return {};
}

vorn::Result<void> Database::upsert(const std::string& table, Row row) {
    const TableSchema* s = schema(table);
    if (!s) return vorn::make_error("no such table: " + table);
    std::size_t key = *s->column(s->unique_columns.front());
    // A row too short to hold its key goes on to insert, whose encoding check refuses it with a
    // proper message.
    if (key < row.size() && find(table, s->unique_columns.front(), row[key])) {
        return update(table, std::move(row));
    }
    return insert(table, std::move(row));
}

// False means that the table, the column or the row was not found. At most one row goes, even if
// the column is not unique and several match.
bool Database::remove(const std::string& table, const std::string& column, const Value& value) {
    Table* t = table_of(table);
    if (!t) return false;
    auto index = t->schema->column(column);
    if (!index) return false;
    auto position = t->position_of(*index, value);
    if (!position) return false;
    changes_.push_back(Change{table, t->take(*position), std::nullopt, *position});
    return true;
}

std::optional<Row> Database::find(const std::string& table, const std::string& column,
                                  const Value& value) const {
    const Table* t = table_of(table);
    if (!t) return std::nullopt;
    auto index = t->schema->column(column);
    if (!index) return std::nullopt;
    auto position = t->position_of(*index, value);
    if (!position) return std::nullopt;
    return t->rows.at(*position);
}

std::vector<Row> Database::find_all(const std::string& table,
                                    const std::vector<std::string>& columns,
                                    const std::vector<Value>& values, bool last_is_prefix) const {
    std::vector<Row> out;
    const Table* t = table_of(table);
    // No columns, or a different number of values, gives an empty result rather than every row.
    if (!t || columns.empty() || columns.size() != values.size()) return out;
    std::vector<std::size_t> positions;
    for (const std::string& column : columns) {
        auto index = t->schema->column(column);
        if (!index) return out;
        positions.push_back(*index);
    }
    // The one definition of a match, for the scan as well as for the walk along an index. Only the
    // last column may match by prefix, and then both sides must be strings.
    auto matches = [&](const Row& row) {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const Value& held = row[positions[i]];
            if (last_is_prefix && i + 1 == positions.size()) {
                const auto* text = std::get_if<std::string>(&held);
                const auto* prefix = std::get_if<std::string>(&values[i]);
                if (!text || !prefix || !text->starts_with(*prefix)) return false;
            } else if (!same_value(held, values[i])) {
                return false;
            }
        }
        return true;
    };
    // An index serves only if it has exactly these columns in this order. Without one the scan
    // gives the same rows, only more slowly.
    auto index = std::find_if(t->indexes.begin(), t->indexes.end(),
                              [&](const Table::Index& i) { return i.columns == positions; });
    if (index == t->indexes.end()) {
        for (const auto& [position, row] : t->rows)
            if (matches(row)) out.push_back(row);
        return out;
    }
    std::vector<std::string> keys;
    for (const Value& v : values) {
        auto key = index_key(v);
        // A value without a key equals nothing, so no row can match.
        if (!key) return out;
        keys.push_back(std::move(*key));
    }
    // Keys sharing the leading values and beginning with the last one sort together from
    // the lowest such key; the full check ends the run.
    std::set<std::uint64_t> found;
    // With w1, main and the prefix "src/", the walk starts at the lowest key not below these,
    // collects "src/a" and "src/b", and ends at "srcx", which no longer matches.
    for (auto it = index->positions.lower_bound(keys); it != index->positions.end(); ++it) {
        // All rows of one entry have the same values in the indexed columns, so testing one of
        // them is enough.
        const Row& first = t->rows.at(*it->second.begin());
        if (!matches(first)) break;
        found.insert(it->second.begin(), it->second.end());
        // An exact lookup can match only one key.
        if (!last_is_prefix) break;
    }
    // The set has sorted the positions, so the rows come in insertion order, as from the scan, and
    // not in key order.
    for (std::uint64_t position : found)
        out.push_back(t->rows.at(position));
    return out;
}

// Returns copies, so a caller may change the table while it loops over them.
std::vector<Row> Database::rows(const std::string& table) const {
    std::vector<Row> out;
    const Table* t = table_of(table);
    if (!t) return out;
    out.reserve(t->rows.size());
    for (const auto& [position, row] : t->rows)
        out.push_back(row);
    return out;
}

std::optional<Row> Database::find_first(const std::string& table,
                                        const std::function<bool(const Row&)>& match) const {
    const Table* t = table_of(table);
    if (!t) return std::nullopt;
    for (const auto& [position, row] : t->rows)
        if (match(row)) return row;
    return std::nullopt;
}

// The first id of a table is 1. The counters are not part of the journal: after a roll_back the
// ids already given out stay used.
std::uint64_t Database::next_id(const std::string& table) {
    return ++counters_[table];
}

// Leaves the journal empty; what has been taken can no longer be rolled back.
std::vector<Database::Change> Database::take_changes() {
    return std::exchange(changes_, {});
}

void Database::roll_back() {
    // Goes backwards, since later changes build on earlier ones. After an insert and an update of
    // the same row, the update is undone first, which brings the inserted row back, and then the
    // insert takes it out.
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
        Table* t = table_of(it->table);
        // An insert has only a new row, a removal only an old one, and an update both. The new one
        // must go before the old one returns to the same position.
        if (it->new_row) t->take(it->position);
        if (it->old_row) t->add(it->position, *it->old_row);
    }
    changes_.clear();
}

}  // namespace dbclient::standin
