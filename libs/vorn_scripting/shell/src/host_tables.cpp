#include "vorn_scripting/ffi_callbacks/host_tables.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/world.hpp"
#include "vorn_scripting/promises.hpp"

#include "vorn_log/crash.hpp"
#include "vorn_log/log.hpp"

#include <luau/api.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

namespace vorn::scripting {

namespace {

using tables::text_arg;

void push_text(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
}

std::mutex g_stop_mutex;
std::optional<std::string> g_stop_request;

PackService& pack_service() {
    thread_local PackService service;
    return service;
}

int pack_open(lua_State* L) {
    const std::string promise = create_promise();
    const std::string path = text_arg(L, 1);
    // The engine's router mounts the pack and starts its boot; a host that installed its own
    // service answers instead.
    if (const auto& open = pack_service().open) {
        open(promise, path);
    } else {
        queue_script_mutation(L, PackOpen{promise, path});
    }
    push_text(L, promise);
    return 1;
}

int pack_export(lua_State* L) {
    const std::string promise = create_promise();
    PackService::ExportRequest request{text_arg(L, 1), text_arg(L, 2), text_arg(L, 3),
                                       text_arg(L, 4), text_arg(L, 5)};
    if (const auto& export_pack = pack_service().export_pack) {
        export_pack(promise, request);
    } else {
        resolve_promise(promise, ScriptValue("ERR:world packs are not available in this engine"));
    }
    push_text(L, promise);
    return 1;
}

int pack_mounted(lua_State* L) {
    const auto& mounted = pack_service().mounted;
    push_text(L, mounted ? mounted() : std::string());
    return 1;
}

int hostfs_write(lua_State* L) {
    size_t length = 0;
    const char* bytes = lua_tolstring(L, 2, &length);
    push_text(L,
              write_host_file(text_arg(L, 1), bytes ? std::string(bytes, length) : std::string()));
    return 1;
}

int process_shutdown(lua_State* L) {
    request_engine_stop(text_arg(L, 1));
    push_text(L, "ok");
    return 1;
}

}  // namespace

std::vector<ApiFunctionBuilder> pack_functions() {
    tables::BindingRows rows("pack", {.internal_signatures = true});
    rows.fn("open", pack_open, "(path) -> promise",
            "Opens the world pack at a host path, mounts it and replays its manifest into "
            "the VFS; resolves with the boot report JSON or \"ERR:<reason>\".")
        .trusted_only()
        .internal()
        .param("path", "string", "host path of the .vpack file")
        .returns("string", "Promise id.");
    rows.fn("export", pack_export, "(out, source, reference, manifest, authorizedBy) -> promise",
            "Seals the bound world into a pack at host path `out` with a build report beside "
            "it; resolves with the export summary or \"ERR:<reason>\".")
        .trusted_only()
        .internal()
        .param("out", "string", "host path of the pack")
        .param("source", "string", "'pondrake' or 'spacetime'")
        .param("reference", "string", "published commit or branch")
        .param("manifest", "string", "published manifest JSON, or empty")
        .param("authorizedBy", "string", "what the authorisation policy accepted")
        .returns("string", "Promise id.");
    rows.fn("mounted", pack_mounted, "() -> string",
            "Provenance of the mounted pack as JSON, or \"\" when the process did not boot "
            "from a pack.")
        .trusted_only()
        .internal()
        .returns("string", "provenance JSON or empty");
    return rows.take();
}

std::vector<ApiFunctionBuilder> hostfs_functions() {
    tables::BindingRows rows("hostfs", {.internal_signatures = true});
    rows.fn("write", hostfs_write, "(path, contents) -> string",
            "Writes `contents` to the absolute host path `path`, replacing any file and "
            "creating parent directories; \"ok\" or \"ERR:<reason>\".")
        .trusted_only()
        .internal()
        .param("path", "string", "absolute host path")
        .param("contents", "string", "bytes to write")
        .returns("string", "\"ok\" or \"ERR:<reason>\"");
    return rows.take();
}

std::vector<ApiFunctionBuilder> process_functions() {
    tables::BindingRows rows("process", {.internal_signatures = true});
    rows.fn("shutdown", process_shutdown, "(reason) -> string",
            "Asks the engine to stop after the current frame with the orderly teardown of "
            "a window close; the reason is carried by the exit log line. Returns \"ok\".")
        .trusted_only()
        .internal()
        .param("reason", "string", "why the engine stops")
        .returns("string", "\"ok\"");
    return rows.take();
}

void request_engine_stop(std::string reason) {
    VORN_INFO("[process] Shutdown requested: {}", reason);
    log::record_shutdown_reason(reason);
    std::lock_guard lock(g_stop_mutex);
    g_stop_request = std::move(reason);
}

std::optional<std::string> take_engine_stop_request() {
    std::lock_guard lock(g_stop_mutex);
    return std::exchange(g_stop_request, std::nullopt);
}

void install_pack_service(PackService service) {
    pack_service() = std::move(service);
}
void clear_pack_service() {
    pack_service() = PackService{};
}

std::string write_host_file(const std::string& path, const std::string& contents) {
    namespace fs = std::filesystem;
    if (path.empty() || bytes_contain_nul(path)) return "ERR:invalid path";
    const fs::path target(path);
    if (!target.is_absolute()) return "ERR:path must be absolute: " + path;
    if (!target.has_filename()) return "ERR:path names a folder: " + path;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return "ERR:cannot create " + target.parent_path().string() + ": " + error.message();
    // Written beside the target and renamed over it, so a failed write never leaves half a file.
    const fs::path temporary = target.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return "ERR:cannot open " + temporary.string();
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            return "ERR:cannot write " + temporary.string();
        }
    }
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        return "ERR:cannot replace " + path;
    }
    return "ok";
}

}  // namespace vorn::scripting
