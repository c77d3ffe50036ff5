// Invalid shaders: each case gives the source and the text its error must contain.
#include <gtest/gtest.h>

#include "wgsl/wgsl.hpp"

namespace {

struct ErrorCase {
    const char* name;
    const char* source;
    const char* expected;  // a part of Error::text()
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c) {
    return os << c.name;
}

std::string first_error(const char* source) {
    auto module = wgsl::compile_wgsl(source);
    return module.ok() ? std::string("(no error)") : module.error().text();
}

class ParseErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, ReportLineColumnAndMessage) {
    auto module = wgsl::parse_wgsl(GetParam().source);
    ASSERT_FALSE(module.ok());
    EXPECT_NE(module.error().text().find(GetParam().expected), std::string::npos)
        << module.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseErrors,
    testing::Values(
        ErrorCase{"MissingSemicolon", "fn f() {\n  let x = 1\n}",
                  "3:1: error: expected ';' after statement, found '}'"},
        ErrorCase{"UnclosedBlock", "fn f() {\n  let x = 1;\n",
                  "expected '}' to close the block opened at line 1"},
        ErrorCase{"BadCharacter", "fn f() { let x = 1 $ 2; }",
                  "1:20: error: unexpected character '$'"},
        ErrorCase{"LeadingZero", "const x = 012;", "invalid number literal '012'"},
        ErrorCase{"I32Overflow", "const x = 3000000000i;", "does not fit in i32"},
        ErrorCase{"KeywordAsName", "fn loop() {}",
                  "'loop' is a keyword and cannot be used as a function name"},
        ErrorCase{"MixedLogical", "const x = true && false || true;",
                  "mixing '&&' and '||' requires parentheses"},
        ErrorCase{"MixedBitwise", "const x = 1 & 2 | 3;", "cannot follow here without parentheses"},
        ErrorCase{"DirectiveAfterDeclaration", "const x = 1;\nenable f16;",
                  "directives must come before any declaration"},
        ErrorCase{"BreakIfOutsideContinuing", "fn f() { loop { break if true; } }",
                  "only allowed at the end of a continuing block"},
        ErrorCase{"UnterminatedComment", "/* open /* nested */ still open",
                  "unterminated block comment"},
        // Lines and columns count on past line comments and nested block comments.
        ErrorCase{"PositionAfterComments",
                  "// one\n/* two /* three\n */ four\n*/ const x = 1; // five\n  $",
                  "5:3: error: unexpected character '$'"},
        ErrorCase{"UnterminatedCommentPosition", "const x = 1;\n  /* open\n",
                  "2:3: error: unterminated block comment"},
        ErrorCase{"MissingType", "var<private> x: ;", "expected a type, found ';'"},
        ErrorCase{"ReservedPrefix", "fn __f() {}", "identifiers may not start with '__'"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

class ValidationErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ValidationErrors, NameTheBrokenRule) {
    std::string text = first_error(GetParam().source);
    EXPECT_NE(text.find(GetParam().expected), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidationErrors,
    testing::Values(
        ErrorCase{"UnresolvedName", "fn f() -> f32 {\n  return y;\n}",
                  "2:10: error: unresolved identifier 'y'\n  in function 'f'"},
        ErrorCase{"LetTypeMismatch", "fn f() { let x: u32 = 1.5; }",
                  "'x' is declared as u32 but initialized with abstract-float"},
        ErrorCase{"AssignToLet", "fn f() { let x = 1; x = 2; }",
                  "must be a variable or memory location"},
        ErrorCase{"AssignToUniform",
                  "struct U { a: vec4<f32> }\n@group(0) @binding(0) var<uniform> u: U;\nfn f() { "
                  "u.a = vec4(1.0); }",
                  "cannot assign to read-only memory"},
        ErrorCase{"MissingReturn", "fn f(x: i32) -> i32 { if x > 0 { return 1; } }",
                  "must return a value on every path"},
        ErrorCase{"Recursion", "fn a() { b(); }\nfn b() { a(); }",
                  "recursion is not allowed: a -> b -> a"},
        ErrorCase{
            "SharedBinding",
            "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(0) var s: sampler;\n"
            "@fragment fn fs() -> @location(0) vec4<f32> { return textureSample(t, s, vec2(0.0)); "
            "}",
            "'t' and 's' share @group(0) @binding(0)"},
        ErrorCase{"UniformArrayStride",
                  "struct U { a: array<f32, 4> }\n@group(0) @binding(0) var<uniform> u: U;",
                  "array element stride 4 is not a multiple of 16"},
        ErrorCase{"VertexWithoutPosition",
                  "@vertex fn vs() -> @location(0) vec4<f32> { return vec4(0.0); }",
                  "a vertex entry point must output @builtin(position)"},
        ErrorCase{"IntegerOutputNeedsFlat",
                  "struct O { @builtin(position) p: vec4<f32>, @location(0) id: u32 }\n@vertex fn "
                  "vs() -> O { return O(vec4(0.0), 0u); }",
                  "is an integer and needs @interpolate(flat)"},
        ErrorCase{"BuiltinWrongType",
                  "@vertex fn vs(@builtin(vertex_index) i: i32) -> @builtin(position) vec4<f32> { "
                  "return vec4(0.0); }",
                  "built-in 'vertex_index' must have type u32, not i32"},
        ErrorCase{"BreakOutsideLoop", "fn f() { break; }",
                  "break is only allowed in a loop or switch"},
        ErrorCase{"SwitchWithoutDefault", "fn f(x: i32) { switch x { case 1: {} } }",
                  "a switch needs a default clause"},
        ErrorCase{"DuplicateCase", "fn f(x: i32) { switch x { case 1, 1: {} default: {} } }",
                  "case value 1 appears more than once"},
        ErrorCase{"ConstAssert", "const_assert 1 > 2;", "const_assert failed"},
        ErrorCase{"ConstantIndexOutOfBounds",
                  "fn f() -> f32 { var a: array<f32, 4>; return a[4]; }",
                  "index 4 is out of bounds"},
        ErrorCase{"UnknownMember",
                  "struct M { color: vec4<f32> }\n@group(1) @binding(0) var<uniform> material: "
                  "M;\nfn f() -> f32 { return material.rough; }",
                  "invalid field accessor 'rough'"},
        ErrorCase{"BadSwizzle", "fn f() -> f32 { let v = vec2(1.0); return v.z; }",
                  "swizzle 'z' reaches past the end of vec2<f32>"},
        ErrorCase{"WriteOnlyBuffer", "@group(0) @binding(0) var<storage, write> b: array<u32>;",
                  "storage buffers cannot be write-only"},
        ErrorCase{"WorkgroupInFragment",
                  "var<workgroup> w: u32;\n@fragment fn fs() -> @location(0) vec4<f32> { w = 1u; "
                  "return vec4(0.0); }",
                  "workgroup variable 'w' is used by a fragment entry point"},
        ErrorCase{"WrongArgumentCount",
                  "fn g(a: f32) -> f32 { return a; }\nfn f() -> f32 { return g(1.0, 2.0); }",
                  "function 'g' takes 1 argument, not 2"},
        ErrorCase{"ModfOfInteger", "fn f() { let m = modf(1i); }",
                  "argument 1 of 'modf' must be a float scalar or vector, not i32"},
        ErrorCase{"FrexpArgumentCount", "fn f() { let m = frexp(1.0, 2.0); }",
                  "'frexp' takes 1 argument, not 2"},
        ErrorCase{"CompareExchangeOnReadOnlyAtomic",
                  "@group(0) @binding(0) var<storage, read> a: atomic<u32>;\n"
                  "fn f() { let r = atomicCompareExchangeWeak(&a, 0u, 1u); }",
                  "'atomicCompareExchangeWeak' needs write access to its atomic"},
        ErrorCase{"CompareExchangeValueType",
                  "var<workgroup> a: atomic<u32>;\nfn f() { let r = atomicCompareExchangeWeak(&a, "
                  "0u, 1.5); }",
                  "argument 3 of 'atomicCompareExchangeWeak'"},
        ErrorCase{"TextureInPrivate", "var<private> t: texture_2d<f32>;",
                  "textures and samplers take no address space"},
        ErrorCase{"RuntimeArrayNotLast", "struct S { a: array<u32>, b: u32 }",
                  "a runtime-sized array may only be the last member"},
        ErrorCase{"StructContainsItself", "struct S { a: array<S, 2> }",
                  "struct 'S' contains itself"},
        ErrorCase{"ConstOverflow", "const x: i32 = 2147483647 + 1;", "does not fit in i32"},
        ErrorCase{"ConstDivisionByZero", "const x = 1 / 0;",
                  "division by zero in a constant expression"},
        ErrorCase{"F16WithoutEnable", "const x = 1.0h;", "f16 literals need 'enable f16;'"},
        ErrorCase{"OperatorTypes", "fn f(a: f32) -> f32 { return a + true; }",
                  "operator '+' cannot be applied to f32 and bool"},
        ErrorCase{"BuiltinArgument", "fn f() -> f32 { return sqrt(true); }",
                  "argument 1 of 'sqrt' must be a float scalar or vector, not bool"},
        ErrorCase{
            "TextureSampleWrongCoords",
            "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
            "fn f() -> vec4<f32> { return textureSample(t, s, vec3(0.0)); }",
            "coordinates of 'textureSample' has type vec3<abstract-float>, expected vec2<f32>"},
        ErrorCase{"ResourceWithoutBinding", "var t: texture_2d<f32>;",
                  "resource variable 't' needs @group and @binding"},
        ErrorCase{"ComputeWithoutWorkgroupSize", "@compute fn cs() {}", "needs @workgroup_size"},
        ErrorCase{"DuplicateDeclaration", "const a = 1;\nfn a() {}",
                  "'a' is declared more than once at module scope"},
        ErrorCase{"ShadowingInSameScope", "fn f() { let a = 1; let a = 2; }",
                  "'a' is already declared in this scope"},
        ErrorCase{"ShadowingInSameScopeAfterInnerBlock",
                  "fn f() { let a = 1; { let a = 2.0; let b = a; } let a = 3; }",
                  "'a' is already declared in this scope"},
        ErrorCase{"LocalNamedAsParameter", "fn f(x: f32) { var x = 1.0; }",
                  "'x' is already declared as a parameter"},
        ErrorCase{"InnerBlockNameGoneAfterIt", "fn f() { { let b = 1; } let c = b; }",
                  "unresolved identifier 'b'"},
        ErrorCase{"InnerShadowGoneAfterIt",
                  "fn f() -> bool { let a = 1i; { let a = true; } return a; }",
                  "the returned value has type i32, expected bool"},
        ErrorCase{"UnusedBuiltinResult", "fn f() { sqrt(2.0); }",
                  "the result of built-in function 'sqrt' must be used"},
        ErrorCase{
            "SampleInVertexStage",
            "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
            "fn color() -> vec4<f32> { return textureSample(t, s, vec2(0.0)); }\n"
            "@vertex fn vs() -> @builtin(position) vec4<f32> { return color(); }",
            "'textureSample' can only be used in a fragment entry point, but function 'color' is "
            "reached from vertex entry point 'vs'"},
        ErrorCase{
            "BarrierInFragmentStage",
            "@fragment fn fs() -> @location(0) vec4<f32> { workgroupBarrier(); return vec4(0.0); }",
            "'workgroupBarrier' can only be used in a compute entry point"},
        ErrorCase{"DiscardInCompute", "@compute @workgroup_size(1) fn cs() { discard; }",
                  "'discard' can only be used in a fragment entry point"},
        ErrorCase{"AliasCycle", "alias A = B;\nalias B = A;", "refers to itself"},
        ErrorCase{"ConstCycle", "const a = b;\nconst b = a;", "depends on itself"},
        // Ray queries exist only on devices that have them: the directive says the shader needs
        // one, and every part of the extension is refused without it.
        ErrorCase{"AccelerationStructureWithoutEnable",
                  "@group(0) @binding(0) var s: acceleration_structure;",
                  "1:30: error: 'acceleration_structure' needs 'enable ray_query;'"},
        ErrorCase{"RayQueryBuiltinWithoutEnable",
                  "fn f() { var q: i32; let b = rayQueryProceed(&q); }",
                  "'rayQueryProceed' needs 'enable ray_query;'"},
        ErrorCase{"RayDescWithoutEnable", "fn f() { let d = RayDesc(); }",
                  "'RayDesc' needs 'enable ray_query;'"},
        ErrorCase{"RayQueryNotThroughAPointer",
                  "enable ray_query;\nfn f() { var q: ray_query; let b = rayQueryProceed(q); }",
                  "argument 1 of 'rayQueryProceed' must be a pointer to a ray_query, not ray_query"},
        ErrorCase{"RayQueryCopied", "enable ray_query;\nfn f() { var q: ray_query; var r = q; }",
                  "'r' cannot have type ray_query"},
        ErrorCase{"RayQueryAtModuleScope", "enable ray_query;\nvar<private> q: ray_query;",
                  "type ray_query cannot be used in the private address space"},
        ErrorCase{"ArrayOfRayQueries", "enable ray_query;\nfn f() { var q: array<ray_query, 2>; }",
                  "an array cannot hold ray_query"},
        ErrorCase{"AccelerationStructureInAnAddressSpace",
                  "enable ray_query;\n@group(0) @binding(0) var<uniform> s: acceleration_structure;",
                  "acceleration structures take no address space"},
        ErrorCase{"AccelerationStructureWithoutBinding",
                  "enable ray_query;\nvar s: acceleration_structure;",
                  "resource variable 's' needs @group and @binding"},
        ErrorCase{"InitializeWithoutAStructure",
                  "enable ray_query;\nfn f() { var q: ray_query; rayQueryInitialize(&q, 1u, "
                  "RayDesc()); }",
                  "argument 2 of 'rayQueryInitialize' must be an acceleration_structure, not u32"},
        ErrorCase{"InitializeWithoutARayDesc",
                  "enable ray_query;\n@group(0) @binding(0) var s: acceleration_structure;\n"
                  "fn f() { var q: ray_query; rayQueryInitialize(&q, s, vec3(0.0)); }",
                  "argument 3 of 'rayQueryInitialize'"},
        ErrorCase{"ProceedResultDropped",
                  "enable ray_query;\nfn f() { var q: ray_query; rayQueryProceed(&q); }",
                  "the result of built-in function 'rayQueryProceed' must be used"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Hostile input: the translator refuses it with an error instead of exhausting the stack
// or memory.
TEST(HostileInput, DeepParenthesesAreRefused) {
    std::string source =
        "const x = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";";
    auto module = wgsl::parse_wgsl(source);
    ASSERT_FALSE(module.ok());
    EXPECT_NE(module.error().message.find("too deep"), std::string::npos) << module.error().text();
}

TEST(HostileInput, DeepBlocksAreRefused) {
    std::string source = "fn f() " + std::string(50000, '{') + std::string(50000, '}');
    auto module = wgsl::parse_wgsl(source);
    ASSERT_FALSE(module.ok());
    EXPECT_NE(module.error().message.find("too deep"), std::string::npos);
}

TEST(HostileInput, LongOperatorChainsAreRefused) {
    std::string source = "const x = 1";
    for (int i = 0; i < 200000; ++i)
        source += " + 1";
    source += ";";
    auto module = wgsl::parse_wgsl(source);
    ASSERT_FALSE(module.ok());
    EXPECT_NE(module.error().message.find("too deeply nested"), std::string::npos);
}

TEST(HostileInput, NestedCallsAreRefused) {
    std::string source = "fn f(x: f32) -> f32 { return x; }\nconst y = ";
    for (int i = 0; i < 100000; ++i)
        source += "f(";
    source += "1.0" + std::string(100000, ')') + ";";
    EXPECT_FALSE(wgsl::compile_wgsl(source).ok());
}

TEST(HostileInput, HugeArraysAreRefused) {
    EXPECT_NE(first_error("var<private> a: array<vec4<f32>, 4000000000>;").find("is too large"),
              std::string::npos);
    EXPECT_NE(first_error("var<private> a: array<array<f32, 65536>, 65536>;").find("is too large"),
              std::string::npos);
    EXPECT_NE(first_error("const n = 9223372036854775807;\nvar<private> a: array<f32, n>;")
                  .find("too large"),
              std::string::npos);
}

TEST(HostileInput, LargeZeroInitialisedArraysStayCheap) {
    auto module = wgsl::compile_wgsl(
        "var<private> big: array<vec4<f32>, 16000000>;\n"
        "@fragment fn fs() -> @location(0) vec4<f32> { return big[7]; }");
    ASSERT_TRUE(module.ok()) << module.error().text();
    auto direct = wgsl::generate_spirv(*module, "fs");
    ASSERT_TRUE(direct.ok()) << direct.error().text();
    EXPECT_LT(direct->size(), 1000u);
    auto through_glsl = wgsl::generate_spirv(*module, "fs", wgsl::SpirvRoute::ThroughGlsl);
    ASSERT_FALSE(through_glsl.ok());
    EXPECT_NE(through_glsl.error().message.find("too large to zero-initialise"), std::string::npos);
}

TEST(HostileInput, SelfRecursionIsRefused) {
    EXPECT_NE(first_error("fn f(n: i32) -> i32 { return f(n - 1); }")
                  .find("recursion is not allowed: f -> f"),
              std::string::npos);
}

TEST(HostileInput, ArbitraryBytesNeverCrash) {
    // A fixed pseudo-random walk over fragments of WGSL; every outcome must be a value.
    const char* pieces[] = {"fn",    " f",   "(", ")",   "{", "}", "<",   ">", "vec3",   "f32",
                            "array", ",",    ";", "let", "=", "1", "1.5", "@", "group",  "var",
                            ":",     "loop", "*", "&",   "[", "]", ".",   "x", "struct", "\n"};
    uint32_t state = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string source;
        for (int i = 0; i < 60; ++i) {
            state = state * 1664525u + 1013904223u;
            source += pieces[(state >> 16) % (sizeof(pieces) / sizeof(pieces[0]))];
        }
        auto module = wgsl::compile_wgsl(source);
        if (module.ok()) wgsl::write_wgsl(*module);
    }
}

}  // namespace
