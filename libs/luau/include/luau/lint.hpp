// The linter of our Luau implementation behind an interface of plain functions and fixed-layout
// records, so that hosts in other libraries (or languages) can read the warnings without sharing
// the syntax tree's types. Nothing here throws.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace luau_lint {

// One warning: 0-based positions; the message lives in the result's text pool and is not
// NUL-terminated. Code 255 marks a parse error; 0..29 are the warning codes below.
struct LintWarningRecord {
    int32_t code = 0;
    uint32_t begin_line = 0;
    uint32_t begin_col = 0;
    uint32_t end_line = 0;
    uint32_t end_col = 0;
    const char* message = nullptr;
    int32_t message_length = 0;
};

// Warning codes, in this order for good: hosts store and compare the numbers.
enum Code : int {
    Unknown = 0,
    UnknownGlobal,
    DeprecatedGlobal,
    GlobalUsedAsLocal,
    LocalShadow,
    SameLineStatement,
    MultiLineStatement,
    LocalUnused,
    FunctionUnused,
    ImportUnused,
    BuiltinGlobalWrite,
    PlaceholderRead,
    UnreachableCode,
    UnknownType,
    ForRange,
    UnbalancedAssignment,
    ImplicitReturn,
    DuplicateLocal,
    FormatString,
    TableLiteral,
    UninitializedLocal,
    DuplicateFunction,
    DeprecatedApi,
    TableOperations,
    DuplicateCondition,
    MisleadingAndOr,
    CommentDirective,
    IntegerParsing,
    ComparisonPrecedence,
    RedundantNativeAttribute,
    CodeCount,
};

constexpr int32_t kParseErrorCode = 255;

struct LintResult;

}  // namespace luau_lint

extern "C" {

// Parses and lints `size` bytes of source. Bit n of `mask` enables warning code n (13 and 19 stay
// off); `globals` (entries may be null) are names the host defines. Returns null, with *count 0,
// only when the result cannot be allocated.
luau_lint::LintResult* vorn_luau_lint(const char* source, size_t size, uint64_t mask,
                                      const char* const* globals, size_t global_count,
                                      size_t* count);
// Copies record `index` into *out; false (nothing copied) for a null handle or out-pointer or an
// index past the end.
bool vorn_luau_lint_warning(const luau_lint::LintResult* result, size_t index,
                            luau_lint::LintWarningRecord* out);
// Releases a result; null is accepted.
void vorn_luau_lint_free(luau_lint::LintResult* result);
}
