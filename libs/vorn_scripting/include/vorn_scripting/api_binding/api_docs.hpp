#pragma once
// API_DOCS: the process-wide registry of documented script API entries, one record per key
// ("{namespace}/{name}" for engine functions). The language-service functions and the
// generated documentation tree read it; a change flag tells the tree writer to rewrite, and
// a generation counter lets caches refresh only when documentation moved on.

#include "vorn_scripting/api_binding/param_record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::scripting {

struct ApiDocRecord {
    std::string key;
    std::string signature;
    std::string description;
    std::vector<ParamSpec> params;
    std::vector<std::string> examples;
    std::optional<std::pair<std::string, std::string>> returns;  // (type, description)
    bool internal = false;

    bool operator==(const ApiDocRecord&) const = default;
};

// The kind of an entry. Only its number is stored; payloads are accepted and dropped.
namespace api_doc_kind {
struct Binding {};
struct RuntimeTool {};
struct Module {
    std::optional<std::string> source;
};
struct Component {
    std::vector<std::pair<std::string, std::vector<ParamSpec>>> fields;
};
struct LuaExport {};
struct Library {
    std::string name;
};
}  // namespace api_doc_kind

using ApiDocKind =
    std::variant<api_doc_kind::Binding, api_doc_kind::RuntimeTool, api_doc_kind::Module,
                 api_doc_kind::Component, api_doc_kind::LuaExport, api_doc_kind::Library>;

// 0 binding, 1 runtime_tool, 2 module, 3 component, 4 lua_export, 5 library.
std::uint8_t api_doc_kind_number(const ApiDocKind& kind);
// The kind filter's names ("tool" and "runtime-tool" for 1, "lua-export"/"luaexport" for 4).
std::optional<std::uint8_t> api_doc_kind_from_name(std::string_view name);

void register_api_doc(ApiDocKind kind, ApiDocRecord record);
// Replaces the record with the same key in place, else appends.
void upsert_api_doc(ApiDocRecord record);

// A tool function's documentation under `key` ("tools/<namespace>/<function>"): its
// parameters from the signature's first balanced parenthesised list ("name: type" pieces at
// top-level commas, type "any" when missing, "?" marking optional, "..." named "args") and its
// return type from the text after the "->" that follows the list. A component-safe tool also
// joins the list of those.
void register_tool_doc(std::string key, std::string signature, std::string description,
                       std::vector<std::string> examples, bool component_safe);
std::vector<std::string> component_safe_api_names();

// ---- Readers ----
std::vector<ApiDocRecord> api_docs_snapshot();
std::optional<ApiDocRecord> api_doc_for(std::string_view key);
std::optional<std::uint8_t> api_doc_kind_for(std::string_view key);
std::uint64_t api_docs_generation();
// Read and clear the change flag (the documentation-tree writer, once per run).
bool take_api_docs_changed();
// For writers that change documentation by other means.
void mark_api_docs_changed();

// ---- Deprecated paths ----
// A note per documentation path, read by the analyzer bindings; setting one replaces the
// path's earlier note and advances the generation.
void set_deprecated_doc_path(std::string path, std::string note);
std::optional<std::string> deprecated_doc_note(std::string_view path);

// ---- Per-key annotations of typed documentation ----
// Each only grows; a change advances the generation without marking the documentation changed
// (the records they annotate are upserted, which does).
// Keys documenting a field or property rather than a function.
void record_doc_field_key(std::string key);
bool doc_is_field_key(std::string_view key);
void record_doc_hidden_key(std::string key);
bool doc_is_hidden_key(std::string_view key);
// Replaces the key's generic type parameter names.
void record_doc_generics(std::string key, std::vector<std::string> names);
std::vector<std::string> doc_generics_for(std::string_view key);

// The API_DOCS lock and list, for the few writers that rewrite records in place (namespace
// publication). Hold it briefly; never run Luau code under it.
template <class F>
void with_api_docs(F&& f);
void with_api_docs_list(void (*fn)(std::vector<ApiDocRecord>&, void*), void* context);
// The same for the records whose keys start with "{namespace_name}/", in list order; `f` gets
// each record and must keep its key.
template <class F>
void with_api_docs_in_namespace(const std::string& namespace_name, F&& f);
void with_api_docs_in_namespace_list(const std::string& namespace_name,
                                     void (*fn)(ApiDocRecord&, void*), void* context);

template <class F>
void with_api_docs(F&& f) {
    with_api_docs_list(
        [](std::vector<ApiDocRecord>& list, void* ctx) { (*static_cast<F*>(ctx))(list); }, &f);
}

template <class F>
void with_api_docs_in_namespace(const std::string& namespace_name, F&& f) {
    with_api_docs_in_namespace_list(
        namespace_name,
        [](ApiDocRecord& record, void* ctx) {
            (*static_cast<std::remove_reference_t<F>*>(ctx))(record);
        },
        &f);
}

}  // namespace vorn::scripting
