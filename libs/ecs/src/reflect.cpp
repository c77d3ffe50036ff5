#include "ecs/reflect.hpp"

#include "ecs/hierarchy.hpp"

#include <new>
#include <unordered_map>

namespace ecs {

std::string_view kind_name(TypeKind kind) {
    switch (kind) {
        case TypeKind::Struct:
            return "Struct";
        case TypeKind::TupleStruct:
            return "TupleStruct";
        case TypeKind::Tuple:
            return "Tuple";
        case TypeKind::List:
            return "List";
        case TypeKind::Array:
            return "Array";
        case TypeKind::Map:
            return "Map";
        case TypeKind::Set:
            return "Set";
        case TypeKind::Enum:
            return "Enum";
        case TypeKind::Opaque:
            return "Opaque";
    }
    return "Opaque";
}

std::string_view short_type_name(std::string_view type_path) {
    size_t at = type_path.rfind("::");
    return at == std::string_view::npos ? type_path : type_path.substr(at + 2);
}

const FieldInfo* TypeInfo::field(std::string_view name) const {
    auto index = field_index(name);
    return index ? &fields[*index] : nullptr;
}

std::optional<size_t> TypeInfo::field_index(std::string_view name) const {
    if (name.empty()) return std::nullopt;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == name) return i;
    }
    return std::nullopt;
}

std::optional<size_t> TypeInfo::variant_index(std::string_view name) const {
    for (size_t i = 0; i < variants.size(); ++i) {
        if (variants[i].name == name) return i;
    }
    return std::nullopt;
}

namespace detail {

TypeInfo new_type_info(TypeKey key, std::string type_path, TypeKind kind, size_t size,
                       size_t align) {
    TypeInfo info;
    info.key = key;
    info.short_name = std::string(short_type_name(type_path));
    size_t at = type_path.rfind("::");
    info.module_path = at == std::string::npos ? std::string() : type_path.substr(0, at);
    info.type_path = std::move(type_path);
    info.kind = kind;
    info.size = size;
    info.align = align;
    return info;
}

std::string path_or_name(const TypeRegistry& registry, TypeKey key) {
    const TypeInfo* info = registry.get(key);
    return info ? info->type_path : std::string(key.name());
}

}  // namespace detail

// ---- ValueRef -----------------------------------------------------------------------

std::optional<ValueRef> ValueRef::make(TypeKey key, void* data, bool read_only) const {
    const TypeInfo* info = registry_->get(key);
    if (!info || !data) return std::nullopt;
    return ValueRef(*registry_, *info, data, read_only || read_only_);
}

Status ValueRef::writable() const {
    if (read_only_)
        return make_error("`" + type_->type_path +
                          "` is read-only here: it is a key of its container");
    return {};
}

size_t ValueRef::field_count() const {
    if (type_->kind == TypeKind::Enum) {
        auto index = variant_index();
        return index ? type_->variants[*index].fields.size() : 0;
    }
    return type_->fields.size();
}

std::optional<ValueRef> ValueRef::field(std::string_view name) const {
    if (type_->kind == TypeKind::Enum) {
        auto index = variant_index();
        if (!index) return std::nullopt;
        const auto& fields = type_->variants[*index].fields;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!name.empty() && fields[i].name == name) return field(i);
        }
        return std::nullopt;
    }
    auto index = type_->field_index(name);
    return index ? field(*index) : std::nullopt;
}

std::optional<ValueRef> ValueRef::field(size_t index) const {
    if (type_->kind == TypeKind::Enum) {
        auto variant = variant_index();
        if (!variant || index >= type_->variants[*variant].fields.size() ||
            !type_->ops.variant_field) {
            return std::nullopt;
        }
        return make(type_->variants[*variant].fields[index].type,
                    type_->ops.variant_field(data_, index));
    }
    if (index >= type_->fields.size()) return std::nullopt;
    const FieldInfo& f = type_->fields[index];
    return make(f.type, static_cast<std::byte*>(data_) + f.offset);
}

