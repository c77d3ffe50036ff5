// The stand-in service's network side (Boost.Beast over the client's Link, whose socket
// operations the client library already carries) and its handling of the protocol.
#include <utility>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "dbclient/frame.hpp"
#include "service.hpp"
#include "tls.hpp"
#include "websocket_link.hpp"

namespace dbclient::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

namespace {

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    return to_hex(raw.data(), raw.size());
}

U256 identity_for(const std::string& token) {
    U256 id;
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), id.le.data());
    return id;
}

std::int64_t now_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The value of one query parameter, percent-decoded.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) != name) continue;
        std::string_view raw = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 2 < raw.size()) {
                auto hex = std::string(raw.substr(i + 1, 2));
                if (hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex[0])) &&
                    std::isxdigit(static_cast<unsigned char>(hex[1]))) {
                    out += static_cast<char>(std::stoi(hex, nullptr, 16));
                    i += 2;
                    continue;
                }
            }
            out += raw[i] == '+' ? ' ' : raw[i];
        }
        return out;
    }
    return std::nullopt;
}

std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
}

struct Subscription {
    std::vector<Query> queries;
};

}  // namespace

std::string identity_hex(const U256& id) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = id.le.size(); i-- > 0;) {
        out += digits[id.le[i] >> 4];
        out += digits[id.le[i] & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return to_hex(digest.data(), digest.size());
}

bool is_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

struct ClientSession;

struct Service::Impl {
    ServiceOptions options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::uint16_t port = 0;
    std::optional<TestCertificates> certificates;
    std::unique_ptr<TlsFrontEnd> tls;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Database db{options.tables};
    std::map<std::string, U256> tokens;
    std::map<std::string, ReducerHandler> reducers;
    std::map<std::string, ProcedureHandler> procedures;
    std::map<std::string, std::size_t> calls;
    std::vector<std::weak_ptr<ClientSession>> sessions;
    bool hang = false;
    std::map<std::string, std::optional<std::chrono::milliseconds>> slow;  // none: dropped
    std::map<std::string, std::size_t> drop_next;  // replies still to be dropped, by call
    std::optional<std::string> next_subscription_error;
    std::optional<TokenIssuer> issuer;
    struct User {
        std::string id;
        std::string name;
    };
    std::map<std::string, User> users;                // session token -> user
    std::map<std::string, std::string> bucket;        // digest -> bytes
    std::map<std::string, std::string> online_blobs;  // digest -> bytes
    std::uint64_t commits = 0;
    unsigned upload_failure = 0;
    std::chrono::milliseconds upload_delay{0};
    bool blobs_lost = false;

    explicit Impl(ServiceOptions o) : options(std::move(o)) {}

    std::string blob_base() const {
        if (options.https_blob_urls && tls)
            return "https://127.0.0.1:" + std::to_string(tls->port()) + "/bucket/";
        return "http://127.0.0.1:" + std::to_string(port) + "/bucket/";
    }
    void accept();
    std::vector<std::shared_ptr<ClientSession>> live_sessions();
    // Sends every affected client its share of a committed transaction, except `skip`.
    void broadcast(const std::vector<Database::Change>& changes, const ClientSession* skip);
    // The identity a presented token stands for, or none when the service does not accept it.
    std::optional<U256> identity_locked(const std::string& token) const {
        auto it = tokens.find(token);
        if (it != tokens.end()) return it->second;
        auto claims = issuer->verify(token);
        if (!claims) return std::nullopt;
        return identity_for(claims->issuer + "|" + claims->subject);
    }
    std::string issue_token_locked() {
        std::string token = "standin." + random_hex(24);
        tokens.emplace(token, identity_for(token));
        return token;
    }
};

// One WebSocket client.
struct ClientSession : std::enable_shared_from_this<ClientSession> {
    ClientSession(Service::Impl& service, Link link) : service(service), ws(std::move(link)) {}

    Service::Impl& service;
    WebSocket ws;
    beast::flat_buffer buffer;
    std::deque<std::shared_ptr<Bytes>> outgoing;
    bool writing = false;
    std::atomic<bool> closed = false;
    bool hung = false;

    // Guarded by the service's mutex.
    U256 identity;
    U128 connection_id;
    std::string token;
    std::map<std::uint32_t, Subscription> query_sets;

    void start(http::request<http::string_body> req) {
        ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(http::field::sec_websocket_protocol, protocol_v2);
            res.set(http::field::server, "vorn-standin");
        }));
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.async_accept(req, [self = shared_from_this()](error_code ec) {
            if (ec) return;
            self->ws.binary(true);
            self->on_open();
        });
    }

    void on_open() {
        {
            std::lock_guard lock(service.mutex);
            hung = service.hang;
            service.sessions.push_back(weak_from_this());
        }
        service.changed.notify_all();
        if (!hung) send(InitialConnection{identity, connection_id, token});
        read_next();
    }

    void read_next() {
        ws.async_read(buffer, IoDone([self = shared_from_this()](error_code ec, std::size_t) {
                          if (ec) {
                              self->closed = true;
                              self->service.changed.notify_all();
                              return;
                          }
                          auto data = self->buffer.cdata();
                          Bytes frame(static_cast<const std::uint8_t*>(data.data()),
                                      static_cast<const std::uint8_t*>(data.data()) + data.size());
                          self->buffer.consume(self->buffer.size());
                          bool text = !self->ws.got_binary();
                          if (text) {
                              self->close(websocket::close_code::policy_error,
                                          "binary frames only");
                              return;
                          }
                          if (!self->hung) self->on_message(frame);
                          if (!self->closed) self->read_next();
                      }));
    }

    void send(const ServerMessage& message) {
        auto frame = encode_server_frame(message);
        if (frame) send_frame(std::move(*frame));
    }

    // Queues a frame; callable from any thread.
    void send_frame(Bytes frame) {
        asio::post(ws.get_executor(),
                   [self = shared_from_this(), frame = std::make_shared<Bytes>(std::move(frame))] {
                       if (self->closed) return;
                       self->outgoing.push_back(frame);
                       if (!self->writing) self->write_next();
                   });
    }

    void write_next() {
        if (outgoing.empty() || closed) {
            writing = false;
            return;
        }
        writing = true;
        const asio::const_buffer data = asio::buffer(*outgoing.front());
        ws.async_write(data, IoDone([self = shared_from_this()](error_code ec, std::size_t) {
                           if (ec) {
                               self->closed = true;
                               return;
                           }
                           self->outgoing.pop_front();
                           self->write_next();
                       }));
    }

    void close(websocket::close_code code, std::string reason) {
        asio::post(ws.get_executor(), [self = shared_from_this(), code, reason] {
            if (self->closed) return;
            self->closed = true;
            self->ws.async_close(websocket::close_reason(code, reason),
                                 Done([self](error_code) {}));
        });
    }

    void drop() {
        asio::post(ws.get_executor(), [self = shared_from_this()] {
            self->closed = true;
            error_code ignored;
            self->ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->ws.next_layer().socket().close(ignored);
        });
    }

    void on_message(const Bytes& frame) {
        auto message = decode_client_message(frame);
        if (!message) {
            close(websocket::close_code::policy_error, "malformed message");
            return;
        }
        std::visit([this](const auto& m) { handle(m); }, *message);
    }

    QueryRows initial_rows(const Subscription& set) {
        QueryRows out;
        for (const Query& q : set.queries) {
            auto existing =
                std::find_if(out.tables.begin(), out.tables.end(),
                             [&](const SingleTableRows& t) { return t.table == q.table; });
            if (existing != out.tables.end()) continue;
            const TableSchema* schema = service.db.schema(q.table);
            std::vector<Bytes> rows;
            for (const Row& row : service.db.rows(q.table)) {
                bool wanted =
                    std::any_of(set.queries.begin(), set.queries.end(),
                                [&](const Query& other) { return matches(other, *schema, row); });
                if (wanted) rows.push_back(*encode_row(*schema, row));
            }
            out.tables.push_back(SingleTableRows{q.table, make_row_list(rows)});
        }
        return out;
    }

    void handle(const Subscribe& m) {
        std::unique_lock lock(service.mutex);
        auto refuse = [&](std::string error) {
            lock.unlock();
            send(SubscriptionError{m.request_id, m.query_set_id, std::move(error)});
        };
        if (service.next_subscription_error) {
            return refuse(*std::exchange(service.next_subscription_error, std::nullopt));
        }
        if (query_sets.contains(m.query_set_id)) {
            return refuse("query set " + std::to_string(m.query_set_id) + " already exists");
        }
        Subscription set;
        for (const std::string& sql : m.query_strings) {
            auto query = parse_query(sql, service.db.tables());
            if (!query) return refuse(query.error());
            set.queries.push_back(std::move(*query));
        }
        QueryRows rows = initial_rows(set);
        query_sets.emplace(m.query_set_id, std::move(set));
        lock.unlock();
        send(SubscribeApplied{m.request_id, m.query_set_id, std::move(rows)});
    }

    void handle(const Unsubscribe& m) {
        std::unique_lock lock(service.mutex);
        auto it = query_sets.find(m.query_set_id);
        if (it == query_sets.end()) {
            lock.unlock();
            send(SubscriptionError{m.request_id, m.query_set_id, "no such query set"});
            return;
        }
        std::optional<QueryRows> rows;
        if (m.flags == UnsubscribeFlags::SendDroppedRows) rows = initial_rows(it->second);
        query_sets.erase(it);
        lock.unlock();
        send(UnsubscribeApplied{m.request_id, m.query_set_id, std::move(rows)});
    }

    void handle(const OneOffQuery& m) {
        std::unique_lock lock(service.mutex);
        auto query = parse_query(m.query_string, service.db.tables());
        OneOffQueryResult result{m.request_id, std::string{}};
        if (!query) {
            result.result = query.error();
        } else {
            result.result = initial_rows(Subscription{{*query}});
        }
        lock.unlock();
        send(result);
    }

    // Sends the reply now, later or never, as the faults say.
    void reply(const std::string& name, ServerMessage message) {
        std::optional<std::optional<std::chrono::milliseconds>> slow;
        {
            std::lock_guard lock(service.mutex);
            auto it = service.slow.find(name);
            if (it != service.slow.end()) slow = it->second;
            if (auto once = service.drop_next.find(name);
                once != service.drop_next.end() && once->second > 0) {
                --once->second;
                return;
            }
        }
        if (!slow) return send(message);
        if (!*slow) return;
        auto timer = std::make_shared<asio::steady_timer>(ws.get_executor(), **slow);
        timer->async_wait([self = shared_from_this(), timer, message](error_code ec) {
            if (!ec) self->send(message);
        });
    }

    void counted(const std::string& name) {
        ++service.calls[name];
        service.changed.notify_all();
    }

    void handle(const CallReducer& m) {
        std::unique_lock lock(service.mutex);
        counted(m.reducer);
        ReducerResult result{m.request_id, now_micros(), ReducerOkEmpty{}};
        auto handler = service.reducers.find(m.reducer);
        if (handler == service.reducers.end()) {
            result.result = ReducerInternalError{"no such reducer: " + m.reducer};
        } else {
            CallContext ctx{identity, m.reducer, m.args, service.db, result.timestamp_micros};
            ctx.blob_base = service.blob_base();
            ctx.bucket = &service.bucket;
            ctx.online_blobs = &service.online_blobs;
            ctx.online_base = service.issuer->issuer();
            auto outcome = handler->second(ctx);
            if (!outcome) {
                service.db.roll_back();
                Writer w;
                write_string(w, outcome.error());
                result.result = ReducerErr{std::move(w.bytes)};
            } else {
                auto changes = service.db.take_changes();
                service.broadcast(changes, this);
                result.result = ReducerOk{{}, update_for(changes)};
            }
        }
        lock.unlock();
        reply(m.reducer, std::move(result));
    }

    void handle(const CallProcedure& m) {
        std::unique_lock lock(service.mutex);
        counted(m.procedure);
        ProcedureResult result{ProcedureInternalError{}, now_micros(), 0, m.request_id};
        auto handler = service.procedures.find(m.procedure);
        if (handler == service.procedures.end()) {
            result.status = ProcedureInternalError{"no such procedure: " + m.procedure};
        } else {
            CallContext ctx{identity, m.procedure, m.args, service.db, result.timestamp_micros};
            ctx.blob_base = service.blob_base();
            ctx.bucket = &service.bucket;
            ctx.online_blobs = &service.online_blobs;
            ctx.online_base = service.issuer->issuer();
            auto outcome = handler->second(ctx);
            service.broadcast(service.db.take_changes(), nullptr);
            if (outcome) {
                result.status = ProcedureReturned{std::move(*outcome)};
            } else {
                result.status = ProcedureInternalError{outcome.error()};
            }
        }
        lock.unlock();
        reply(m.procedure, std::move(result));
    }

    // This client's share of a transaction: per query set, per table, the rows entering and
    // leaving its view. Called with the service's mutex held.
    TransactionUpdate update_for(const std::vector<Database::Change>& changes) {
        TransactionUpdate update;
        for (const auto& [id, set] : query_sets) {
            QuerySetUpdate qs{id, {}};
            std::map<std::string, std::pair<std::vector<Bytes>, std::vector<Bytes>>> per_table;
            std::vector<std::string> order;
            for (const Database::Change& change : changes) {
                const TableSchema* schema = service.db.schema(change.table);
                auto visible = [&](const std::optional<Row>& row) {
                    return row &&
                           std::any_of(set.queries.begin(), set.queries.end(),
                                       [&](const Query& q) { return matches(q, *schema, *row); });
                };
                bool was = visible(change.old_row);
                bool is = visible(change.new_row);
                if (!was && !is) continue;
                if (!per_table.contains(change.table)) order.push_back(change.table);
                auto& [inserts, deletes] = per_table[change.table];
                if (was) deletes.push_back(*encode_row(*schema, *change.old_row));
                if (is) inserts.push_back(*encode_row(*schema, *change.new_row));
            }
            for (const std::string& table : order) {
                auto& [inserts, deletes] = per_table[table];
                qs.tables.push_back(TableUpdate{
                    table, {PersistentTableRows{make_row_list(inserts), make_row_list(deletes)}}});
            }
            if (!qs.tables.empty()) update.query_sets.push_back(std::move(qs));
        }
        return update;
    }
};

