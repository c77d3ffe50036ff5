// The module representation shared by every stage of the translator.
//
// A module is what the WGSL or GLSL front end produces: the declarations in source
// order, with expressions and statements held in two arenas and referred to by index.
// Parsing fills the syntax; validation fills the resolved part (marked "resolved" below):
// the type table, the type of every expression, struct layouts, bindings and entry points.
// Code generation, reflection and the writer read a module; only validation writes the
// resolved fields.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace wgsl {

using ExprId = uint32_t;
using StmtId = uint32_t;
using TypeId = uint32_t;
inline constexpr uint32_t kNone = 0xffffffffu;

// 1-based line and column of a token in the source text.
struct SourceSpan {
    uint32_t line = 0;
    uint32_t column = 0;
};

// ---------------------------------------------------------------------------------------
// Resolved types (interned: equal types have equal ids)

enum class ScalarKind : uint8_t { Bool, I32, U32, F32, F16, AbstractInt, AbstractFloat };
enum class AddressSpace : uint8_t { None, Function, Private, Workgroup, Uniform, Storage, Handle };
enum class Access : uint8_t { None, Read, Write, ReadWrite };
enum class TextureDim : uint8_t { D1, D2, D2Array, D3, Cube, CubeArray };
enum class TextureKind : uint8_t {
    Sampled,
    Multisampled,
    Depth,
    DepthMultisampled,
    Storage,
    External
};
enum class TexelFormat : uint8_t {
    None,
    Rgba8Unorm,
    Rgba8Snorm,
    Rgba8Uint,
    Rgba8Sint,
    Rgba16Uint,
    Rgba16Sint,
    Rgba16Float,
    R32Uint,
    R32Sint,
    R32Float,
    Rg32Uint,
    Rg32Sint,
    Rg32Float,
    Rgba32Uint,
    Rgba32Sint,
    Rgba32Float,
    Bgra8Unorm
};

enum class TypeKind : uint8_t {
    Void,
    Scalar,
    Vector,
    Matrix,
    Array,
    Struct,
    Atomic,
    Pointer,
    Texture,
    Sampler,
    AccelerationStructure,  // a handle, with `enable ray_query;`
    RayQuery                // only as a function-scope `var`, used through pointers
};

struct Type {
    TypeKind kind = TypeKind::Void;
    ScalarKind scalar = ScalarKind::F32;      // scalar, vector, matrix, atomic, sampled texture
    uint8_t rows = 0;                         // vector size; matrix rows
    uint8_t columns = 0;                      // matrix columns
    TypeId element = kNone;                   // array element; pointer store type
    uint32_t count = 0;                       // array element count, 0 = runtime-sized
    uint32_t struct_index = kNone;            // index into Module::structs
    AddressSpace space = AddressSpace::None;  // pointer
    Access access = Access::None;             // pointer, storage texture
    TextureDim dim = TextureDim::D2;
    TextureKind texture = TextureKind::Sampled;
    TexelFormat format = TexelFormat::None;
    bool comparison = false;  // sampler_comparison

    bool operator==(const Type&) const = default;
};

// ---------------------------------------------------------------------------------------
// Attributes and built-in values

enum class Builtin : uint8_t {
    None,
    Position,
    VertexIndex,
    InstanceIndex,
    FrontFacing,
    FragDepth,
    SampleIndex,
    SampleMask,
    LocalInvocationId,
    LocalInvocationIndex,
    GlobalInvocationId,
    WorkgroupId,
    NumWorkgroups
};
enum class Interpolation : uint8_t { Perspective, Linear, Flat };
enum class Sampling : uint8_t { None, Center, Centroid, Sample, First, Either };
enum class Stage : uint8_t { None, Vertex, Fragment, Compute };

struct Attribute {
    std::string name;
    std::vector<ExprId> arguments;
    SourceSpan span;
};