std::string_view ValueRef::field_name(size_t index) const {
    if (type_->kind == TypeKind::Enum) {
        auto variant = variant_index();
        if (!variant || index >= type_->variants[*variant].fields.size()) return {};
        return type_->variants[*variant].fields[index].name;
    }
    return index < type_->fields.size() ? std::string_view(type_->fields[index].name)
                                        : std::string_view{};
}

std::optional<size_t> ValueRef::variant_index() const {
    if (type_->kind != TypeKind::Enum) return std::nullopt;
    if (type_->ops.variant_index) return type_->ops.variant_index(data_);
    if (!type_->ops.discriminant) return std::nullopt;
    int64_t d = type_->ops.discriminant(data_);
    for (size_t i = 0; i < type_->variants.size(); ++i) {
        if (type_->variants[i].discriminant == d) return i;
    }
    return std::nullopt;  // a value outside the declared variants
}

std::string_view ValueRef::variant_name() const {
    auto index = variant_index();
    return index ? std::string_view(type_->variants[*index].name) : std::string_view{};
}

Status ValueRef::set_variant(std::string_view name) const {
    if (Status w = writable(); !w) return w;
    if (type_->kind != TypeKind::Enum) {
        return make_error("attempted to apply `Enum` to `" + std::string(kind_name(type_->kind)) +
                          "`");
    }
    auto index = type_->variant_index(name);
    if (!index) {
        return make_error("variant with name `" + std::string(name) + "` does not exist on enum `" +
                          type_->type_path + "`");
    }
    if (type_->ops.set_discriminant) {
        type_->ops.set_discriminant(data_, type_->variants[*index].discriminant);
        return {};
    }
    if (type_->ops.set_variant && type_->ops.set_variant(data_, *index)) return {};
    return make_error("variant `" + std::string(name) + "` of `" + type_->type_path +
                      "` cannot be built from nothing");
}

size_t ValueRef::length() const {
    return type_->ops.length ? type_->ops.length(data_) : 0;
}

std::optional<ValueRef> ValueRef::element(size_t index) const {
    if (index >= length()) return std::nullopt;
    switch (type_->kind) {
        case TypeKind::List:
        case TypeKind::Array:
            return make(type_->element, type_->ops.element_at(data_, index));
        case TypeKind::Map:
            return make(type_->map_value, type_->ops.element_at(data_, index));
        // Set elements are keys: readable, never writable in place.
        case TypeKind::Set:
            return make(type_->element, const_cast<void*>(type_->ops.key_at(data_, index)), true);
        default:
            return std::nullopt;
    }
}

std::optional<ValueRef> ValueRef::key(size_t index) const {
    if (type_->kind != TypeKind::Map || index >= length()) return std::nullopt;
    return make(type_->map_key, const_cast<void*>(type_->ops.key_at(data_, index)), true);
}

Result<ValueRef> ValueRef::push_default() const {
    if (Status w = writable(); !w) return w.error();
    if (type_->kind != TypeKind::List || !type_->ops.push_default) {
        return make_error("`" + type_->type_path + "` cannot grow by a default element");
    }
    void* slot = type_->ops.push_default(data_);
    auto out = make(type_->element, slot);
    if (!out) return make_error("element type of `" + type_->type_path + "` is not registered");
    return *out;
}

Result<ValueRef> ValueRef::insert_default(size_t index) const {
    if (Status w = writable(); !w) return w.error();
    if (type_->kind != TypeKind::List || !type_->ops.insert_default) {
        return make_error("`" + type_->type_path + "` cannot grow by a default element");
    }
    if (index > length()) {
        return make_error("index " + std::to_string(index) + " is beyond the length " +
                          std::to_string(length()) + " of `" + type_->type_path + "`");
    }
    void* slot = type_->ops.insert_default(data_, index);
    auto out = make(type_->element, slot);
    if (!out) return make_error("element type of `" + type_->type_path + "` is not registered");
    return *out;
}