std::vector<std::shared_ptr<ClientSession>> Service::Impl::live_sessions() {
    std::vector<std::shared_ptr<ClientSession>> out;
    std::erase_if(sessions, [&](const std::weak_ptr<ClientSession>& weak) {
        auto session = weak.lock();
        if (!session || session->closed) return true;
        out.push_back(std::move(session));
        return false;
    });
    return out;
}

void Service::Impl::broadcast(const std::vector<Database::Change>& changes,
                              const ClientSession* skip) {
    if (changes.empty()) return;
    for (auto& session : live_sessions()) {
        if (session.get() == skip || session->hung) continue;
        TransactionUpdate update = session->update_for(changes);
        if (!update.query_sets.empty()) session->send(std::move(update));
    }
}

namespace {

// One HTTP connection: plain requests, or the upgrade to a client session.
struct HttpSession : std::enable_shared_from_this<HttpSession> {
    HttpSession(Service::Impl& service, tcp::socket socket)
        : service(service),
          stream(Link::plain(std::move(socket))),
          deadline(stream.get_executor()) {}

    Service::Impl& service;
    Link stream;
    // A request and its answer must be done 30 s after the request began to be read, or the
    // connection is closed; the WebSocket keeps its own limits after an upgrade.
    asio::steady_timer deadline;
    bool upgraded = false;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;

