#pragma once
// `__asset`: how the builtin library's asset module names, resolves, lists, describes and
// annotates assets of the world VFS — resolution of any name form into an AssetRef handle,
// name forms, residency, side files (".meta", ".refs", ".metadata"), aliases, reference
// declarations, listing and validation against the type's structure rules.

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/script_value.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> asset_functions();
// The documentation-only record of the library's `asset.create`.
void write_asset_create_doc();

// Reference declarations scripts made (read by the reference scanner).
struct ReferenceDeclaration {
    std::string call_or_type;  // callee as written, or the asset type for keys
    std::string field;         // field, 1-based position as text, or data-file key
    std::string type;          // referenced asset category
    bool operator==(const ReferenceDeclaration&) const = default;
};
const std::vector<ReferenceDeclaration>& declared_reference_fields();
const std::vector<ReferenceDeclaration>& declared_reference_args();
const std::vector<ReferenceDeclaration>& declared_reference_keys();

// The parsed onCreate parameter schema of an asset type; without a provider every type reads
// as { kind = "none" }.
using CreateSchemaProvider =
    std::function<ScriptObject(vfs::SceneVfs* world, const std::string& type_name)>;
void install_create_schema_provider(CreateSchemaProvider provider);

void reset_asset_table();

}  // namespace vorn::scripting
