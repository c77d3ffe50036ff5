#pragma once
// Requests for a resource at a URL, fetched as bytes, a model or JSON, and how far they
// have come.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <vorn_reflect/record.hpp>

namespace vorn::engine::components::data_request {

enum class DataRequestType : uint8_t { Bytes, Model, Json };
enum class DataRequestState : uint8_t { Pending, Loading, Loaded, Error };

// The decoded mesh and skin record that model import produces.
struct ModelData;

struct ConfigRequest {
    std::string url;
    DataRequestType request_type = DataRequestType::Bytes;
    DataRequestState state = DataRequestState::Pending;
    std::optional<std::string> request_id;
};

struct DataRequest {
    std::string url;
    DataRequestType request_type = DataRequestType::Bytes;
    DataRequestState state = DataRequestState::Pending;
    std::optional<std::string> request_id;
    std::shared_ptr<const ModelData> model_result;  // kept out of reflection
};

}  // namespace vorn::engine::components::data_request

VORN_REFLECT_DECLARE(vorn::engine::components::data_request::DataRequestType);
VORN_REFLECT_DECLARE(vorn::engine::components::data_request::DataRequestState);
VORN_REFLECT_DECLARE(vorn::engine::components::data_request::ConfigRequest);
VORN_REFLECT_DECLARE(vorn::engine::components::data_request::DataRequest);
