#pragma once
// Engine functions exposed to Luau. Each function is described once by an ApiFunctionBuilder
// and registered into a namespace table: its callback gets a small id in the process-wide
// runtime binding registry, Luau sees a closure over the one shared dispatch trampoline
// carrying that id, and the descriptor's texts become a documentation record.
//
//   lua_newtable(L);
//   auto done = ApiFunctionBuilder("lighting", "setAmbient")
//                   .callback(set_ambient)
//                   .signature("lighting.setAmbient(r, g, b)")
//                   .description("Sets the ambient light colour.")
//                   .param("r", "number", "red").param("g", "number", "green").param("b", "number",
//                   "blue") .register_in(L);
//   if (done) done = publish_namespace(L, "lighting", true);   // global __lighting

#include "vorn_scripting/api_binding/param_record.hpp"

#include "result/result.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

namespace vorn::scripting {

using ApiCallback = int (*)(lua_State*);

struct ApiFunctionDescriptor {
    std::string namespace_name;
    std::string name;
    std::vector<ParamSpec> params;
    std::vector<std::string> examples;
    std::vector<std::string> aliases;
    std::vector<std::string> see_also;  // documentation keys "{namespace}/{name}"
    std::optional<std::string> signature;
    std::optional<std::string> description;
    std::optional<std::pair<std::string, std::string>> returns;  // (type, description)
    ApiCallback callback = nullptr;
    bool internal = false;      // documentation level
    bool trusted_only = false;  // registered only inside the trusted registration scope
    // The callback reads and refuses its own arguments (lenient forms, its own error texts);
    // the trampoline still unwraps entity proxies at the declared positions.
    bool own_argument_checks = false;
    const char* source_file = "";  // the binding file that describes the function
};

class ApiFunctionBuilder {
  public:
    // `where` names the binding file that owns the namespace; helpers that build rows for
    // their callers take it as their own last argument and pass it on.
    ApiFunctionBuilder(std::string namespace_name, std::string name,
                       std::source_location where = std::source_location::current());

    ApiFunctionBuilder& callback(ApiCallback fn);
    ApiFunctionBuilder& signature(std::string text);
    ApiFunctionBuilder& description(std::string text);
    ApiFunctionBuilder& param(std::string name, std::string type, std::string description);
    ApiFunctionBuilder& optional_param(std::string name, std::string type, std::string description);
    ApiFunctionBuilder& returns(std::string type, std::string description);
    ApiFunctionBuilder& example(std::string text);
    ApiFunctionBuilder& alias(std::string name);
    // "compute.getReadbackResultU32" is stored as "compute/getReadbackResultU32".
    ApiFunctionBuilder& see_also(std::string path);
    ApiFunctionBuilder& internal(bool on = true);
    ApiFunctionBuilder& trusted_only(bool on = true);
    ApiFunctionBuilder& own_argument_checks(bool on = true);

    // Stores the closure into the namespace table on top of L's stack and documents it.
    // Returns the registration error as a message; never raises inside Luau.
    Result<void> register_in(lua_State* L);

    ApiFunctionDescriptor descriptor;
};

// ---- Runtime bindings ----

// What the trampoline needs at call time.
struct RuntimeBinding {
    std::vector<ParamSpec> params;                      // the check list
    std::vector<std::uint32_t> entity_proxy_positions;  // 1-based, in the declared list
    ApiCallback callback = nullptr;
    bool is_method = false;  // arguments counted after the receiver
    // The check list read ahead for the common call: whether any argument count is accepted,
    // and per entry the Luau type tags (bit 1 << tag) that alone satisfy it; a value of any
    // other tag takes the full check.
    bool variadic = false;
    bool accepts_anything = false;
    std::vector<std::uint32_t> fitting_tags;
};

// Deduplicated by (callback, signature); ids stay valid for the life of the process.
// `own_checks`: the declared parameters document the call and name the entity-proxy positions,
// but the trampoline checks no argument (the callback does).
std::uint32_t register_runtime_binding(ApiCallback callback, const std::vector<ParamSpec>& params,
                                       const std::string& signature, bool own_checks = false);
std::shared_ptr<const RuntimeBinding> runtime_binding(std::uint32_t id);
std::size_t runtime_binding_count();
// Whether a signature declares method-call syntax ("buffer:read(offset)"; never "a::b(x)").
bool signature_declares_method(std::string_view signature);

// The shared dispatch closure; upvalue 1 is the binding id, upvalue 2 (when present) the
// binding itself.
int api_dispatch_trampoline(lua_State* L);
// Pushes the dispatch closure of binding `id`, named `debug_name` (a string that outlives it).
void push_dispatch_trampoline(lua_State* L, std::uint32_t id, const char* debug_name);

// ---- Namespaces ----

// Moves the namespace table on top of L's stack into a global: "__{namespace}" in internal
// form, else the plain name with a guard that warns on reads of missing members.
Result<void> publish_namespace(lua_State* L, const std::string& namespace_name, bool internal_form);
int namespace_index_guard(lua_State* L);

// Namespace -> the binding files whose functions were registered into it so far. Each script
// namespace belongs to one file, so that its functions, state and documentation are found in
// one place; the registration tests check this over a fully registered VM.
std::map<std::string, std::set<std::string>> namespace_source_files();

// Documentation key -> keys of its see_also entries.
std::optional<std::vector<std::string>> related_functions(std::string_view key);

}  // namespace vorn::scripting
