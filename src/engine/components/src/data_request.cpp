/*
 * Describes two request enums and two request structs to the reflection registry. Enum records are
 * built from variant names and struct records from member pointers paired with names, each created
 * once, on the first info() call. ConfigRequest and DataRequest share four field names but have
 * separate chains, so a change to a shared field needs both edits.
 */
#include "vorn_components/data_request.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::data_request;
using vorn::reflect::EnumBuilder;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

const TypeInfo& vorn::reflect::Reflect<DataRequestType>::info() {
    // The calls pass names and no enumerator values, so keep this order in step with the enum:
    // Bytes first, Model second, Json third.
    static const TypeInfo info =
        EnumBuilder<DataRequestType>("vorn::engine::components::data_request::DataRequestType")
            .variant("Bytes")
            .variant("Model")
            .variant("Json")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<DataRequestState>::info() {
    static const TypeInfo info =
        EnumBuilder<DataRequestState>("vorn::engine::components::data_request::DataRequestState")
            .variant("Pending")
            .variant("Loading")
            .variant("Loaded")
            .variant("Error")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<ConfigRequest>::info() {
    static const TypeInfo info =
        StructBuilder<ConfigRequest>("vorn::engine::components::data_request::ConfigRequest")
            .field<&ConfigRequest::url>("url")
            .field<&ConfigRequest::request_type>("request_type")
            .field<&ConfigRequest::state>("state")
            .field<&ConfigRequest::request_id>("request_id")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<DataRequest>::info() {
    // model_result is the one member given through runtime_only instead of field; ConfigRequest
    // has no such entry.
    static const TypeInfo info =
        StructBuilder<DataRequest>("vorn::engine::components::data_request::DataRequest")
            .field<&DataRequest::url>("url")
            .field<&DataRequest::request_type>("request_type")
            .field<&DataRequest::state>("state")
            .field<&DataRequest::request_id>("request_id")
            .runtime_only<&DataRequest::model_result>("model_result")
            .build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(DataRequestType, DataRequestType)
VORN_REFLECT_AUTO_REGISTER(DataRequestState, DataRequestState)
VORN_REFLECT_AUTO_REGISTER(ConfigRequest, ConfigRequest)
VORN_REFLECT_AUTO_REGISTER(DataRequest, DataRequest)
