#include "session.hpp"

#include <algorithm>

namespace dbclient {

vorn::Result<ClientCache> ClientCache::create(std::vector<TableSpec> tables) {
    std::sort(tables.begin(), tables.end(),
              [](const TableSpec& a, const TableSpec& b) { return a.name < b.name; });
    ClientCache cache;
    for (TableSpec& spec : tables) {
        if (!cache.tables_.empty() && cache.tables_.back().table_name() == spec.name) {
            return vorn::make_error("table " + spec.name + " is registered twice");
        }
        TableCache table(spec.name);
        for (auto& [column, read] : spec.unique_columns) {
            auto added = table.add_unique_column(column, std::move(read));
            if (!added) return vorn::make_error(added.error());
        }
        cache.tables_.push_back(std::move(table));
    }
    return cache;
}

const TableCache* ClientCache::table(std::string_view name) const {
    auto it = std::lower_bound(
        tables_.begin(), tables_.end(), name,
        [](const TableCache& t, std::string_view n) { return t.table_name() < n; });
    return it != tables_.end() && it->table_name() == name ? &*it : nullptr;
}

TableCache* ClientCache::table(std::string_view name) {
    return const_cast<TableCache*>(std::as_const(*this).table(name));
}

std::vector<std::string> ClientCache::table_names() const {
    std::vector<std::string> names;
    for (const TableCache& t : tables_)
        names.push_back(t.table_name());
    return names;
}

Session::Session(ClientCache cache, RowCallbacks callbacks, ConnectionEvents events)
    : cache_(std::move(cache)), callbacks_(std::move(callbacks)), events_(std::move(events)) {}

vorn::Result<Bytes> Session::subscribe(std::vector<std::string> queries, SubscriptionCallbacks cb,
                                       std::uint32_t& query_set_id) {
    query_set_id = next_query_set_id_;
    if (ended_) return vorn::make_error("connection ended: " + *ended_);
    auto bytes =
        encode_client_message(Subscribe{next_request_id_, query_set_id, std::move(queries)});
    if (!bytes) return bytes;
    ++next_request_id_;
    ++next_query_set_id_;
    query_sets_.emplace(query_set_id, QuerySet{std::move(cb), false});
    return bytes;
}

vorn::Result<Bytes> Session::unsubscribe(std::uint32_t query_set_id) {
    if (ended_) return vorn::make_error("connection ended: " + *ended_);
    if (!query_sets_.contains(query_set_id)) {
        return vorn::make_error("no query set " + std::to_string(query_set_id));
    }
    // The dropped rows come back with the reply, so the cache can let them go.
    return encode_client_message(
        Unsubscribe{next_request_id_++, query_set_id, UnsubscribeFlags::SendDroppedRows});
}

vorn::Result<Bytes> Session::send_call(ClientMessage message, Callback cb) {
    if (ended_) return vorn::make_error("connection ended: " + *ended_);
    auto bytes = encode_client_message(message);
    if (!bytes) return bytes;
    calls_.emplace(next_request_id_++, std::move(cb));
    return bytes;
}

vorn::Result<Bytes> Session::call_reducer(std::string reducer, Bytes args, ReducerCallback cb) {
    return send_call(CallReducer{next_request_id_, 0, std::move(reducer), std::move(args)},
                     std::move(cb));
}

vorn::Result<Bytes> Session::call_procedure(std::string procedure, Bytes args,
                                            ProcedureCallback cb) {
    return send_call(CallProcedure{next_request_id_, 0, std::move(procedure), std::move(args)},
                     std::move(cb));
}

vorn::Result<Bytes> Session::one_off_query(std::string query, QueryCallback cb) {
    return send_call(OneOffQuery{next_request_id_, std::move(query)}, std::move(cb));
}

vorn::Result<void> Session::handle_frame(ByteView frame, std::size_t max_message_size) {
    auto message = decode_server_frame(frame, max_message_size);
    if (!message)
        return vorn::make_error("malformed message from the service: " +
                                to_string(message.error()));
    return handle(*message);
}

vorn::Result<void> Session::handle(const ServerMessage& message) {
    if (ended_) return {};
    if (events_.check_message) {
        auto checked = events_.check_message(message);
        if (!checked) return checked;
    }
    return std::visit([this](const auto& m) { return on_message(m); }, message);
}

template <class Cb>
std::optional<Cb> Session::take_call(std::uint32_t request_id) {
    auto it = calls_.find(request_id);
    if (it == calls_.end() || !std::holds_alternative<Cb>(it->second)) return std::nullopt;
    Cb cb = std::move(std::get<Cb>(it->second));
    calls_.erase(it);
    return cb;
}

bool Session::fail_call(std::uint32_t request_id, const std::string& reason) {
    auto it = calls_.find(request_id);
    if (it == calls_.end()) return false;
    Callback cb = std::move(it->second);
    calls_.erase(it);
    std::visit([&](auto& f) { f(vorn::make_error(reason)); }, cb);
    return true;
}

void Session::end(const std::string& reason) {
    if (ended_) return;
    ended_ = reason;
    auto calls = std::move(calls_);
    calls_.clear();
    std::map<std::uint32_t, Callback> ordered(std::make_move_iterator(calls.begin()),
                                              std::make_move_iterator(calls.end()));
    const std::string text = "connection ended before the reply: " + reason;
    for (auto& [id, cb] : ordered)
        std::visit([&](auto& f) { f(vorn::make_error(text)); }, cb);
    auto sets = std::move(query_sets_);
    query_sets_.clear();
    for (auto& [id, set] : sets) {
        if (!set.applied && set.callbacks.on_error) {
            set.callbacks.on_error("connection ended before the subscription was applied: " +
                                   reason);
        }
    }
}

namespace {

struct PendingTable {
    TableCache* cache = nullptr;
    std::vector<ByteView> inserts;
    std::vector<ByteView> deletes;
    std::vector<ByteView> events;
};

// Gathers the row lists of one message per table, so that a row sent in two query sets and
// a delete paired with an insert under one key are applied as one table update.
class Gather {
  public:
    explicit Gather(ClientCache& cache) : cache_(cache) {}

