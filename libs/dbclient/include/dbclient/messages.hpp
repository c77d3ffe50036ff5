#pragma once
// The messages of the database service's WebSocket protocol, version 2 (subprotocol
// "v2.bsatn.spacetimedb"), BSATN-encoded. A client frame is one bare ClientMessage; a server
// frame is a one-byte compression tag followed by one ServerMessage (see frame.hpp).
// Both directions encode and decode: the client sends ClientMessages and reads
// ServerMessages, the stand-in service of the tests does the opposite.
//
// Rows travel opaque, as BsatnRowList: the row bytes of one table back to back, with a size
// hint saying where each row starts. Their meaning belongs to the table's row record.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dbclient/bsatn.hpp"
#include "result/result.hpp"

namespace dbclient {

// ---- Rows ----

// Every row of the list has this many bytes.
struct FixedSize {
    std::uint16_t row_size = 0;
    bool operator==(const FixedSize&) const = default;
};
// The start offset of each row in `rows_data`; a row ends where the next begins.
struct RowOffsets {
    std::vector<std::uint64_t> offsets;
    bool operator==(const RowOffsets&) const = default;
};
using RowSizeHint = std::variant<FixedSize, RowOffsets>;

struct BsatnRowList {
    RowSizeHint size_hint;
    Bytes rows_data;
    bool operator==(const BsatnRowList&) const = default;
};

// The rows of a list as views into `rows_data`, checked against the size hint: offsets must
// start at 0, never go backwards and stay inside the data; fixed-size data must be a whole
// number of rows.
vorn::Result<std::vector<ByteView>, DecodeError> split_rows(const BsatnRowList& list);
// A row list of the given encoded rows, with offsets as its size hint.
BsatnRowList make_row_list(const std::vector<Bytes>& rows);

struct SingleTableRows {
    std::string table;
    BsatnRowList rows;
    bool operator==(const SingleTableRows&) const = default;
};

struct QueryRows {
    std::vector<SingleTableRows> tables;
    bool operator==(const QueryRows&) const = default;
};

struct PersistentTableRows {
    BsatnRowList inserts;
    BsatnRowList deletes;
    bool operator==(const PersistentTableRows&) const = default;
};
struct EventTableRows {
    BsatnRowList events;
    bool operator==(const EventTableRows&) const = default;
};
using TableUpdateRows = std::variant<PersistentTableRows, EventTableRows>;

struct TableUpdate {
    std::string table_name;
    std::vector<TableUpdateRows> rows;
    bool operator==(const TableUpdate&) const = default;
};

struct QuerySetUpdate {
    std::uint32_t query_set_id = 0;
    std::vector<TableUpdate> tables;
    bool operator==(const QuerySetUpdate&) const = default;
};

struct TransactionUpdate {
    std::vector<QuerySetUpdate> query_sets;
    bool operator==(const TransactionUpdate&) const = default;
};

// ---- Client to service ----

struct Subscribe {
    std::uint32_t request_id = 0;
    std::uint32_t query_set_id = 0;
    std::vector<std::string> query_strings;
    bool operator==(const Subscribe&) const = default;
};

enum class UnsubscribeFlags : std::uint8_t { Default = 0, SendDroppedRows = 1 };

struct Unsubscribe {
    std::uint32_t request_id = 0;
    std::uint32_t query_set_id = 0;
    UnsubscribeFlags flags = UnsubscribeFlags::Default;
    bool operator==(const Unsubscribe&) const = default;
};

struct OneOffQuery {
    std::uint32_t request_id = 0;
    std::string query_string;
    bool operator==(const OneOffQuery&) const = default;
};

struct CallReducer {
    std::uint32_t request_id = 0;
    std::uint8_t flags = 0;
    std::string reducer;
    Bytes args;  // the BSATN of the reducer's argument record
    bool operator==(const CallReducer&) const = default;
};

struct CallProcedure {
    std::uint32_t request_id = 0;
    std::uint8_t flags = 0;
    std::string procedure;
    Bytes args;
    bool operator==(const CallProcedure&) const = default;
};

// Variant order is the wire tag.
using ClientMessage = std::variant<Subscribe, Unsubscribe, OneOffQuery, CallReducer, CallProcedure>;

// ---- Service to client ----

struct InitialConnection {
    U256 identity;
    U128 connection_id;
    std::string token;
    bool operator==(const InitialConnection&) const = default;
};

struct SubscribeApplied {
    std::uint32_t request_id = 0;
    std::uint32_t query_set_id = 0;
    QueryRows rows;
    bool operator==(const SubscribeApplied&) const = default;
};

struct UnsubscribeApplied {
    std::uint32_t request_id = 0;
    std::uint32_t query_set_id = 0;
    std::optional<QueryRows> rows;  // present when the rows were asked for
    bool operator==(const UnsubscribeApplied&) const = default;
};

struct SubscriptionError {
    std::optional<std::uint32_t> request_id;
    std::uint32_t query_set_id = 0;
    std::string error;
    bool operator==(const SubscriptionError&) const = default;
};

struct OneOffQueryResult {
    std::uint32_t request_id = 0;
    std::variant<QueryRows, std::string> result;  // the rows, or the error text
    bool operator==(const OneOffQueryResult&) const = default;
};

struct ReducerOk {
    Bytes ret_value;
    TransactionUpdate transaction_update;
    bool operator==(const ReducerOk&) const = default;
};
struct ReducerOkEmpty {
    bool operator==(const ReducerOkEmpty&) const = default;
};
struct ReducerErr {
    Bytes error;  // the module's error value, BSATN
    bool operator==(const ReducerErr&) const = default;
};
struct ReducerInternalError {
    std::string message;
    bool operator==(const ReducerInternalError&) const = default;
};
using ReducerOutcome = std::variant<ReducerOk, ReducerOkEmpty, ReducerErr, ReducerInternalError>;

struct ReducerResult {
    std::uint32_t request_id = 0;
    std::int64_t timestamp_micros = 0;  // since the Unix epoch
    ReducerOutcome result;
    bool operator==(const ReducerResult&) const = default;
};

struct ProcedureReturned {
    Bytes value;
    bool operator==(const ProcedureReturned&) const = default;
};
struct ProcedureInternalError {
    std::string message;
    bool operator==(const ProcedureInternalError&) const = default;
};
using ProcedureStatus = std::variant<ProcedureReturned, ProcedureInternalError>;

struct ProcedureResult {
    ProcedureStatus status;
    std::int64_t timestamp_micros = 0;
    std::int64_t total_host_execution_duration_micros = 0;
    std::uint32_t request_id = 0;
    bool operator==(const ProcedureResult&) const = default;
};

// Variant order is the wire tag.
using ServerMessage =
    std::variant<InitialConnection, SubscribeApplied, UnsubscribeApplied, SubscriptionError,
                 TransactionUpdate, OneOffQueryResult, ReducerResult, ProcedureResult>;

// ---- Encoding and decoding ----

// Fails only when a string, byte string or array is too long for its u32 length.
vorn::Result<Bytes> encode_client_message(const ClientMessage& message);
vorn::Result<Bytes> encode_server_message(const ServerMessage& message);

// Decode exactly one message filling the whole input; anything malformed, truncated or
// followed by extra bytes is an error.
vorn::Result<ClientMessage, DecodeError> decode_client_message(ByteView bytes);
vorn::Result<ServerMessage, DecodeError> decode_server_message(ByteView bytes);

}  // namespace dbclient
