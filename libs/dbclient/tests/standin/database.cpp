#include <algorithm>

#include "service.hpp"

namespace dbclient::standin {

Database::Database(std::vector<TableSchema> tables) : tables_(std::move(tables)) {
    for (const TableSchema& t : tables_)
        rows_[t.name];
}

const TableSchema* Database::schema(std::string_view table) const {
    return find_table(tables_, table);
}

namespace {

bool same_value(const Value& a, const Value& b) {
    return !std::holds_alternative<std::monostate>(a) && a == b;
}

}  // namespace

vorn::Result<void> Database::insert(const std::string& table, Row row) {
    const TableSchema* s = schema(table);
    if (!s) return vorn::make_error("no such table: " + table);
    auto encoded = encode_row(*s, row);
    if (!encoded) return vorn::make_error(encoded.error());
    auto& rows = rows_.find(table)->second;
    for (const std::string& column : s->unique_columns) {
        std::size_t i = *s->column(column);
        for (const Row& other : rows) {
            if (same_value(other[i], row[i])) {
                return vorn::make_error("table " + table + ": duplicate " + column + " " +
                                        sql_text(row[i]).value_or("?"));
            }
        }
    }
    rows.push_back(row);
    changes_.push_back(Change{table, std::nullopt, std::move(row)});
    return {};
}

vorn::Result<void> Database::update(const std::string& table, Row row) {
    const TableSchema* s = schema(table);
    if (!s) return vorn::make_error("no such table: " + table);
    auto encoded = encode_row(*s, row);
    if (!encoded) return vorn::make_error(encoded.error());
    auto& rows = rows_.find(table)->second;
    std::size_t key = *s->column(s->unique_columns.front());
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const Row& r) { return same_value(r[key], row[key]); });
    if (it == rows.end()) return vorn::make_error("table " + table + ": no row to update");
    for (const std::string& column : s->unique_columns) {
        std::size_t i = *s->column(column);
        for (auto other = rows.begin(); other != rows.end(); ++other) {
            if (other != it && same_value((*other)[i], row[i])) {
                return vorn::make_error("table " + table + ": duplicate " + column);
            }
        }
    }
    Row old = std::move(*it);
    *it = row;
    changes_.push_back(Change{table, std::move(old), std::move(row)});
    return {};
}

vorn::Result<void> Database::upsert(const std::string& table, Row row) {
    const TableSchema* s = schema(table);
    if (!s) return vorn::make_error("no such table: " + table);
    std::size_t key = *s->column(s->unique_columns.front());
    if (key < row.size() && find(table, s->unique_columns.front(), row[key])) {
        return update(table, std::move(row));
    }
    return insert(table, std::move(row));
}

bool Database::remove(const std::string& table, const std::string& column, const Value& value) {
    const TableSchema* s = schema(table);
    if (!s) return false;
    auto index = s->column(column);
    if (!index) return false;
    auto& rows = rows_.find(table)->second;
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const Row& r) { return same_value(r[*index], value); });
    if (it == rows.end()) return false;
    changes_.push_back(Change{table, std::move(*it), std::nullopt});
    rows.erase(it);
    return true;
}

std::optional<Row> Database::find(const std::string& table, const std::string& column,
                                  const Value& value) const {
    const TableSchema* s = schema(table);
    if (!s) return std::nullopt;
    auto index = s->column(column);
    if (!index) return std::nullopt;
    for (const Row& r : rows_.find(table)->second) {
        if (same_value(r[*index], value)) return r;
    }
    return std::nullopt;
}

std::vector<Row> Database::rows(const std::string& table) const {
    auto it = rows_.find(table);
    return it == rows_.end() ? std::vector<Row>{} : it->second;
}

std::optional<Row> Database::find_first(const std::string& table,
                                        const std::function<bool(const Row&)>& match) const {
    auto it = rows_.find(table);
    if (it == rows_.end()) return std::nullopt;
    for (const Row& r : it->second)
        if (match(r)) return r;
    return std::nullopt;
}

std::uint64_t Database::next_id(const std::string& table) {
    return ++counters_[table];
}

std::vector<Database::Change> Database::take_changes() {
    return std::exchange(changes_, {});
}

void Database::roll_back() {
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
        auto& rows = rows_.find(it->table)->second;
        if (it->new_row) {
            auto found = std::find(rows.begin(), rows.end(), *it->new_row);
            if (found != rows.end()) rows.erase(found);
        }
        if (it->old_row) rows.push_back(*it->old_row);
    }
    changes_.clear();
}

}  // namespace dbclient::standin