    void expire_after(std::chrono::seconds limit) {
        deadline.expires_after(limit);
        deadline.async_wait([weak = weak_from_this()](error_code ec) {
            auto self = weak.lock();
            // A wait cancelled by a later expires_after may still report success.
            if (ec || !self || self->upgraded ||
                self->deadline.expiry() > asio::steady_timer::clock_type::now())
                return;
            error_code ignored;
            self->stream.socket().close(ignored);
        });
    }

    void read_next() {
        parser.emplace();
        parser->body_limit(64 << 20);
        expire_after(std::chrono::seconds(30));
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             if (ec) return;
                             self->on_request(self->parser->release());
                         });
    }

    void respond(const http::request<http::string_body>& req, http::status status, std::string body,
                 std::string content_type = "text/plain") {
        auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
        res->set(http::field::server, "vorn-standin");
        res->set(http::field::content_type, content_type);
        res->keep_alive(req.keep_alive());
        res->body() = std::move(body);
        res->prepare_payload();
        http::async_write(
            stream, *res, [self = shared_from_this(), res](error_code ec, std::size_t) {
                if (ec || !res->keep_alive()) {
                    error_code ignored;
                    self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                    return;
                }
                self->read_next();
            });
    }

    // An upload's answer: refused or late as the faults say, else stored by `store`.
    void upload(const http::request<http::string_body>& req, const std::string& digest,
                std::map<std::string, std::string> Service::Impl::*store, http::status stored) {
        std::unique_lock lock(service.mutex);
        unsigned failure = service.upload_failure;
        auto delay = service.upload_delay;
        if (!failure) (service.*store)[digest] = req.body();
        lock.unlock();
        auto answer = [self = shared_from_this(), req, failure, stored] {
            if (failure) {
                return self->respond(req, static_cast<http::status>(failure),
                                     "upload refused (" + std::to_string(failure) + ")");
            }
            self->respond(req, stored, "");
        };
        if (delay.count() <= 0) return answer();
        auto timer = std::make_shared<asio::steady_timer>(stream.get_executor(), delay);
        timer->async_wait([timer, answer](error_code) { answer(); });
    }

    // The online service's blob and commit endpoints; false when `path` is neither.
    bool online_content(const http::request<http::string_body>& req, std::string_view path) {
        const std::string_view worlds = "/v1/worlds/";
        const std::string_view commits = "/commits";
        bool is_blobs = path == "/v1/blobs";
        bool is_commit = path.starts_with(worlds) && path.ends_with(commits) &&
                         path.size() > worlds.size() + commits.size();
        if (req.method() != http::verb::post || (!is_blobs && !is_commit)) return false;
        auto token = bearer(req);
        if (!token || !service.issuer->verify(*token)) {
            respond(req, http::status::unauthorized, "invalid or missing token");
            return true;
        }
        if (is_blobs) {
            std::string digest(req["x-sha256"]);
            if (!is_digest(digest) || sha256_hex(req.body()) != digest) {
                respond(req, http::status::bad_request,
                        "x-sha256 must be the SHA-256 of the body in lower-case hex");
                return true;
            }
            upload(req, digest, &Service::Impl::online_blobs, http::status::created);
            return true;
        }
        auto body = nlohmann::json::parse(req.body(), nullptr, false);
        if (!body.is_object()) {
            respond(req, http::status::bad_request, "the body must be a JSON object");
            return true;
        }
        nlohmann::json missing = nlohmann::json::array();
        std::unique_lock lock(service.mutex);
        auto entries = body.find("changed_entries");
        if (entries != body.end() && entries->is_array()) {
            for (const auto& entry : *entries) {
                auto checksum = entry.find("checksum");
                if (entry.is_object() && checksum != entry.end() && checksum->is_string() &&
                    !service.online_blobs.contains(checksum->get<std::string>())) {
                    missing.push_back(*checksum);
                }
            }
        }
        std::string commit_id = "commit-" + std::to_string(++service.commits);
        lock.unlock();
        if (!missing.empty()) {
            nlohmann::json error = {{"error",
                                     {{"code", "BLOB_MISSING"},
                                      {"message", "the commit references blobs not uploaded"},
                                      {"details", {{"missing", missing}}}}}};
            respond(req, http::status::conflict, error.dump(), "application/json");
            return true;
        }
        respond(req, http::status::ok, nlohmann::json{{"commit_id", commit_id}}.dump(),
                "application/json");
        return true;
    }

    // The module's blob storage; false when `path` is not in it.
    bool bucket(const http::request<http::string_body>& req, std::string_view path) {
        const std::string_view prefix = "/bucket/";
        if (!path.starts_with(prefix)) return false;
        std::string digest(path.substr(prefix.size()));
        if (!is_digest(digest)) {
            respond(req, http::status::bad_request, "not a blob digest: " + digest);
            return true;
        }
        if (req.method() == http::verb::put) {
            upload(req, digest, &Service::Impl::bucket, http::status::ok);
            return true;
        }
        if (req.method() != http::verb::get) {
            respond(req, http::status::method_not_allowed, "GET or PUT");
            return true;
        }
        std::unique_lock lock(service.mutex);
        auto it = service.bucket.find(digest);
        if (service.blobs_lost || it == service.bucket.end()) {
            lock.unlock();
            respond(req, http::status::not_found, "blob " + digest + " not found");
            return true;
        }
        std::string bytes = it->second;
        lock.unlock();
        respond(req, http::status::ok, std::move(bytes), "application/octet-stream");
        return true;
    }

    std::optional<std::string> bearer(const http::request<http::string_body>& req) {
        auto it = req.find(http::field::authorization);
        if (it == req.end()) return std::nullopt;
        std::string_view value(it->value().data(), it->value().size());
        if (value.substr(0, 7) != "Bearer ") return std::string{};
        return std::string(value.substr(7));
    }

    void on_request(http::request<http::string_body> req) {
        std::string target(req.target());
        std::string_view path = path_of(target);
        if (websocket::is_upgrade(req)) return upgrade(std::move(req), target);

        if (req.method() == http::verb::post && path == "/v1/identity/websocket-token") {
            auto token = bearer(req);
            std::unique_lock lock(service.mutex);
            auto identity = token ? service.identity_locked(*token) : std::nullopt;
            if (!identity) {
                lock.unlock();
                return respond(req, http::status::unauthorized, "invalid or missing token");
            }
            // A short-lived token standing for the same identity.
            std::string short_token = "standin-ws." + random_hex(16);
            service.tokens.emplace(short_token, *identity);
            lock.unlock();
            nlohmann::json body = {{"token", short_token}};
            return respond(req, http::status::ok, body.dump(), "application/json");
        }
        if (req.method() == http::verb::post && path == "/v1/identity") {
            std::unique_lock lock(service.mutex);
            std::string token = service.issue_token_locked();
            U256 id = service.tokens[token];
            lock.unlock();
            nlohmann::json body = {{"identity", identity_hex(id)}, {"token", token}};
            return respond(req, http::status::ok, body.dump(), "application/json");
        }
        if (req.method() == http::verb::get && path == "/.well-known/jwks.json") {
            return respond(req, http::status::ok, service.issuer->jwks_json(), "application/json");
        }
        if (req.method() == http::verb::post && path == "/v1/auth/jwt") {
            auto session = bearer(req);
            std::unique_lock lock(service.mutex);
            auto user = session ? service.users.find(*session) : service.users.end();
            if (user == service.users.end()) {
                lock.unlock();
                return respond(req, http::status::unauthorized, "invalid session token");
            }
            std::string audience = query_param(target, "audience").value_or("pondrake");
            const auto lifetime = std::chrono::hours(1);
            std::string jwt =
                service.issuer->mint(user->second.id, audience, lifetime, user->second.name);
            lock.unlock();
            auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                               (std::chrono::system_clock::now() + lifetime).time_since_epoch())
                               .count();
            nlohmann::json body = {{"jwt", jwt}, {"expires_at", expires}};
            return respond(req, http::status::ok, body.dump(), "application/json");
        }
        if (req.method() == http::verb::get && path == "/v1/spacetime-config") {
            nlohmann::json body = {
                {"spacetimeUri", "ws://127.0.0.1:" + std::to_string(service.port)},
                {"spacetimeDatabase", service.options.modules.front()}};
            return respond(req, http::status::ok, body.dump(), "application/json");
        }
        if (bucket(req, path) || online_content(req, path)) return;
        respond(req, http::status::not_found, "not found: " + std::string(path));
    }

    void upgrade(http::request<http::string_body> req, const std::string& target) {
        std::string_view path = path_of(target);
        const std::string_view prefix = "/v1/database/";
        const std::string_view suffix = "/subscribe";
        bool shaped = path.size() > prefix.size() + suffix.size() &&
                      path.substr(0, prefix.size()) == prefix &&
                      path.substr(path.size() - suffix.size()) == suffix;
        if (!shaped) return respond(req, http::status::not_found, "not found");
        std::string module(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
        if (std::find(service.options.modules.begin(), service.options.modules.end(), module) ==
            service.options.modules.end()) {
            return respond(req, http::status::not_found, "no such database: " + module);
        }
        std::string protocols(req[http::field::sec_websocket_protocol]);
        bool offers_v2 = false;
        for (std::size_t start = 0; start <= protocols.size();) {
            auto comma = protocols.find(',', start);
            std::string one = protocols.substr(start, comma - start);
            one.erase(0, one.find_first_not_of(' '));
            one.erase(one.find_last_not_of(' ') + 1);
            if (one == protocol_v2) offers_v2 = true;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (!offers_v2) {
            return respond(req, http::status::bad_request,
                           std::string("the subprotocol ") + protocol_v2 + " is required");
        }

        std::optional<std::string> token = bearer(req);
        if (!token) token = query_param(target, "token");
        std::unique_lock lock(service.mutex);
        U256 identity;
        if (token) {
            auto known = service.identity_locked(*token);
            if (!known) {
                lock.unlock();
                return respond(req, http::status::unauthorized, "invalid token");
            }
            identity = *known;
        } else {
            token = service.issue_token_locked();
            identity = service.tokens[*token];
        }
        lock.unlock();

        upgraded = true;
        deadline.cancel();
        auto client = std::make_shared<ClientSession>(service, std::move(stream));
        client->identity = identity;
        client->token = *token;
        RAND_bytes(client->connection_id.le.data(),
                   static_cast<int>(client->connection_id.le.size()));
        client->start(std::move(req));
    }
};

}  // namespace

