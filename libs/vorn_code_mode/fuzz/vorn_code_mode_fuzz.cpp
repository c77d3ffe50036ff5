// Tool-definition files, the JSON form of a function and annotated tool sources come from
// world files and the development library: none of them may crash or hang the reader.
#include <vorn_code_mode/registry.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vorn::code_mode::parse_tool_definition_file(text);
    (void)vorn::code_mode::parse_api_function_json(text);
    (void)vorn::code_mode::parse_tool_source(text, "box", "tool");
    (void)vorn::code_mode::tool_flags_from_annotations(text);
    (void)vorn::code_mode::is_tool_identifier(text);
    return 0;
}
