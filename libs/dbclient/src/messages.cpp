#include "dbclient/messages.hpp"

#include <type_traits>
#include <utility>

namespace dbclient {

namespace {

// Reads `count` elements, stopping at the first failure so that a forged count costs no
// more than the bytes that back it.
template <class T, class ReadOne>
std::vector<T> read_array(Reader& r, std::size_t min_element_size, ReadOne read_one) {
    std::vector<T> out;
    std::size_t count = read_count(r, min_element_size);
    out.reserve(count);
    for (std::size_t i = 0; i < count && r.ok(); ++i)
        out.push_back(read_one(r));
    return out;
}

template <class T, class WriteOne>
void write_array(Writer& w, const std::vector<T>& items, WriteOne write_one) {
    write_count(w, items.size());
    for (const T& item : items)
        write_one(w, item);
}

// Smallest encodings, used to bound element counts against the bytes left.
constexpr std::size_t min_string = 4;
constexpr std::size_t min_row_list = 1 + 2 + 4;  // fixed-size hint, empty data
constexpr std::size_t min_single_table_rows = min_string + min_row_list;
constexpr std::size_t min_table_update_rows = 1 + min_row_list;  // an event table's group
constexpr std::size_t min_table_update = min_string + 4;
constexpr std::size_t min_query_set_update = 4 + 4;

// ---- Rows ----

void write_row_list(Writer& w, const BsatnRowList& list) {
    if (const auto* fixed = std::get_if<FixedSize>(&list.size_hint)) {
        write_tag(w, 0);
        write_u16(w, fixed->row_size);
    } else {
        write_tag(w, 1);
        write_array(w, std::get<RowOffsets>(list.size_hint).offsets,
                    [](Writer& w, std::uint64_t o) { write_u64(w, o); });
    }
    write_bytes(w, list.rows_data);
}

BsatnRowList read_row_list(Reader& r) {
    BsatnRowList list;
    if (read_tag(r, 2, "row size hint") == 0) {
        list.size_hint = FixedSize{read_u16(r)};
    } else {
        list.size_hint = RowOffsets{read_array<std::uint64_t>(r, 8, read_u64)};
    }
    list.rows_data = read_bytes(r);
    return list;
}

void write_query_rows(Writer& w, const QueryRows& rows) {
    write_array(w, rows.tables, [](Writer& w, const SingleTableRows& t) {
        write_string(w, t.table);
        write_row_list(w, t.rows);
    });
}

QueryRows read_query_rows(Reader& r) {
    return QueryRows{read_array<SingleTableRows>(r, min_single_table_rows, [](Reader& r) {
        SingleTableRows t;
        t.table = read_string(r);
        t.rows = read_row_list(r);
        return t;
    })};
}

void write_transaction_update(Writer& w, const TransactionUpdate& update) {
    write_array(w, update.query_sets, [](Writer& w, const QuerySetUpdate& qs) {
        write_u32(w, qs.query_set_id);
        write_array(w, qs.tables, [](Writer& w, const TableUpdate& t) {
            write_string(w, t.table_name);
            write_array(w, t.rows, [](Writer& w, const TableUpdateRows& rows) {
                if (const auto* p = std::get_if<PersistentTableRows>(&rows)) {
                    write_tag(w, 0);
                    write_row_list(w, p->inserts);
                    write_row_list(w, p->deletes);
                } else {
                    write_tag(w, 1);
                    write_row_list(w, std::get<EventTableRows>(rows).events);
                }
            });
        });
    });
}

TableUpdateRows read_table_update_rows(Reader& r) {
    if (read_tag(r, 2, "table update rows") == 0) {
        PersistentTableRows p;
        p.inserts = read_row_list(r);
        p.deletes = read_row_list(r);
        return p;
    }
    return EventTableRows{read_row_list(r)};
}

TransactionUpdate read_transaction_update(Reader& r) {
    return TransactionUpdate{read_array<QuerySetUpdate>(r, min_query_set_update, [](Reader& r) {
        QuerySetUpdate qs;
        qs.query_set_id = read_u32(r);
        qs.tables = read_array<TableUpdate>(r, min_table_update, [](Reader& r) {
            TableUpdate t;
            t.table_name = read_string(r);
            t.rows = read_array<TableUpdateRows>(r, min_table_update_rows, read_table_update_rows);
            return t;
        });
        return qs;
    })};
}

// ---- Client messages ----

void write_client(Writer& w, const ClientMessage& message) {
    write_tag(w, static_cast<std::uint8_t>(message.index()));
    std::visit(
        [&w](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Subscribe>) {
                write_u32(w, m.request_id);
                write_u32(w, m.query_set_id);
                write_array(w, m.query_strings,
                            [](Writer& w, const std::string& q) { write_string(w, q); });
            } else if constexpr (std::is_same_v<T, Unsubscribe>) {
                write_u32(w, m.request_id);
                write_u32(w, m.query_set_id);
                write_tag(w, static_cast<std::uint8_t>(m.flags));
            } else if constexpr (std::is_same_v<T, OneOffQuery>) {
                write_u32(w, m.request_id);
                write_string(w, m.query_string);
            } else if constexpr (std::is_same_v<T, CallReducer>) {
                write_u32(w, m.request_id);
                write_u8(w, m.flags);
                write_string(w, m.reducer);
                write_bytes(w, m.args);
            } else {
                static_assert(std::is_same_v<T, CallProcedure>);
                write_u32(w, m.request_id);
                write_u8(w, m.flags);
                write_string(w, m.procedure);
                write_bytes(w, m.args);
            }
        },
        message);
}

ClientMessage read_client(Reader& r) {
    switch (read_tag(r, 5, "client message")) {
        case 0: {
            Subscribe m;
            m.request_id = read_u32(r);
            m.query_set_id = read_u32(r);
            m.query_strings = read_array<std::string>(r, min_string, read_string);
            return m;
        }
        case 1: {
            Unsubscribe m;
            m.request_id = read_u32(r);
            m.query_set_id = read_u32(r);
            m.flags = static_cast<UnsubscribeFlags>(read_tag(r, 2, "unsubscribe flags"));
            return m;
        }
        case 2: {
            OneOffQuery m;
            m.request_id = read_u32(r);
            m.query_string = read_string(r);
            return m;
        }
        case 3: {
            CallReducer m;
            m.request_id = read_u32(r);
            m.flags = read_u8(r);
            m.reducer = read_string(r);
            m.args = read_bytes(r);
            return m;
        }
        default: {
            CallProcedure m;
            m.request_id = read_u32(r);
            m.flags = read_u8(r);
            m.procedure = read_string(r);
            m.args = read_bytes(r);
            return m;
        }
    }
}

// ---- Server messages ----

void write_server(Writer& w, const ServerMessage& message) {
    write_tag(w, static_cast<std::uint8_t>(message.index()));
    std::visit(
        [&w](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, InitialConnection>) {
                write_u256(w, m.identity);
                write_u128(w, m.connection_id);
                write_string(w, m.token);
            } else if constexpr (std::is_same_v<T, SubscribeApplied>) {
                write_u32(w, m.request_id);
                write_u32(w, m.query_set_id);
                write_query_rows(w, m.rows);
            } else if constexpr (std::is_same_v<T, UnsubscribeApplied>) {
                write_u32(w, m.request_id);
                write_u32(w, m.query_set_id);
                write_option_tag(w, m.rows.has_value());
                if (m.rows) write_query_rows(w, *m.rows);
            } else if constexpr (std::is_same_v<T, SubscriptionError>) {
                write_option_tag(w, m.request_id.has_value());
                if (m.request_id) write_u32(w, *m.request_id);
                write_u32(w, m.query_set_id);
                write_string(w, m.error);
            } else if constexpr (std::is_same_v<T, TransactionUpdate>) {
                write_transaction_update(w, m);
            } else if constexpr (std::is_same_v<T, OneOffQueryResult>) {
                write_u32(w, m.request_id);
                write_result_tag(w, m.result.index() == 0);
                if (const auto* rows = std::get_if<QueryRows>(&m.result)) {
                    write_query_rows(w, *rows);
                } else {
                    write_string(w, std::get<std::string>(m.result));
                }
            } else if constexpr (std::is_same_v<T, ReducerResult>) {
                write_u32(w, m.request_id);
                write_i64(w, m.timestamp_micros);
                write_tag(w, static_cast<std::uint8_t>(m.result.index()));
                if (const auto* ok = std::get_if<ReducerOk>(&m.result)) {
                    write_bytes(w, ok->ret_value);
                    write_transaction_update(w, ok->transaction_update);
                } else if (const auto* e = std::get_if<ReducerErr>(&m.result)) {
                    write_bytes(w, e->error);
                } else if (const auto* ie = std::get_if<ReducerInternalError>(&m.result)) {
                    write_string(w, ie->message);
                }
            } else {
                static_assert(std::is_same_v<T, ProcedureResult>);
                write_tag(w, static_cast<std::uint8_t>(m.status.index()));
                if (const auto* ret = std::get_if<ProcedureReturned>(&m.status)) {
                    write_bytes(w, ret->value);
                } else {
                    write_string(w, std::get<ProcedureInternalError>(m.status).message);
                }
                write_i64(w, m.timestamp_micros);
                write_i64(w, m.total_host_execution_duration_micros);
                write_u32(w, m.request_id);
            }
        },
        message);
}

