#pragma once
// The trusted VM's sign-in primitives: `auth` over the process credential, attestation, claim
// checks and the install key pair, and `auth.cache` (also the global `authCache`) over the
// user's session cache file. Every function is trusted-only; tokens never reach a log line.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> auth_functions();
std::vector<ApiFunctionBuilder> auth_cache_functions();

// What the engine's bridge does for `auth`. Unset, attestation is dropped. Claim checks are
// queued as AuthVerifyClaims and run by the engine's router.
struct AuthService {
    std::function<void(const std::string& token)> bind_token;
};
void install_auth_service(AuthService service);
void clear_auth_service();

// The session cache file; by default $XDG_CONFIG_HOME/vorn/session.json (else ~/.config/...).
void set_auth_cache_path(std::string path);
std::string auth_cache_path();

// The debug-only presence override (user id, display name) that identity lists report.
struct PresenceOverride {
    std::string sub;
    std::string display_name;
};
std::optional<PresenceOverride> presence_override();
void clear_presence_override();

// A fresh Ed25519 pair as (SubjectPublicKeyInfo PEM, PKCS#8 PEM); none when generation fails.
std::optional<std::pair<std::string, std::string>> generate_ed25519_pem_pair();

}  // namespace vorn::scripting
