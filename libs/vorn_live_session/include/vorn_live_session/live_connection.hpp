#pragma once
// The live connection's state, shared by the systems, the live tasks and the connect step,
// and the engine half of the trusted scripts' live.connect(): connect once, wait for the
// handshake, answer the identity or an "ERR:" text.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "vorn_live_session/spacetime_client.hpp"

namespace vorn::live_session {

struct ConnectionState {
    enum class Kind { Disabled, Connecting, Connected, Failed };
    Kind kind = Kind::Disabled;
    std::shared_ptr<SpacetimeClient> client;  // Connecting and Connected
    std::string reason;                       // Failed
};

// What the trusted scripts configured with world.configure{}; absent or blank counts as not
// given.
struct LiveSettings {
    std::optional<std::string> spacetime_uri;
    std::optional<std::string> spacetime_database;
    std::optional<std::string> spacetime_token;
};

inline constexpr const char* kDefaultDatabase = "vorn-vfs";
inline constexpr const char* kEngineTokenFile = "spacetime_engine_token.txt";

class LiveConnection {
  public:
    // `data_dir` holds the engine's own token file.
    explicit LiveConnection(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    ConnectionState state() const;
    // The client while Connecting or Connected.
    std::shared_ptr<SpacetimeClient> client() const;
    bool is_connected() const { return state().kind == ConnectionState::Kind::Connected; }

    // Blocking (run it off the main thread): opens a client unless one is in flight or up.
    void connect(const LiveSettings& settings, std::string ca_file = {});
    // Turns what the client recorded into a new state. Cheap; any thread.
    void refresh_state();

  private:
    void replace(ConnectionState next);

    std::filesystem::path data_dir_;
    // One connect step at a time: a second live.connect() waits for the first and then finds
    // its client instead of opening another.
    std::mutex connect_mutex_;
    mutable std::shared_mutex mutex_;
    ConnectionState state_;
};

struct LiveConnectLimits {
    std::chrono::milliseconds handshake{30'000};
    std::chrono::milliseconds poll{100};
};

// live.connect(): the connect step, then the state polled until it settles or the handshake
// limit passes. The identity as "Identity(<hex>)", or "ERR:" and the reason.
std::string live_connect_answer(LiveConnection& connection, const LiveSettings& settings,
                                LiveConnectLimits limits = {}, std::string ca_file = {});

}  // namespace vorn::live_session
