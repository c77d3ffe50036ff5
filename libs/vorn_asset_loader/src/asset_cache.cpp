#include "vorn_asset_loader/asset_cache.hpp"

#include <vorn_assimp/import.hpp>

#include "vorn_asset_loader/worker_pool.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <system_error>

namespace vorn::asset_loader {

std::string normalize_asset_url(std::string_view url) {
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.front())))
        url.remove_prefix(1);
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back())))
        url.remove_suffix(1);
    if (url.find("://") != std::string_view::npos) return std::string(url);
    while (url.substr(0, 2) == "./" || url.substr(0, 1) == "/")
        url.remove_prefix(url[0] == '.' ? 2 : 1);
    std::string out(url);
    for (std::size_t at; (at = out.find("//")) != std::string::npos;)
        out.erase(at, 1);
    return out;
}

Result<assimp::ImportedModel> import_model_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string_view hint;
    if (bytes.size() >= 4 && bytes[0] == 'g' && bytes[1] == 'l' && bytes[2] == 'T' &&
        bytes[3] == 'F')
        hint = "glb";
    else if (!bytes.empty() && bytes[0] == '{')
        hint = "gltf";
    auto model = assimp::import_model_files(bytes, hint);
    if (!model) return make_error(model.error().message());
    return std::move(*model);
}

void center_model_on_origin(assimp::ImportedModel& model) {
    const auto box = assimp::model_world_bounds(model);
    if (!box) return;
    float centre[3];
    for (int axis = 0; axis < 3; ++axis)
        centre[axis] = 0.5f * (box->min[axis] + box->max[axis]);
    // Moving every root moves everything below it, skinned meshes with their joints.
    for (std::size_t i = 0; i < model.node_locals.size(); ++i) {
        const bool root = i >= model.node_parents.size() || !model.node_parents[i] ||
                          *model.node_parents[i] >= model.node_locals.size();
        if (!root) continue;
        assimp::Mat4& local = model.node_locals[i];
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 3; ++row)
                local[column * 4 + row] -= centre[row] * local[column * 4 + 3];
    }
}

Result<assimp::ImportedModel> import_model_bytes_centered(const std::vector<std::uint8_t>& bytes) {
    auto model = import_model_bytes(bytes);
    if (model) center_model_on_origin(*model);
    return model;
}

std::uint64_t estimated_model_size(const assimp::ImportedModel& model) {
    std::uint64_t size = sizeof(assimp::ImportedModel);
    for (const auto& mesh : model.meshes)
        size += mesh.vertices.size() * sizeof(assimp::ImportedVertex) + mesh.indices.size() * 4;
    for (const auto& texture : model.textures)
        size += texture.pixels.size();
    for (const auto& material : model.materials)
        for (const auto& [slot, texture] : material.textures)
            size += texture.pixels.size();
    return size;
}

namespace {

// Least recently used first; the entry just stored stays even when it alone is too big.
template <class Map>
void evict_to_budget(Map& entries, std::uint64_t& total, std::uint64_t budget,
                     const std::string& keep) {
    while (total > budget && entries.size() > 1) {
        auto oldest = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->first != keep &&
                (oldest == entries.end() || it->second.last_used < oldest->second.last_used))
                oldest = it;
        total -= std::min(total, oldest->second.size_bytes);
        entries.erase(oldest);
    }
}

}  // namespace

AssetCache::AssetCache(ModelDecoder decoder, std::string glb_prefix)
    : decoder_(std::move(decoder)), glb_prefix_(std::move(glb_prefix)) {}

std::optional<SharedModel> AssetCache::get_model(std::string_view url) {
    std::lock_guard lock(mutex_);
    auto it = models_.find(normalize_asset_url(url));
    if (it == models_.end()) return std::nullopt;
    it->second.last_used = ++clock_;
    return it->second.model;
}

std::optional<std::string> AssetCache::model_failure(std::string_view url) {
    std::lock_guard lock(mutex_);
    auto it = glb_failed_.find(normalize_asset_url(url));
    if (it == glb_failed_.end()) return std::nullopt;
    return it->second;
}

