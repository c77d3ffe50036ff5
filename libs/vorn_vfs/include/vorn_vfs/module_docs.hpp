#pragma once
// Documentation that a Luau module writes about itself in "--!" comments: the header tags
// (module, desc, about, global, require, deprecated, method) and the tags above each
// function (desc, arg, return, example). Pure text processing; never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::vfs {

struct ParamDoc {
    std::string name;
    std::string type;
    std::string description;
    bool optional = false;
    bool operator==(const ParamDoc&) const = default;
};

struct ReturnDoc {
    std::optional<std::string> type;
    std::string description;
    bool operator==(const ReturnDoc&) const = default;
};

struct MethodDoc {
    std::string name;
    std::string signature;
    std::string description;
    std::vector<ParamDoc> params;
    std::vector<std::string> examples;
    ReturnDoc returns;
    bool operator==(const MethodDoc&) const = default;
};

struct ModuleDoc {
    std::string module;
    std::string desc;
    std::string about;
    std::vector<MethodDoc> methods;  // header methods first, then documented functions
    std::optional<std::string> global;
    std::optional<std::string> require;
    std::optional<std::string> deprecated;
};

// One record for the script API documentation registry.
struct ModuleDocEntry {
    std::string path;
    std::string signature;
    std::string description;
    std::vector<ParamDoc> args;
    std::optional<ReturnDoc> returns;
    std::vector<std::string> examples;
};

// Nothing when the source never says "--!module" in its header.
std::optional<ModuleDoc> parse_module_doc_comments(std::string_view source);
// The module's own record first, then one per method; `library` prefixes the require path.
std::vector<ModuleDocEntry> module_doc_entries(const ModuleDoc& doc,
                                               const std::optional<std::string>& library);
// Name, signature, parameters and return type of "name(a: T, b?: U) -> R".
MethodDoc parse_method_signature(std::string_view text);

}  // namespace vorn::vfs
