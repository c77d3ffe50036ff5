#pragma once
// What a connection does with the service's messages, apart from the network: the client
// cache, the calls waiting for their replies and the query sets. The transport feeds it
// frames on the loop's thread and sends the messages it encodes; the tests and benchmarks
// feed it directly.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "dbclient/connection.hpp"

namespace dbclient {

class Session {
  public:
    Session(ClientCache cache, RowCallbacks callbacks, ConnectionEvents events);

    // Outgoing: each registers what waits for the reply and returns the message to send. A
    // message too long to encode fails and registers nothing.
    vorn::Result<Bytes> subscribe(std::vector<std::string> queries, SubscriptionCallbacks cb,
                                  std::uint32_t& query_set_id);
    vorn::Result<Bytes> unsubscribe(std::uint32_t query_set_id);
    vorn::Result<Bytes> call_reducer(std::string reducer, Bytes args, ReducerCallback cb);
    vorn::Result<Bytes> call_procedure(std::string procedure, Bytes args, ProcedureCallback cb);
    vorn::Result<Bytes> one_off_query(std::string query, QueryCallback cb);
    // The request id the last registered call travels under.
    std::uint32_t last_request_id() const { return next_request_id_ - 1; }

    // Incoming. An error is fatal: the loop must end (see connection.hpp).
    vorn::Result<void> handle_frame(ByteView frame, std::size_t max_message_size);
    vorn::Result<void> handle(const ServerMessage& message);

    // Fails one waiting call (its reply did not come in time); false when it is not waiting.
    bool fail_call(std::uint32_t request_id, const std::string& reason);
    // The connection ended: every waiting call and every query set not yet applied fails with
    // `reason`; later calls are refused at once.
    void end(const std::string& reason);
    const std::optional<std::string>& ended() const { return ended_; }

    bool has_identity() const { return initial_.has_value(); }
    const std::optional<InitialConnection>& initial() const { return initial_; }
    ClientCache& cache() { return cache_; }
    RowCallbacks& callbacks() { return callbacks_; }
    const ConnectionEvents& events() const { return events_; }

  private:
    using Callback = std::variant<ReducerCallback, ProcedureCallback, QueryCallback>;
    struct QuerySet {
        SubscriptionCallbacks callbacks;
        bool applied = false;
    };

    vorn::Result<Bytes> send_call(ClientMessage message, Callback cb);
    vorn::Result<void> apply_rows(const std::vector<SingleTableRows>& tables, bool insert);
    vorn::Result<void> apply_transaction(const TransactionUpdate& update);
    vorn::Result<void> on_message(const InitialConnection& m);
    vorn::Result<void> on_message(const SubscribeApplied& m);
    vorn::Result<void> on_message(const UnsubscribeApplied& m);
    vorn::Result<void> on_message(const SubscriptionError& m);
    vorn::Result<void> on_message(const TransactionUpdate& m);
    vorn::Result<void> on_message(const OneOffQueryResult& m);
    vorn::Result<void> on_message(const ReducerResult& m);
    vorn::Result<void> on_message(const ProcedureResult& m);
    template <class Cb>
    std::optional<Cb> take_call(std::uint32_t request_id);

    ClientCache cache_;
    RowCallbacks callbacks_;
    ConnectionEvents events_;
    std::optional<InitialConnection> initial_;
    std::unordered_map<std::uint32_t, Callback> calls_;
    std::map<std::uint32_t, QuerySet> query_sets_;
    std::uint32_t next_request_id_ = 1;
    std::uint32_t next_query_set_id_ = 1;
    std::optional<std::string> ended_;
};

}  // namespace dbclient