// What the interface attributes of a parameter, member or return value resolved to.
struct InterfaceAttributes {
    std::optional<uint32_t> location;
    Builtin builtin = Builtin::None;
    Interpolation interpolation = Interpolation::Perspective;
    Sampling sampling = Sampling::None;
    bool invariant = false;
    bool has_interpolate = false;
};

// ---------------------------------------------------------------------------------------
// Expressions

enum class ExprKind : uint8_t {
    BoolLiteral,
    IntLiteral,
    FloatLiteral,
    Identifier,  // a name with an optional template list: `x`, `vec3<f32>`, `array<T, 4>`
    Call,        // callee (an Identifier expression) and arguments
    Index,
    Member,
    Unary,
    Binary
};

enum class UnaryOp : uint8_t { Negate, Not, Complement, AddressOf, Deref };
enum class BinaryOp : uint8_t {
    Add,
    Subtract,
    Multiply,
    Divide,
    Remainder,
    And,
    Or,
    Xor,
    ShiftLeft,
    ShiftRight,
    LogicalAnd,
    LogicalOr,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual
};
enum class LiteralSuffix : uint8_t { None, I, U, F, H };

// What an identifier resolved to.
enum class RefersTo : uint8_t { Unresolved, Local, Parameter, Global, Function, Builtin, Type };

struct Expression {
    ExprKind kind = ExprKind::Identifier;
    SourceSpan span;
    UnaryOp unary = UnaryOp::Negate;
    BinaryOp binary = BinaryOp::Add;
    LiteralSuffix suffix = LiteralSuffix::None;
    bool bool_value = false;
    int64_t int_value = 0;
    double float_value = 0;
    std::string name;                   // identifier, member name, literal spelling
    std::vector<ExprId> template_args;  // identifier
    std::vector<ExprId> arguments;      // call
    ExprId left = kNone;                // unary operand, binary left, index/member base, callee
    ExprId right = kNone;               // binary right, index

    // resolved
    TypeId type = kNone;                      // the value type (the store type for references)
    bool is_reference = false;                // a memory view (of a `var`, or through a pointer)
    AddressSpace space = AddressSpace::None;  // of a reference
    Access access = Access::None;             // of a reference
    RefersTo refers_to = RefersTo::Unresolved;
    uint32_t target = kNone;    // index of the local, parameter, global, function or type
    uint32_t constant = kNone;  // index into Module::constants when the value is known
};

// ---------------------------------------------------------------------------------------
// Statements

enum class StmtKind : uint8_t {
    Block,
    Return,
    If,
    Switch,
    Loop,
    For,
    While,
    Break,
    BreakIf,
    Continue,
    Discard,
    Const,
    Let,
    Var,
    Assign,
    Increment,
    Decrement,
    Call,
    ConstAssert
};
enum class AssignOp : uint8_t {
    Plain,
    Add,
    Subtract,
    Multiply,
    Divide,
    Remainder,
    And,
    Or,
    Xor,
    ShiftLeft,
    ShiftRight
};

struct SwitchClause {
    std::vector<ExprId> selectors;  // kNone stands for `default`
    StmtId body = kNone;            // a Block
    SourceSpan span;
};

struct Statement {
    StmtKind kind = StmtKind::Block;
    SourceSpan span;
    std::vector<StmtId> body;           // Block; Loop, For, While body statements
    ExprId expr = kNone;                // condition, value, selector, initializer, left side
    ExprId value = kNone;               // assignment right side
    ExprId type = kNone;                // declared type of Const/Let/Var
    std::vector<ExprId> template_args;  // Var: address space and access
    std::string name;                   // Const/Let/Var
    StmtId then_block = kNone;          // If
    StmtId else_block = kNone;          // If: a Block or another If
    StmtId init = kNone;                // For
    StmtId update = kNone;              // For
    StmtId continuing = kNone;          // Loop: a Block, whose last statement may be BreakIf
    AssignOp op = AssignOp::Plain;      // Assign; `_ = e` has expr == kNone
    std::vector<SwitchClause> clauses;
    std::vector<Attribute> attributes;

    // resolved
    uint32_t local = kNone;  // Const/Let/Var: index into the function's locals
};

