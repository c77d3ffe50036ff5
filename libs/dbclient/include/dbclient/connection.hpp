#pragma once
// A live connection to one database of the database service: the WebSocket (subprotocol
// "v2.bsatn.spacetimedb", binary frames), the client cache it keeps current, and the calls
// made through it. The network and the message loop run on the connection's own thread;
// every callback given here runs on that thread, in the order of the service's messages.
//
// Whatever the service sends is outside input. A message that does not decode, a delete of a
// row the cache does not hold, a second row under one unique value or a row for a table that
// was not registered ends the message loop: the connection closes, `pump_exit` records why,
// every call still waiting is failed with that reason, and nothing is thrown.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbclient/bsatn.hpp"
#include "dbclient/cache.hpp"
#include "dbclient/frame.hpp"
#include "dbclient/messages.hpp"
#include "result/result.hpp"

namespace dbclient {

inline constexpr const char* protocol_v2 = "v2.bsatn.spacetimedb";

// One table the cache keeps, with the unique columns it indexes (the first is the primary
// key, which pairs a delete and an insert into one update).
struct TableSpec {
    std::string name;
    std::vector<std::pair<std::string, ColumnReader>> unique_columns;
};

// Every table of the cache, by name.
class ClientCache {
  public:
    static vorn::Result<ClientCache> create(std::vector<TableSpec> tables);
    const TableCache* table(std::string_view name) const;
    TableCache* table(std::string_view name);
    std::vector<std::string> table_names() const;

  private:
    std::vector<TableCache> tables_;  // sorted by name
};

// The outcome of a call as its caller receives it: the service's reply, or the text of a
// client error (the call could not be sent, the connection ended, no reply in time).
using ReducerCallback = std::function<void(vorn::Result<ReducerResult>)>;
using ProcedureCallback = std::function<void(vorn::Result<ProcedureResult>)>;
using QueryCallback = std::function<void(vorn::Result<OneOffQueryResult>)>;

struct SubscriptionCallbacks {
    // The query set's initial rows are in the cache (their insert callbacks have run).
    std::function<void()> on_applied;
    // The service refused the query set, or the connection ended before it was applied.
    std::function<void(const std::string& error)> on_error;
};

struct ConnectionEvents {
    // The service confirmed the connection: the caller's identity and the token to present
    // next time.
    std::function<void(const InitialConnection&)> on_connect;
    // The connection ended: no error for a normal close, else what ended it.
    std::function<void(const std::optional<std::string>& error)> on_disconnect;
    // Runs on every message before it touches the cache, for owners that decode the rows
    // themselves: an error ends the loop with it, and the message changes nothing.
    std::function<vorn::Result<void>(const ServerMessage&)> check_message;
};

// Why the message loop ended.
struct PumpExit {
    bool clean = false;  // the connection closed normally
    std::string reason;
};

struct ConnectOptions {
    // "ws://", "wss://", "http://" or "https://" host[:port][/base path].
    std::string uri;
    std::string database;
    std::optional<std::string> token;
    // Trade the token for a short-lived one first (POST /v1/identity/websocket-token) and pass
    // that in the address instead of sending the token itself in a header.
    bool exchange_token = false;
    std::vector<TableSpec> tables;
    RowCallbacks row_callbacks;
    // Address resolution, TCP, TLS, the token exchange and the upgrade together.
    std::chrono::milliseconds connect_timeout{30'000};
    // From the upgrade to the service's InitialConnection; zero waits for ever.
    std::chrono::milliseconds handshake_timeout{0};
    // How long a call waits for its reply before it fails; zero waits for ever.
    std::chrono::milliseconds call_timeout{0};
    // Longest silence of the service before the loop ends; zero waits for ever.
    std::chrono::milliseconds idle_timeout{0};
    // How long a normal close waits for the service's answering close frame.
    std::chrono::milliseconds close_timeout{5'000};
    std::size_t max_message_size = default_max_message_size;
    // PEM file of certificate authorities trusted for wss besides the system's.
    std::string ca_file;
};

class Connection {
  public:
    // Opens the connection and starts its message loop. Fails (and starts nothing) when the
    // address does not parse, the service cannot be reached, TLS fails, the token exchange or
    // the upgrade is refused (the text then carries the HTTP status), or the limit passes.
    static vorn::Result<std::shared_ptr<Connection>> connect(ConnectOptions options,
                                                             ConnectionEvents events = {});
    // Closes normally and waits for the loop to end (unless called on the loop's own thread).
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::optional<U256> identity() const;
    std::optional<U128> connection_id() const;
    std::optional<std::string> token() const;
    // Set once the message loop has ended.
    std::optional<PumpExit> pump_exit() const;
    // Waits until the loop has ended or `limit` passes; true when it has ended.
    bool wait_for_exit(std::chrono::milliseconds limit) const;
    // True on the thread that runs the message loop and every callback.
    bool on_message_thread() const;

    // Each returns at once. A call made after the loop ended fails through its callback.
    // The query set id of a new subscription.
    std::uint32_t subscribe(std::vector<std::string> queries, SubscriptionCallbacks callbacks);
    void unsubscribe(std::uint32_t query_set_id);
    void call_reducer(std::string reducer, Bytes args, ReducerCallback callback);
    void call_procedure(std::string procedure, Bytes args, ProcedureCallback callback);
    void one_off_query(std::string query, QueryCallback callback);

    // Row callbacks added here take effect from the next message.
    RowCallbacks::CallbackId on_insert(const std::string& table, RowCallbacks::RowCallback cb);
    RowCallbacks::CallbackId on_delete(const std::string& table, RowCallbacks::RowCallback cb);
    RowCallbacks::CallbackId on_update(const std::string& table, RowCallbacks::UpdateCallback cb);
    bool remove_callback(RowCallbacks::CallbackId id);

    // Runs `read` on the cache while no message is being applied.
    void read_cache(const std::function<void(const ClientCache&)>& read) const;

    // Starts a normal close; the loop ends when the service answers or the close limit passes.
    void close();

    struct Impl;

  private:
    explicit Connection(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace dbclient
