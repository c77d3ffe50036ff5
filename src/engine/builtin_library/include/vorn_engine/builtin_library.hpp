#pragma once
// Mount of the @builtin library: the compiled-in tables, or with --dev the source folder, and
// the binary leaves: the executable carries each one's digest (and the bytes of a few core
// leaves); the bytes come from the library folder in development mode, else from the blob
// cache, fetched once by digest from the public content service when missing.

#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/dev_library.hpp"
#include "vorn_engine/library_loader.hpp"

#include "result/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::vfs {
class BlobStore;
}
namespace vorn::persistence {
class BlobProvider;
}

namespace vorn::engine {

// The public content service's base when none is given.
inline constexpr const char* kDefaultContentIssuer = "https://pondrake.com";

struct BuiltinLibraryOptions {
    bool dev = false;
    std::optional<std::string> lib_path;                  // "src/lua/lib" when absent
    std::optional<std::string> content_issuer;            // --pondrake-issuer
    std::optional<std::filesystem::path> blob_cache_dir;  // when VORN_BLOB_CACHE_DIR is not set
    std::shared_ptr<AsyncRuntimeHandle> runtime;          // leaf fetches run on it
};

// With --dev, loads the library folder (`load_dev_library`); otherwise the engine world
// registers the compiled-in tables when it is built. In both modes the leaf digests are
// published and the leaf reader installed as the library's binary reader. Never fails: what
// cannot be done is logged.
void mount_builtin_library(const BuiltinLibraryOptions& options);
// The same over a given compiled library (the engine's own is compiled_builtin_library()).
void mount_library_tables(const CompiledLibrary& library, const BuiltinLibraryOptions& options);

// The library compiled into the engine: its manifest and tables, generated at build time
// from the library folder (src/lua/lib); a library with no files while that folder is
// missing.
CompiledLibrary compiled_builtin_library();
// The generated tables themselves.
CompiledLibrary generated_builtin_library();

// The bytes of one binary leaf by library-relative path ("@builtin/" prefix allowed), or
// nothing: unknown leaf, failure (logged), or a fetch now under way. Never waits on the network.
std::optional<std::vector<std::uint8_t>> read_builtin_leaf(const std::string& path);
// The library-relative paths of the binary leaves the last mount published, sorted; empty
// before any mount.
std::vector<std::string> builtin_leaf_paths();
// Asks again every 50 ms for up to 30 s; for threads that may block.
std::optional<std::vector<std::uint8_t>> read_builtin_leaf_blocking(const std::string& path);

// Whether a world's VFS holds the library's files yet: set once per process, after the first
// world's first-run materialisation; a live world's content is readable only then.
bool builtin_library_materialised();
void mark_builtin_library_materialised();

// The base URL of the public content service the mount chose.
std::string content_issuer();
// Blobs by digest from the public content service at that base.
std::shared_ptr<const persistence::BlobProvider> public_content_provider();
// The store leaves resolve through; none in development mode or when it could not open.
std::shared_ptr<vfs::BlobStore> builtin_leaf_store();
// A blob store over the blob cache that fetches what it lacks from the content service at
// `issuer` ("" for the mount's own): the mount's store when that is the one asked for.
Result<std::shared_ptr<vfs::BlobStore>> open_content_store(const std::string& issuer);

}  // namespace vorn::engine
