#include "vorn_scripting/ffi_callbacks/auth_table.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/world.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/string_field.hpp"

#include "vorn_log/log.hpp"
#include "vorn_startup/startup_resources.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <luau/api.hpp>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace vorn::scripting {

using namespace tables;

namespace {

AuthService& auth_service() {
    static AuthService service;
    return service;
}
std::mutex g_auth_mutex;
std::string g_cache_path;
std::optional<PresenceOverride> g_presence;

std::shared_ptr<engine::UserCredential> credential() {
    if (auto existing = engine::global_credential()) return existing;
    engine::install_global_credential(engine::UserCredential::create());
    return engine::global_credential();
}

std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void forward_token(const std::string& token) {
    AuthService service;
    {
        std::lock_guard lock(g_auth_mutex);
        service = auth_service();
    }
    if (service.bind_token) {
        service.bind_token(token);
    } else {
        VORN_WARN("[auth] no bridge in this engine: the token was not attested");
    }
}

// ---- auth ---------------------------------------------------------------------------------------

int auth_bind_token(lua_State* L) {
    forward_token(text_arg(L, 1));
    return 0;
}

int auth_bind_from_env(lua_State* L) {
    std::optional<std::string> token;
    {
        auto held = credential();
        std::lock_guard lock(held->mutex);
        token = held->token;
    }
    if (!token || token->empty()) {
        if (const char* env = std::getenv("VORN_USER_TOKEN")) token = std::string(env);
    }
    const bool available = token && !token->empty();
    if (available) forward_token(*token);
    lua_pushboolean(L, available ? 1 : 0);
    return 1;
}

int auth_install_jwt(lua_State* L) {
    const std::string jwt = text_arg(L, 1);
    const double expires_in = lua_tonumber(L, 2);
    auto held = credential();
    std::lock_guard lock(held->mutex);
    held->token = jwt;
    held->expires_at_unix = now_unix() + static_cast<std::int64_t>(expires_in);
    return 0;
}

int auth_set_dev_presence_identity(lua_State* L) {
#ifndef NDEBUG
    std::string sub = text_arg(L, 1);
    std::string name = text_arg(L, 2);
    if (name.empty()) name = sub;
    std::lock_guard lock(g_auth_mutex);
    g_presence = PresenceOverride{std::move(sub), std::move(name)};
#else
    (void)L;
#endif
    return 0;
}

int auth_install_session(lua_State* L) {
    auto held = credential();
    std::lock_guard lock(held->mutex);
    held->session_token = text_arg(L, 1);
    return 0;
}

int auth_snapshot(lua_State* L) {
    auto held = credential();
    std::optional<std::string> session;
    std::optional<std::int64_t> expires_at;
    {
        std::lock_guard lock(held->mutex);
        session = held->session_token;
        expires_at = held->expires_at_unix;
    }
    auto jwt = held->current_jwt();
    lua_createtable(L, 0, 3);
    if (jwt) set_string_field(L, "jwt", *jwt);
    if (session) set_string_field(L, "session", *session);
    if (expires_at)
        set_number(L, "expiresInSeconds", static_cast<double>(*expires_at - now_unix()));
    return 1;
}

// Only the check that both are strings happens here; an empty token or issuer fails in the
// verification, with its own reason.
int auth_verify_claims(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING) {
        lua_pushstring(L,
                       "ERR:auth.verifyClaims(jwt, issuer) requires the bearer and the issuer "
                       "origin as strings");
        return 1;
    }
    size_t jwt_length = 0, issuer_length = 0;
    const char* jwt = lua_tolstring(L, 1, &jwt_length);
    const char* issuer = lua_tolstring(L, 2, &issuer_length);
    const std::string promise = create_promise();
    queue_script_mutation(L, AuthVerifyClaims{promise, std::string(jwt, jwt_length),
                                              std::string(issuer, issuer_length)});
    push_text(L, promise);
    return 1;
}

int auth_generate_install_keypair(lua_State* L) {
    auto pair = generate_ed25519_pem_pair();
    if (!pair) raise_lua_message(L, "auth.generateInstallKeypair: key generation failed");
    lua_createtable(L, 0, 2);
    set_string_field(L, "publicKeySpkiPem", pair->first);
    set_string_field(L, "privateKeyPkcs8Pem", pair->second);
    return 1;
}

