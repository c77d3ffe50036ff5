#pragma once
// Data requests: one resource by URL, as bytes, a parsed JSON document or a loaded model, carried
// from intent to completion or failure one step per frame without blocking the frame. The engine
// world's systems own the table and pump it each frame; everything here runs on the frame thread.

#include <vorn_asset_loader/asset_cache.hpp>
#include <vorn_asset_loader/background_loader.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::asset_loader {

enum class DataRequestKind : std::uint8_t { Bytes = 0, Model = 1, Json = 2 };
enum class DataRequestState : std::uint8_t { Pending = 0, Loading = 1, Loaded = 2, Error = 3 };
enum class DataRequestPurpose : std::uint8_t {
    GenericData = 0,
    Config = 1,
    Theme = 2,
    Model = 3,
    Video = 4
};

// The entity a result is for, as the world numbers it; none for requests of the engine.
using RequestTarget = std::optional<std::uint64_t>;

struct DataRequestIntent {
    std::string key;  // at most one request per key is in flight
    std::string url;
    RequestTarget target;
    DataRequestKind kind = DataRequestKind::Bytes;
    DataRequestPurpose purpose = DataRequestPurpose::GenericData;
};

struct InFlightDataRequest {
    std::string key;
    std::string url;
    std::optional<std::string> request_id;
    std::optional<std::string> error;
    RequestTarget target;
    DataRequestKind kind = DataRequestKind::Bytes;
    DataRequestState state = DataRequestState::Pending;
    DataRequestPurpose purpose = DataRequestPurpose::GenericData;
};

struct DataRequestCompleted {
    std::string key;
    std::string url;
    RequestTarget target;
    DataRequestKind kind = DataRequestKind::Bytes;
    DataRequestPurpose purpose = DataRequestPurpose::GenericData;
    SharedModel model;      // the loaded model of a model request
    bool centered = false;  // the model came from the centred cache
};

struct DataRequestFailed {
    std::string key;
    std::string url;
    std::string error;
    RequestTarget target;
    DataRequestKind kind = DataRequestKind::Bytes;
    DataRequestPurpose purpose = DataRequestPurpose::GenericData;
};

struct DataRequestOutcomes {
    std::vector<DataRequestCompleted> completed;
    std::vector<DataRequestFailed> failed;
};

struct DataRequestTable {
    std::map<std::string, InFlightDataRequest> in_flight;
    // The bytes of finished byte requests by normalised URL; later requests are served here.
    std::map<std::string, SharedBytes> bytes;
};

// Enters the intents (a key already in flight is ignored); refusals become failures.
void process_request_intents(DataRequestTable& table, const std::vector<DataRequestIntent>& intents,
                             DataRequestOutcomes& out);
// Whether the target of a model request asks for its model centred on its origin.
using CenteringQuery = std::function<bool(const RequestTarget&)>;

// Advances every request by one step, then removes the finished ones into `out`. Model requests
// whose target asks for centring go to `centered_cache`.
void process_inflight_requests(DataRequestTable& table, BackgroundLoader* loader, AssetCache* cache,
                               DataRequestOutcomes& out, AssetCache* centered_cache = nullptr,
                               const CenteringQuery& centering = {});

// The key a loaded model is kept under: the normalised URL, "centered::" before it when centred.
std::string model_cache_key(std::string_view url, bool centered);

}  // namespace vorn::asset_loader
