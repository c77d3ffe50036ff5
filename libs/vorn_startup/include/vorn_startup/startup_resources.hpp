#pragma once
// Start-up resources built with the async runtime's handle, the local user table and the
// process-wide stop request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {

class AsyncRuntimeHandle;
struct SceneVfs;

// The asset cache as the start-up configures it; loading is the asset subsystem's.
struct AssetCache {
    using FileReader = std::function<std::optional<std::vector<std::uint8_t>>(const std::string&)>;
    std::shared_ptr<AsyncRuntimeHandle> runtime;
    std::uint64_t memory_limit = 104857600;
    std::uint64_t disk_limit = 524288000;
    std::uint64_t single_item_limit = 10485760;
    std::uint32_t max_items = 32;
    FileReader file_reader;

    static AssetCache create(std::shared_ptr<AsyncRuntimeHandle> runtime);
    void set_file_reader(FileReader reader) { file_reader = std::move(reader); }
};

}  // namespace vorn::engine
namespace vorn::live_session {
class LiveConnection;
}  // namespace vorn::live_session
namespace vorn::engine {

// The engine world's owner of the live connection to the world's database module; made with
// make_spacetime_client_resource (vorn_engine/live_session.hpp), whose header also gives the
// connection's state.
struct SpacetimeClientResource {
    std::shared_ptr<AsyncRuntimeHandle> runtime;  // unset: live tasks are refused
    std::shared_ptr<live_session::LiveConnection> connection;
    // How long live.connect() waits for the handshake, and how often it looks.
    std::chrono::milliseconds handshake_limit{30'000};
    std::chrono::milliseconds poll_step{100};
    // Trusted authorities (PEM) for wss besides the system's.
    std::string ca_file;
};

struct UserEntry {
    std::string id;
    std::string display_name;
    std::optional<std::string> avatar;
    std::optional<std::string> session;
    bool is_local = false;
};
struct UserTable {
    std::optional<std::string> local_user_id;
    std::map<std::string, UserEntry> users;
};
// The user table from a bearer token's `sub` claim; empty when the token does not decode.
UserTable user_table_from_token(const std::optional<std::string>& token);
// URL-safe base64 without padding; nothing when the text is not of that alphabet.
std::optional<std::string> decode_base64_url(const std::string& text);

// ---- Process credential and the trusted VM's CLI_ARGS ---------------------------------------

struct UserCredential {
    std::mutex mutex;
    std::optional<std::string> token;
    std::optional<std::int64_t> expires_at_unix;  // seconds
    std::optional<std::string> session_token;

    static std::shared_ptr<UserCredential> create();
    // The token while more than 30 seconds remain before its expiry.
    std::optional<std::string> current_jwt();
};
// Installs the process-wide credential unless one is installed; returns the argument back
// when another one was installed before.
std::shared_ptr<UserCredential> install_global_credential(
    std::shared_ptr<UserCredential> credential);
std::shared_ptr<UserCredential> global_credential();

// The main thread's pending CLI_ARGS value (its JSON text) until the trusted VM takes it.
void set_pending_cli_args(std::string json);
std::optional<std::string> take_pending_cli_args();

// ---- Stop request ----------------------------------------------------------------------------

// Posts the process-wide stop request unless one is posted already (the first one stays).
void post_stop_request(std::string reason);
// The posted request's reason; reading does not clear it.
std::optional<std::string> pending_stop_request();
// SIGINT and SIGTERM become stop requests ("SIGINT received", "SIGTERM received").
// `also` runs inside the handler (it must be async-signal-safe): the main thread only sees
// the request between frames, so whatever it is running right now must hear of it this way.
using StopSignalListener = void (*)() noexcept;
void install_stop_signal_handlers(StopSignalListener also = nullptr);

}  // namespace vorn::engine
