#pragma once
// The 22 tables of the world database module as the client cache keeps them: name, row type,
// and the unique columns the cache indexes, primary key first. Every key column is read
// straight from a row's encoded bytes, so the cache needs no decoded row to pair a delete and
// an insert into an update or to look a row up by key.

#include <cstdint>
#include <string_view>
#include <vector>

#include "dbclient/bsatn.hpp"
#include "dbclient/connection.hpp"

namespace dbclient {

enum class KeyType : std::uint8_t { String, U64 };

struct ModuleKey {
    std::string_view column;
    KeyType type;
    // How many u64 fields precede the column in the row's encoding.
    std::uint8_t after_u64_fields = 0;
};

struct ModuleTable {
    std::string_view name;
    std::string_view row_type;
    std::vector<ModuleKey> unique_columns;  // primary key first
};

// The tables in byte order of their names (blob_records first, world_user_data last).
const std::vector<ModuleTable>& module_tables();

// The cache's table specifications for every module table, in the same order.
std::vector<TableSpec> module_table_specs();

// Lookup values for TableCache::find_unique on a key column of either type.
Bytes string_key(std::string_view value);
Bytes u64_key(std::uint64_t value);

}  // namespace dbclient
