#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/api_binding/function_lists.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/api_binding/argument_check.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/trusted_scope.hpp"

#include "vorn_log/log.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

namespace vorn::scripting {

namespace {

struct BindingKey {
    ApiCallback callback;
    std::string signature;
    bool operator==(const BindingKey&) const = default;
};
// Every world registers every binding again; it finds the one made before without copying
// the signature into a key first.
struct BindingKeyView {
    ApiCallback callback;
    std::string_view signature;
};
struct BindingKeyHash {
    using is_transparent = void;
    std::size_t operator()(const BindingKeyView& key) const {
        return std::hash<const void*>()(reinterpret_cast<const void*>(key.callback)) * 31 ^
               std::hash<std::string_view>()(key.signature);
    }
    std::size_t operator()(const BindingKey& key) const {
        return (*this)(BindingKeyView{key.callback, key.signature});
    }
};
struct BindingKeyEqual {
    using is_transparent = void;
    static BindingKeyView view(const BindingKey& key) { return {key.callback, key.signature}; }
    static BindingKeyView view(const BindingKeyView& key) { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return view(a).callback == view(b).callback && view(a).signature == view(b).signature;
    }
};

// The binding list and its lookup index have separate locks and are never held together,
// so a callback running on one VM may register further functions.
struct RuntimeBindings {
    std::mutex list_mutex;
    std::vector<std::shared_ptr<const RuntimeBinding>> list;
    std::mutex index_mutex;
    std::unordered_map<BindingKey, std::uint32_t, BindingKeyHash, BindingKeyEqual> index;
};
RuntimeBindings& binding_registry() {
    static auto* state = new RuntimeBindings();
    return *state;
}

struct RelatedFunctions {
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<std::string>> map;
};
RelatedFunctions& related() {
    static auto* state = new RelatedFunctions();
    return *state;
}

struct VisibilityMemory {
    std::mutex mutex;
    std::map<std::string, bool> internal_by_key;
};
VisibilityMemory& visibility() {
    static auto* state = new VisibilityMemory();
    return *state;
}

bool is_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::vector<ParamSpec> derive_check_list(const std::vector<ParamSpec>& params,
                                         const std::string& signature) {
    const ParamSpec variadic{"...", "...", "", true};
    // Alternative call forms: the callback sorts the call out itself.
    if (signature.find(") |") != std::string::npos) return {variadic};
    std::vector<ParamSpec> list = params;
    if (signature.find("...") != std::string::npos &&
        std::none_of(params.begin(), params.end(),
                     [](const ParamSpec& p) { return p.is_variadic(); }))
        list.push_back(variadic);
    return list;
}

void push_message(lua_State* L, const std::string& message) {
    auto text = cstring_new(message);
    if (text)
        lua_pushlstring(L, text->data(), text->size());
    else
        lua_pushliteral(L, "");
}

// The trampoline's own failures, raised after every local has been released.
[[noreturn]] void raise_message(lua_State* L, std::string message) {
    push_message(L, message);
    message.clear();
    message.shrink_to_fit();
    raise_lua_error(L);
}

std::string luau_name(std::string_view text) {
    return cstring_strip_nuls(text);
}

void store_trampoline(lua_State* L, std::uint32_t id, const std::string& c_name) {
    push_dispatch_trampoline(L, id, stable_debug_name(c_name));
    lua_setfield(L, -2, c_name.c_str());
}

}  // namespace

// ---- Builder ----

ApiFunctionBuilder::ApiFunctionBuilder(std::string namespace_name, std::string name,
                                       std::source_location where) {
    descriptor.namespace_name = std::move(namespace_name);
    descriptor.name = std::move(name);
    descriptor.source_file = where.file_name();
}

namespace {
struct NamespaceSources {
    std::mutex mutex;
    std::map<std::string, std::set<std::string>> files;
};
NamespaceSources& namespace_sources() {
    static auto* state = new NamespaceSources();
    return *state;
}
void note_namespace_source(const std::string& namespace_name, const char* file) {
    auto& state = namespace_sources();
    std::lock_guard lock(state.mutex);
    auto& files = state.files[namespace_name];
    if (files.size() < 4) files.insert(file);  // enough to show a shared namespace
}
}  // namespace

std::map<std::string, std::set<std::string>> namespace_source_files() {
    auto& state = namespace_sources();
    std::lock_guard lock(state.mutex);
    return state.files;
}

ApiFunctionBuilder& ApiFunctionBuilder::callback(ApiCallback fn) {
    descriptor.callback = fn;
    return *this;
}
ApiFunctionBuilder& ApiFunctionBuilder::signature(std::string text) {
    descriptor.signature = std::move(text);
    return *this;
}
ApiFunctionBuilder& ApiFunctionBuilder::description(std::string text) {
    descriptor.description = std::move(text);
    return *this;
}
ApiFunctionBuilder& ApiFunctionBuilder::param(std::string name, std::string type,
                                              std::string description) {
    descriptor.params.push_back(
        ParamSpec{std::move(name), std::move(type), std::move(description), false});
    return *this;
}
ApiFunctionBuilder& ApiFunctionBuilder::optional_param(std::string name, std::string type,
                                                       std::string description) {
    descriptor.params.push_back(
        ParamSpec{std::move(name), std::move(type), std::move(description), true});
    return *this;
}
ApiFunctionBuilder& ApiFunctionBuilder::returns(std::string type, std::string description) {
    descriptor.returns = std::make_pair(std::move(type), std::move(description));
    return *this;
}
ApiFunctionBuilder& ApiFunctionBuilder::example(std::string text) {
    descriptor.examples.push_back(std::move(text));
    return *this;
}
ApiFunctionBuilder& ApiFunctionBuilder::alias(std::string name) {
    descriptor.aliases.push_back(std::move(name));
    return *this;
}
ApiFunctionBuilder& ApiFunctionBuilder::see_also(std::string path) {
    std::replace(path.begin(), path.end(), '.', '/');
    descriptor.see_also.push_back(std::move(path));
    return *this;
}
ApiFunctionBuilder& ApiFunctionBuilder::internal(bool on) {
    descriptor.internal = on;
    return *this;
}
ApiFunctionBuilder& ApiFunctionBuilder::trusted_only(bool on) {
    descriptor.trusted_only = on;
    return *this;
}

ApiFunctionBuilder& ApiFunctionBuilder::own_argument_checks(bool on) {
    descriptor.own_argument_checks = on;
    return *this;
}

Result<void> ApiFunctionBuilder::register_in(lua_State* L) {
    ApiFunctionDescriptor d = std::move(descriptor);
    if (d.trusted_only && !trusted_registration_scope()) return {};
    if (!d.callback)
        return make_error(fmt::format("{}.{}: missing handler", d.namespace_name, d.name));
    if (!d.signature)
        return make_error(fmt::format("{}.{}: missing sig", d.namespace_name, d.name));
    if (!d.description)
        return make_error(fmt::format("{}.{}: missing desc", d.namespace_name, d.name));

    std::uint32_t id =
        register_runtime_binding(d.callback, d.params, *d.signature, d.own_argument_checks);
    store_trampoline(L, id, luau_name(d.name));
    note_namespace_source(d.namespace_name, d.source_file);
    if (d.trusted_only) return {};

    std::string key = fmt::format("{}/{}", d.namespace_name, d.name);
    if (!d.see_also.empty()) {
        auto& state = related();
        std::lock_guard lock(state.mutex);
        state.map[key] = d.see_also;
    }
    // Without aliases nothing reads the descriptor after its record, so the record takes its
    // texts instead of copies.
    if (d.aliases.empty()) {
        register_api_doc(api_doc_kind::Binding{},
                         ApiDocRecord{std::move(key), std::move(*d.signature),
                                      std::move(*d.description), std::move(d.params),
                                      std::move(d.examples), std::move(d.returns), d.internal});
        return {};
    }
    register_api_doc(api_doc_kind::Binding{},
                     ApiDocRecord{key, *d.signature, *d.description, d.params, d.examples,
                                  d.returns, d.internal});

    const std::string prefix = fmt::format("{}.{}", d.namespace_name, d.name);
    for (const auto& alias : d.aliases) {
        std::string alias_signature = *d.signature;
        if (alias_signature.compare(0, prefix.size(), prefix) == 0)
            alias_signature = fmt::format("{}.{}{}", d.namespace_name, alias,
                                          alias_signature.substr(prefix.size()));
        std::uint32_t alias_id =
            register_runtime_binding(d.callback, d.params, alias_signature, d.own_argument_checks);
        auto alias_name = cstring_new(alias);
        if (!alias_name)
            return make_error(
                fmt::format("{}.{}: alias '{}' contains a NUL", d.namespace_name, d.name, alias));
        store_trampoline(L, alias_id, *alias_name);
        register_api_doc(
            api_doc_kind::Binding{},
            ApiDocRecord{fmt::format("{}/{}", d.namespace_name, alias), alias_signature,
                         *d.description, d.params, d.examples, d.returns, d.internal});
    }
    return {};
}

// ---- Runtime bindings ----

bool signature_declares_method(std::string_view signature) {
    int depth = 0;
    for (std::size_t i = 0; i < signature.size(); ++i) {
        char c = signature[i];
        if (c == '(')
            ++depth;
        else if (c == ')')
            depth = std::max(0, depth - 1);
        else if (c == ':' && depth == 0) {
            if (i + 1 < signature.size() && signature[i + 1] == ':') {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < signature.size() && is_word_char(signature[j]))
                ++j;
            if (j > i + 1 && j < signature.size() && signature[j] == '(') return true;
        }
    }
    return false;
}

std::uint32_t register_runtime_binding(ApiCallback callback, const std::vector<ParamSpec>& params,
                                       const std::string& signature, bool own_checks) {
    auto& registry = binding_registry();
    {
        std::lock_guard lock(registry.index_mutex);
        if (auto found = registry.index.find(BindingKeyView{callback, signature});
            found != registry.index.end())
            return found->second;
    }
    BindingKey key{callback, signature};
    auto binding = std::make_shared<RuntimeBinding>();
    binding->params = own_checks ? std::vector<ParamSpec>{ParamSpec{"...", "...", "", true}}
                                 : derive_check_list(params, signature);
    for (std::size_t i = 0; i < params.size(); ++i)
        if (is_entity_proxy_type(params[i].type))
            binding->entity_proxy_positions.push_back(static_cast<std::uint32_t>(i + 1));
    binding->callback = callback;
    binding->is_method = signature_declares_method(signature);
    binding->variadic = std::any_of(binding->params.begin(), binding->params.end(),
                                    [](const ParamSpec& p) { return p.is_variadic(); });
    binding->accepts_anything = std::all_of(binding->params.begin(), binding->params.end(),
                                            [](const ParamSpec& p) { return p.is_variadic(); });
    // An entry that may be left out is satisfied by nil, and a variadic one by anything: kept
    // in its tags, the common call's check reads no entry of the check list at all.
    for (const auto& param : binding->params) {
        std::uint32_t tags = primitive_tag_mask(param.type);
        if (param.optional) tags |= 1u << LUA_TNIL;
        if (param.is_variadic()) tags = ~std::uint32_t{0};
        binding->fitting_tags.push_back(tags);
    }
    std::uint32_t id;
    {
        std::lock_guard lock(registry.list_mutex);
        id = static_cast<std::uint32_t>(registry.list.size());
        registry.list.push_back(std::move(binding));
    }
    std::lock_guard lock(registry.index_mutex);
    registry.index[std::move(key)] = id;
    return id;
}

std::shared_ptr<const RuntimeBinding> runtime_binding(std::uint32_t id) {
    auto& registry = binding_registry();
    std::lock_guard lock(registry.list_mutex);
    if (id >= registry.list.size()) return nullptr;
    return registry.list[id];
}

std::size_t runtime_binding_count() {
    auto& registry = binding_registry();
    std::lock_guard lock(registry.list_mutex);
    return registry.list.size();
}

namespace {
// Bindings are immutable and never leave the registry, so a call borrows one without taking a
// reference; the lock only guards the list against a registration growing it meanwhile.
const RuntimeBinding* borrowed_binding(int id) {
    if (id < 0) return nullptr;
    auto& registry = binding_registry();
    std::lock_guard lock(registry.list_mutex);
    const auto at = static_cast<std::size_t>(id);
    return at < registry.list.size() ? registry.list[at].get() : nullptr;
}

// Whether the arguments pass the full check without running it: each one given is of one of
// the primitive types its entry names, or absent where the entry is optional. Anything else takes the
// full check, which also words the refusal.
bool arguments_plainly_fit(lua_State* L, const RuntimeBinding& binding, int offset, int top) {
    if (binding.accepts_anything) return true;
    const auto count = binding.fitting_tags.size();
    if (!binding.variadic && static_cast<std::size_t>(std::max(0, top - offset)) > count)
        return false;
    for (std::size_t position = 0; position < count; ++position) {
        const int idx = static_cast<int>(position) + 1 + offset;
        const int type = idx <= top ? lua_type(L, idx) : LUA_TNIL;
        if ((binding.fitting_tags[position] >> type & 1u) == 0) return false;
    }
    return true;
}

}  // namespace

void push_dispatch_trampoline(lua_State* L, std::uint32_t id, const char* debug_name) {
    lua_pushinteger(L, static_cast<int>(id));
    // Bindings never leave the registry, so the closure carries the binding itself and a call
    // needs neither the registry's lock nor a lookup.
    auto binding = runtime_binding(id);
    if (binding)
        lua_pushlightuserdata(L, const_cast<RuntimeBinding*>(binding.get()));
    else
        lua_pushnil(L);
    lua_pushcclosurek(L, api_dispatch_trampoline, debug_name, 2, nullptr);
}

int api_dispatch_trampoline(lua_State* L) {
    const auto* binding =
        static_cast<const RuntimeBinding*>(lua_tolightuserdata(L, lua_upvalueindex(2)));
    if (!binding) {
        const int id = lua_tointegerx(L, lua_upvalueindex(1), nullptr);
        binding = borrowed_binding(id);
        if (!binding) raise_message(L, fmt::format("runtime binding {} is missing", id));
    }

    int offset = binding->is_method ? 1 : 0;
    int top = lua_gettop(L);
    for (auto position : binding->entity_proxy_positions) {
        int idx = static_cast<int>(position) + offset;
        if (idx <= top) unwrap_entity_proxy_arg(L, idx);
    }
    static const std::vector<std::string> no_skipped_types;
    if (!arguments_plainly_fit(L, *binding, offset, top))
        if (auto message = check_arguments(L, binding->params, "", offset, false, no_skipped_types))
            raise_message(L, std::move(*message));

    // The body runs in this frame: its errors unwind to the caller's own protected call just as
    // they would have been raised again from here, and its upvalue 1 is this trampoline's id.
    // The watchdog scope only arms a deadline when the caller has none, for a body that runs
    // script code of its own.
    vorn::luau::ExecuteWatchdogScope watchdog;
    return binding->callback(L);
}

// ---- Namespaces ----

Result<void> publish_namespace(lua_State* L, const std::string& namespace_name,
                               bool internal_form) {
    {
        auto& memory = visibility();
        std::lock_guard memory_lock(memory.mutex);
        with_api_docs_in_namespace(namespace_name, [&](ApiDocRecord& record) {
            if (auto remembered = memory.internal_by_key.find(record.key);
                remembered != memory.internal_by_key.end()) {
                record.internal = remembered->second;
            } else {
                if (internal_form) record.internal = true;
                memory.internal_by_key.emplace(record.key, record.internal);
            }
        });
    }

    if (internal_form) {
        auto global = cstring_new("__" + namespace_name);
        if (!global) return make_error("CString error");
        lua_setglobal(L, global->c_str());
        return {};
    }

    lua_checkstack(L, 6);
    int table = lua_absindex(L, -1);
    auto install_guard = [&](int metatable) {
        auto name = cstring_strip_nuls(namespace_name);
        lua_pushlstring(L, name.data(), name.size());
        lua_pushcclosurek(L, namespace_index_guard, nullptr, 1, nullptr);
        lua_setfield(L, metatable, "__index");
    };
    if (lua_getmetatable(L, table)) {
        int metatable = lua_gettop(L);
        bool has_index = lua_getfield(L, metatable, "__index") != LUA_TNIL;
        lua_pop(L, 1);
        if (!has_index) install_guard(metatable);
        lua_pop(L, 1);
    } else {
        lua_createtable(L, 0, 1);
        install_guard(lua_gettop(L));
        lua_setmetatable(L, table);
    }
    auto global = cstring_new(namespace_name);
    if (!global) {
        auto position = global.error().position;
        return make_error(fmt::format(
            "Failed to set {} global: string conversion failed: NUL byte at position {}",
            namespace_name, position));
    }
    lua_setglobal(L, global->c_str());
    return {};
}

int namespace_index_guard(lua_State* L) {
    auto text_of = [&](int idx) -> std::string {
        int type = lua_type(L, idx);
        if (type != LUA_TSTRING && type != LUA_TNUMBER) return "?";
        lua_pushvalue(L, idx);
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        std::string text =
            (s && is_valid_utf8(std::string_view(s, len))) ? std::string(s, len) : "?";
        lua_pop(L, 1);
        return text;
    };
    std::string namespace_name = text_of(lua_upvalueindex(1));
    std::string key = text_of(2);
    VORN_WARN("[API] '{}' has no method or property '{}' — returning nil", namespace_name, key);
    lua_pushnil(L);
    return 1;
}

std::optional<std::vector<std::string>> related_functions(std::string_view key) {
    auto& state = related();
    std::lock_guard lock(state.mutex);
    auto found = state.map.find(std::string(key));
    if (found == state.map.end()) return std::nullopt;
    return found->second;
}

bool move_function(std::vector<ApiFunctionBuilder>& from, std::string_view name,
                   std::vector<ApiFunctionBuilder>& to) {
    auto found = std::find_if(from.begin(), from.end(), [&](const ApiFunctionBuilder& builder) {
        return builder.descriptor.name == name;
    });
    if (found == from.end()) {
        VORN_ERROR("[API] no function '{}' to move into its namespace", name);
        return false;
    }
    to.push_back(std::move(*found));
    from.erase(found);
    return true;
}

}  // namespace vorn::scripting
