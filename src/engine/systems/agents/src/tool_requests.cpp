#include "vorn_engine/tool_requests.hpp"

#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include <ecs/world.hpp>
#include <luau/api.hpp>
#include <nlohmann/json.hpp>
#include <vorn_engine/async_runtime.hpp>
#include <vorn_http/http.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>
#include <vorn_scripting/lua_pull.hpp>
#include <vorn_scripting/lua_push.hpp>
#include <vorn_scripting/script_value.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/world_context.hpp>

namespace vorn::engine {
namespace {

using components::tool::ToolHandlerKind;
using Json = nlohmann::json;

ToolCallResult failed(const std::string& call_id, std::string error) {
    return ToolCallResult{call_id, std::move(error), vorn::reflect::JsonValue(), false};
}

// `tools.call(name, args)` of the world's VM, protected; the stack is as it was afterwards.
std::variant<scripting::ScriptValue, std::string> call_tools_global(
    scripting::WorldScriptingContext& context, const std::string& name,
    const scripting::ScriptValue& arguments) {
    lua_State* L = context.main_state();
    const int top = lua_gettop(L);
    struct Restore {
        lua_State* L;
        int top;
        ~Restore() { lua_settop(L, top); }
    } restore{L, top};
    if (!lua_checkstack(L, 4)) return std::string("Failed to get tools global: stack overflow");
    // Raw reads: a metatable on the globals or on `tools` runs no script code here.
    lua_pushstring(L, "tools");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1)) return std::string("tools global is not a table");
    lua_pushstring(L, "call");
    lua_rawget(L, -2);
    if (!lua_isfunction(L, -1)) return std::string("tools.call is not a function");
    lua_pushlstring(L, name.data(), name.size());
    if (auto pushed = scripting::push_script_value(L, arguments); !pushed)
        return "Failed to push tool args: " + pushed.error();
    if (auto called = context.vm.state.pcall_with_traceback(2, 1); !called)
        return "tools.call error: " + called.error().message;
    return scripting::pull_script_value_with_cap(L, -1, scripting::LARGE_STRING_CAP);
}

ToolCallResult serve_lua(ecs::World& world, const ToolRequest& request) {
    auto* resource = world.resource_mut<scripting::ScriptingResource>();
    scripting::WorldScriptingContext* context = resource ? resource->context() : nullptr;
    if (context == nullptr) return failed(request.call_id, "Scripting engine is not ready");
    const scripting::ScriptValue arguments = scripting::script_value_from_json(request.arguments);
    std::optional<scripting::WorldAccessScope> access;
    if (!scripting::world_access_installed()) access.emplace(&world);
    auto outcome = call_tools_global(*context, request.tool.name, arguments);
    if (auto* error = std::get_if<std::string>(&outcome))
        return failed(request.call_id, std::move(*error));
    return ToolCallResult{request.call_id, std::nullopt,
                          scripting::script_value_to_json_value(
                              std::get<scripting::ScriptValue>(outcome)),
                          true};
}

std::string text_member(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The backend's answer to one call.
ToolCallResult backend_answer(const std::string& call_id, const std::string& url,
                              const std::string& body) {
    vorn::http::Request request;
    request.url = url;
    request.headers = {{"content-type", "application/json"}};
    request.body = body;
    request.timeout = std::chrono::seconds(30);
    auto answer = vorn::http::post(request);
    if (!answer) return failed(call_id, "BackendMcp HTTP error: " + answer.error().display());
    Json reply = Json::parse(answer->body, nullptr, false);
    if (reply.is_discarded())
        return failed(call_id, "BackendMcp HTTP error: Invalid response: the reply is not JSON");
    if (reply.is_object()) {
        if (auto error = reply.find("error"); error != reply.end())
            return failed(call_id, error->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    Json result = reply.is_object() && reply.contains("result") ? reply["result"] : Json();
    return ToolCallResult{call_id, std::nullopt, vorn::reflect::JsonValue(std::move(result)), true};
}

// Served later, on the async runtime, when the call could be sent; the result otherwise.
std::optional<ToolCallResult> serve_backend(const ToolBridge& bridge, const ToolRequest& request) {
    const Json& data = request.tool.handler_data.get();
    const std::string url = text_member(data, "base_url");
    if (url.empty())
        return failed(request.call_id, "BackendMcp tool missing base_url in handler_data");
    std::string remote = text_member(data, "tool_name");
    if (remote.empty() && !(data.is_object() && data.contains("tool_name") &&
                            data["tool_name"].is_string()))
        remote = request.tool.name;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["jsonrpc"] = "2.0";
    body["id"] = 1;
    body["method"] = "tools/call";
    body["params"]["name"] = remote;
    body["params"]["arguments"] = nlohmann::ordered_json(request.arguments.get());
    const auto runtime = native_runtime_handle();
    if (!runtime)
        return failed(request.call_id, "No async runtime is available for BackendMcp calls");
    runtime->spawn([results = bridge.results, call_id = request.call_id, url,
                    text = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)] {
        insert_tool_result(*results, backend_answer(call_id, url, text));
    });
    return std::nullopt;
}

}  // namespace

void insert_tool_result(Locked<std::map<std::string, ToolCallResult>>& results,
                        ToolCallResult result) {
    std::lock_guard lock(results.mutex);
    std::string key = result.call_id;
    results.value.insert_or_assign(std::move(key), std::move(result));
}

void process_tool_requests(ecs::World& world) {
    const auto* resource = world.resource<ToolBridge>();
    if (!resource) return;
    const ToolBridge bridge = *resource;  // the handles, so the world may change under the calls
    std::deque<ToolRequest> requests;
    {
        std::lock_guard lock(bridge.requests->mutex);
        requests.swap(bridge.requests->value);
    }
    for (const ToolRequest& request : requests) {
        std::optional<ToolCallResult> result;
        switch (request.tool.handler_kind) {
            case ToolHandlerKind::Lua:
                result = serve_lua(world, request);
                break;
            case ToolHandlerKind::BackendMcp:
                result = serve_backend(bridge, request);
                break;
            case ToolHandlerKind::Native:
                result = failed(request.call_id, "Native tool handlers are not yet implemented");
                break;
        }
        if (result) insert_tool_result(*bridge.results, std::move(*result));
    }
}

}  // namespace vorn::engine
