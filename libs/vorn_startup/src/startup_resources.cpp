/*
 * Keeps the start-up state that the rest of the process shares, and derives the local user from a
 * token. The credential and the stop reason each sit behind their own mutex, and for both the
 * first value set stays. Pending CLI arguments are held per thread, so they must be set and taken
 * on the same one. A signal only leaves its number behind; the next call to `pending_stop_request`
 * turns that number into a reason.
 */
#include "vorn_startup/startup_resources.hpp"

#include <nlohmann/json.hpp>
#include <result/base64.hpp>

#include <atomic>
#include <chrono>
#include <csignal>

namespace vorn::engine {

AssetCache AssetCache::create(std::shared_ptr<AsyncRuntimeHandle> runtime) {
    AssetCache cache;
    cache.runtime = std::move(runtime);
    return cache;
}

std::optional<std::string> decode_base64_url(const std::string& text) {
    return decode_base64url(text, /*canonical=*/false);
}

UserTable user_table_from_token(const std::optional<std::string>& token) {
    UserTable table;
    if (!token) return table;
    auto first = token->find('.');
    if (first == std::string::npos) return table;
    auto second = token->find('.', first + 1);
    // For `a.b.c` the dots are at 1 and 3, so one character from position 2 is taken: `b`. Without
    // a second dot the payload runs to the end.
    std::string payload = token->substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    auto bytes = decode_base64_url(payload);
    if (!bytes) return table;
    // The `false` turns exceptions off, so bad JSON comes back as a discarded value and leads to
    // an empty table.
    auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return table;
    auto sub = json.find("sub");
    if (sub == json.end() || !sub->is_string()) return table;
    std::string id = sub->get<std::string>();
    table.local_user_id = id;
    table.users[id] = UserEntry{id, id, std::nullopt, std::nullopt, true};
    return table;
}

std::shared_ptr<UserCredential> UserCredential::create() {
    return std::make_shared<UserCredential>();
}

std::optional<std::string> UserCredential::current_jwt() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!token) return std::nullopt;
    if (expires_at_unix) {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        // With an expiry of 1000 the token is still given at 969 but withheld from 970 on. A token
        // without an expiry skips this check.
        if (*expires_at_unix - now <= 30) return std::nullopt;
    }
    return token;
}

namespace {
std::mutex g_credential_mutex;
std::shared_ptr<UserCredential> g_credential;
thread_local std::optional<std::string> t_pending_cli_args;
}  // namespace

std::shared_ptr<UserCredential> install_global_credential(
    std::shared_ptr<UserCredential> credential) {
    std::lock_guard<std::mutex> lock(g_credential_mutex);
    if (g_credential) return credential;
    g_credential = std::move(credential);
    return nullptr;
}

std::shared_ptr<UserCredential> global_credential() {
    std::lock_guard<std::mutex> lock(g_credential_mutex);
    return g_credential;
}

void set_pending_cli_args(std::string json) {
    t_pending_cli_args = std::move(json);
}

std::optional<std::string> take_pending_cli_args() {
    // Moving from an optional leaves it engaged, so without the reset a second take would return a
    // moved-from string instead of nothing.
    auto value = std::move(t_pending_cli_args);
    t_pending_cli_args.reset();
    return value;
}

namespace {
struct StopSlot {
    std::mutex mutex;
    std::optional<std::string> reason;
};
StopSlot& stop_slot() {
    // The slot is never deleted, so its mutex stays usable for threads that still run while static
    // objects are destroyed.
    static StopSlot* instance = new StopSlot();
    return *instance;
}
volatile std::sig_atomic_t g_stop_signal = 0;
StopSignalListener g_stop_listener = nullptr;  // written before the handlers are installed

void on_stop_signal(int signal) {
    g_stop_signal = signal;
    if (g_stop_listener) g_stop_listener();
}
}  // namespace

void post_stop_request(std::string reason) {
    StopSlot& slot = stop_slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.reason) slot.reason = std::move(reason);
}

std::optional<std::string> pending_stop_request() {
    // A signal handler cannot take the slot's lock, so the signal is turned into a request here.
    if (int signal = g_stop_signal; signal != 0)
        post_stop_request(signal == SIGINT ? "SIGINT received" : "SIGTERM received");
    StopSlot& slot = stop_slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.reason;
}

void install_stop_signal_handlers(StopSignalListener also) {
    g_stop_listener = also;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls that can be restarted resume instead of failing with EINTR, so a
    // blocked thread may not notice the signal by itself.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace vorn::engine
