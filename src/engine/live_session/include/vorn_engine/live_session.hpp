#pragma once
// The engine world's owner of the live connection to the world's database module, and the
// tasks the script router starts for live.connect(), world.create and
// world.establishWriteAccess.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vorn_live_session/live_connection.hpp"
#include "vorn_live_session/world_access.hpp"
#include "vorn_pondrake_jwt/verifier.hpp"
#include "vorn_startup/startup_resources.hpp"

namespace ecs {
class Entry;
class World;
}  // namespace ecs

namespace vorn::engine {

// Disabled, with the engine token file under `data_dir`.
SpacetimeClientResource make_spacetime_client_resource(std::shared_ptr<AsyncRuntimeHandle> runtime,
                                                       const std::filesystem::path& data_dir);

// The data directory the engine's own token lives in.
std::filesystem::path engine_data_dir();

// The connection's state, Disabled for a resource that holds none.
live_session::ConnectionState connection_state(const SpacetimeClientResource& resource);
// The client while Connecting or Connected.
std::shared_ptr<live_session::SpacetimeClient> connection_client(
    const SpacetimeClientResource& resource);

// live.connect() for the promise: refused at once with "ERR:<reason>" when the resource, the
// world's configuration or the runtime is missing; otherwise the connect and the handshake
// wait run on the runtime and settle the promise from there.
void request_live_connect(ecs::World& world, const std::string& promise);

// world.create: the live client, the caller's token (the process credential, else
// VORN_USER_TOKEN), then the creation on the runtime; refused at once with "ERR:<reason>".
void request_world_create(ecs::World& world, const std::string& promise,
                          const live_session::WorldCreateRequest& request);
// world.establishWriteAccess: counted in the authorization record, refused with its stage when
// the client or the runtime is missing, else run on the runtime.
void request_establish_write_access(ecs::World& world, const std::string& promise,
                                    const std::string& world_guid, const std::string& jwt);

// auth.verifyClaims: the issuer without its trailing "/"s, then the verification on the
// process's runtime; settled "ERR:<reason>" at once when there is no runtime.
void request_verify_claims(const std::string& promise, const std::string& jwt,
                           const std::string& issuer);
// The promise's text for the token: the claims its issuer's signature vouches for, as compact
// JSON, or "ERR:" and the verifier's error. Blocking; `get` fetches the key set.
std::string verify_claims_answer(const std::string& issuer, const std::string& jwt,
                                 const pondrake_jwt::HttpGet& get);

// pre_update: turns what the client recorded into the connection state once per frame.
ecs::Entry observe_live_connection_system();
// The agent-mutation gate's reason after the observer saw `state`: clear while connected and
// before a session was ever up, armed once a session that was up is lost. `was_connected` is
// the observer's memory across frames.
std::optional<std::string> agent_gate_after(bool& was_connected,
                                            const live_session::ConnectionState& state);

}  // namespace vorn::engine
