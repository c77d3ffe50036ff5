#pragma once
// Records the scene VFS exchanges with the rest of the engine: its error, the origin of a
// change, the change events and world mutations it queues, and the messages of the outgoing
// content sync.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "vorn_fs/fs_error.hpp"

namespace vorn::vfs {

using fs::Bytes;
// The error of every scene VFS operation: NotFound, Io or Other with a message; "not ready" in
// the message asks the caller to retry later.
using VfsError = fs::FsError;
template <class T>
using VfsResult = fs::FsResult<T>;
using VfsStatus = fs::FsStatus;

enum class WriteOrigin : std::uint8_t { Local = 0, Remote = 1 };

struct VfsChangeEvent {
    enum class Kind : std::uint8_t { Written, Removed, DirectoryRemoved, Moved, RefsChanged };
    Kind kind = Kind::Written;
    WriteOrigin origin = WriteOrigin::Local;
    bool meta_sidecar = false;  // Moved: the .meta side file of a moved asset
    std::string path;           // Written, Removed, DirectoryRemoved, RefsChanged; Moved: from
    std::string to;             // Moved
    Bytes content;              // Written
};

struct VfsMutation {
    enum class Kind : std::uint8_t {
        SetTransform,
        SetLighting,
        SetSky,
        RegisterComponentType,
        RegisterShader,
        UpdateModuleSource,
        RestoreComposedAsset,
        RegisterScene,
        RegisterTool,
        AssetContentChanged,
        AssetSourceWritten,
        AssetSourceDeleted,
        UnregisterComponentType,
        AssetSeedCompleted,
        DevWriteBack,
    };
    Kind kind = Kind::SetTransform;
    bool remote = false;  // AssetSourceWritten: the origin
    std::string first;
    std::string second;
    Bytes content;

    // "RegisterScene(/vorn/source/world.scene)", "DevWriteBack(@builtin/x, 12 bytes)", ...
    std::string display() const;
};

struct EntityMutation {
    enum class Kind : std::uint8_t { Despawn, Rename, SetParent, AddComponent, RemoveComponent };
    Kind kind = Kind::Despawn;
    std::string entity_id;
    std::string value;                     // Rename: name; SetParent: parent id; components: type
    std::optional<std::string> init_json;  // AddComponent: initial data as JSON text

    // "Despawn(e1)", "Rename(e1, Door)", "AddComponent(e1, Light)", ...
    std::string display() const;
};

// Messages of the outgoing content sync.
struct SyncWrite {
    std::string path;
    std::string digest;
    std::optional<std::string> base;  // the manifest view's checksum for the path
    std::optional<Bytes> text;        // the content when it counts as text
};
struct SyncDelete {
    std::string path;
};
struct SyncSettled {
    std::string path;
};
using OutgoingSyncMessage = std::variant<SyncWrite, SyncDelete, SyncSettled>;

// Where remote content comes from.
enum class RemoteApplySource : std::uint8_t { DeltaStream = 0, Snapshot = 1, Checkout = 2 };

struct MetaIdentity {
    std::string guid;
    std::string checksum;
};

}  // namespace vorn::vfs
