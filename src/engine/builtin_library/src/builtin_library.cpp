#include "vorn_engine/builtin_library.hpp"

#include "public_content.hpp"

#include <vorn_engine/asset_sources.hpp>
#include <vorn_engine/library_classification.hpp>
#include <vorn_log/data_dir.hpp>
#include <vorn_log/log.hpp>
#include <vorn_pack/provider.hpp>
#include <vorn_vfs/blob_store.hpp>
#include <vorn_vfs/builtin_leaf_source.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

namespace vorn::engine {
namespace {

constexpr std::string_view kLogType = "UNKNOWN";

void log_info(const std::string& text) {
    log::log_at(log::RecordLevel::Info, kLogType, text);
}
void log_error(const std::string& text) {
    log::log_at(log::RecordLevel::Error, kLogType, text);
}

// Process-wide leaf state: written by the mount, read by the leaf reader from any thread.
// Each slot is copied out under its own lock; no two are held at once.
struct LeafState {
    std::shared_mutex mutex;
    std::optional<std::filesystem::path> library_root;
    bool dev_mode = false;
    std::optional<std::map<std::string, std::string>> digests;  // path -> SHA-256
    std::map<std::string, std::string, std::less<>> core;       // path -> bytes
    std::shared_ptr<AsyncRuntimeHandle> runtime;
    std::string issuer = kDefaultContentIssuer;
    std::shared_ptr<vfs::BlobStore> store;
    std::optional<std::filesystem::path> cache_dir;  // the mount's blob cache folder

