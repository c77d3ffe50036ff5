#pragma once
// The row changes of one service message, decoded per table: what a transaction, an applied
// subscription or an applied unsubscription inserts and deletes. A message decodes whole or
// not at all, so a bad row anywhere in it keeps every table of it out of the cache.

#include <vector>

#include "dbclient/messages.hpp"
#include "vorn_world_module/rows.hpp"

namespace vorn::world_module {

template <class Row>
struct TableRows {
    std::vector<DecodedRow<Row>> inserts;
    std::vector<DecodedRow<Row>> deletes;
    // Appends another table update's rows after these.
    void append(TableRows&& more);
};

struct DbUpdate {
#define VORN_UPDATE_MEMBER(table, Record, module) TableRows<Record> table;
    VORN_MODULE_TABLES(VORN_UPDATE_MEMBER)
#undef VORN_UPDATE_MEMBER
    // How many rows all 44 lists hold together.
    std::size_t row_count() const;
};

Decoded<DbUpdate> parse_transaction_update(const dbclient::TransactionUpdate& update);
Decoded<DbUpdate> parse_subscribed_rows(const dbclient::QueryRows& rows);
Decoded<DbUpdate> parse_unsubscribed_rows(const dbclient::QueryRows& rows);

// Every row-carrying part of a service message through the decoding above; messages without
// rows pass. The service client runs it before a message touches the cache.
Decoded<void> check_message_rows(const dbclient::ServerMessage& message);

}  // namespace vorn::world_module
