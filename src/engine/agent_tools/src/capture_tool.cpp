#include "vorn_engine/agent_tools.hpp"

#include <vorn_log/log.hpp>
#include <vorn_vfs/route.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

// The frame is drawn by the render loop at about 60 frames a second; a capture that is not
// answered in this time will not be.
constexpr std::chrono::milliseconds kCaptureBudget{120'000};

std::optional<std::string> string_member(const Json& args, const char* name) {
    auto found = args.find(name);
    if (found == args.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::vector<std::string> subjects_of(const Json& args) {
    std::vector<std::string> subjects;
    auto found = args.find("entity");
    if (found == args.end()) return subjects;
    if (found->is_string()) subjects.push_back(found->get<std::string>());
    if (found->is_array())
        for (const Json& element : *found)
            if (element.is_string()) subjects.push_back(element.get<std::string>());
    return subjects;
}

bool is_array_member(const Json& args, const char* name) {
    auto found = args.find(name);
    return found != args.end() && found->is_array();
}

// The debug channel of a pass name; any other name is a content-registered view.
std::optional<int> debug_pass_channel(std::string_view pass) {
    static const std::pair<std::string_view, int> kPasses[] = {
        {"final", 0},         {"albedo", 1},  {"normal_texture", 2}, {"roughness", 3},
        {"metallic", 4},      {"ao", 5},      {"emissive", 6},       {"normal", 7},
        {"world_normal", 7},  {"tangent", 8}, {"material_flags", 9}, {"shadow", 10},
        {"shadow_depth", 11}, {"depth", 12},  {"linear_depth", 12},  {"motion_vectors", 13}};
    for (const auto& [name, channel] : kPasses)
        if (name == pass) return channel;
    return std::nullopt;
}

// The source word the call names or implies, or the error that ends the call.
Result<std::string> resolve_source(const Json& args, bool collage) {
    const std::vector<std::string> subjects = subjects_of(args);
    const bool has_position = is_array_member(args, "position");
    const bool has_camera = string_member(args, "camera").has_value();
    const bool has_screen = string_member(args, "screen").has_value();
    const bool has_window = string_member(args, "window").has_value();
    auto source = string_member(args, "source");
    if (!source) {
        if (has_screen && has_window) return std::string("ui_window");
        if (!subjects.empty()) return std::string("entity");
        if (has_position) return std::string("position");
        if (has_camera) return std::string("camera");
        return std::string("main");
    }
    const std::string& word = *source;
    if (word == "main" || word == "viewport" || word == "gameplay" || word == "editor" ||
        word == "screen")
        return word;
    if (word == "camera") {
        if (!has_camera)
            return make_error("capture: source='camera' requires a 'camera' entity ref argument");
        return word;
    }
    if (word == "entity") {
        if (subjects.empty())
            return make_error(
                "capture: source='entity' requires an 'entity' argument (a "
                "name/id, or an array of them)");
        return word;
    }
    if (word == "position") {
        if (!has_position)
            return make_error("capture: source='position' requires a 'position' [x,y,z] argument");
        return word;
    }
    if (word == "ui_window") {
        if (!has_screen || !has_window)
            return make_error(
                "capture: source='ui_window' requires both 'screen' and 'window' arguments");
        if (collage)
            return make_error(
                "capture: collage mode is not supported with source='ui_window' "
                "(single-frame UI capture only)");
        return word;
    }
    return make_error(
        fmt::format("capture: unknown source '{}' (expected one of: main, editor, "
                    "screen, viewport, camera, entity, position, ui_window)",
                    word));
}

bool is_vfs_save_path(std::string_view path) {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (!path.empty() && path.front() == '@') return true;
    const std::string_view first = path.substr(0, path.find('/'));
    return first == "vorn" || first == "source" || first == "runtime" || first == "docs";
}

std::optional<std::string> read_host_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sources that render from the frame the engine draws anyway.
bool renders_the_world_frame(std::string_view source) {
    return source == "main" || source == "viewport" || source == "gameplay" || source == "screen";
}

}  // namespace

std::uint64_t CaptureQueue::submit(std::string host_path) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    pending_.push_back(CaptureRequest{id, std::move(host_path)});
    return id;
}

std::optional<CaptureRequest> CaptureQueue::take() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return std::nullopt;
    CaptureRequest request = std::move(pending_.front());
    pending_.pop_front();
    return request;
}

