#include "vorn_mcp/ide_lockfile.hpp"

#include "vorn_mcp/access_token.hpp"

#include <vorn_log/log.hpp>

#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vorn::mcp {
namespace {

constexpr const char* kIdeName = "Vorn Engine";

std::mutex g_lockfile_mutex;
std::optional<std::filesystem::path> g_lockfile;

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

// Ours, and without a process id that could still be running.
bool is_stale_own_lockfile(const std::string& text) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return false;
    auto name = doc.find("ideName");
    if (name == doc.end() || !name->is_string() || name->get<std::string>() != kIdeName)
        return false;
    auto pid = doc.find("pid");
    const bool usable_pid =
        pid != doc.end() &&
        (pid->is_number_unsigned() || (pid->is_number_integer() && pid->get<std::int64_t>() >= 0));
    return !usable_pid;
}

}  // namespace

Result<std::filesystem::path> ide_lockfile_folder(const EnvironmentLookup& environment) {
    if (std::optional<std::string> config = environment("CLAUDE_CONFIG_DIR"))
        return std::filesystem::path(*config) / "ide";
    // The user's profile folder: USERPROFILE where the system names it so, HOME on this one.
    for (const char* name : {"USERPROFILE", "HOME"})
        if (std::optional<std::string> profile = environment(name); profile && !profile->empty())
            return std::filesystem::path(*profile) / ".claude" / "ide";
    return make_error("could not resolve ~/.claude/ide");
}

Result<std::filesystem::path> ide_lockfile_folder() {
    return ide_lockfile_folder(process_environment);
}

Result<std::string> ide_auth_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return make_error("the secure random source is not available");
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) token.push_back('-');
        token.push_back(kHex[bytes[i] >> 4]);
        token.push_back(kHex[bytes[i] & 15]);
    }
    return token;
}

std::string ide_lockfile_json(std::uint32_t pid, const std::string& auth_token) {
    nlohmann::ordered_json doc;
    doc["workspaceFolders"] = {"/vorn/source"};
    doc["pid"] = pid;
    doc["ideName"] = kIdeName;
    doc["useWebSocket"] = true;
    doc["runningInWindows"] = true;
    doc["authToken"] = auth_token;
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::filesystem::path> reap_stale_ide_lockfiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> removed;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return removed;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() != ".lock") continue;
        std::optional<std::string> text = read_text(path);
        if (!text || !is_stale_own_lockfile(*text)) continue;
        std::error_code removal;
        if (std::filesystem::remove(path, removal) && !removal) {
            VORN_INFO("IDE server: reaped stale lockfile {}", path.string());
            removed.push_back(path);
        }
    }
    return removed;
}

Result<std::filesystem::path> write_ide_lockfile(const std::filesystem::path& folder,
                                                 std::uint16_t port, std::uint32_t pid,
                                                 const std::string& auth_token) {
    const std::filesystem::path path = folder / (std::to_string(port) + ".lock");
    // The file carries the token that admits a client, so only its owner may read it.
    if (auto written = write_private_file(path, ide_lockfile_json(pid, auth_token)); !written)
        return make_error(written.error());
    std::lock_guard lock(g_lockfile_mutex);
    g_lockfile = path;
    return path;
}

void remove_ide_lockfile() {
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(g_lockfile_mutex);
        path = std::exchange(g_lockfile, std::nullopt);
    }
    if (!path) return;
    std::error_code error;
    if (std::filesystem::remove(*path, error)) {
        VORN_INFO("IDE server: removed lockfile {}", path->string());
    } else if (error && error != std::errc::no_such_file_or_directory) {
        VORN_WARN("IDE server: could not remove lockfile {}: {}", path->string(), error.message());
    }
}

}  // namespace vorn::mcp