Status ValueRef::remove(size_t index) const {
    if (Status w = writable(); !w) return w;
    if (type_->kind != TypeKind::List || !type_->ops.remove_at) {
        return make_error("`" + type_->type_path + "` has no elements to remove");
    }
    if (!type_->ops.remove_at(data_, index)) {
        return make_error("index " + std::to_string(index) + " is beyond the length " +
                          std::to_string(length()) + " of `" + type_->type_path + "`");
    }
    return {};
}

Result<ValueRef> ValueRef::map_entry(const ValueRef& key) const {
    if (Status w = writable(); !w) return w.error();
    if (type_->kind != TypeKind::Map || !type_->ops.map_slot) {
        return make_error("`" + type_->type_path + "` has no entries to insert by key");
    }
    if (key.type().key != type_->map_key) {
        return make_error("`" + key.type().type_path + "` is not `" +
                          detail::path_or_name(*registry_, type_->map_key) + "`");
    }
    auto out = make(type_->map_value, type_->ops.map_slot(data_, key.data()));
    if (!out) return make_error("value type of `" + type_->type_path + "` is not registered");
    return *out;
}

Result<bool> ValueRef::set_insert(const ValueRef& element) const {
    if (Status w = writable(); !w) return w.error();
    if (type_->kind != TypeKind::Set || !type_->ops.set_insert) {
        return make_error("`" + type_->type_path + "` has no elements to insert");
    }
    if (element.type().key != type_->element) {
        return make_error("`" + element.type().type_path + "` is not `" +
                          detail::path_or_name(*registry_, type_->element) + "`");
    }
    return type_->ops.set_insert(data_, element.data());
}

Status ValueRef::clear() const {
    if (Status w = writable(); !w) return w;
    if (!type_->ops.clear) return make_error("`" + type_->type_path + "` cannot be cleared");
    type_->ops.clear(data_);
    return {};
}

// ---- Value --------------------------------------------------------------------------

Value::Value(const TypeRegistry& registry, const TypeInfo& type)
    : registry_(&registry), type_(&type) {
    data_ = ::operator new (std::max<size_t>(type.size, 1), std::align_val_t{type.align});
}

Value::~Value() {
    release();
}

void Value::release() {
    if (!data_) return;
    if (constructed_ && type_->ops.destroy) type_->ops.destroy(data_);
    ::operator delete (data_, std::align_val_t{type_->align});
    data_ = nullptr;
    constructed_ = false;
}

Value::Value(Value&& other) noexcept
    : registry_(other.registry_),
      type_(other.type_),
      data_(other.data_),
      constructed_(other.constructed_) {
    other.data_ = nullptr;
    other.constructed_ = false;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        release();
        registry_ = other.registry_;
        type_ = other.type_;
        data_ = other.data_;
        constructed_ = other.constructed_;
        other.data_ = nullptr;
        other.constructed_ = false;
    }
    return *this;
}

Result<Value> Value::clone() const {
    if (!type_->ops.copy_construct)
        return make_error("`" + type_->type_path + "` cannot be cloned");
    Value copy(*registry_, *type_);
    type_->ops.copy_construct(copy.data_, data_);
    copy.constructed_ = true;
    return copy;
}

// ---- TypeRegistry -------------------------------------------------------------------

struct TypeRegistry::Impl {
    std::vector<std::unique_ptr<TypeInfo>> types;
    std::unordered_map<TypeKey, TypeInfo*> by_key;
    std::unordered_map<std::string, TypeInfo*> by_path;
    std::unordered_map<std::string, TypeInfo*> by_short;  // null: ambiguous
    std::unordered_map<TypeKey, std::unordered_map<TypeKey, std::shared_ptr<void>>> data;
};

void TypeRegistry::set_data_raw(TypeKey type, TypeKey data_type, std::shared_ptr<void> data) {
    impl_->data[type][data_type] = std::move(data);
}