    vorn::Result<void> add(const std::string& table, const BsatnRowList& rows,
                           std::vector<ByteView> PendingTable::*into) {
        PendingTable* pending = find(table);
        if (!pending) {
            return vorn::make_error("the service sent rows of table " + table +
                                    ", which this client does not know");
        }
        auto split = split_rows(rows);
        if (!split) {
            return vorn::make_error("table " + table + ": " + to_string(split.error()));
        }
        auto& list = pending->*into;
        list.insert(list.end(), split->begin(), split->end());
        return {};
    }

    vorn::Result<void> apply(RowCallbacks& callbacks) {
        std::vector<std::pair<const std::string*, TableChanges>> reports;
        for (PendingTable& t : tables_) {
            auto changes = apply_table_update(*t.cache, t.inserts, t.deletes);
            if (!changes) return vorn::make_error(changes.error());
            changes->inserts.insert(changes->inserts.end(), t.events.begin(), t.events.end());
            reports.emplace_back(&t.cache->table_name(), std::move(*changes));
        }
        for (const auto& [name, changes] : reports)
            callbacks.dispatch(*name, changes);
        return {};
    }

  private:
    PendingTable* find(const std::string& table) {
        for (PendingTable& t : tables_) {
            if (t.cache->table_name() == table) return &t;
        }
        TableCache* cache = cache_.table(table);
        if (!cache) return nullptr;
        tables_.push_back(PendingTable{cache, {}, {}, {}});
        return &tables_.back();
    }

