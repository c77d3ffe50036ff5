/*
 * Reads a request body, picks the handler for its method and wraps the Reply as a JSON-RPC
 * envelope. The body goes through read_request, which gives the reason for a refusal, or
 * read_request_leniently, which only says that there is no request. Dispatcher::dispatch runs the
 * handler, and envelope turns its Reply into text through success or failure, or into nothing when
 * no answer is due. Parse failures travel as exceptions only as far as read_request.
 */
#include "vorn_jsonrpc/dispatcher.hpp"

#include <set>
#include <stdexcept>

namespace vorn::jsonrpc {
namespace {

constexpr int kMaxDepth = 128;

struct ParseFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Request read_strictly(std::string_view body) {
    std::set<std::string> top_keys;
    // The parser passes as depth the number of containers already open: 0 for the outermost one, 1
    // for the keys of a top-level object. A ParseFailure thrown here is no Json::exception, so it
    // passes the catch below with its own text.
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth > kMaxDepth)
            throw ParseFailure("nesting deeper than 128 levels");
        // The finished object holds one value per key, so a repeat can be seen only during the
        // parse. Keys inside params have a greater depth and may repeat.
        if (event == Json::parse_event_t::key && depth == 1 &&
            !top_keys.insert(parsed.get<std::string>()).second)
            throw ParseFailure("duplicate member '" + parsed.get<std::string>() + "'");
        return true;
    };
    Json value;
    try {
        value = Json::parse(body.begin(), body.end(), callback);
    } catch (const Json::exception& error) {
        throw ParseFailure(error.what());
    }
    if (value.is_array()) throw ParseFailure("batch requests are not supported");
    if (!value.is_object()) throw ParseFailure("expected a request object");
    Request request;
    if (auto jsonrpc = value.find("jsonrpc"); jsonrpc != value.end() && !jsonrpc->is_string())
        throw ParseFailure("'jsonrpc' must be a string");
    auto method = value.find("method");
    if (method == value.end()) throw ParseFailure("missing field 'method'");
    if (!method->is_string()) throw ParseFailure("'method' must be a string");
    request.method = std::move(method->get_ref<std::string&>());
    // A null id is treated as absent here, while the lenient reader keeps it. Apart from that, id
    // may be any JSON value.
    if (auto id = value.find("id"); id != value.end() && !id->is_null())
        request.id = std::move(*id);
    if (auto params = value.find("params"); params != value.end())
        request.params = std::move(*params);
    return request;
}

}  // namespace

std::variant<Request, std::string> read_request(std::string_view body) {
    try {
        return read_strictly(body);
    } catch (const ParseFailure& error) {
        return std::string(error.what());
    }
}

std::optional<Request> read_request_leniently(std::string_view body) {
    // With exceptions off, broken text gives a discarded value, which is not an object and so
    // fails the next check.
    Json value = Json::parse(body, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto method = value.find("method");
    if (method == value.end() || !method->is_string()) return std::nullopt;
    Request request;
    request.method = std::move(method->get_ref<std::string&>());
    if (auto id = value.find("id"); id != value.end()) request.id = std::move(*id);
    auto params = value.find("params");
    request.params = params != value.end() ? std::move(*params) : Json::object();
    return request;
}

Dispatcher::Dispatcher(Handler unknown) : unknown_(std::move(unknown)) {}

// A second registration under the same name replaces the first.
Dispatcher& Dispatcher::on(std::string method, Handler handler) {
    methods_.insert_or_assign(std::move(method), std::move(handler));
    return *this;
}

// The request is mutable so that a handler can move its params out. Names match exactly, and when
// the chosen handler is empty the default Reply makes envelope answer nothing.
Reply Dispatcher::dispatch(Request& request) const {
    auto found = methods_.find(request.method);
    const Handler& handler = found != methods_.end() ? found->second : unknown_;
    return handler ? handler(request) : Reply{};
}

OrderedJson to_json_value(const JsonRpcResponse& response) {
    // OrderedJson keeps insertion order, so the order of the assignments below is the member order
    // in the text.
    OrderedJson out = OrderedJson::object();
    out["jsonrpc"] = response.jsonrpc;
    out["id"] = OrderedJson(response.id);
    if (response.result) out["result"] = OrderedJson(*response.result);
    if (response.error) {
        OrderedJson error = OrderedJson::object();
        error["code"] = response.error->code;
        error["message"] = response.error->message;
        if (response.error->data) error["data"] = OrderedJson(*response.error->data);
        out["error"] = std::move(error);
    }
    return out;
}

OrderedJson jsonrpc_serialization_failure() {
    JsonRpcResponse response;
    response.id = nullptr;
    response.error = JsonRpcError{-32603, "Serialization failed", std::nullopt};
    return to_json_value(response);
}

OrderedJson jsonrpc_success(Json result, Json id) {
    JsonRpcResponse response;
    response.id = std::move(id);
    response.result = std::move(result);
    try {
        return to_json_value(response);
    } catch (const Json::exception&) {
        // The fallback replaces the whole envelope, so the caller's id is lost and null is sent.
        return jsonrpc_serialization_failure();
    }
}

namespace {

template <class Value>
std::string dump_or_fallback(const Value& value) {
    try {
        // The replace handler writes U+FFFD for broken UTF-8, where the default one would throw
        // and cost the whole reply.
        return value.dump(-1, ' ', false, Value::error_handler_t::replace);
    } catch (const typename Value::exception&) {
        return jsonrpc_serialization_failure().dump();
    }
}

}  // namespace

std::string dump(const Json& value) {
    return dump_or_fallback(value);
}

std::string dump(const OrderedJson& value) {
    return dump_or_fallback(value);
}

std::string success(const Json& id, Json result) {
    return dump(jsonrpc_success(std::move(result), id));
}

std::string failure(const Json& id, int code, const std::string& message) {
    JsonRpcResponse response;
    response.id = id;
    response.error = JsonRpcError{code, message, std::nullopt};
    return dump(to_json_value(response));
}

std::optional<std::string> envelope(const Json& id, Reply reply) {
    if (Json* result = std::get_if<Json>(&reply)) return success(id, std::move(*result));
    if (const Error* error = std::get_if<Error>(&reply))
        return failure(id, error->code, error->message);
    return std::nullopt;
}

}  // namespace vorn::jsonrpc
