#pragma once
// The decoded form of a core module, as the validator and the instantiation see it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/code.hpp"
#include "wasm/wasm.hpp"

namespace wasm {

// The value types this runtime runs (no SIMD), by their binary code.
inline bool is_value_type_code(uint8_t b) {
    return b == 0x7f || b == 0x7e || b == 0x7d || b == 0x7c || b == 0x70 || b == 0x6f;
}

struct TableLimits {
    uint64_t min = 0;
    std::optional<uint64_t> max;
};

struct TableType {
    ValType elem = ValType::FuncRef;
    TableLimits limits;
};

struct GlobalType {
    ValType type = ValType::I32;
    bool mutable_ = false;
};

// A constant expression: one value-producing instruction (the forms the toolchains emit).
struct ConstExpr {
    enum class Kind : uint8_t { Value, GlobalGet, RefFunc, RefNull } kind = Kind::Value;
    ValType type = ValType::I32;
    uint64_t bits = 0;   // Value
    uint32_t index = 0;  // GlobalGet: global index, RefFunc: function index
};

struct Import {
    std::string module;
    std::string name;
    ExternKind kind = ExternKind::Func;
    uint32_t type_index = 0;  // Func
    TableType table;          // Table
    TableLimits memory;       // Memory
    GlobalType global;        // Global
};

struct Export {
    std::string name;
    ExternKind kind = ExternKind::Func;
    uint32_t index = 0;
};

struct Global {
    GlobalType type;
    ConstExpr init;
};

struct ElementSegment {
    enum class Mode : uint8_t { Passive, Active, Declarative } mode = Mode::Passive;
    ValType type = ValType::FuncRef;
    uint32_t table = 0;
    ConstExpr offset;
    std::vector<ConstExpr> items;
};

struct DataSegment {
    bool active = false;
    uint32_t memory = 0;
    ConstExpr offset;
    std::vector<uint8_t> bytes;
};

struct FunctionBody {
    std::vector<ValType> locals;  // declared locals after the parameters
    size_t begin = 0;             // byte range of the expression in the module binary
    size_t end = 0;
};

struct Module {
    std::vector<FuncType> types;
    std::vector<Import> imports;
    std::vector<uint32_t> functions;  // type index of every function, imported ones first
    std::vector<TableType> tables;    // imported ones first
    std::vector<TableLimits> memories;
    std::vector<Global> globals;           // defined ones only (imported in `imports`)
    std::vector<GlobalType> global_types;  // every global, imported ones first
    std::vector<Export> exports;
    std::optional<uint32_t> start;
    std::vector<ElementSegment> elements;
    std::vector<DataSegment> data;
    std::optional<uint32_t> data_count;
    std::vector<FunctionBody> bodies;
    uint32_t imported_funcs = 0;
    uint32_t imported_tables = 0;
    uint32_t imported_memories = 0;
    uint32_t imported_globals = 0;

    // Pre-decoded code of every defined function, by defined index.
    std::vector<CompiledFunction> code;

    const FuncType& func_type(uint32_t func_index) const { return types[functions[func_index]]; }
};

// Decoding alone (structure, indices that the sections themselves need); `validate_and_compile`
// checks the rest and fills `code`.
Result<Module> decode_module(std::span<const uint8_t> bytes);
Result<void> validate_and_compile(Module& module, std::span<const uint8_t> bytes);

}  // namespace wasm