void Service::Impl::accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec) return;
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(*this, std::move(socket))->read_next();
        accept();
    });
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

vorn::Result<std::unique_ptr<Service>> Service::start(ServiceOptions options) {
    auto impl = std::make_unique<Impl>(std::move(options));
    error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return vorn::make_error("stand-in service: cannot listen: " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();
    impl->issuer.emplace("http://127.0.0.1:" + std::to_string(impl->port));
    if (impl->options.tls) {
        auto made = make_test_certificates({"127.0.0.1"});
        if (!made) return vorn::make_error(made.error());
        impl->certificates = std::move(*made);
        auto front = TlsFrontEnd::start(impl->io, impl->port, *impl->certificates);
        if (!front) return vorn::make_error(front.error());
        impl->tls = std::move(*front);
    }
    impl->accept();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->io.run(); });
    return std::unique_ptr<Service>(new Service(std::move(impl)));
}

Service::~Service() {
    asio::post(impl_->io, [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
        if (impl->tls) impl->tls->stop();
        for (auto& session : impl->live_sessions())
            session->drop();
    });
    // Let the drops run, then stop whatever is still waiting.
    asio::post(impl_->io,
               [impl = impl_.get()] { asio::post(impl->io, [impl] { impl->io.stop(); }); });
    impl_->thread.join();
}

