#include "vorn_asset_loader/data_requests.hpp"
#include "vorn_asset_loader/procedural_models.hpp"
#include "vorn_asset_loader/procedural_trees.hpp"

#include <vorn_log/log.hpp>

#include <mutex>
#include <set>

namespace vorn::asset_loader {
namespace {

// One byte request's step with a fetch result in hand.
void take_bytes(DataRequestTable& table, InFlightDataRequest& request, FetchResult result) {
    if (auto* bytes = std::get_if<SharedBytes>(&result.outcome)) {
        table.bytes[normalize_asset_url(request.url)] = *bytes;
        request.state = DataRequestState::Loaded;
    } else if (auto* failure = std::get_if<FetchFailure>(&result.outcome)) {
        request.error = failure->message;
        request.state = DataRequestState::Error;
    } else {
        request.error = "loader returned empty result";
        request.state = DataRequestState::Error;
    }
}

void advance_bytes(DataRequestTable& table, InFlightDataRequest& request,
                   BackgroundLoader* loader) {
    if (request.state == DataRequestState::Loaded || request.state == DataRequestState::Error)
        return;
    if (table.bytes.count(normalize_asset_url(request.url))) {
        request.state = DataRequestState::Loaded;
        return;
    }
    if (!loader) {
        request.error = "BackgroundLoaderResource missing";
        request.state = DataRequestState::Error;
        return;
    }
    FetchScheduler& scheduler = *loader->scheduler();
    if (request.state == DataRequestState::Loading) {
        if (!request.request_id) {
            request.error = "bytes request missing request_id";
            request.state = DataRequestState::Error;
            return;
        }
        if (auto result = scheduler.take_result(*request.request_id))
            take_bytes(table, request, std::move(*result));
        return;
    }
    const std::string id = request.request_id.value_or(request.key);
    request.request_id = id;
    if (auto result = scheduler.take_result(id)) {
        take_bytes(table, request, std::move(*result));
        return;
    }
    scheduler.request(id, request.url);
    request.state = DataRequestState::Loading;
}

// Logs a centred request once per key and URL for the life of the process.
void note_centered_request(const InFlightDataRequest& request) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard lock(mutex);
    if (seen.insert(request.key + ":" + request.url).second)
        VORN_INFO("[process_data_requests] Centered GLB requested (entity={}, url={})", request.key,
                  request.url);
}

// Fetched model files: the asset cache fetches, imports on a thread of its own and keeps them.
// A generated model is built in the frame that sees the request and kept in the plain cache
// under its URL; the centred cache never holds one.
SharedModel advance_procedural_model(InFlightDataRequest& request, AssetCache* cache) {
    const ProceduralKind kind = procedural_kind(request.url);
    const bool ground = kind == ProceduralKind::GroundQuad || kind == ProceduralKind::GroundHex;
    // Trees are grown here; the shapes come from the engine's builder.
    auto model =
        kind == ProceduralKind::Foliage
            ? std::optional(tree_model(foliage_options(parse_foliage_url(request.url))))
            : build_procedural_model(kind, ground ? ground_color_from_url(request.url) : 0);
    if (!model) {
        request.error = "no procedural model builder for '" + request.url + "'";
        request.state = DataRequestState::Error;
        return nullptr;
    }
    request.state = DataRequestState::Loaded;
    if (cache) return cache->store_model(request.url, std::move(*model));
    return std::make_shared<const assimp::ImportedModel>(std::move(*model));
}

SharedModel advance_model(InFlightDataRequest& request, BackgroundLoader* loader, AssetCache* cache,
                          AssetCache* plain_cache) {
    if (std::string normalized = normalize_asset_url(request.url); normalized != request.url)
        request.url = std::move(normalized);
    request.url = std::string(strip_procedural_scheme(request.url));
    if (request.state == DataRequestState::Loaded || request.state == DataRequestState::Error)
        return nullptr;
    if (request.state == DataRequestState::Pending && is_procedural_model_url(request.url))
        return advance_procedural_model(request, plain_cache);
    if (!cache) {
        VORN_ERROR("AssetCache resource missing; cannot request GLB model {}", request.url);
        request.error = "AssetCache missing";
        request.state = DataRequestState::Error;
        return nullptr;
    }
    if (auto model = cache->get_model(request.url)) {
        request.state = DataRequestState::Loaded;
        return *model;
    }
    if (request.state == DataRequestState::Loading) {
        if (auto failure = cache->model_failure(request.url)) {
            VORN_ERROR("Model load failed for {} (entity={}): {}", request.url, request.key,
                       *failure);
            request.error = *failure;
            request.state = DataRequestState::Error;
        }
        return nullptr;
    }
    request.request_id = "glb:" + normalize_asset_url(request.url);
    if (auto model =
            cache->request_glb(request.url, loader ? loader->scheduler().get() : nullptr)) {
        request.state = DataRequestState::Loaded;
        return *model;
    }
    request.state = DataRequestState::Loading;
    return nullptr;
}

void advance_json(InFlightDataRequest& request, BackgroundLoader* loader, AssetCache* cache) {
    if (!cache) {
        request.error = "AssetCache missing";
        request.state = DataRequestState::Error;
    } else if (cache->get_json(request.url)) {
        request.state = DataRequestState::Loaded;
    } else if (auto failure = cache->json_failure(request.url)) {
        // Remembered until a new fetch of the URL clears it: later requests fail alike.
        request.error = *failure;
        request.state = DataRequestState::Error;
    } else {
        if (!cache->json_in_flight(request.url))
            cache->request_json(request.url, loader ? loader->scheduler().get() : nullptr);
        request.request_id = "json:" + normalize_asset_url(request.url);
        request.state = DataRequestState::Loading;
    }
}

}  // namespace

