// Development pickup: in development mode the library's source folder is the library, so an
// edit made there with any editor while the engine runs reaches the engine as an edit inside it
// would: the library serves the new text, a component type is registered again (which reloads
// its live instances) and a module is served anew to the next require.

#include "vorn_engine/apply_vfs_mutations.hpp"
#include "vorn_engine/asset_sources.hpp"
#include "vorn_engine/dev_library.hpp"
#include "vorn_engine/script_modules.hpp"

#include <ecs/world.hpp>
#include <vorn_fs/file_system.hpp>
#include <vorn_log/log.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace vorn::engine {
namespace {

constexpr auto kScanInterval = std::chrono::milliseconds(250);
constexpr std::string_view kLibraryFolder = "/vorn/source/libs/@builtin/";

struct WatchedFile {
    ClassifiedLibraryFile entry;
    std::filesystem::path path;
    std::filesystem::file_time_type modified{};
    std::uintmax_t size = 0;
    std::string text;  // what the library serves now
};

struct DevLibraryPickup {
    bool primed = false;
    std::chrono::steady_clock::time_point next_scan{};
    std::vector<WatchedFile> files;
};

bool is_component_entry(std::string_view file) {
    for (std::string_view tail : {".component/init.luau", ".component/init.lua"})
        if (file.size() > tail.size() && file.ends_with(tail)) return true;
    return false;
}

std::optional<std::string> read_host_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Stats the file; true when its time or size moved since the last look.
bool stat_changed(WatchedFile& file) {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(file.path, error);
    if (error) return false;
    const auto size = std::filesystem::file_size(file.path, error);
    if (error) return false;
    const bool changed = modified != file.modified || size != file.size;
    file.modified = modified;
    file.size = size;
    return changed;
}

void pick_up(vfs::SceneVfs& vfs, WatchedFile& file, std::string text) {
    file.text = std::move(text);
    const std::string library_path = "@builtin/" + file.entry.file;
    add_builtin_library_sources({{library_path, file.text}});
    register_module_sources({{library_path, file.text}, {file.entry.name, file.text}});
    const std::string world_path = std::string(kLibraryFolder) + file.entry.file;
    if (is_component_entry(file.entry.file)) {
        const std::string folder = file.entry.file.substr(0, file.entry.file.rfind('/'));
        const std::string stem = folder.substr(folder.rfind('/') + 1);
        vfs.register_component(stem.substr(0, stem.size() - std::string_view(".component").size()),
                               file.text, world_path);
    } else {
        vfs.queue_mutation({vfs::VfsMutation::Kind::UpdateModuleSource, false, world_path, "",
                            fs::to_bytes(file.text)});
    }
    VORN_INFO("[DEV] picked up {} from the library folder", library_path);
}

}  // namespace

void pick_up_dev_library_edits(ecs::World& world, vfs::SceneVfs& vfs,
                               std::chrono::steady_clock::time_point now) {
    if (!dev_library_mode()) return;
    if (!world.contains_resource<DevLibraryPickup>()) world.insert_resource(DevLibraryPickup{});
    DevLibraryPickup& pickup = *world.resource_mut<DevLibraryPickup>();
    if (now < pickup.next_scan) return;
    pickup.next_scan = now + kScanInterval;
    if (!pickup.primed) {
        pickup.primed = true;
        for (DevLibraryFile& file : dev_library_files()) {
            if (!file.entry.script || !file.text) continue;
            WatchedFile watched{std::move(file.entry), std::move(file.absolute_path), {}, 0,
                                std::move(*file.text)};
            stat_changed(watched);
            pickup.files.push_back(std::move(watched));
        }
    }
    for (WatchedFile& file : pickup.files) {
        if (!stat_changed(file)) continue;
        std::optional<std::string> text = read_host_text(file.path);
        // A save in progress or a touch without a change: nothing to pick up yet.
        if (!text || *text == file.text || !fs::is_valid_utf8(*text)) continue;
        pick_up(vfs, file, std::move(*text));
    }
}

}  // namespace vorn::engine
