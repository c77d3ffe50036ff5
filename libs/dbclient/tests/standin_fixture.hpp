/*
 * Runs client tests against a real service living in the same process. SetUp starts the service,
 * options() points a client at it, and the remaining helpers turn the client's callback calls into
 * blocking ones. Each of those puts a promise behind a shared_ptr, lets the callback fulfil it and
 * waits on its future through await, so a silent service ends in a test failure and not a hang.
 */
#pragma once
// Our client against the in-process stand-in service.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "dbclient/connection.hpp"
#include "service.hpp"

namespace dbclient::test {

using namespace std::chrono_literals;

// Long enough for a loaded sanitizer build, short enough that a hang fails quickly.
inline constexpr auto wait_limit = 10s;

// Throwing matters as much as the recorded failure: falling through to get() would block without
// limit. The value is moved out, so a future can be awaited once.
template <class T>
T await(std::future<T>& future, const char* what) {
    if (future.wait_for(wait_limit) != std::future_status::ready) {
        ADD_FAILURE() << "timed out waiting for " << what;
        throw std::runtime_error(std::string("timed out waiting for ") + what);
    }
    return future.get();
}

// Fields are written back to back in the order given, with no count ahead of them here.
inline Bytes string_record(std::initializer_list<std::string_view> fields) {
    Writer w;
    for (std::string_view f : fields)
        write_string(w, f);
    // A member is not moved implicitly on return, so without std::move the buffer would be copied.
    return std::move(w.bytes);
}

inline std::string bsatn_string(const Bytes& bytes) {
    Reader r(bytes);
    std::string s = read_string(r);
    read_end(r, "string");
    return r.ok() ? s : "<not a string>";
}

class StandinTest : public ::testing::Test {
  protected:
    // Asked from SetUp and not from a constructor, so a derived fixture's override takes effect.
    virtual standin::ServiceOptions service_options() const { return {}; }

    void SetUp() override {
        auto started = standin::Service::start(service_options());
        // A fatal failure here makes gtest skip the test body, so tests may use service without
        // checking it.
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
        standin::add_conformance_calls(*service);
    }

    ConnectOptions options(std::optional<std::string> token = std::nullopt) const {
        ConnectOptions o;
        o.uri = service->uri();
        o.database = "vorn-vfs";
        o.token = std::move(token);
        o.tables = standin::table_specs(standin::world_module_tables());
        o.connect_timeout = 5s;
        return o;
    }

    // Connects and waits for the service's InitialConnection.
    std::shared_ptr<Connection> connect(ConnectOptions o, ConnectionEvents events = {}) {
        // Shared ownership keeps the promise alive for a callback that arrives after await has
        // timed out and thrown.
        auto connected = std::make_shared<std::promise<InitialConnection>>();
        // The caller's own hook is copied into the lambda before being replaced, and runs before
        // the promise is set, so whatever it records is in place when connect returns.
        events.on_connect = [connected, then = events.on_connect](const InitialConnection& m) {
            if (then) then(m);
            connected->set_value(m);
        };
        auto conn = Connection::connect(std::move(o), std::move(events));
        if (!conn) {
            ADD_FAILURE() << conn.error();
            // Callers must check for null before dereferencing.
            return nullptr;
        }
        auto future = connected->get_future();
        await(future, "InitialConnection");
        return *conn;
    }

    std::shared_ptr<Connection> connect() { return connect(options()); }

    // Subscribes and waits until the initial rows are applied; false on a refusal.
    bool subscribe(Connection& conn, std::vector<std::string> queries,
                   std::string* error = nullptr) {
        auto done = std::make_shared<std::promise<std::optional<std::string>>>();
        conn.subscribe(std::move(queries), {[done] { done->set_value(std::nullopt); },
                                            [done](const std::string& e) { done->set_value(e); }});
        auto future = done->get_future();
        auto refused = await(future, "the subscription");
        // On success the caller's string is left untouched.
        if (refused && error) *error = *refused;
        return !refused;
    }

    // A successful Result only means a reply came; the reducer's own outcome is in its result
    // variant.
    vorn::Result<ReducerResult> call_reducer(Connection& conn, const std::string& name,
                                             Bytes args) {
        auto done = std::make_shared<std::promise<vorn::Result<ReducerResult>>>();
        conn.call_reducer(name, std::move(args),
                          [done](vorn::Result<ReducerResult> r) { done->set_value(std::move(r)); });
        auto future = done->get_future();
        return await(future, "the reducer's reply");
    }

    vorn::Result<ProcedureResult> call_procedure(Connection& conn, const std::string& name,
                                                 Bytes args) {
        auto done = std::make_shared<std::promise<vorn::Result<ProcedureResult>>>();
        conn.call_procedure(name, std::move(args), [done](vorn::Result<ProcedureResult> r) {
            done->set_value(std::move(r));
        });
        auto future = done->get_future();
        return await(future, "the procedure's reply");
    }

    std::size_t cached(Connection& conn, const std::string& table) {
        std::size_t n = 0;
        // The lambda writes to a local, which relies on read_cache running it before returning.
        conn.read_cache([&](const ClientCache& cache) { n = cache.table(table)->size(); });
        return n;
    }

    std::unique_ptr<standin::Service> service;
};

}  // namespace dbclient::test