    ClientCache& cache_;
    std::vector<PendingTable> tables_;
};

}  // namespace

vorn::Result<void> Session::apply_rows(const std::vector<SingleTableRows>& tables, bool insert) {
    Gather gather(cache_);
    for (const SingleTableRows& t : tables) {
        auto added =
            gather.add(t.table, t.rows, insert ? &PendingTable::inserts : &PendingTable::deletes);
        if (!added) return added;
    }
    return gather.apply(callbacks_);
}

vorn::Result<void> Session::apply_transaction(const TransactionUpdate& update) {
    Gather gather(cache_);
    for (const QuerySetUpdate& set : update.query_sets) {
        for (const TableUpdate& table : set.tables) {
            for (const TableUpdateRows& rows : table.rows) {
                vorn::Result<void> added;
                if (const auto* persistent = std::get_if<PersistentTableRows>(&rows)) {
                    added =
                        gather.add(table.table_name, persistent->inserts, &PendingTable::inserts);
                    if (added) {
                        added = gather.add(table.table_name, persistent->deletes,
                                           &PendingTable::deletes);
                    }
                } else {
                    added = gather.add(table.table_name, std::get<EventTableRows>(rows).events,
                                       &PendingTable::events);
                }
                if (!added) return added;
            }
        }
    }
    return gather.apply(callbacks_);
}

vorn::Result<void> Session::on_message(const InitialConnection& m) {
    if (initial_) return vorn::make_error("the service sent a second InitialConnection");
    initial_ = m;
    if (events_.on_connect) events_.on_connect(m);
    return {};
}

vorn::Result<void> Session::on_message(const SubscribeApplied& m) {
    auto it = query_sets_.find(m.query_set_id);
    if (it == query_sets_.end() || it->second.applied) {
        return vorn::make_error("the service applied query set " + std::to_string(m.query_set_id) +
                                ", which was not asked for");
    }
    auto applied = apply_rows(m.rows.tables, true);
    if (!applied) return applied;
    it = query_sets_.find(m.query_set_id);  // a callback may have unsubscribed
    if (it == query_sets_.end()) return {};
    it->second.applied = true;
    if (it->second.callbacks.on_applied) {
        auto on_applied = it->second.callbacks.on_applied;
        on_applied();
    }
    return {};
}

vorn::Result<void> Session::on_message(const UnsubscribeApplied& m) {
    auto it = query_sets_.find(m.query_set_id);
    if (it == query_sets_.end()) return {};
    query_sets_.erase(it);
    if (!m.rows) return {};
    return apply_rows(m.rows->tables, false);
}

vorn::Result<void> Session::on_message(const SubscriptionError& m) {
    // Without a request id the error concerns a query set already applied, whose rows the
    // cache cannot tell apart from those of other sets.
    if (!m.request_id) {
        return vorn::make_error("the service dropped applied query set " +
                                std::to_string(m.query_set_id) + ": " + m.error);
    }
    auto it = query_sets_.find(m.query_set_id);
    if (it == query_sets_.end()) return {};
    if (it->second.applied) {
        return vorn::make_error("the service dropped applied query set " +
                                std::to_string(m.query_set_id) + ": " + m.error);
    }
    SubscriptionCallbacks callbacks = std::move(it->second.callbacks);
    query_sets_.erase(it);
    if (callbacks.on_error) callbacks.on_error(m.error);
    return {};
}

vorn::Result<void> Session::on_message(const TransactionUpdate& m) {
    return apply_transaction(m);
}

vorn::Result<void> Session::on_message(const OneOffQueryResult& m) {
    if (auto cb = take_call<QueryCallback>(m.request_id)) (*cb)(m);
    return {};
}

vorn::Result<void> Session::on_message(const ReducerResult& m) {
    if (const auto* ok = std::get_if<ReducerOk>(&m.result)) {
        auto applied = apply_transaction(ok->transaction_update);
        if (!applied) return applied;
    }
    if (auto cb = take_call<ReducerCallback>(m.request_id)) (*cb)(m);
    return {};
}

vorn::Result<void> Session::on_message(const ProcedureResult& m) {
    if (auto cb = take_call<ProcedureCallback>(m.request_id)) (*cb)(m);
    return {};
}

}  // namespace dbclient