// ---------------------------------------------------------------------------------------
// Declarations

struct StructMember {
    std::string name;
    ExprId type = kNone;
    std::vector<Attribute> attributes;
    SourceSpan span;

    // resolved
    TypeId resolved_type = kNone;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t align = 0;
    InterfaceAttributes io;
};

struct Struct {
    std::string name;
    std::vector<StructMember> members;
    std::vector<Attribute> attributes;
    SourceSpan span;
    // The result types of modf, frexp and atomicCompareExchangeWeak: made by validation,
    // never declared in source, never written back.
    bool predeclared = false;

    // resolved
    TypeId type = kNone;
    uint32_t size = 0;
    uint32_t align = 0;
};

enum class GlobalKind : uint8_t { Const, Override, Var };

struct GlobalVariable {
    GlobalKind kind = GlobalKind::Var;
    std::string name;
    ExprId type = kNone;
    ExprId initializer = kNone;
    std::vector<ExprId> template_args;  // `var<storage, read_write>`
    std::vector<Attribute> attributes;
    SourceSpan span;

    // resolved
    TypeId resolved_type = kNone;
    AddressSpace space = AddressSpace::None;
    Access access = Access::None;
    std::optional<uint32_t> group;
    std::optional<uint32_t> binding;
    std::optional<uint32_t> override_id;
};

struct TypeAlias {
    std::string name;
    ExprId type = kNone;
    SourceSpan span;
    TypeId resolved_type = kNone;  // resolved
};

struct Parameter {
    std::string name;
    ExprId type = kNone;
    std::vector<Attribute> attributes;
    SourceSpan span;

    // resolved
    TypeId resolved_type = kNone;
    InterfaceAttributes io;
};

// A `let`, `const` or `var` inside a function (resolved).
struct Local {
    std::string name;
    StmtKind kind = StmtKind::Let;
    TypeId type = kNone;
    uint32_t constant = kNone;  // const: its value in Module::constants
};

struct Function {
    std::string name;
    std::vector<Attribute> attributes;
    std::vector<Parameter> parameters;
    ExprId return_type = kNone;
    std::vector<Attribute> return_attributes;
    StmtId body = kNone;  // a Block
    SourceSpan span;

    // resolved
    Stage stage = Stage::None;
    TypeId resolved_return = kNone;
    InterfaceAttributes return_io;
    std::optional<std::array<uint32_t, 3>> workgroup_size;  // when constant
    std::vector<Local> locals;
};

struct ConstAssert {
    ExprId condition = kNone;
    SourceSpan span;
};

enum class DirectiveKind : uint8_t { Enable, Requires, Diagnostic };
struct Directive {
    DirectiveKind kind = DirectiveKind::Enable;
    std::vector<std::string> names;  // extension names; diagnostic: severity then rule
    SourceSpan span;
};

enum class DeclKind : uint8_t { Struct, Global, Alias, Function, ConstAssert };
struct Declaration {
    DeclKind kind = DeclKind::Function;
    uint32_t index = 0;
};

// A value known at shader-creation time: a scalar, or a composite of constants.
struct Constant {
    TypeId type = kNone;
    bool bool_value = false;
    int64_t int_value = 0;
    double float_value = 0;
    std::vector<Constant> components;  // vectors, matrices (columns), arrays, structs
};

struct Module {
    std::vector<Directive> directives;
    std::vector<Declaration> declarations;  // source order
    // Validation adds to structs (the predeclared result structs), types and constants while
    // it holds references into them, so these three are deques: adding never moves an entry.
    std::deque<Struct> structs;
    std::vector<GlobalVariable> globals;
    std::vector<TypeAlias> aliases;
    std::vector<Function> functions;
    std::vector<ConstAssert> const_asserts;
    std::vector<Expression> expressions;
    std::vector<Statement> statements;

    // resolved
    bool validated = false;
    std::deque<Type> types;
    std::deque<Constant> constants;
};

}  // namespace wgsl
