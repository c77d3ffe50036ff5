/*
 * Serves built-in sources from a blob store through one process-wide slot. A path loses
 * kBuiltinPrefix, is turned into a digest by the map and is read with read_cached; until a source
 * is set, and on a miss or an error, the answer is nothing.
 */
#include "vorn_vfs/builtin_leaf_source.hpp"

#include "vorn_vfs/blob_store.hpp"
#include "vorn_vfs/route.hpp"

#include <mutex>

namespace vorn::vfs {
namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<BlobStore> store;
    std::shared_ptr<const std::map<std::string, std::string>> digests;
};
Slot& slot() {
    // Never deleted, so the mutex stays usable by code that runs during static destruction.
    static auto* s = new Slot();
    return *s;
}

}  // namespace

void set_builtin_leaf_source(std::shared_ptr<BlobStore> store,
                             std::map<std::string, std::string> digests) {
    auto shared = std::make_shared<const std::map<std::string, std::string>>(std::move(digests));
    std::lock_guard lock(slot().mutex);
    slot().store = std::move(store);
    slot().digests = std::move(shared);
}

void clear_builtin_leaf_source() {
    std::lock_guard lock(slot().mutex);
    slot().store.reset();
    slot().digests.reset();
}

std::optional<fs::Bytes> read_builtin_leaf_source(std::string_view vfs_path) {
    if (vfs_path.substr(0, kBuiltinPrefix.size()) != kBuiltinPrefix) return std::nullopt;
    std::shared_ptr<BlobStore> store;
    std::shared_ptr<const std::map<std::string, std::string>> digests;
    {
        // The pointers are copied under the lock and used after it, so a slow read does not block
        // a swap and a swap does not free what this read uses.
        std::lock_guard lock(slot().mutex);
        store = slot().store;
        digests = slot().digests;
    }
    if (!store || !digests) return std::nullopt;
    auto it = digests->find(std::string(vfs_path.substr(kBuiltinPrefix.size())));
    if (it == digests->end()) return std::nullopt;
    auto cached = store->read_cached(it->second);
    if (!cached || !*cached) return std::nullopt;
    return std::move(**cached);
}

}  // namespace vorn::vfs
