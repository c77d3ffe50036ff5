#include "vorn_live_session/spacetime_client.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vorn_log/crash.hpp"
#include "vorn_log/log.hpp"
#include "vorn_world_module/tables.hpp"
#include "vorn_world_module/update.hpp"

namespace vorn::live_session {

namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool shutting_down() {
    return log::shutdown_reason().has_value();
}

std::string os_error(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::optional<std::string> Record::get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void Record::set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

bool Record::set_if_empty(std::string text) {
    std::lock_guard lock(mutex_);
    if (text_) return false;
    text_ = std::move(text);
    return true;
}

std::string http_address(std::string_view uri) {
    std::string_view t = trim(uri);
    if (t.starts_with("wss://")) return "https://" + std::string(t.substr(6));
    if (t.starts_with("ws://")) return "http://" + std::string(t.substr(5));
    return std::string(t);
}

std::optional<std::string> read_token_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const std::string content = text.str();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
    if (!world_module::is_valid_utf8({bytes, content.size()})) return std::nullopt;
    std::string_view token = trim(content);
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

vorn::Result<void> persist_token(const std::filesystem::path& file, const std::string& token) {
    const std::filesystem::path folder = file.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return vorn::make_error("mkdir " + folder.string() + " failed: " + ec.message());
    }
    const std::filesystem::path temp = file.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return vorn::make_error(os_error("open", temp));
    // A temporary left by an earlier run may have wider rights.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    while (ok && written < token.size()) {
        const ssize_t n = ::write(fd, token.data() + written, token.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    std::string failure = ok ? "" : os_error("write", temp);
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = os_error("close", temp);
    }
    if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
        ok = false;
        failure = os_error("rename onto", file);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return vorn::make_error(failure);
    }
    // The rename lasts only once the folder's entry is on disk.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

vorn::Result<std::shared_ptr<SpacetimeClient>, SpacetimeClientError> SpacetimeClient::connect(
    ConnectConfig config) {
    std::optional<std::string> token = config.token;
    std::optional<std::filesystem::path> token_file;
    if (!token && config.token_file) {
        token_file = config.token_file;
        token = read_token_file(*token_file);
    }

    std::shared_ptr<SpacetimeClient> client(new SpacetimeClient());
    client->uri_ = config.uri;
    client->database_ = config.database;
    client->ca_file_ = config.ca_file;

    dbclient::ConnectOptions options;
    options.uri = http_address(config.uri);
    options.database = config.database;
    options.token = std::move(token);
    options.tables = world_module::table_registry();
    options.connect_timeout = config.connect_timeout;
    options.ca_file = config.ca_file;

    dbclient::ConnectionEvents events;
    events.on_connect = [token_file](const dbclient::InitialConnection& hello) {
        VORN_INFO("SpacetimeDB engine client connected — identity {}",
                  world_module::identity_text(hello.identity));
        if (!token_file) return;
        auto persisted = persist_token(*token_file, hello.token);
        if (!persisted) {
            const std::string& why = persisted.error();
            if (why.starts_with("mkdir "))
                VORN_WARN("spacetime token persist: {}", why);
            else
                VORN_WARN("spacetime token persist: write {} failed: {}", token_file->string(),
                          why);
            return;
        }
        VORN_INFO("spacetime token persisted to {} — engine identity stable across restarts",
                  token_file->string());
    };
    auto connect_error = client->connect_error_;
    auto disconnect_reason = client->disconnect_reason_;
    events.on_disconnect = [connect_error,
                            disconnect_reason](const std::optional<std::string>& error) {
        const std::string reason = error ? "Some(" + *error + ")" : "None";
        if (shutting_down())
            VORN_INFO(
                "SpacetimeDB disconnect (engine client) during engine shutdown — expected "
                "teardown: {}",
                reason);
        else
            VORN_WARN("SpacetimeDB disconnect (engine client): {}", reason);
        // A drop before the handshake is the connection attempt failing.
        connect_error->set_if_empty("disconnected during handshake: " + reason);
        disconnect_reason->set(reason);
    };
    events.check_message = [](const dbclient::ServerMessage& message) -> vorn::Result<void> {
        auto checked = world_module::check_message_rows(message);
        if (!checked) return vorn::make_error(checked.error().full_text());
        return {};
    };

    auto connection = dbclient::Connection::connect(std::move(options), std::move(events));
    if (!connection) return SpacetimeClientError::connect(connection.error());
    client->connection_ = std::move(*connection);

    std::shared_ptr<dbclient::Connection> watched = client->connection_;
    auto pump_exit = client->pump_exit_;
    try {
        client->watcher_ = std::thread([watched, pump_exit] {
            // Thread names hold 15 characters.
            pthread_setname_np(pthread_self(), "spacetime-pump-");
            while (!watched->wait_for_exit(std::chrono::seconds(1))) {
            }
            const auto exit = watched->pump_exit();
            const std::string reason =
                exit && exit->clean
                    ? "SDK pump exited cleanly"
                    : "SDK pump panicked: " + (exit ? exit->reason : "<non-string panic payload>");
            if (shutting_down())
                VORN_INFO("spacetime: {} during engine shutdown — expected teardown", reason);
            else
                VORN_ERROR("spacetime: {} - all in-flight procedure callbacks will be cancelled",
                           reason);
            pump_exit->set(reason);
        });
    } catch (const std::system_error& e) {
        return SpacetimeClientError::connect(std::string("cannot start the pump watcher: ") +
                                             e.what());
    }

    client->indexes_.attach(
        world_module::TableHandle<world_module::ManifestEntryRow>(client->connection_));
    return client;
}

SpacetimeClient::~SpacetimeClient() {
    if (connection_) connection_->close();
    if (!watcher_.joinable()) return;
    // The watcher waits for the message loop to end. On the loop's own thread (a callback the
    // connection kept was the client's last owner) that wait would never end, nor on the
    // watcher's: there it is left to finish by itself, holding only what it watches.
    if (watcher_.get_id() == std::this_thread::get_id() ||
        (connection_ && connection_->on_message_thread()))
        watcher_.detach();
    else
        watcher_.join();
}

std::optional<world_module::Identity> SpacetimeClient::identity() const {
    return connection_->identity();
}

bool SpacetimeClient::wait_for_pump_exit(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pump_exit_->get()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vorn::live_session

namespace vorn::live_session {

SubscriptionBuilder& SubscriptionBuilder::on_applied(std::function<void()> callback) {
    callbacks_.on_applied = std::move(callback);
    return *this;
}

SubscriptionBuilder& SubscriptionBuilder::on_error(
    std::function<void(const std::string&)> callback) {
    callbacks_.on_error = std::move(callback);
    return *this;
}

dbclient::SubscriptionCallbacks engine_subscription_callbacks() {
    dbclient::SubscriptionCallbacks callbacks;
    callbacks.on_applied = [] { VORN_DEBUG("SpacetimeDB engine subscription applied"); };
    callbacks.on_error = [](const std::string& error) {
        VORN_ERROR("SpacetimeDB engine subscription error: {}", error);
    };
    return callbacks;
}

void log_world_kv_subscription_error(const std::string& error) {
    VORN_ERROR("SpacetimeDB subscribe_world_kv subscription error: {}", error);
}

std::uint32_t SubscriptionBuilder::subscribe(std::vector<std::string> queries) {
    return connection_->subscribe(std::move(queries), std::move(callbacks_));
}

}  // namespace vorn::live_session
