/*
 * Describes the tool component, the definitions it holds and their handler enumeration for
 * reflection, then names all three for automatic registration. Each info() keeps its description
 * in a function-local static, built on first use and shared by later calls.
 */
#include "vorn_components/tool.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::tool;
using vorn::reflect::EnumBuilder;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

const TypeInfo& vorn::reflect::Reflect<ToolHandlerKind>::info() {
    // The variants are given by name with no enumerator value beside them, so keep this order in
    // step with the enum.
    static const TypeInfo info =
        EnumBuilder<ToolHandlerKind>("vorn::engine::components::tool::ToolHandlerKind")
            .variant("Lua")
            .variant("BackendMcp")
            .variant("Native")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<ToolDefinition>::info() {
    // The runtime_only members do not survive a rebuild from reflected data: input_schema comes
    // back null.
    static const TypeInfo info =
        StructBuilder<ToolDefinition>("vorn::engine::components::tool::ToolDefinition")
            .field<&ToolDefinition::name>("name")
            .field<&ToolDefinition::description>("description")
            .runtime_only<&ToolDefinition::input_schema>("input_schema")
            .runtime_only<&ToolDefinition::handler_data>("handler_data")
            .field<&ToolDefinition::handler_kind>("handler_kind")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Tool>::info() {
    static const TypeInfo info = StructBuilder<Tool>("vorn::engine::components::tool::Tool")
                                     .field<&Tool::tools>("tools")
                                     .build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(ToolHandlerKind, ToolHandlerKind)
VORN_REFLECT_AUTO_REGISTER(ToolDefinition, ToolDefinition)
VORN_REFLECT_AUTO_REGISTER(Tool, Tool)