    std::mutex fetch_mutex;
    std::set<std::string> fetches_in_flight;
};
LeafState& leaf_state() {
    static auto* state = new LeafState();
    return *state;
}

std::optional<std::string> invalid_digest_reason(const std::string& digest) {
    if (digest.size() != 64) return "expected 64 hex chars, got " + std::to_string(digest.size());
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::string("non-lowercase-hex character: ") + c;
    return std::nullopt;
}

std::optional<std::string> blob_cache_from_environment() {
    const char* value = std::getenv("VORN_BLOB_CACHE_DIR");
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::atomic<bool> library_materialised{false};

}  // namespace

bool builtin_library_materialised() {
    return library_materialised.load();
}

void mark_builtin_library_materialised() {
    library_materialised.store(true);
}

CompiledLibrary compiled_builtin_library() {
    return generated_builtin_library();
}

void mount_builtin_library(const BuiltinLibraryOptions& options) {
    mount_library_tables(compiled_builtin_library(), options);
}

void mount_library_tables(const CompiledLibrary& compiled, const BuiltinLibraryOptions& options) {
    const std::string root = options.lib_path.value_or("src/lua/lib");
    if (options.dev) {
        // The folder need not hold the whole library: what it lacks comes from the
        // compiled-in copy.
        load_dev_library(root, &compiled);
    }
    std::map<std::string, std::string> digests;
    std::vector<std::string> paths;
    for (const LibraryBinaryDigest& row : compiled.binary_digests) {
        digests.emplace(std::string(row.path), std::string(row.sha256));
        paths.emplace_back(row.path);
    }
    std::string issuer = options.content_issuer && !options.content_issuer->empty()
                             ? *options.content_issuer
                             : std::string(kDefaultContentIssuer);
    LeafState& state = leaf_state();
    {
        std::unique_lock lock(state.mutex);
        state.library_root = std::filesystem::path(root);
        state.dev_mode = options.dev;
        state.digests = std::move(digests);
        state.core.clear();
        for (const LibraryCoreBinary& row : compiled.core_binaries)
            state.core.emplace(std::string(row.path), std::string(row.bytes));
        state.runtime = options.runtime;
        state.issuer = issuer;
        state.store.reset();
    }

    const std::filesystem::path cache = blob_cache_from_environment().value_or(
        options.blob_cache_dir.value_or(vorn::log::resolve_data_path("data/blob_cache"))
            .string());
    {
        // Published content lands through this cache in development mode too.
        std::unique_lock lock(state.mutex);
        state.cache_dir = cache;
    }
    if (options.dev) {
        log_info("[builtin-blobs] native --dev: binary leaves resolve from disk (" + root + ")");
    } else {
        auto store = vfs::BlobStore::open(cache, make_public_content_provider(issuer));
        if (!store) {
            log_error("[builtin-blobs] native: failed to open BlobStore at " + cache.string() +
                      ": " + store.error().text() +
                      " \u2014 built-in binary content will not load");
        } else {
            std::optional<std::map<std::string, std::string>> digests;
            {
                std::unique_lock lock(state.mutex);
                state.store = *store;
                digests = state.digests;
            }
            // VFS reads of library files find the same cached leaves; the slot's own lock is
            // taken only after the state's is released.
            if (digests) vfs::set_builtin_leaf_source(*store, std::move(*digests));
            log_info("[builtin-blobs] native: binary leaves resolve from BlobStore (issuer=" +
                     issuer + ", cache=" + cache.string() + ")");
        }
    }
    set_builtin_binary_reader(read_builtin_leaf);
    add_builtin_binary_paths(paths);
}

std::optional<std::vector<std::uint8_t>> read_builtin_leaf(const std::string& requested) {
    std::string path = requested.rfind("@builtin/", 0) == 0 ? requested.substr(9) : requested;
    LeafState& state = leaf_state();
    // The development loader names leaves by their file on disk; the leaf is the part of it
    // under the library folder.
    if (!path.empty() && path[0] == '/') {
        std::optional<std::filesystem::path> root;
        {
            std::shared_lock lock(state.mutex);
            root = state.library_root;
        }
        std::error_code error;
        if (root) path = library_relative_path(std::filesystem::absolute(*root, error), path);
    }
    std::string digest;
    bool dev = false;
    std::optional<std::filesystem::path> root;
    std::shared_ptr<vfs::BlobStore> store;
    std::shared_ptr<AsyncRuntimeHandle> runtime;
    {
        std::shared_lock lock(state.mutex);
        if (!state.digests) return std::nullopt;
        auto it = state.digests->find(path);
        if (it == state.digests->end()) return std::nullopt;
        digest = it->second;
        if (auto core = state.core.find(path); core != state.core.end())
            return std::vector<std::uint8_t>(core->second.begin(), core->second.end());
        dev = state.dev_mode;
        root = state.library_root;
        store = state.store;
        runtime = state.runtime;
    }
    // A process booted from a world pack reads its leaves from the pack, in development mode
    // too; a leaf the pack lacks is not fetched, since the pack was meant to carry it.
    if (auto packed = pack::read_mounted_blob(digest)) {
        if (*packed) return std::move(**packed);
        log_error("[builtin-blobs] packed boot cannot serve binary leaf '" + path + "' (" + digest +
                  "): " + packed->error().message() + " \u2014 the pack was built without it");
        return std::nullopt;
    }
    if (dev) {
        if (!root) return std::nullopt;
        const std::filesystem::path file = *root / path;
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            log_error("[builtin-blobs] DEV: binary leaf '" + path + "' missing on disk at " +
                      file.string() + " \u2014 content will not load: cannot open the file");
            return std::nullopt;
        }
        return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    }
    if (!store) return std::nullopt;
    if (auto reason = invalid_digest_reason(digest)) {
        log_error("[builtin-blobs] binary leaf '" + path + "' has an invalid sha '" + digest +
                  "': " + *reason + " \u2014 content will not load");
        return std::nullopt;
    }
    auto cached = store->read_cached(digest);
    if (!cached) {
        log_error("[builtin-blobs] blob read for '" + path + "' (" + digest +
                  ") failed \u2014 content will not load: " + cached.error().text());
        return std::nullopt;
    }
    if (*cached) return std::move(**cached);
    if (!runtime) return std::nullopt;
    {
        std::lock_guard lock(state.fetch_mutex);
        if (!state.fetches_in_flight.insert(digest).second) return std::nullopt;
    }
    runtime->spawn([store, digest, path]() {
        auto fetched = store->fetch(digest);
        if (!fetched)
            log_error(
                "[builtin-blobs] fetch of binary leaf '" + path + "' (" + digest +
                ") from Pondrake failed \u2014 content will not load: " + fetched.error().text());
        LeafState& state = leaf_state();
        std::lock_guard lock(state.fetch_mutex);
        state.fetches_in_flight.erase(digest);
    });
    return std::nullopt;
}

std::vector<std::string> builtin_leaf_paths() {
    LeafState& state = leaf_state();
    std::shared_lock lock(state.mutex);
    std::vector<std::string> paths;
    if (!state.digests) return paths;
    paths.reserve(state.digests->size());
    for (const auto& [path, digest] : *state.digests)
        paths.push_back(path);
    return paths;
}

std::optional<std::vector<std::uint8_t>> read_builtin_leaf_blocking(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (auto bytes = read_builtin_leaf(path)) return bytes;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string content_issuer() {
    std::shared_lock lock(leaf_state().mutex);
    return leaf_state().issuer;
}

persistence::SharedBlobProvider public_content_provider() {
    return make_public_content_provider(content_issuer());
}

std::shared_ptr<vfs::BlobStore> builtin_leaf_store() {
    std::shared_lock lock(leaf_state().mutex);
    return leaf_state().store;
}

Result<std::shared_ptr<vfs::BlobStore>> open_content_store(const std::string& issuer) {
    std::optional<std::filesystem::path> mounted_cache;
    std::string mounted_issuer;
    std::shared_ptr<vfs::BlobStore> mounted;
    {
        std::shared_lock lock(leaf_state().mutex);
        mounted_cache = leaf_state().cache_dir;
        mounted_issuer = leaf_state().issuer;
        mounted = leaf_state().store;
    }
    const std::string origin = issuer.empty() ? mounted_issuer : issuer;
    if (mounted && origin == mounted_issuer) return mounted;
    std::optional<std::filesystem::path> cache;
    if (auto configured = blob_cache_from_environment()) cache = *configured;
    else if (mounted_cache) cache = mounted_cache;
    if (!cache) return make_error("no blob cache folder is known (the library was not mounted)");
    auto store = vfs::BlobStore::open(*cache, make_public_content_provider(origin));
    if (!store) return make_error(store.error().text());
    return *store;
}

}  // namespace vorn::engine
