#include "vorn_world_module/update.hpp"

#include <functional>
#include <string_view>
#include <unordered_map>

namespace vorn::world_module {

namespace {

constexpr const char* kDbUpdateLabel = "vorn_spacetime::module_bindings::generated::DbUpdate";

// A table's rows as views of the list's bytes, or the list's own failure as a row failure.
template <class Row>
Decoded<void> decode_list(const dbclient::BsatnRowList& list, std::vector<DecodedRow<Row>>& out) {
    auto rows = dbclient::split_rows(list);
    if (!rows) {
        return parse_failure(std::string(RowInfo<Row>::full_name), "row data",
                             ParseError{dbclient::to_string(rows.error()), nullptr});
    }
    return decode_row_list<Row>(*rows, out);
}

template <class Row>
Decoded<TableRows<Row>> decode_table_update(const std::vector<dbclient::TableUpdateRows>& groups) {
    TableRows<Row> out;
    for (const auto& group : groups) {
        if (const auto* persistent = std::get_if<dbclient::PersistentTableRows>(&group)) {
            if (auto d = decode_list<Row>(persistent->deletes, out.deletes); !d) return d.error();
            if (auto d = decode_list<Row>(persistent->inserts, out.inserts); !d) return d.error();
        } else {
            const auto& events = std::get<dbclient::EventTableRows>(group);
            if (auto d = decode_list<Row>(events.events, out.inserts); !d) return d.error();
        }
    }
    return out;
}

// One table's steps, found by its exact name.
struct TableSteps {
    std::function<Decoded<void>(DbUpdate&, const std::vector<dbclient::TableUpdateRows>&)>
        transaction;
    std::function<Decoded<void>(DbUpdate&, const dbclient::BsatnRowList&, bool insert)> rows;
};

const std::unordered_map<std::string_view, TableSteps>& table_steps() {
    static const std::unordered_map<std::string_view, TableSteps> steps = {
#define VORN_TABLE_STEPS(table, Record, module)                                                \
    {#table,                                                                                   \
     {[](DbUpdate& u, const std::vector<dbclient::TableUpdateRows>& groups) -> Decoded<void> { \
          auto rows = decode_table_update<Record>(groups);                                     \
          if (!rows)                                                                           \
              return parse_failure("TableUpdate<" #Record ">", "TableUpdate",                  \
                                   std::move(rows.error()));                                   \
          u.table.append(std::move(*rows));                                                    \
          return {};                                                                           \
      },                                                                                       \
      [](DbUpdate& u, const dbclient::BsatnRowList& list, bool insert) -> Decoded<void> {      \
          TableRows<Record> rows;                                                              \
          if (auto d = decode_list<Record>(list, insert ? rows.inserts : rows.deletes); !d)    \
              return d;                                                                        \
          u.table.append(std::move(rows));                                                     \
          return {};                                                                           \
      }}},
        VORN_MODULE_TABLES(VORN_TABLE_STEPS)
#undef VORN_TABLE_STEPS
    };
    return steps;
}

Decoded<DbUpdate> parse_query_rows(const dbclient::QueryRows& rows, bool insert) {
    DbUpdate update;
    const char* container = insert ? "SubscribeApplied" : "UnsubscribeApplied";
    for (const auto& table : rows.tables) {
        auto steps = table_steps().find(table.table);
        if (steps == table_steps().end())
            return parse_failure("DbUpdate", container, unknown_table(table.table, "QueryRows"));
        if (auto d = steps->second.rows(update, table.rows, insert); !d)
            return parse_failure("DbUpdate", container, std::move(d.error()));
    }
    return update;
}

}  // namespace

template <class Row>
void TableRows<Row>::append(TableRows&& more) {
    if (inserts.empty()) {
        inserts = std::move(more.inserts);
    } else {
        for (auto& r : more.inserts)
            inserts.push_back(std::move(r));
    }
    if (deletes.empty()) {
        deletes = std::move(more.deletes);
    } else {
        for (auto& r : more.deletes)
            deletes.push_back(std::move(r));
    }
}

#define VORN_INSTANTIATE(table, Record, module) template struct TableRows<Record>;
VORN_MODULE_TABLES(VORN_INSTANTIATE)
#undef VORN_INSTANTIATE

std::size_t DbUpdate::row_count() const {
    std::size_t n = 0;
#define VORN_COUNT(table, Record, module) n += table.inserts.size() + table.deletes.size();
    VORN_MODULE_TABLES(VORN_COUNT)
#undef VORN_COUNT
    return n;
}

Decoded<DbUpdate> parse_transaction_update(const dbclient::TransactionUpdate& update) {
    DbUpdate out;
    for (const auto& query_set : update.query_sets) {
        for (const auto& table : query_set.tables) {
            auto steps = table_steps().find(table.table_name);
            if (steps == table_steps().end()) {
                return parse_failure(kDbUpdateLabel, "TransactionUpdate",
                                     unknown_table(table.table_name, "DatabaseUpdate"));
            }
            if (auto d = steps->second.transaction(out, table.rows); !d)
                return parse_failure(kDbUpdateLabel, "TransactionUpdate", std::move(d.error()));
        }
    }
    return out;
}

Decoded<DbUpdate> parse_subscribed_rows(const dbclient::QueryRows& rows) {
    return parse_query_rows(rows, true);
}

Decoded<DbUpdate> parse_unsubscribed_rows(const dbclient::QueryRows& rows) {
    return parse_query_rows(rows, false);
}

Decoded<void> check_message_rows(const dbclient::ServerMessage& message) {
    auto outcome = [](auto parsed) -> Decoded<void> {
        if (!parsed) return std::move(parsed.error());
        return {};
    };
    if (const auto* tx = std::get_if<dbclient::TransactionUpdate>(&message))
        return outcome(parse_transaction_update(*tx));
    if (const auto* applied = std::get_if<dbclient::SubscribeApplied>(&message))
        return outcome(parse_subscribed_rows(applied->rows));
    if (const auto* dropped = std::get_if<dbclient::UnsubscribeApplied>(&message)) {
        if (dropped->rows) return outcome(parse_unsubscribed_rows(*dropped->rows));
        return {};
    }
    if (const auto* result = std::get_if<dbclient::ReducerResult>(&message)) {
        if (const auto* ok = std::get_if<dbclient::ReducerOk>(&result->result))
            return outcome(parse_transaction_update(ok->transaction_update));
    }
    return {};
}

}  // namespace vorn::world_module