std::uint16_t Service::port() const {
    return impl_->port;
}

std::string Service::uri() const {
    return "ws://127.0.0.1:" + std::to_string(impl_->port);
}

std::uint16_t Service::tls_port() const {
    return impl_->tls ? impl_->tls->port() : 0;
}

std::string Service::tls_uri() const {
    return "wss://127.0.0.1:" + std::to_string(tls_port());
}

std::string Service::ca_pem() const {
    return impl_->certificates ? impl_->certificates->ca_pem : std::string{};
}

void Service::add_reducer(std::string name, ReducerHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->reducers[std::move(name)] = std::move(handler);
}

void Service::add_procedure(std::string name, ProcedureHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->procedures[std::move(name)] = std::move(handler);
}

std::string Service::issue_token() {
    std::lock_guard lock(impl_->mutex);
    return impl_->issue_token_locked();
}

std::optional<U256> Service::identity_of(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->identity_locked(token);
}

std::string Service::issuer() const {
    return impl_->issuer->issuer();
}

std::string Service::add_user(const std::string& user_id, const std::string& username) {
    std::lock_guard lock(impl_->mutex);
    std::string session = "pds_" + random_hex(24);
    impl_->users[session] = Impl::User{user_id, username};
    return session;
}

std::string Service::mint_jwt(const std::string& user_id, const std::string& audience,
                              std::chrono::seconds lifetime) const {
    return impl_->issuer->mint(user_id, audience, lifetime);
}

