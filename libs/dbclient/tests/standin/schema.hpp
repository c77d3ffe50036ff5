#pragma once
// The stand-in service's view of the world module's tables: schema descriptors with generic
// rows, their BSATN form, and the SQL subset subscriptions use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dbclient/bsatn.hpp"
#include "dbclient/connection.hpp"
#include "result/result.hpp"

namespace dbclient::standin {

enum class ColumnKind { U32, U64, Bool, String, Bytes, Identity, Timestamp, U64Array };

struct Column {
    std::string name;
    ColumnKind kind = ColumnKind::U64;
    bool optional = false;
};

struct TableSchema {
    std::string name;
    std::vector<Column> columns;
    std::vector<std::string> unique_columns;        // the first is the primary key
    std::vector<std::vector<std::string>> indexes;  // lookups by these columns, not unique
    // The column's position, or none.
    std::optional<std::size_t> column(std::string_view name) const;
};

// A column's value. None stands for an absent optional; U32 and U64 columns hold the
// unsigned integer, Timestamp columns the signed microsecond count.
using Value = std::variant<std::monostate, std::uint64_t, std::int64_t, bool, std::string, Bytes,
                           U256, std::vector<std::uint64_t>>;
using Row = std::vector<Value>;

// The 22 tables of the world module, sorted by name.
const std::vector<TableSchema>& world_module_tables();
const TableSchema* find_table(const std::vector<TableSchema>& tables, std::string_view name);

// The client's view of these tables: each unique column read by decoding the row.
std::vector<TableSpec> table_specs(const std::vector<TableSchema>& tables);

// Refused when the row does not fit the schema (count, kinds, ranges).
vorn::Result<Bytes> encode_row(const TableSchema& schema, const Row& row);
vorn::Result<Row> decode_row(const TableSchema& schema, ByteView bytes);
// The value as SQL compares it with a quoted literal: decimal integers, "true"/"false", the
// text itself, lower-case hexadecimal for identities and byte strings; none for an absent
// optional (which equals nothing).
std::optional<std::string> sql_text(const Value& value);

// `SELECT * FROM t [WHERE c = '<v>' [AND c2 = '<v>']]`; a quote inside a literal is doubled.
struct Query {
    std::string table;
    std::vector<std::pair<std::string, std::string>> conditions;  // column, literal
};
vorn::Result<Query> parse_query(std::string_view sql, const std::vector<TableSchema>& tables);
bool matches(const Query& query, const TableSchema& schema, const Row& row);

}  // namespace dbclient::standin
