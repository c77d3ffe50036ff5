#pragma once
// The JSON-RPC 2.0 response envelope of the MCP and IDE servers. Values cross this boundary
// as JSON text so that callers need no JSON library in their headers.

#include <cstdint>
#include <optional>
#include <string>

namespace vorn::jsonrpc {

struct JsonRpcError {
    std::int32_t code = 0;
    std::string message;
    std::optional<std::string> data;  // JSON text
};

struct JsonRpcResponse {
    std::string jsonrpc = "2.0";
    std::string id = "null";            // JSON text, copied from the request
    std::optional<std::string> result;  // JSON text
    std::optional<JsonRpcError> error;
};

// Members in field order; absent optionals left out. Nothing when a value is not JSON.
std::optional<std::string> serialize_response(const JsonRpcResponse& response);

// {"jsonrpc":"2.0","id":<id>,"result":<result>}, or the fallback when it cannot be built.
std::string jsonrpc_success(const std::string& result_json, const std::string& id_json);
// {"jsonrpc":"2.0","id":<id>,"error":{"code":..,"message":..[,"data":..]}}
std::string jsonrpc_error(std::int32_t code, const std::string& message, const std::string& id_json,
                          const std::optional<std::string>& data_json = std::nullopt);
// {"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Serialization failed"}}
std::string jsonrpc_serialization_failure();

inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;

}  // namespace vorn::jsonrpc