vorn::Result<std::string> Service::jwt_subject(const std::string& token) const {
    auto claims = impl_->issuer->verify(token);
    if (!claims) return vorn::make_error(claims.error());
    return claims->subject;
}

vorn::Result<HttpReply> http_fetch(
    std::uint16_t port, const std::string& method, const std::string& target,
    const std::optional<std::string>& bearer, const std::string& body,
    const std::vector<std::pair<std::string, std::string>>& headers) {
    asio::io_context io;
    tcp::socket stream(io);
    error_code ec;
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return vorn::make_error("connect: " + ec.message());
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    if (bearer) req.set(http::field::authorization, "Bearer " + *bearer);
    for (const auto& [name, value] : headers)
        req.set(name, value);
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req, ec);
    if (ec) return vorn::make_error("write: " + ec.message());
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    if (ec) return vorn::make_error("read: " + ec.message());
    return HttpReply{res.result_int(), res.body()};
}

vorn::Result<void> Service::transact(const std::function<vorn::Result<void>(Database&)>& change) {
    std::lock_guard lock(impl_->mutex);
    auto outcome = change(impl_->db);
    if (!outcome) {
        impl_->db.roll_back();
        return outcome;
    }
    impl_->broadcast(impl_->db.take_changes(), nullptr);
    return {};
}