std::optional<SharedModel> AssetCache::request_glb(std::string_view url,
                                                   FetchScheduler* scheduler) {
    if (auto model = get_model(url)) return model;
    const std::string key = normalize_asset_url(url);
    {
        std::lock_guard lock(mutex_);
        if (glb_in_flight_.count(key)) return std::nullopt;
        if (!scheduler) {
            glb_failed_[key] = "FetchScheduler unavailable (cannot fetch GLB)";
            return std::nullopt;
        }
        glb_failed_.erase(key);
        glb_in_flight_[key] = glb_prefix_ + key;
    }
    scheduler->request(glb_prefix_ + key, key);
    return std::nullopt;
}

SharedModel AssetCache::store_model(const std::string& key, assimp::ImportedModel model) {
    const std::string normalized = normalize_asset_url(key);
    const std::uint64_t size = estimated_model_size(model);
    auto shared = std::make_shared<const assimp::ImportedModel>(std::move(model));
    std::lock_guard lock(mutex_);
    if (auto old = models_.find(normalized); old != models_.end()) {
        model_bytes_ -= std::min(model_bytes_, old->second.size_bytes);
        models_.erase(old);
    }
    models_[normalized] = Entry{shared, size, ++clock_};
    model_bytes_ = size > std::numeric_limits<std::uint64_t>::max() - model_bytes_
                       ? std::numeric_limits<std::uint64_t>::max()
                       : model_bytes_ + size;
    evict_to_budget(models_, model_bytes_, model_budget_bytes, normalized);
    return shared;
}

void AssetCache::process_glb_stage(FetchScheduler& scheduler) {
    // Decoded models from the decode threads.
    std::vector<Decoded> decoded;
    {
        std::lock_guard lock(decoded_->mutex);
        decoded.swap(decoded_->list);
    }
    for (Decoded& entry : decoded) {
        if (entry.result) {
            store_model(entry.key, std::move(*entry.result));
            std::lock_guard lock(mutex_);
            glb_failed_.erase(entry.key);
        } else {
            std::lock_guard lock(mutex_);
            glb_failed_[entry.key] = entry.result.error();
        }
        std::lock_guard lock(mutex_);
        glb_in_flight_.erase(entry.key);
    }

    // Fetches that finished.
    std::vector<std::pair<std::string, std::string>> pending;
    {
        std::lock_guard lock(mutex_);
        pending.assign(glb_in_flight_.begin(), glb_in_flight_.end());
    }
    for (const auto& [key, id] : pending) {
        std::optional<FetchResult> result = scheduler.take_result(id);
        if (!result) continue;
        std::lock_guard lock(mutex_);
        if (auto* bytes = std::get_if<SharedBytes>(&result->outcome)) {
            glb_ready_bytes_[key] = *bytes;
            glb_ready_queue_.push_back(key);
            continue;
        }
        glb_failed_[key] = std::holds_alternative<FetchNoBytes>(result->outcome)
                               ? "GLB fetch completed with no bytes"
                               : std::get<FetchFailure>(result->outcome).message;
        glb_in_flight_.erase(key);
        glb_ready_bytes_.erase(key);
    }

    // Decodes go to the decode workers: an import never runs on the frame thread, and a worker
    // that outlives its decode spares the next one a thread's start and a cold heap.
    for (;;) {
        std::string key;
        SharedBytes bytes;
        {
            std::lock_guard lock(mutex_);
            if (glb_ready_queue_.empty()) break;
            key = normalize_asset_url(glb_ready_queue_.front());
            glb_ready_queue_.pop_front();
            if (models_.count(key)) {
                glb_in_flight_.erase(key);
                glb_ready_bytes_.erase(key);
                continue;
            }
            auto ready = glb_ready_bytes_.find(key);
            if (ready == glb_ready_bytes_.end()) {
                glb_failed_[key] =
                    "GLB bytes missing from ready queue (possible race condition or eviction)";
                glb_in_flight_.erase(key);
                continue;
            }
            bytes = std::move(ready->second);
            glb_ready_bytes_.erase(ready);
        }
        auto task = [decoder = decoder_, list = decoded_, key, bytes]() {
            Decoded entry{key, make_error("model decode failed")};
            try {
                entry.result = decoder(*bytes);
            } catch (const std::exception& e) {
                entry.result = make_error(std::string("model decode failed: ") + e.what());
            }
            std::lock_guard lock(list->mutex);
            list->list.push_back(std::move(entry));
        };
        try {
            decode_workers().post(std::move(task));
        } catch (const std::system_error& e) {
            std::lock_guard lock(mutex_);
            glb_failed_[key] = std::string("cannot start a model decode: ") + e.what();
            glb_in_flight_.erase(key);
        }
    }
}