void process_request_intents(DataRequestTable& table, const std::vector<DataRequestIntent>& intents,
                             DataRequestOutcomes& out) {
    for (const DataRequestIntent& intent : intents) {
        if (table.in_flight.count(intent.key)) continue;
        auto refuse = [&](std::string error, RequestTarget target) {
            out.failed.push_back(
                {intent.key, intent.url, std::move(error), target, intent.kind, intent.purpose});
        };
        if (intent.purpose == DataRequestPurpose::Model && !intent.target &&
            intent.key.rfind("asset_register:", 0) != 0) {
            refuse("model request missing target entity", std::nullopt);
            continue;
        }
        if (intent.purpose == DataRequestPurpose::Config && intent.kind == DataRequestKind::Model) {
            refuse("Config requests do not support model payloads.", intent.target);
            continue;
        }
        table.in_flight.emplace(
            intent.key,
            InFlightDataRequest{intent.key, intent.url, std::nullopt, std::nullopt, intent.target,
                                intent.kind, DataRequestState::Pending, intent.purpose});
    }
}

void process_inflight_requests(DataRequestTable& table, BackgroundLoader* loader, AssetCache* cache,
                               DataRequestOutcomes& out, AssetCache* centered_cache,
                               const CenteringQuery& centering) {
    std::map<std::string, SharedModel> models;
    std::set<std::string> centered_keys;
    for (auto& [key, request] : table.in_flight) {
        switch (request.kind) {
            case DataRequestKind::Bytes:
                advance_bytes(table, request, loader);
                break;
            case DataRequestKind::Model: {
                // Generated models are never centred: they are built about the origin.
                const bool centered = centering && centering(request.target) &&
                                      !is_procedural_model_url(strip_procedural_scheme(
                                          normalize_asset_url(request.url)));
                if (centered && request.state == DataRequestState::Pending)
                    note_centered_request(request);
                if (centered) centered_keys.insert(key);
                if (SharedModel model =
                        advance_model(request, loader, centered ? centered_cache : cache, cache))
                    models[key] = model;
                if (request.state == DataRequestState::Error && !request.error)
                    request.error = "model request failed";
                break;
            }
            case DataRequestKind::Json:
                advance_json(request, loader, cache);
                break;
        }
    }
    for (auto it = table.in_flight.begin(); it != table.in_flight.end();) {
        InFlightDataRequest& r = it->second;
        if (r.state == DataRequestState::Loaded) {
            out.completed.push_back({r.key, r.url, r.target, r.kind, r.purpose, models[r.key],
                                     centered_keys.count(r.key) > 0});
        } else if (r.state == DataRequestState::Error) {
            out.failed.push_back({r.key, r.url, r.error.value_or("request ended in Error state"),
                                  r.target, r.kind, r.purpose});
        } else {
            ++it;
            continue;
        }
        it = table.in_flight.erase(it);
    }
}

std::string model_cache_key(std::string_view url, bool centered) {
    std::string key = normalize_asset_url(url);
    return centered ? "centered::" + key : key;
}

}  // namespace vorn::asset_loader
