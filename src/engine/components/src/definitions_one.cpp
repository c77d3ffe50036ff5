/*
 * Gathers the reflection records of component types from five nested namespaces: anim_graph,
 * camera, data_request, sync and tool. The using declarations bring the type names into scope, so
 * the builders and the registration lines can use them unqualified, while the path strings still
 * spell out every namespace by hand. Each info() builds its record once in a local static and
 * hands out a reference that stays valid until static destruction. Adding a type takes a using
 * declaration, an info() definition and a registration line.
 */
#include "vorn_components/definitions_one.h"

#include <vorn_reflect/registry.h>

using namespace vorn::engine::components;
using vorn_reflect::EnumBuilder;
using vorn_reflect::StructBuilder;
using vorn_reflect::TypeInfo;

using anim_graph::AnimGraphComponent;
using camera::Camera;
using camera::CameraData;
using data_request::ConfigRequest;
using data_request::DataRequest;
using data_request::DataRequestState;
using data_request::DataRequestType;
using sync::SyncEntity;
using sync::SyncExclude;
using tool::Tool;
using tool::ToolDefinition;
using tool::ToolHandlerKind;

// The record names graph through runtime_only and has no ordinary fields. This is the one chain
// here that also calls without_construction, a setting that has to be made before build() finishes
// the record.
const TypeInfo& vorn_reflect::Reflect<AnimGraphComponent>::info() {
  static const TypeInfo info =
      StructBuilder<AnimGraphComponent>("vorn::engine::components::anim_graph::AnimGraphComponent")
          .runtime_only<&AnimGraphComponent::graph>("graph")
          .without_construction()
          .build();
  return info;
}

// Since C++11 the initialization of a local static runs exactly once even when several threads
// make the first call together, so info() needs no lock of its own.
const TypeInfo& vorn_reflect::Reflect<DataRequestType>::info() {
  static const TypeInfo info =
      EnumBuilder<DataRequestType>("vorn::engine::components::data_request::DataRequestType")
          .variant("Bytes")
          .variant("Model")
          .variant("Json")
          .build();
  return info;
}

const TypeInfo& vorn_reflect::Reflect<DataRequestState>::info() {
  // Variants are told apart only by name and by place in the chain: Pending is first, Loading
  // second, Loaded third and Error fourth. A new state belongs at the place its enumerator has in
  // the enum.
  static const TypeInfo info =
      EnumBuilder<DataRequestState>("vorn::engine::components::data_request::DataRequestState")
          .variant("Pending")
          .variant("Loading")
          .variant("Loaded")
          .variant("Error")
          .build();
  return info;
}

const TypeInfo& vorn_reflect::Reflect<ConfigRequest>::info() {
  // The template argument ties an entry to the member, the string gives its reflected name.
  // Renaming the member url stops this from compiling until the pointer is updated, but nothing
  // checks that the string still matches.
  static const TypeInfo info = StructBuilder<ConfigRequest>("vorn::engine::components::data_request::ConfigRequest")
                                   .field<&ConfigRequest::url>("url")
                                   .field<&ConfigRequest::request_type>("request_type")
                                   .field<&ConfigRequest::state>("state")
                                   .field<&ConfigRequest::request_id>("request_id")
                                   .build();
  return info;
}

const TypeInfo& vorn_reflect::Reflect<DataRequest>::info() {
  // Repeats the four ConfigRequest entries and adds model_result through runtime_only. The
  // pointers must name DataRequest's own members, so the two chains are kept in step by hand.
  static const TypeInfo info = StructBuilder<DataRequest>("vorn::engine::components::data_request::DataRequest")
                                   .field<&DataRequest::url>("url")
                                   .field<&DataRequest::request_type>("request_type")
                                   .field<&DataRequest::state>("state")
                                   .field<&DataRequest::request_id>("request_id")
                                   .runtime_only<&DataRequest::model_result>("model_result")
                                   .build();
  return info;
}

const TypeInfo& vorn_reflect::Reflect<SyncEntity>::info() {
  // Position, rotation and scale are registered as three separate prev_ entries, so a further
  // remembered value needs its own line to become visible through the record.
  static const TypeInfo info = StructBuilder<SyncEntity>("vorn::engine::components::sync::SyncEntity")
                                   .field<&SyncEntity::sync_id>("sync_id")
                                   .field<&SyncEntity::owner>("owner")
                                   .field<&SyncEntity::prev_position>("prev_position")
                                   .field<&SyncEntity::prev_rotation>("prev_rotation")
                                   .field<&SyncEntity::prev_scale>("prev_scale")
                                   .field<&SyncEntity::session_scoped>("session_scoped")
                                   .build();
  return info;
}