ReducerOutcome read_reducer_outcome(Reader& r) {
    switch (read_tag(r, 4, "reducer outcome")) {
        case 0: {
            ReducerOk ok;
            ok.ret_value = read_bytes(r);
            ok.transaction_update = read_transaction_update(r);
            return ok;
        }
        case 1:
            return ReducerOkEmpty{};
        case 2:
            return ReducerErr{read_bytes(r)};
        default:
            return ReducerInternalError{read_string(r)};
    }
}

ServerMessage read_server(Reader& r) {
    switch (read_tag(r, 8, "server message")) {
        case 0: {
            InitialConnection m;
            m.identity = read_u256(r);
            m.connection_id = read_u128(r);
            m.token = read_string(r);
            return m;
        }
        case 1: {
            SubscribeApplied m;
            m.request_id = read_u32(r);
            m.query_set_id = read_u32(r);
            m.rows = read_query_rows(r);
            return m;
        }
        case 2: {
            UnsubscribeApplied m;
            m.request_id = read_u32(r);
            m.query_set_id = read_u32(r);
            if (read_option_tag(r) && r.ok()) m.rows = read_query_rows(r);
            return m;
        }
        case 3: {
            SubscriptionError m;
            if (read_option_tag(r) && r.ok()) m.request_id = read_u32(r);
            m.query_set_id = read_u32(r);
            m.error = read_string(r);
            return m;
        }
        case 4:
            return read_transaction_update(r);
        case 5: {
            OneOffQueryResult m;
            m.request_id = read_u32(r);
            if (read_result_tag(r)) {
                m.result = read_query_rows(r);
            } else {
                m.result = read_string(r);
            }
            return m;
        }
        case 6: {
            ReducerResult m;
            m.request_id = read_u32(r);
            m.timestamp_micros = read_i64(r);
            m.result = read_reducer_outcome(r);
            return m;
        }
        default: {
            ProcedureResult m;
            if (read_tag(r, 2, "procedure status") == 0) {
                m.status = ProcedureReturned{read_bytes(r)};
            } else {
                m.status = ProcedureInternalError{read_string(r)};
            }
            m.timestamp_micros = read_i64(r);
            m.total_host_execution_duration_micros = read_i64(r);
            m.request_id = read_u32(r);
            return m;
        }
    }
}