bool CaptureQueue::finish(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        if (abandoned_.erase(id) > 0) return false;
        finished_.insert(id);
    }
    finished_cv_.notify_all();
    return true;
}

bool CaptureQueue::wait(std::uint64_t id, std::chrono::milliseconds budget) {
    std::unique_lock lock(mutex_);
    const bool done = finished_cv_.wait_for(lock, budget, [&] { return finished_.contains(id); });
    if (done) {
        finished_.erase(id);
        return true;
    }
    const auto withdrawn =
        std::erase_if(pending_, [&](const CaptureRequest& request) { return request.id == id; });
    if (withdrawn == 0) abandoned_.insert(id);  // taken by the render loop, finished later
    return false;
}

CaptureQueue& capture_queue() {
    static CaptureQueue queue;
    return queue;
}

Result<std::string> save_capture_bytes(const std::string& save_path, const std::string& bytes,
                                       const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    if (is_vfs_save_path(save_path)) {
        const std::string path = vfs::normalize_vfs_path(save_path);
        if (!scene_vfs)
            return make_error(fmt::format(
                "{} names a VFS path, but this capture has no VFS handle to write it through",
                path));
        auto written = scene_vfs->write(path, fs::Bytes(bytes.begin(), bytes.end()));
        if (!written)
            return make_error(
                fmt::format("VFS write to {} failed: {}", path, written.error().message));
        return path;
    }
    const std::filesystem::path target(save_path);
    if (target.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        if (error)
            return make_error(fmt::format("could not create host directory {} for save_path {}: {}",
                                          target.parent_path().string(), save_path,
                                          error.message()));
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out || !out.flush())
        return make_error(fmt::format("host write to {} failed: {}", save_path,
                                      std::error_code(errno, std::generic_category()).message()));
    return save_path;
}

mcp::ToolResult capture_tool(const nlohmann::json& arguments, CaptureQueue& queue,
                             const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    const Json& args = object_arguments(arguments);
    const std::string mode = string_member(args, "mode").value_or("image");
    const auto save_path = string_member(args, "save_path");
    const std::string pass = string_member(args, "pass").value_or("final");
    auto source = resolve_source(args, mode == "collage");
    if (!source) return mcp::tool_result_error(source.error());
    if (mode == "video")
        return mcp::tool_result_error(
            "Video capture is not yet implemented. Use "
            "mode='collage' for a time-sampled grid of frames.");
    // UI windows are drawn by the script UI renderer into their own textures; without it no
    // window can be found to render.
    if (*source == "ui_window")
        return mcp::tool_result_error(
            "capture.oneshot returned nil (likely entity not found or camera setup failed)");
    if (!renders_the_world_frame(*source))
        return mcp::tool_result_error(
            fmt::format("capture: source '{}' needs the capture toolbox, which is not installed; "
                        "source='main' captures the world frame",
                        *source));
    const bool final_pass = debug_pass_channel(pass) == 0;
    if (!final_pass || mode == "collage")
        return mcp::tool_result_error(
            "capture: debug passes and collages need the capture toolbox, which is not "
            "installed; mode='image' with pass='final' captures the world frame");

    const bool png = string_member(args, "format") == "png";
    static std::atomic<std::uint64_t> serial{0};
    const std::filesystem::path shot =
        std::filesystem::temp_directory_path() /
        fmt::format("vorn-capture-{}-{}.{}", ::getpid(), ++serial, png ? "png" : "jpg");
    const std::uint64_t id = queue.submit(shot.string());
    if (!queue.wait(id, kCaptureBudget)) return mcp::tool_result_error("capture timed out (120s)");
    std::optional<std::string> bytes = read_host_file(shot);
    std::error_code ignored;
    std::filesystem::remove(shot, ignored);
    if (!bytes || bytes->empty()) return mcp::tool_result_error("capture failed");

    Json content{{"type", "image"},
                 {"mime_type", png ? "image/png" : "image/jpeg"},
                 {"data", base64_encode(*bytes)}};
    if (save_path) {
        auto saved = save_capture_bytes(*save_path, *bytes, scene_vfs);
        if (saved) {
            content["savedTo"] = *saved;
        } else {
            VORN_WARN("capture save_path {}: {}", *save_path, saved.error());
            content["saveError"] = saved.error();
        }
    }
    return mcp::ToolResult{content.dump(-1, ' ', false, Json::error_handler_t::replace), false};
}

}  // namespace vorn::engine