// ---- auth.cache ---------------------------------------------------------------------------------

// None when there is no file; raises on a read failure or a corrupt file.
std::optional<nlohmann::json> read_cache(lua_State* L) {
    const std::string path = auth_cache_path();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        if (error) raise_lua_message(L, "auth.cache: cannot read " + path + ": " + error.message());
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) raise_lua_message(L, "auth.cache: cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        raise_lua_message(L, "auth.cache: the session cache " + path + " is corrupt");
    return json;
}

// Written to a temporary file readable by the owner only, then renamed over the cache.
void write_cache(lua_State* L, const nlohmann::json& json) {
    namespace fs = std::filesystem;
    const fs::path path = auth_cache_path();
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        raise_lua_message(
            L, "auth.cache: cannot create " + path.parent_path().string() + ": " + error.message());
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) raise_lua_message(L, "auth.cache: cannot write " + temporary.string());
        ::chmod(temporary.c_str(), 0600);
        out << json.dump(2);
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            raise_lua_message(L, "auth.cache: cannot write " + temporary.string());
        }
    }
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        raise_lua_message(L, "auth.cache: cannot replace " + path.string());
    }
}

int cache_load(lua_State* L) {
    auto json = read_cache(L);
    if (!json) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 5);
    // The install private key and secret stay in the file.
    for (const char* key : {"sessionToken", "issuer", "installId", "installName", "userId"}) {
        auto it = json->find(key);
        if (it != json->end() && it->is_string()) set_string_field(L, key, it->get<std::string>());
    }
    return 1;
}

int cache_save_install(lua_State* L) {
    nlohmann::json json = read_cache(L).value_or(nlohmann::json::object());
    for (const char* key : {"installId", "installSecret", "installPrivateKey", "installName"}) {
        auto value = text_field(L, 1, key);
        if (!value || value->empty())
            raise_lua_message(L,
                              std::string("auth.cache.saveInstall: missing field '") + key + "'");
        json[key] = *value;
    }
    json["sessionToken"] = json["installSecret"];
    write_cache(L, json);
    return 0;
}

int cache_set_user_id(lua_State* L) {
    nlohmann::json json = read_cache(L).value_or(nlohmann::json::object());
    json["userId"] = text_arg(L, 1);
    write_cache(L, json);
    return 0;
}

int cache_save(lua_State* L) {
    nlohmann::json json = read_cache(L).value_or(nlohmann::json::object());
    for (const char* key : {"sessionToken", "issuer"}) {
        if (auto value = text_field(L, 1, key)) json[key] = *value;
    }
    write_cache(L, json);
    return 0;
}

int cache_clear(lua_State* L) {
    std::error_code error;
    std::filesystem::remove(auth_cache_path(), error);
    if (error) raise_lua_message(L, "auth.cache.clear: " + error.message());
    return 0;
}

}  // namespace

void install_auth_service(AuthService service) {
    std::lock_guard lock(g_auth_mutex);
    auth_service() = std::move(service);
}
void clear_auth_service() {
    install_auth_service(AuthService{});
}

void set_auth_cache_path(std::string path) {
    std::lock_guard lock(g_auth_mutex);
    g_cache_path = std::move(path);
}

std::string auth_cache_path() {
    {
        std::lock_guard lock(g_auth_mutex);
        if (!g_cache_path.empty()) return g_cache_path;
    }
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/vorn/session.json";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.config/vorn/session.json";
}

std::optional<PresenceOverride> presence_override() {
    std::lock_guard lock(g_auth_mutex);
    return g_presence;
}
void clear_presence_override() {
    std::lock_guard lock(g_auth_mutex);
    g_presence.reset();
}

std::optional<std::pair<std::string, std::string>> generate_ed25519_pem_pair() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1) return std::nullopt;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(context.get(), &raw) != 1) return std::nullopt;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
    auto pem = [&](bool secret) -> std::optional<std::string> {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        if (!bio) return std::nullopt;
        const int written = secret ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr,
                                                                   nullptr, 0, nullptr, nullptr)
                                   : PEM_write_bio_PUBKEY(bio.get(), key.get());
        if (written != 1) return std::nullopt;
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(length));
    };
    auto public_pem = pem(false);
    auto private_pem = pem(true);
    if (!public_pem || !private_pem) return std::nullopt;
    return std::make_pair(std::move(*public_pem), std::move(*private_pem));
}

