/*
 * Builds response envelopes from JSON fragments passed as text. Each fragment is parsed and placed
 * in one ordered value, so a broken one cannot reach the output. serialize_response reports it as
 * nothing, and the two builders then return the fixed failure text.
 */
#include "vorn_jsonrpc/response.hpp"

#include <nlohmann/json.hpp>

namespace vorn::jsonrpc {
namespace {

using Json = nlohmann::ordered_json;

// Nothing means broken text; the text null is valid and gives a JSON null. The ordered type keeps
// members in the order the fragment had them.
std::optional<Json> parse(const std::string& text) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> serialize_response(const JsonRpcResponse& response) {
    auto id = parse(response.id);
    if (!id) return std::nullopt;
    Json out = Json::object();
    out["jsonrpc"] = response.jsonrpc;
    out["id"] = std::move(*id);
    if (response.result) {
        auto result = parse(*response.result);
        if (!result) return std::nullopt;
        out["result"] = std::move(*result);
    }
    if (response.error) {
        Json error = Json::object();
        error["code"] = response.error->code;
        error["message"] = response.error->message;
        if (response.error->data) {
            auto data = parse(*response.error->data);
            if (!data) return std::nullopt;
            error["data"] = std::move(*data);
        }
        out["error"] = std::move(error);
    }
    // The fragments have passed the parser, which refuses invalid UTF-8, so what can still throw
    // here is a plain string such as message.
    try {
        return out.dump();
    } catch (const Json::exception&) {
        return std::nullopt;  // text that is not valid UTF-8
    }
}

std::string jsonrpc_success(const std::string& result_json, const std::string& id_json) {
    JsonRpcResponse response;
    response.id = id_json;
    response.result = result_json;
    auto text = serialize_response(response);
    // The fallback also drops the caller's id: the result {broken with id 7 is answered with id
    // null.
    return text ? *text : jsonrpc_serialization_failure();
}

std::string jsonrpc_error(std::int32_t code, const std::string& message, const std::string& id_json,
                          const std::optional<std::string>& data_json) {
    JsonRpcResponse response;
    response.id = id_json;
    response.error = JsonRpcError{code, message, data_json};
    auto text = serialize_response(response);
    return text ? *text : jsonrpc_serialization_failure();
}

// A literal with no input, so the fallback itself has nothing that could fail to serialize.
std::string jsonrpc_serialization_failure() {
    return R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Serialization failed"}})";
}

}  // namespace vorn::jsonrpc
