#pragma once
// The JSON-RPC 2.0 layer of the MCP and IDE servers: reading one request, the table of methods
// it is dispatched through, and the envelope of the reply. Handlers take the parsed request,
// so what the server read (a tool call's arguments) reaches the tool without being written out
// and read again. It brings in the JSON library: include it from .cpp files only.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorn::jsonrpc {

// Object members are written in ascending byte order of their keys, as both servers always
// have.
using Json = nlohmann::json;

struct Request {
    std::optional<Json> id;  // absent for a notification
    std::string method;
    std::optional<Json> params;
};

// The strict reading: one request object. A member twice at the top, a member of the wrong
// type, no method, nesting deeper than 128 levels, a batch or anything after the value make
// the body unreadable; the text says why. A null id counts as none.
std::variant<Request, std::string> read_request(std::string_view body);

// The lenient reading: any object whose "method" is a string; nothing else. A present id is
// kept even when it is null, and absent params read as an empty object.
std::optional<Request> read_request_leniently(std::string_view body);

struct Error {
    int code = 0;
    std::string message;
};

// What a handler answers: a result, an error, or nothing at all (a notification, a call its
// client gave up).
using Reply = std::variant<std::monostate, Json, Error>;

inline constexpr int kParseError = -32700;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// Methods by exact name. Handlers may take what they need out of the request.
class Dispatcher {
  public:
    using Handler = std::function<Reply(Request& request)>;

    // `unknown` answers a method that has no handler.
    explicit Dispatcher(Handler unknown);
    Dispatcher& on(std::string method, Handler handler);
    Reply dispatch(Request& request) const;

  private:
    std::map<std::string, Handler, std::less<>> methods_;
    Handler unknown_;
};

// The reply envelope. Its members are written in this order, an absent optional left out; a
// result and an error are never both set.
using OrderedJson = nlohmann::ordered_json;

struct JsonRpcError {
    std::int32_t code = 0;
    std::string message;
    std::optional<Json> data;
};

struct JsonRpcResponse {
    std::string jsonrpc = "2.0";
    Json id;  // null when the request had none
    std::optional<Json> result;
    std::optional<JsonRpcError> error;
};

OrderedJson to_json_value(const JsonRpcResponse& response);
// {"jsonrpc":"2.0","id":..,"result":..}, or the fallback when it cannot be made.
OrderedJson jsonrpc_success(Json result, Json id);
// {"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Serialization failed"}}.
OrderedJson jsonrpc_serialization_failure();

// The envelopes as text: {"jsonrpc":"2.0","id":..,"result":..} and
// {"jsonrpc":"2.0","id":..,"error":{"code":..,"message":..}}; invalid UTF-8 in a string is
// replaced.
std::string success(const Json& id, Json result);
std::string failure(const Json& id, int code, const std::string& message);
// The reply's envelope, or nothing when there is no answer.
std::optional<std::string> envelope(const Json& id, Reply reply);
// Compact JSON text with invalid UTF-8 replaced; the fallback envelope when even that fails.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);

}  // namespace vorn::jsonrpc
