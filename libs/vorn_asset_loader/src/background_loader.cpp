#include "vorn_asset_loader/background_loader.hpp"

#include <vorn_vfs/route.hpp>

#include "result/quoted.hpp"
#include "vorn_asset_loader/worker_pool.hpp"

#include <cctype>
#include <cstdio>
#include <system_error>

namespace vorn::asset_loader {

void FetchScheduler::request(const std::string& request_id, const std::string& path) {
    std::lock_guard lock(mutex_);
    if (results_.count(request_id) || requests_.count(request_id)) return;
    requests_.emplace(request_id, path);
    if (auto running = in_flight_.find(path); running != in_flight_.end()) {
        running->second.push_back(request_id);
    } else if (auto queued = waiting_.find(path); queued != waiting_.end()) {
        queued->second.push_back(request_id);
    } else {
        queue_.push_back(path);
        waiting_[path] = {request_id};
    }
}

std::optional<FetchResult> FetchScheduler::take_result(const std::string& request_id) {
    std::lock_guard lock(mutex_);
    auto it = results_.find(request_id);
    if (it == results_.end()) return std::nullopt;
    FetchResult result = std::move(it->second);
    results_.erase(it);
    return result;
}

std::string fetch_error_text(std::string_view message) {
    return "FetchError(" + debug_quoted(message) + ")";
}

namespace {

bool canonical_guid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

}  // namespace

bool vfs_may_answer(std::string_view path) {
    return path.rfind("http://", 0) != 0 && path.rfind("https://", 0) != 0 &&
           !canonical_guid(path) && path.find("::") == std::string_view::npos;
}

BackgroundLoader::BackgroundLoader(ByteLoader load) : load_(std::move(load)) {}

void BackgroundLoader::set_vfs_reader(VfsReader reader) {
    vfs_reader_ = std::make_shared<const VfsReader>(std::move(reader));
}

void BackgroundLoader::pump() {
    collect();
    start();
}

void BackgroundLoader::collect() {
    std::vector<LoadCompletion> taken;
    {
        std::lock_guard lock(completions_->mutex);
        taken.swap(completions_->list);
    }
    if (taken.empty()) return;
    std::lock_guard lock(scheduler_->mutex_);
    for (LoadCompletion& completion : taken) {
        std::vector<std::string> ids;
        if (auto it = scheduler_->in_flight_.find(completion.path);
            it != scheduler_->in_flight_.end()) {
            ids = std::move(it->second);
            scheduler_->in_flight_.erase(it);
        }
        FetchOutcome outcome;
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&completion.outcome))
            outcome = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        else
            outcome = FetchFailure{std::get<std::string>(completion.outcome)};
        for (const std::string& id : ids) {
            scheduler_->requests_.erase(id);
            scheduler_->results_.insert_or_assign(id, FetchResult{id, completion.path, outcome});
        }
    }
}

void BackgroundLoader::start() {
    for (;;) {
        std::string path;
        {
            std::lock_guard lock(scheduler_->mutex_);
            if (scheduler_->in_flight_.size() >= max_in_flight || scheduler_->queue_.empty())
                return;
            path = std::move(scheduler_->queue_.front());
            scheduler_->queue_.pop_front();
            auto waiting = scheduler_->waiting_.find(path);
            if (waiting == scheduler_->waiting_.end()) return;
            std::vector<std::string> ids = std::move(waiting->second);
            scheduler_->waiting_.erase(waiting);
            if (ids.empty()) return;
            scheduler_->in_flight_[path] = std::move(ids);
        }
        if (vfs_reader_ && vfs_may_answer(path)) {
            const std::string vfs_path = vfs::normalize_vfs_path(
                !path.empty() && (path[0] == '/' || path[0] == '@') ? path : "/source/" + path);
            if (auto bytes = (*vfs_reader_)(vfs_path)) {
                std::lock_guard lock(completions_->mutex);
                completions_->list.push_back({path, std::move(*bytes)});
                continue;
            }
        }
        // Loads run on the process's load workers; the completion list outlives the loader
        // while one still runs.
        auto task = [load = load_, completions = completions_, path]() {
            LoadCompletion completion{path, std::string()};
            try {
                auto bytes = load(path);
                if (bytes)
                    completion.outcome = std::move(*bytes);
                else
                    completion.outcome = fetch_error_text(bytes.error());
            } catch (const std::exception& e) {
                completion.outcome = fetch_error_text(e.what());
            }
            std::lock_guard lock(completions->mutex);
            completions->list.push_back(std::move(completion));
        };
        try {
            load_workers().post(std::move(task));
        } catch (const std::system_error& e) {
            // No thread to be had: the path must not stay in flight for ever.
            std::lock_guard lock(completions_->mutex);
            completions_->list.push_back({path, fetch_error_text(e.what())});
        }
    }
}

}  // namespace vorn::asset_loader