std::vector<ApiFunctionBuilder> auth_functions() {
    tables::BindingRows rows("auth");
    rows.fn("bindToken", auth_bind_token, "(token)",
            "Forwards a bearer token of the online service to the bridge's verification "
            "path, so later world-scoped reducer calls authorise.")
        .trusted_only()
        .param("token", "string", "session token or API key");
    rows.fn("bindFromEnv", auth_bind_from_env, "() -> boolean",
            "Takes the process credential's token (else VORN_USER_TOKEN), queues it to the "
            "bridge for verification and drops it; the token never enters the VM.")
        .trusted_only()
        .returns("boolean", "whether a non-empty token was available");
    rows.fn("installJwt", auth_install_jwt, "(jwt, expiresInSeconds)",
            "Installs a token into the process credential shared by the database client and "
            "the bridge attestation; does not attest.")
        .trusted_only()
        .param("jwt", "string", "the token")
        .param("expiresInSeconds", "number", "expires_in of the token exchange");
    rows.fn("setDevPresenceIdentity", auth_set_dev_presence_identity, "(sub, displayName?)",
            "In debug builds, sets the presence-identity override that connected-user and "
            "player lists report; a no-op in release builds.")
        .trusted_only()
        .param("sub", "string", "user id")
        .param("displayName", "string", "display name; defaults to sub when empty");
    rows.fn("installSession", auth_install_session, "(sessionToken)",
            "Records the durable session token on the process credential for the refresh "
            "loop; neither logged nor stored by this call.")
        .trusted_only()
        .param("sessionToken", "string", "durable session token");
    rows.fn("snapshot", auth_snapshot,
            "() -> { jwt: string?, session: string?, expiresInSeconds: number? }",
            "Read-only view of the process credential: jwt (nil when anonymous or expired "
            "beyond the safety margin), session, expiresInSeconds (negative once expired).")
        .trusted_only()
        .returns("table", "the credential view");
    rows.fn("verifyClaims", auth_verify_claims, "(jwt, issuer) -> promise",
            "Verifies the token's signature against the issuer's key set and resolves with "
            "the claims as JSON, or with \"ERR:\" and a reason.")
        .trusted_only()
        .param("jwt", "string", "the token")
        .param("issuer", "string", "issuer origin")
        .returns("string", "promise id")
        .own_argument_checks();
    rows.fn("generateInstallKeypair", auth_generate_install_keypair,
            "() -> { publicKeySpkiPem: string, privateKeyPkcs8Pem: "
            "string }",
            "Generates a fresh Ed25519 install key pair for the device-code link.")
        .trusted_only()
        .returns("table", "the two PEM texts");
    return rows.take();
}

std::vector<ApiFunctionBuilder> auth_cache_functions() {
    tables::BindingRows rows("authCache");
    rows.fn("load", cache_load,
            "auth.cache.load() -> { sessionToken: string?, issuer: string?, installId: "
            "string?, installName: string?, userId: string? } | nil",
            "Reads the session cache file; nil when there is none. The install private key "
            "is never returned. A corrupt file or a read error raises.")
        .trusted_only()
        .returns("table?", "the cached session");
    rows.fn("saveInstall", cache_save_install,
            "auth.cache.saveInstall({ installId, installSecret, installPrivateKey, installName "
            "})",
            "Stores a device-code install record (all four fields required; the secret is "
            "also the durable sessionToken); written atomically, owner-only.")
        .trusted_only()
        .param("record", "table", "the install record");
    rows.fn("setUserId", cache_set_user_id, "auth.cache.setUserId(userId)",
            "Records the user id once the device-code link is approved, keeping every other "
            "field.")
        .trusted_only()
        .param("userId", "string", "the user id");
    rows.fn("save", cache_save, "auth.cache.save({ sessionToken: string?, issuer: string? })",
            "Partial update of sessionToken and/or issuer; an omitted field keeps its stored "
            "value. Written atomically, owner-only.")
        .trusted_only()
        .param("session", "table", "the fields to store");
    rows.fn("clear", cache_clear, "auth.cache.clear()",
            "Deletes the cache file; nothing happens when there is none.")
        .trusted_only();
    return rows.take();
}

}  // namespace vorn::scripting
