#pragma once
// Background loading: callers ask for the bytes of a path under an id of their choosing; the
// scheduler merges requests for one path into one load, keeps at most `max_in_flight` loads
// running, and publishes one result per id, which the caller takes once. The frame thread pumps
// it; loads run on worker threads and never block a frame.

#include <vorn_asset_loader/byte_loader.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn::asset_loader {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
struct FetchNoBytes {};
struct FetchFailure {
    std::string message;
};
// Every request of one load shares the one buffer.
using FetchOutcome = std::variant<SharedBytes, FetchNoBytes, FetchFailure>;

struct FetchResult {
    std::string request_id;
    std::string path;
    FetchOutcome outcome;
};

class FetchScheduler {
  public:
    // Safe from any thread. An id with a pending request or an untaken result is ignored.
    void request(const std::string& request_id, const std::string& path);
    // Removes and returns the id's result; nothing while it is pending or never requested.
    std::optional<FetchResult> take_result(const std::string& request_id);

  private:
    friend class BackgroundLoader;
    std::mutex mutex_;
    std::deque<std::string> queue_;
    std::map<std::string, std::vector<std::string>> waiting_;
    std::map<std::string, std::vector<std::string>> in_flight_;
    std::map<std::string, std::string> requests_;
    std::map<std::string, FetchResult> results_;
};

struct LoadCompletion {
    std::string path;
    std::variant<std::vector<std::uint8_t>, std::string> outcome;  // bytes or failure text
};

// Answers a canonical scene-VFS path at once, or nothing (also when the file is not ready).
using VfsReader = std::function<std::optional<std::vector<std::uint8_t>>(const std::string&)>;

class BackgroundLoader {
  public:
    // `load` reads one path on a worker thread.
    explicit BackgroundLoader(ByteLoader load);

    const std::shared_ptr<FetchScheduler>& scheduler() const { return scheduler_; }
    std::size_t max_in_flight = 32;

    void set_vfs_reader(VfsReader reader);
    // Once per frame: publishes finished loads, then starts queued ones.
    void pump();

  private:
    struct Completions {
        std::mutex mutex;
        std::vector<LoadCompletion> list;
    };
    void collect();
    void start();

    ByteLoader load_;
    std::shared_ptr<FetchScheduler> scheduler_ = std::make_shared<FetchScheduler>();
    std::shared_ptr<Completions> completions_ = std::make_shared<Completions>();
    std::shared_ptr<const VfsReader> vfs_reader_;
};

// The failure text readers see: FetchError("<message, escaped as a string literal>").
std::string fetch_error_text(std::string_view message);
// Whether the VFS may answer the path at once (not a URL, a GUID or a library name).
bool vfs_may_answer(std::string_view path);

}  // namespace vorn::asset_loader
