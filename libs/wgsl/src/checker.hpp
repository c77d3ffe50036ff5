// The validator's working state: the type table, scopes and the checks themselves, split
// over check_types.cpp (types and layout), check_expr.cpp (expressions and constants),
// check_builtins.cpp (built-in functions) and check_module.cpp (declarations, statements,
// entry points).
#pragma once

#include <array>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wgsl/wgsl.hpp"

namespace wgsl::detail {

// What a message calls the thing being checked: a text, or a function that writes it, so
// that a description built from names ("argument 2 of 'f'") costs nothing unless the
// check fails. A function given here must outlive the call it is passed to.
class What {
  public:
    What(const char* text) : text_(text) {}
    What(const std::string& text) : text_(text) {}
    template <class F>
        requires std::is_invocable_r_v<std::string, const F&>
    What(const F& make)
        : make_([](const void* f) { return (*static_cast<const F*>(f))(); }), context_(&make) {}
    std::string str() const { return make_ ? make_(context_) : std::string(text_); }

  private:
    std::string_view text_;
    std::string (*make_)(const void*) = nullptr;
    const void* context_ = nullptr;
};

// Thrown inside the validator only; validate() turns it into an Error value.
struct CheckFailure {
    Error error;
};

// Arrays larger than this are refused: no device binds more, and size arithmetic stays
// far from overflow.
constexpr uint64_t kMaxTypeSize = 1ull << 30;
constexpr int kMaxCheckDepth = 1200;

enum class State : uint8_t { NotStarted, InProgress, Done };

// Interning looks every type up by all of its fields.
struct TypeHash {
    size_t operator()(const Type& t) const noexcept {
        uint64_t a = static_cast<uint64_t>(t.kind) | static_cast<uint64_t>(t.scalar) << 8 |
                     static_cast<uint64_t>(t.rows) << 16 | static_cast<uint64_t>(t.columns) << 24 |
                     static_cast<uint64_t>(t.element) << 32;
        uint64_t b = static_cast<uint64_t>(t.count) | static_cast<uint64_t>(t.struct_index) << 32;
        uint64_t c = static_cast<uint64_t>(t.space) | static_cast<uint64_t>(t.access) << 8 |
                     static_cast<uint64_t>(t.dim) << 16 | static_cast<uint64_t>(t.texture) << 24 |
                     static_cast<uint64_t>(t.format) << 32 |
                     static_cast<uint64_t>(t.comparison) << 40;
        uint64_t h = a * 0x9e3779b97f4a7c15ull;
        h = (h ^ (h >> 29) ^ b) * 0xbf58476d1ce4e5b9ull;
        h = (h ^ (h >> 31) ^ c) * 0x94d049bb133111ebull;
        return static_cast<size_t>(h ^ (h >> 32));
    }
};

struct ScopeEntry {
    RefersTo kind;
    uint32_t index;
};

// Fingerprints (length, first, middle and last letter) of the names a scope declared: a name
// whose fingerprint is absent was never declared there, which answers most lookups of
// built-in names (`vec3`, `max`) without walking a scope or hashing. Names are only ever
// added, so the set may hold more than is declared, never less.
class NameFilter {
  public:
    void add(std::string_view name) {
        const uint32_t k = key(name);
        bits_[k >> 6] |= uint64_t{1} << (k & 63);
    }
    bool may_hold(std::string_view name) const {
        const uint32_t k = key(name);
        return (bits_[k >> 6] >> (k & 63)) & 1;
    }
    void clear() { bits_.fill(0); }

  private:
    static uint32_t key(std::string_view name) {
        if (name.empty()) return 0;
        auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(name[i])); };
        return (static_cast<uint32_t>(name.size()) * 31 + at(0) * 7 + at(name.size() / 2) * 5 +
                at(name.size() - 1) * 3) & 1023;
    }
    std::array<uint64_t, 16> bits_{};
};

