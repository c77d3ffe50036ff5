#pragma once
// The parsed form of a component: its definitions in binary order. Types are kept as written
// (with indices into the type space) and resolved when the component is instantiated, where
// the index spaces are built definition by definition.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/module.hpp"
#include "wasm/wasm.hpp"

namespace wasm {

// Sorts of the component's index spaces. Core sorts come first, as in the binary format.
enum class Sort : uint8_t {
    CoreFunc,
    CoreTable,
    CoreMemory,
    CoreGlobal,
    CoreType,
    CoreModule,
    CoreInstance,
    Func,
    Value,
    Type,
    Component,
    Instance,
};

struct SortIndex {
    Sort sort = Sort::Func;
    uint32_t index = 0;
};

// A value type as written: a primitive, or an index into the type space.
struct ValTypeRef {
    bool primitive = true;
    CKind prim = CKind::Bool;
    uint32_t index = 0;
};

struct ExternDesc {
    enum class Kind : uint8_t {
        CoreModule,
        Func,
        Value,
        Type,
        Component,
        Instance
    } kind = Kind::Func;
    uint32_t index = 0;         // type index (for Type with `eq`: the type it equals)
    bool sub_resource = false;  // Type: `(sub resource)` bound instead of `eq`
};

struct TypeDef;

// Declarations inside instance and component types.
struct Decl {
    enum class Kind : uint8_t { CoreType, Type, Alias, Export, Import } kind = Kind::Type;
    std::shared_ptr<TypeDef> type;  // Type
    // Alias (outer only inside types)
    Sort alias_sort = Sort::Type;
    uint32_t outer_count = 0;
    uint32_t outer_index = 0;
    // Export / Import
    std::string name;
    ExternDesc desc;
};

struct TypeDef {
    CKind kind = CKind::Bool;   // value kinds, Func, Instance, Resource; Component
    bool is_component = false;  // a component type (kind Instance otherwise)
    std::vector<std::string> names;
    std::vector<std::optional<ValTypeRef>> types;
    std::optional<ValTypeRef> elem, err;
    bool async = false;
    std::vector<Decl> decls;             // instance and component types
    std::optional<uint32_t> destructor;  // resources: core function index
};

struct CoreInstanceDef {
    bool instantiate = true;
    uint32_t module = 0;
    std::vector<std::pair<std::string, uint32_t>> args;      // name -> core instance
    std::vector<std::pair<std::string, SortIndex>> exports;  // inline exports
};

struct InstanceDef {
    bool instantiate = true;
    uint32_t component = 0;
    std::vector<std::pair<std::string, SortIndex>> args;
    std::vector<std::pair<std::string, SortIndex>> exports;
};

struct AliasDef {
    Sort sort = Sort::Func;
    enum class Target : uint8_t { Export, CoreExport, Outer } target = Target::Export;
    uint32_t instance = 0;  // or outer count
    std::string name;
    uint32_t index = 0;  // outer index
};

struct CanonOptions {
    enum class Encoding : uint8_t { Utf8, Utf16, Latin1Utf16 } encoding = Encoding::Utf8;
    std::optional<uint32_t> memory, realloc, post_return, callback;
    bool async = false;
};

struct CanonDef {
    enum class Kind : uint8_t {
        Lift,
        Lower,
        ResourceNew,
        ResourceDrop,
        ResourceRep,
        TaskReturn,
        WaitableSetNew,
        WaitableSetWait,
        WaitableSetPoll,
        WaitableSetDrop,
        WaitableJoin,
        SubtaskDrop,
        SubtaskCancel,
        ContextGet,
        ContextSet,
        ThreadYield,
        BackpressureInc,
        BackpressureDec,
        TaskCancel,
        StreamNew,
        StreamRead,
        StreamWrite,
        StreamCancelRead,
        StreamCancelWrite,
        StreamDropReadable,
        StreamDropWritable,
        ErrorContextNew,
        ErrorContextDebugMessage,
        ErrorContextDrop,
    } kind = Kind::Lift;
    uint32_t func = 0;  // core func (lift) or component func (lower)
    uint32_t type = 0;  // lift: function type; resource.*, stream.*: the type; context.*: slot
    CanonOptions options;
    std::optional<ValTypeRef> result;  // task.return
    bool future = false;               // stream.* kinds standing for the future.* built-ins
};

struct ImportDef {
    std::string name;
    ExternDesc desc;
};

struct ExportDef {
    std::string name;
    SortIndex item;
    std::optional<ExternDesc> desc;
};

struct Definition {
    enum class Kind : uint8_t {
        CoreModule,
        CoreInstance,
        CoreType,
        Component,
        Instance,
        Alias,
        Type,
        Canon,
        Start,
        Import,
        Export,
    } kind = Kind::CoreModule;
    uint32_t index = 0;  // CoreModule: into `modules`; Component: into `components`
    CoreInstanceDef core_instance;
    InstanceDef instance;
    AliasDef alias;
    std::shared_ptr<TypeDef> type;
    CanonDef canon;
    ImportDef import;
    ExportDef export_;
};

struct Component {
    std::vector<std::shared_ptr<const Module>> modules;
    std::vector<std::shared_ptr<const Component>> components;
    std::vector<Definition> definitions;
};

Result<std::shared_ptr<Component>> parse_component(std::span<const uint8_t> bytes, int depth = 0);

}  // namespace wasm
