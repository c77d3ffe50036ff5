#pragma once
// Documentation-only records of the entity proxy, which the builtin library assembles in Luau
// (`entity(id)` and its transform, component and attribute sub-proxies), so that the analyzer
// and the documentation readers see it like any registered namespace. Nothing is added to a VM.

#include "vorn_scripting/api_binding/param_record.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::scripting {

// Writes the 65 entity proxy records; every registration writes them again.
void write_entity_proxy_docs();

// A record with empty examples. A signature that documents a field rather than a call puts
// the path into the documented field set.
void write_doc(const std::string& path, const std::string& signature,
               const std::string& description, std::vector<ParamSpec> params,
               std::optional<std::pair<std::string, std::string>> returns, bool internal);

// The field rule: trimmed, not starting with "(", the part after the first "." and before the
// first "->" holds no "(".
bool signature_documents_field(std::string_view signature);
void mark_api_doc_field(const std::string& path);
bool api_doc_is_field(const std::string& path);

}  // namespace vorn::scripting