const TypeInfo& vorn_reflect::Reflect<SyncExclude>::info() {
  // No members are listed, so the record consists of the type and its path. Any member added to
  // SyncExclude stays unknown to reflection until a field or runtime_only call is added before
  // build().
  static const TypeInfo info = StructBuilder<SyncExclude>("vorn::engine::components::sync::SyncExclude").build();
  return info;
}

const TypeInfo& vorn_reflect::Reflect<ToolHandlerKind>::info() {
  // The strings are literal text, independent of the enumerators' spelling in C++. Changing
  // "BackendMcp" here changes the reflected name without touching code that uses the enum itself.
  static const TypeInfo info = EnumBuilder<ToolHandlerKind>("vorn::engine::components::tool::ToolHandlerKind")
                                   .variant("Lua")
                                   .variant("BackendMcp")
                                   .variant("Native")
                                   .build();
  return info;
}

const TypeInfo& vorn_reflect::Reflect<ToolDefinition>::info() {
  // name, description and handler_kind are ordinary fields, while input_schema and handler_data go
  // through runtime_only. Moving a member from one kind to the other changes how reflection treats
  // it, even though the struct stays the same.
  static const TypeInfo info = StructBuilder<ToolDefinition>("vorn::engine::components::tool::ToolDefinition")
                                   .field<&ToolDefinition::name>("name")
                                   .field<&ToolDefinition::description>("description")
                                   .runtime_only<&ToolDefinition::input_schema>("input_schema")
                                   .runtime_only<&ToolDefinition::handler_data>("handler_data")
                                   .field<&ToolDefinition::handler_kind>("handler_kind")
                                   .build();
  return info;
}

const TypeInfo& vorn_reflect::Reflect<Tool>::info() {
  static const TypeInfo info =
      StructBuilder<Tool>("vorn::engine::components::tool::Tool").field<&Tool::tools>("tools").build();
  return info;
}

const TypeInfo& vorn_reflect::Reflect<Camera>::info() {
  // As with any member pointer, near and far must survive preprocessing: the Windows headers
  // define both words as macros, so windows.h must not be included ahead of this code without
  // undoing them.
  static const TypeInfo info = StructBuilder<Camera>("vorn::engine::components::camera::Camera")
                                   .field<&Camera::enabled>("enabled")
                                   .field<&Camera::fov>("fov")
                                   .field<&Camera::near>("near")
                                   .field<&Camera::far>("far")
                                   .field<&Camera::projection>("projection")
                                   .field<&Camera::ortho_height>("ortho_height")
                                   .field<&Camera::priority>("priority")
                                   .field<&Camera::texture_handle>("texture_handle")
                                   .field<&Camera::debug_channel>("debug_channel")
                                   .field<&Camera::layer_include_mask>("layer_include_mask")
                                   .build();
  return info;
}

const TypeInfo& vorn_reflect::Reflect<CameraData>::info() {
  // position, rotation, target and the rest are all ordinary fields; nothing in CameraData is
  // marked runtime_only.
  static const TypeInfo info = StructBuilder<CameraData>("vorn::engine::components::camera::CameraData")
                                   .field<&CameraData::position>("position")
                                   .field<&CameraData::rotation>("rotation")
                                   .field<&CameraData::fov>("fov")
                                   .field<&CameraData::near>("near")
                                   .field<&CameraData::far>("far")
                                   .field<&CameraData::distance>("distance")
                                   .field<&CameraData::height>("height")
                                   .field<&CameraData::target>("target")
                                   .field<&CameraData::mode>("mode")
                                   .build();
  return info;
}

// One line for each info() defined above. A type left out here would still have a working info(),
// but would not be registered from here.
VORN_REFLECT_AUTO_REGISTER(AnimGraphComponent, AnimGraphComponent)
VORN_REFLECT_AUTO_REGISTER(DataRequestType, DataRequestType)
VORN_REFLECT_AUTO_REGISTER(DataRequestState, DataRequestState)
VORN_REFLECT_AUTO_REGISTER(ConfigRequest, ConfigRequest)
VORN_REFLECT_AUTO_REGISTER(DataRequest, DataRequest)
VORN_REFLECT_AUTO_REGISTER(SyncEntity, SyncEntity)
VORN_REFLECT_AUTO_REGISTER(SyncExclude, SyncExclude)
VORN_REFLECT_AUTO_REGISTER(ToolHandlerKind, ToolHandlerKind)
VORN_REFLECT_AUTO_REGISTER(ToolDefinition, ToolDefinition)
VORN_REFLECT_AUTO_REGISTER(Tool, Tool)
VORN_REFLECT_AUTO_REGISTER(Camera, Camera)
VORN_REFLECT_AUTO_REGISTER(CameraData, CameraData)