std::vector<Row> Service::rows(const std::string& table) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->db.rows(table);
}

std::string Service::blob_url(const std::string& digest) const {
    return impl_->blob_base() + digest;
}

std::optional<std::string> Service::stored_blob(const std::string& digest) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->bucket.find(digest);
    return it == impl_->bucket.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> Service::published_blob(const std::string& digest) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->online_blobs.find(digest);
    return it == impl_->online_blobs.end() ? std::nullopt : std::optional(it->second);
}

void Service::fail_uploads(unsigned status) {
    std::lock_guard lock(impl_->mutex);
    impl_->upload_failure = status;
}

void Service::delay_uploads(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->upload_delay = delay;
}

void Service::lose_blobs(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->blobs_lost = on;
}

void Service::hang_after_upgrade(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->hang = on;
}

void Service::delay_reply(const std::string& name, std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->slow[name] = delay;
}

void Service::drop_reply(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    impl_->slow[name] = std::nullopt;
}

void Service::drop_next_reply(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    ++impl_->drop_next[name];
}

void Service::fail_next_subscription(std::string error) {
    std::lock_guard lock(impl_->mutex);
    impl_->next_subscription_error = std::move(error);
}

void Service::close_connections(bool clean) {
    std::lock_guard lock(impl_->mutex);
    for (auto& session : impl_->live_sessions()) {
        if (clean) {
            session->close(websocket::close_code::normal, "closed by the service");
        } else {
            session->drop();
        }
    }
}

void Service::send_message(const ServerMessage& message) {
    auto frame = encode_server_frame(message);
    if (frame) send_frame(std::move(*frame));
}

void Service::send_frame(Bytes frame) {
    std::lock_guard lock(impl_->mutex);
    for (auto& session : impl_->live_sessions())
        session->send_frame(frame);
}

bool Service::wait_for_calls(const std::string& name, std::size_t count,
                             std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] {
        auto it = impl_->calls.find(name);
        return it != impl_->calls.end() && it->second >= count;
    });
}

std::size_t Service::call_count(const std::string& name) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->calls.find(name);
    return it == impl_->calls.end() ? 0 : it->second;
}

bool Service::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit,
                                   [&] { return impl_->live_sessions().size() >= count; });
}

std::size_t Service::connection_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->live_sessions().size();
}

}  // namespace dbclient::standin
