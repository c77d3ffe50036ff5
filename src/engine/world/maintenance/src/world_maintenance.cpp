#include "vorn_engine/world_maintenance.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vorn_engine/mutation_helpers.hpp>
#include <vorn_fs/file_system.hpp>
#include <vorn_vfs/scene_vfs.hpp>

namespace vorn::engine {

namespace fsys = std::filesystem;

std::string read_world_entrypoint(vfs::SceneVfs& vfs) {
    auto bytes = vfs.read(kWorldEntrypointOverridePath);
    if (!bytes) return {};
    return fs::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// ---- Runtime data store ---------------------------------------------------------------------

struct RuntimeDataLock::State {
    std::mutex mutex;
    bool poisoned = false;
    RuntimeData data;
};

RuntimeDataLock::RuntimeDataLock(State& state)
    : state_(&state),
      lock_(state.mutex),
      poisoned_(state.poisoned),
      unwinding_at_entry_(std::uncaught_exceptions()) {}

RuntimeDataLock::~RuntimeDataLock() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_at_entry_)
        state_->poisoned = true;
}

RuntimeData& RuntimeDataLock::operator*() const {
    return state_->data;
}
RuntimeData* RuntimeDataLock::operator->() const {
    return &state_->data;
}

RuntimeDataLock lock_runtime_data() {
    // Function-local so that the first caller creates it, whichever thread that is.
    static RuntimeDataLock::State state;
    return RuntimeDataLock(state);
}

namespace {

std::string system_error_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

nlohmann::json entries_object(const std::map<std::string, vorn::reflect::JsonValue>& entries) {
    auto object = nlohmann::json::object();
    for (const auto& [key, value] : entries)
        object[key] = value.get();
    return object;
}

// Every byte reaches the file or the error says why; a partial temporary file is removed.
Result<void> write_file(const fsys::path& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return make_error(
            fmt::format("cannot write {}: {}", path.string(), system_error_text(errno)));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int code = written ? 0 : errno;
    if (std::fclose(file) != 0 && written) code = errno;
    if (!written || code != 0) {
        std::error_code ignored;
        fsys::remove(path, ignored);
        return make_error(fmt::format("cannot write {}: {}", path.string(),
                                      system_error_text(code ? code : EIO)));
    }
    return {};
}

}  // namespace

Result<void> save_runtime_data(const RuntimeData& store) {
    // Without a path the temporary file would land in whatever folder the process runs in.
    if (store.path.empty()) return make_error("cannot write runtime data: no file path");
    if (const auto parent = store.path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fsys::create_directories(parent, ec);
        if (ec)
            return make_error(fmt::format("cannot create {}: {}", parent.string(), ec.message()));
    }

    std::string text;
    try {
        nlohmann::json document = nlohmann::json::object();
        document["shared"] = entries_object(store.shared);
        document["user"] = entries_object(store.user);
        text = document.dump(2);
    } catch (const std::exception& e) {
        return make_error(fmt::format("cannot serialize runtime data: {}", e.what()));
    }

    auto temporary = store.path;
    temporary.replace_extension("json.tmp");
    if (auto written = write_file(temporary, text); !written) return written;

    std::error_code ec;
    fsys::rename(temporary, store.path, ec);
    if (ec) {
        std::error_code ignored;
        fsys::remove(temporary, ignored);
        return make_error(fmt::format("cannot replace {}: {}", store.path.string(), ec.message()));
    }
    return {};
}

// ---- Scene identity -------------------------------------------------------------------------

SceneIdentity parse_scene_identity(std::string_view text, std::string_view fallback_name) {
    SceneIdentity identity{std::string(), std::string(fallback_name)};
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_discarded() && document.is_object()) {
        if (auto id = document.find("scene_id"); id != document.end() && id->is_string())
            identity.scene_id = id->get<std::string>();
        if (auto name = document.find("name"); name != document.end() && name->is_string())
            identity.name = name->get<std::string>();
    }
    if (identity.scene_id.empty()) identity.scene_id = new_scene_id();
    return identity;
}

}  // namespace vorn::engine