const void* TypeRegistry::data_raw(TypeKey type, TypeKey data_type) const {
    auto per_type = impl_->data.find(type);
    if (per_type == impl_->data.end()) return nullptr;
    auto it = per_type->second.find(data_type);
    return it == per_type->second.end() ? nullptr : it->second.get();
}

namespace {

template <class T>
void add_primitive(TypeRegistry& registry, const char* path) {
    registry.insert(detail::type_info_of<T>(path, TypeKind::Opaque));
}

}  // namespace

TypeRegistry::TypeRegistry() : impl_(std::make_unique<Impl>()) {
    add_primitive<bool>(*this, "bool");
    add_primitive<int8_t>(*this, "i8");
    add_primitive<int16_t>(*this, "i16");
    add_primitive<int32_t>(*this, "i32");
    add_primitive<int64_t>(*this, "i64");
    add_primitive<uint8_t>(*this, "u8");
    add_primitive<uint16_t>(*this, "u16");
    add_primitive<uint32_t>(*this, "u32");
    add_primitive<uint64_t>(*this, "u64");
    add_primitive<float>(*this, "f32");
    add_primitive<double>(*this, "f64");
    add_primitive<char32_t>(*this, "char");
    add_primitive<std::string>(*this, "String");
    add_primitive<Entity>(*this, "ecs::Entity");
    // The library's own components, so that they can be reached by name like any other.
    add<ChildOf>("ecs::hierarchy::ChildOf").positional(&ChildOf::parent);
    add<Children>("ecs::hierarchy::Children").positional(&Children::entities);
}

TypeRegistry::~TypeRegistry() = default;
TypeRegistry::TypeRegistry(TypeRegistry&&) noexcept = default;
TypeRegistry& TypeRegistry::operator=(TypeRegistry&&) noexcept = default;

TypeInfo* TypeRegistry::insert(TypeInfo info) {
    if (impl_->by_key.count(info.key)) return nullptr;
    auto owned = std::make_unique<TypeInfo>(std::move(info));
    TypeInfo* raw = owned.get();
    impl_->types.push_back(std::move(owned));
    impl_->by_key[raw->key] = raw;
    impl_->by_path.emplace(raw->type_path, raw);
    auto [it, fresh] = impl_->by_short.emplace(raw->short_name, raw);
    if (!fresh) it->second = nullptr;
    return raw;
}

TypeInfo* TypeRegistry::mutable_info(TypeKey key) {
    auto it = impl_->by_key.find(key);
    return it == impl_->by_key.end() ? nullptr : it->second;
}

const TypeInfo* TypeRegistry::get(TypeKey key) const {
    auto it = impl_->by_key.find(key);
    return it == impl_->by_key.end() ? nullptr : it->second;
}

const TypeInfo* TypeRegistry::find(std::string_view type_path) const {
    auto it = impl_->by_path.find(std::string(type_path));
    return it == impl_->by_path.end() ? nullptr : it->second;
}

const TypeInfo* TypeRegistry::find_short(std::string_view short_name) const {
    auto it = impl_->by_short.find(std::string(short_name));
    return it == impl_->by_short.end() ? nullptr : it->second;
}

std::vector<const TypeInfo*> TypeRegistry::types() const {
    std::vector<const TypeInfo*> out;
    for (const auto& t : impl_->types)
        out.push_back(t.get());
    return out;
}

Result<Value> TypeRegistry::make_default(TypeKey key) const {
    const TypeInfo* info = get(key);
    if (!info) return make_error("type `" + std::string(key.name()) + "` is not registered");
    if (!info->ops.construct_default)
        return make_error("`" + info->type_path + "` has no default value");
    Value value(*this, *info);
    info->ops.construct_default(value.data_);
    value.constructed_ = true;
    return value;
}

std::optional<ValueRef> TypeRegistry::ref(TypeKey key, void* data) const {
    const TypeInfo* info = get(key);
    if (!info || !data) return std::nullopt;
    return ValueRef(*this, *info, data);
}

}  // namespace ecs