std::optional<SharedJson> AssetCache::get_json(std::string_view url) {
    std::lock_guard lock(mutex_);
    auto it = json_.find(normalize_asset_url(url));
    if (it == json_.end()) return std::nullopt;
    it->second.last_used = ++clock_;
    return it->second.document;
}

std::optional<std::string> AssetCache::json_failure(std::string_view url) {
    std::lock_guard lock(mutex_);
    auto it = json_failed_.find(normalize_asset_url(url));
    if (it == json_failed_.end()) return std::nullopt;
    return it->second;
}

bool AssetCache::json_in_flight(std::string_view url) {
    std::lock_guard lock(mutex_);
    return json_in_flight_.count(normalize_asset_url(url)) > 0;
}

void AssetCache::request_json(std::string_view url, FetchScheduler* scheduler) {
    const std::string key = normalize_asset_url(url);
    {
        std::lock_guard lock(mutex_);
        if (!scheduler) {
            json_failed_[key] = "FetchScheduler unavailable (cannot fetch JSON)";
            return;
        }
        json_failed_.erase(key);
        json_in_flight_[key] = "json:" + key;
    }
    scheduler->request("json:" + key, key);
}

namespace {

struct TooDeep {};

// One JSON value followed only by white space, nested at most 128 deep.
Result<nlohmann::json> parse_document(const std::vector<std::uint8_t>& bytes) {
    try {
        return nlohmann::json::parse(bytes.begin(), bytes.end(),
                                     [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                                         if (depth > 128) throw TooDeep{};
                                         return true;
                                     });
    } catch (const TooDeep&) {
        return make_error("JSON nesting deeper than 128 levels");
    } catch (const nlohmann::json::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace

void AssetCache::process_json_stage(FetchScheduler& scheduler, std::size_t per_frame) {
    std::vector<std::pair<std::string, std::string>> pending;
    {
        std::lock_guard lock(mutex_);
        pending.assign(json_in_flight_.begin(), json_in_flight_.end());
    }
    for (const auto& [key, id] : pending) {
        std::optional<FetchResult> result = scheduler.take_result(id);
        if (!result) continue;
        std::lock_guard lock(mutex_);
        if (auto* bytes = std::get_if<SharedBytes>(&result->outcome)) {
            json_ready_bytes_[key] = *bytes;
            json_ready_queue_.push_back(key);
            continue;
        }
        json_failed_[key] = std::holds_alternative<FetchNoBytes>(result->outcome)
                                ? "JSON fetch completed with no bytes"
                                : std::get<FetchFailure>(result->outcome).message;
        json_in_flight_.erase(key);
        json_ready_bytes_.erase(key);
    }
    for (std::size_t done = 0; done < per_frame; ++done) {
        std::string key;
        SharedBytes bytes;
        {
            std::lock_guard lock(mutex_);
            if (json_ready_queue_.empty()) return;
            key = json_ready_queue_.front();
            json_ready_queue_.pop_front();
            if (json_.count(key)) {
                json_in_flight_.erase(key);
                json_ready_bytes_.erase(key);
                continue;
            }
            auto ready = json_ready_bytes_.find(key);
            if (ready == json_ready_bytes_.end()) {
                json_failed_[key] =
                    "JSON bytes missing from ready queue (possible race condition or eviction)";
                json_in_flight_.erase(key);
                continue;
            }
            bytes = std::move(ready->second);
            json_ready_bytes_.erase(ready);
        }
        auto document = parse_document(*bytes);
        std::lock_guard lock(mutex_);
        if (!document) {
            json_failed_[key] = document.error();
            json_in_flight_.erase(key);
            continue;
        }
        const std::uint64_t size = document->dump().size();
        const std::string normalized = normalize_asset_url(key);
        if (auto old = json_.find(normalized); old != json_.end()) {
            json_bytes_ -= std::min(json_bytes_, old->second.size_bytes);
            json_.erase(old);
        }
        json_[normalized] =
            JsonEntry{std::make_shared<const nlohmann::json>(std::move(*document)), size, ++clock_};
        json_bytes_ += size;
        evict_to_budget(json_, json_bytes_, json_budget_bytes, normalized);
        json_failed_.erase(key);
        json_in_flight_.erase(key);
    }
}

}  // namespace vorn::asset_loader