// Names declared in a function, innermost scope last: one flat list and where each scope
// starts. A function declares few names, so walking back from the innermost one costs less
// than hashing the name once per scope, and entering a block builds no table.
class NameScopes {
  public:
    void push() { starts_.push_back(names_.size()); }
    void pop() {
        names_.resize(starts_.back());
        starts_.pop_back();
    }
    size_t depth() const { return starts_.size(); }
    void clear() {
        names_.clear();
        starts_.clear();
        filter_.clear();
    }
    // Into the innermost scope; a name declared again there hides the earlier one.
    void declare(const std::string& name, uint32_t value) {
        names_.emplace_back(name, value);
        filter_.add(name);
    }
    // The value of the innermost declaration of the name, or null.
    const uint32_t* find(std::string_view name) const {
        if (!filter_.may_hold(name)) return nullptr;
        for (size_t i = names_.size(); i-- > 0;)
            if (names_[i].first == name) return &names_[i].second;
        return nullptr;
    }
    bool declared_innermost(std::string_view name) const {
        for (size_t i = names_.size(); i-- > (starts_.empty() ? 0 : starts_.back());)
            if (names_[i].first == name) return true;
        return false;
    }

  private:
    std::vector<std::pair<std::string, uint32_t>> names_;
    std::vector<size_t> starts_;
    NameFilter filter_;
};

class Checker {
  public:
    explicit Checker(Module& module);
    void run();

    // ---- types (check_types.cpp) --------------------------------------------------------
    TypeId intern(const Type& type);
    // Through a table of addresses: types are asked for at every expression, and a deque
    // lookup costs several times a vector's (the deque keeps each type in place).
    const Type& type(TypeId id) const { return *type_addresses_[id]; }
    TypeId scalar(ScalarKind kind);
    TypeId vector(ScalarKind kind, int size);
    TypeId matrix(ScalarKind kind, int columns, int rows);
    TypeId array(TypeId element, uint32_t count);
    TypeId void_type() { return intern(Type{}); }
    std::string name(TypeId id) const { return type_name(m_, id); }
    // The type a type expression names, or kNone when the identifier names no type.
    TypeId resolve_type(ExprId expr, bool must_be_type = true);
    uint32_t align_of(TypeId id) const;
    uint32_t size_of(TypeId id) const;
    void layout_struct(uint32_t index);
    bool is_constructible(TypeId id) const;
    bool is_host_shareable(TypeId id) const;
    bool is_numeric_scalar(TypeId id) const;
    bool is_abstract(TypeId id) const;
    bool contains_runtime_array(TypeId id) const;
    ScalarKind scalar_of(TypeId id) const;           // element scalar of scalar/vector/matrix
    TypeId with_scalar(TypeId id, ScalarKind kind);  // same shape, other scalar kind
    // The concrete type an abstract type becomes when nothing asks for another.
    TypeId concrete_default(TypeId id);
    void check_uniform_layout(TypeId id, SourceSpan span, const std::string& what);
    // The predeclared struct `name` with the given members, made on first use.
    TypeId predeclared_struct(const std::string& name,
                              const std::vector<std::pair<std::string, TypeId>>& members);

    // ---- expressions (check_expr.cpp) ---------------------------------------------------
    // Checks an expression and returns its type (the store type for references).
    TypeId check(ExprId id);
    // Checks an expression and loads it: the result is a value, never a reference.
    TypeId check_value(ExprId id);
    // Whether a value of type `from` may be used where `to` is expected.
    bool converts_to(TypeId from, TypeId to) const;
    // Converts an abstract expression in place to `to` (expects converts_to to hold).
    void convert(ExprId id, TypeId to);
    // Checks `id` as a value that must convert to `to`.
    void expect_type(ExprId id, TypeId to, What what);
    void concretize(ExprId id);
    const Constant* constant(ExprId id) const;
    // A constant integer (for array sizes, attributes, selectors), or fails.
    int64_t const_int(ExprId id, const std::string& what);
    uint32_t add_constant(Constant c);
    TypeId unify(ExprId a, ExprId b, bool& ok);

