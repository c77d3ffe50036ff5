#pragma once
// The world binding lifecycle added to `__world` (create, swap, content readiness, ready and
// unloading signals, configuration, write access, content and runtime-data sync) and the `live`
// table over the database session.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

// Every row of the `world` namespace: the session queries published as `__world` in every VM
// (name, guid, branch, on, participants), and the lifecycle added to it (create, swap, content
// readiness, ready and unloading signals, configuration, write access, content and runtime-data
// sync), in registration order.
std::vector<ApiFunctionBuilder> world_functions();
std::vector<ApiFunctionBuilder> world_binding_functions();
std::vector<ApiFunctionBuilder> live_functions();

// The engine's live-session side. Each asynchronous member settles the promise it is given
// with its result or "ERR:<reason>"; unset members settle with "ERR:no live session in this
// engine" (is_connected answers false).
struct WorldBindingService {
    struct CreateRequest {
        std::string name, title, visibility, org;
    };
    struct SwapRequest {
        std::string world_guid, version;
        std::optional<std::string> mode, branch;
    };
    std::function<void(const std::string& promise, const CreateRequest&)> create;
    std::function<void(const std::string& promise, const SwapRequest&)> swap;
    std::function<void(const std::string& promise)> await_content_ready;
    std::function<void(const std::string& promise, const std::string& world_guid,
                       const std::string& jwt)>
        establish_write_access;
    std::function<void(const std::string& promise, const std::string& world_guid,
                       const std::string& branch)>
        start_content_sync;
    std::function<void(const std::string& promise, const std::string& world_guid)>
        start_runtime_data_sync;
    std::function<void(const std::string& promise)> connect;
    std::function<bool()> is_connected;
};
void install_world_binding_service(WorldBindingService service);
// The installed service, so that one part of the engine can fill its members and keep the rest.
WorldBindingService world_binding_service();
void clear_world_binding_service();

}  // namespace vorn::scripting