template <class Message, class Write>
vorn::Result<Bytes> finish_encode(const Message& message, Write write) {
    Writer w;
    write(w, message);
    if (w.length_overflow) {
        return vorn::make_error("a string, byte string or array is longer than 2^32-1");
    }
    return std::move(w.bytes);
}

template <class Message, class Read>
vorn::Result<Message, DecodeError> finish_decode(ByteView bytes, Read read, const char* what) {
    Reader r(bytes);
    Message message = read(r);
    read_end(r, what);
    if (!r.ok()) return *r.error();
    return message;
}

}  // namespace

vorn::Result<std::vector<ByteView>, DecodeError> split_rows(const BsatnRowList& list) {
    std::vector<ByteView> rows;
    ByteView data(list.rows_data);
    if (const auto* fixed = std::get_if<FixedSize>(&list.size_hint)) {
        if (fixed->row_size == 0) {
            if (!data.empty()) {
                return DecodeError{
                    "rows of fixed size 0 cannot fill " + std::to_string(data.size()) + " bytes",
                    0};
            }
            return rows;
        }
        if (data.size() % fixed->row_size != 0) {
            return DecodeError{std::to_string(data.size()) +
                                   " bytes are not a whole number of rows of " +
                                   std::to_string(fixed->row_size) + " bytes",
                               data.size() - data.size() % fixed->row_size};
        }
        rows.reserve(data.size() / fixed->row_size);
        for (std::size_t at = 0; at < data.size(); at += fixed->row_size) {
            rows.push_back(data.subspan(at, fixed->row_size));
        }
        return rows;
    }
    const auto& offsets = std::get<RowOffsets>(list.size_hint).offsets;
    if (offsets.empty()) {
        if (!data.empty()) {
            return DecodeError{"row data without row offsets", 0};
        }
        return rows;
    }
    if (offsets.front() != 0) {
        return DecodeError{"the first row offset is " + std::to_string(offsets.front()) + ", not 0",
                           0};
    }
    rows.reserve(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        std::uint64_t start = offsets[i];
        std::uint64_t end = i + 1 < offsets.size() ? offsets[i + 1] : data.size();
        if (end < start || end > data.size()) {
            return DecodeError{
                "row " + std::to_string(i) + " spans bytes " + std::to_string(start) + " to " +
                    std::to_string(end) + " of " + std::to_string(data.size()),
                static_cast<std::size_t>(std::min<std::uint64_t>(start, data.size()))};
        }
        rows.push_back(data.subspan(start, end - start));
    }
    return rows;
}

BsatnRowList make_row_list(const std::vector<Bytes>& rows) {
    BsatnRowList list;
    RowOffsets offsets;
    offsets.offsets.reserve(rows.size());
    for (const Bytes& row : rows) {
        offsets.offsets.push_back(list.rows_data.size());
        list.rows_data.insert(list.rows_data.end(), row.begin(), row.end());
    }
    list.size_hint = std::move(offsets);
    return list;
}

vorn::Result<Bytes> encode_client_message(const ClientMessage& message) {
    return finish_encode(message, write_client);
}

vorn::Result<Bytes> encode_server_message(const ServerMessage& message) {
    return finish_encode(message, write_server);
}

vorn::Result<ClientMessage, DecodeError> decode_client_message(ByteView bytes) {
    return finish_decode<ClientMessage>(bytes, read_client, "the client message");
}

vorn::Result<ServerMessage, DecodeError> decode_server_message(ByteView bytes) {
    return finish_decode<ServerMessage>(bytes, read_server, "the server message");
}

}  // namespace dbclient