    // ---- built-in functions and constructors (check_builtins.cpp) ------------------------
    TypeId check_call(ExprId id);
    TypeId check_builtin(ExprId id, const std::string& name, std::vector<TypeId>& args);
    TypeId check_struct_builtin(ExprId id, const std::string& name, std::vector<TypeId>& args);
    // pack4xI8, unpack4xU8, dot4I8Packed and the rest of the 4 x 8-bit family.
    TypeId check_packed_4x8(ExprId id, const std::string& name);
    TypeId check_constructor(ExprId id, TypeId target, const std::string& shape);

    // ---- ray queries (check_ray_query.cpp) ------------------------------------------------
    bool extension_enabled(std::string_view extension) const;
    // acceleration_structure, ray_query, RayDesc or RayIntersection for those names (failing
    // without the directive); kNone for any other name.
    TypeId ray_query_type(const std::string& type_name, SourceSpan span);
    bool is_ray_query_builtin(const std::string& function_name) const;
    TypeId check_ray_query_builtin(ExprId id, const std::string& function_name,
                                   std::vector<TypeId>& args);

    // ---- declarations and statements (check_module.cpp) ---------------------------------
    void resolve_global(uint32_t index);
    void resolve_function_signature(uint32_t index);
    void check_function(uint32_t index);
    void check_statement(StmtId id);
    void check_block(StmtId id, bool new_scope = true);
    void check_entry_point(uint32_t index);
    void check_bindings();
    // Barriers and derivatives only where control flow is uniform (check_uniformity.cpp).
    void check_uniformity();

    [[noreturn]] void fail(const std::string& message, SourceSpan span);
    Expression& expr(ExprId id) { return m_.expressions[id]; }
    Statement& stmt(StmtId id) { return m_.statements[id]; }
    ScopeEntry lookup(const std::string& name) const;

    Module& m_;
    std::unordered_map<std::string, ScopeEntry> module_scope_;
    NameFilter module_filter_;  // of the names in module_scope_
    std::vector<State> global_state_, struct_state_, alias_state_, function_state_;
    NameScopes scopes_;      // locals
    NameScopes parameters_;  // one scope, while checking a function
    int current_function_ = -1;
    int depth_ = 0;
    int loop_depth_ = 0;
    int switch_depth_ = 0;
    bool in_continuing_ = false;
    bool in_const_context_ = false;             // const declarations, attributes, array sizes
    std::vector<std::vector<uint32_t>> calls_;  // per function: the functions it calls
    std::vector<std::vector<uint32_t>> uses_globals_;  // per function: the globals it uses
    // Per function: the first use of something only one stage may do ("textureSample"),
    // with the stage and where it is; checked against the entry points that reach it.
    struct StageUse {
        std::string what;
        Stage stage = Stage::None;
        SourceSpan span;
    };
    std::vector<std::vector<StageUse>> stage_uses_;
    std::vector<std::string> causes_;
    std::deque<std::vector<TypeId>> argument_types_;  // by call nesting; a deque keeps them in place
    size_t call_depth_ = 0;
    std::unordered_map<Type, TypeId, TypeHash> type_index_;
    std::vector<const Type*> type_addresses_;  // by id, into m_.types
    std::vector<const Constant*> constant_addresses_;  // by index, into m_.constants
    static constexpr size_t kScalarKinds = static_cast<size_t>(ScalarKind::AbstractFloat) + 1;
    std::array<TypeId, kScalarKinds> scalar_ids_ = filled<kScalarKinds>();
    std::array<std::array<TypeId, 3>, kScalarKinds> vector_ids_ = {
        filled<3>(), filled<3>(), filled<3>(), filled<3>(),
        filled<3>(), filled<3>(), filled<3>()};
    template <size_t N>
    static constexpr std::array<TypeId, N> filled() {
        std::array<TypeId, N> a{};
        a.fill(kNone);
        return a;
    }
};

struct DepthGuard {
    Checker& c;
    DepthGuard(Checker& checker, SourceSpan span) : c(checker) {
        if (++c.depth_ > kMaxCheckDepth)
            c.fail("expression or statement nesting is too deep", span);
    }
    ~DepthGuard() { --c.depth_; }
};

}  // namespace wgsl::detail
