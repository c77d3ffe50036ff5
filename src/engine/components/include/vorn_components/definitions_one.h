#pragma once
// Components of the animation-graph, data-request, sync, tool and camera modules.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <vorn_reflect/json_value.h>
#include <vorn_reflect/record.h>

namespace vorn::engine::components {

namespace anim_graph {

// The node graph the animation systems evaluate into a pose; owned by the animation
// library and only held here.
struct AnimGraph;

struct AnimGraphComponent {
  std::shared_ptr<AnimGraph> graph;  // kept out of reflection; has no empty value
};

}  // namespace anim_graph

namespace data_request {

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

}  // namespace data_request

namespace sync {

struct SyncEntity {
  vorn_reflect::u64 sync_id = 0;
  vorn_reflect::u64 owner = 0;
  std::array<float, 3> prev_position{0, 0, 0};
  std::array<float, 4> prev_rotation{0, 0, 0, 1};
  std::array<float, 3> prev_scale{1, 1, 1};
  bool session_scoped = false;
};

struct SyncExclude {};

}  // namespace sync

namespace tool {

enum class ToolHandlerKind : uint8_t { Lua, BackendMcp, Native };

struct ToolDefinition {
  std::string name;
  std::string description;
  vorn_reflect::JsonValue input_schema;  // kept out of reflection
  vorn_reflect::JsonValue handler_data;  // kept out of reflection
  ToolHandlerKind handler_kind = ToolHandlerKind::Lua;
};

struct Tool {
  std::vector<ToolDefinition> tools;
};

}  // namespace tool

namespace camera {

struct Camera {
  bool enabled = true;
  float fov = 60.0f;
  float near = 0.1f;
  float far = 1000.0f;
  std::string projection = "perspective";
  float ortho_height = 0.0f;  // an orthographic camera needs an explicit height
  int32_t priority = 0;
  std::string texture_handle;  // texture GUID; empty: the main viewport
  uint32_t debug_channel = 0;
  uint32_t layer_include_mask = 0xFFFFFFFFu;
};

struct CameraData {
  glm::vec3 position{0.0f};
  glm::quat rotation{1, 0, 0, 0};
  float fov = 60.0f;
  float near = 0.1f;
  float far = 1000.0f;
  float distance = 5.0f;
  float height = 2.0f;
  std::optional<std::string> target;
  std::string mode = "third_person";
};

}  // namespace camera

}  // namespace vorn::engine::components

VORN_REFLECT_DECLARE(vorn::engine::components::anim_graph::AnimGraphComponent);
VORN_REFLECT_DECLARE(vorn::engine::components::data_request::DataRequestType);
VORN_REFLECT_DECLARE(vorn::engine::components::data_request::DataRequestState);
VORN_REFLECT_DECLARE(vorn::engine::components::data_request::ConfigRequest);
VORN_REFLECT_DECLARE(vorn::engine::components::data_request::DataRequest);
VORN_REFLECT_DECLARE(vorn::engine::components::sync::SyncEntity);
VORN_REFLECT_DECLARE(vorn::engine::components::sync::SyncExclude);
VORN_REFLECT_DECLARE(vorn::engine::components::tool::ToolHandlerKind);
VORN_REFLECT_DECLARE(vorn::engine::components::tool::ToolDefinition);
VORN_REFLECT_DECLARE(vorn::engine::components::tool::Tool);
VORN_REFLECT_DECLARE(vorn::engine::components::camera::Camera);
VORN_REFLECT_DECLARE(vorn::engine::components::camera::CameraData);
