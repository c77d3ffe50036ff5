// Modules that must be refused, with the reason in the error: invalid code (from WAT fixtures
// built without the assembler's checks) and malformed binaries (bytes written here).

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace wasm::test {
namespace {

// Checks that compile refuses bad modules for the right reason, and that damaged input of whatever
// kind ends in an answer. Two tables drive the first part: fixtures that decode but break the
// typing or module rules, and short binaries that break the format. Both look for a fragment of
// the error text, so wording around it may change. The last test cuts and alters a real module and
// accepts either verdict, as long as compile returns.
struct InvalidCase {
    const char* fixture;
    const char* error;
};

// Several rows share the text "type mismatch" because they reach the same check by different
// routes, such as too few values on the stack or too many left at the end.
const InvalidCase kInvalid[] = {
    {"type_mismatch", "type mismatch"},
    {"stack_underflow", "type mismatch"},
    {"leftover_values", "type mismatch"},
    {"unknown_local", "unknown local 3"},
    {"unknown_function", "unknown function 9"},
    {"unknown_label", "unknown label"},
    {"immutable_global", "global is immutable"},
    {"bad_alignment", "alignment must not be larger than natural"},
    {"no_memory", "unknown memory 0"},
    {"undeclared_ref", "undeclared function reference"},
    {"if_without_else", "type mismatch"},
    {"br_table_arity", "arity"},
    {"select_refs", "type mismatch"},
    {"start_type", "start function"},
    {"duplicate_export", "duplicate export name a"},
    {"memory_too_big", "memory size must be at most 65536 pages"},
    {"global_init_mutable", "constant expression required"},
    {"unreachable_still_checked", "type mismatch"},
};

TEST(Validation, InvalidModulesAreRefusedWithTheirReason) {
    for (const auto& c : kInvalid) {
        auto bytes = fixture(std::string("invalid/") + c.fixture + ".wasm");
        // A file that cannot be opened reads as no bytes, and compile would refuse that too. This
        // check keeps a missing fixture from looking like a refusal for some other reason.
        ASSERT_FALSE(bytes.empty()) << c.fixture;
        auto m = compile(bytes);
        ASSERT_FALSE(m.ok()) << c.fixture << " was accepted";
        EXPECT_NE(m.error().find(c.error), std::string::npos) << c.fixture << ": " << m.error();
    }
}

struct MalformedCase {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
};

// The eight bytes of magic and version that open a wasm module. It expands to a bare comma list so
// that it can start an initializer.
#define HEADER 0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00

TEST(Validation, MalformedBinariesAreRefusedWithTheirReason) {
    // A section is an id, a size and its content, and many rows lie about one of these. In
    // "section past the end" the size says 10 while one byte follows.
    const MalformedCase cases[] = {
        {"empty", {}, "magic header not detected"},
        {"wrong magic", {0x00, 0x61, 0x73, 0x6e, 1, 0, 0, 0}, "magic header not detected"},
        {"wrong version", {0x00, 0x61, 0x73, 0x6d, 2, 0, 0, 0}, "unknown binary version"},
        {"component", {0x00, 0x61, 0x73, 0x6d, 0x0d, 0, 1, 0}, "component"},
        {"section past the end", {HEADER, 1, 10, 1}, "unexpected end"},
        {"unknown section", {HEADER, 13, 0}, "malformed section id"},
        {"sections out of order", {HEADER, 3, 1, 0, 1, 1, 0}, "out of order"},
        {"overlong LEB", {HEADER, 1, 7, 1, 0x60, 0x80, 0x80, 0x80, 0x80, 0x80}, "integer"},
        {"functions without code",
         {HEADER, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0},
         "inconsistent lengths"},
        {"bad value type", {HEADER, 1, 5, 1, 0x60, 1, 0x55, 0}, "malformed value type"},
        {"illegal opcode",
         {HEADER, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0, 10, 5, 1, 3, 0, 0xff, 0x0b},
         "illegal opcode ff"},
        {"body without end",
         {HEADER, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0, 10, 4, 1, 2, 0, 0x01},
         "unexpected end"},
        {"bad UTF-8 name", {HEADER, 7, 5, 1, 2, 0xc3, 0x28, 0}, "malformed UTF-8"},
        {"section size too small", {HEADER, 1, 2, 1, 0x60, 0, 0}, "unexpected end"},
    };
    for (const auto& c : cases) {
        auto m = compile(c.bytes);
        ASSERT_FALSE(m.ok()) << c.what << " was accepted";
        EXPECT_NE(m.error().find(c.error), std::string::npos) << c.what << ": " << m.error();
    }
}

// Every prefix of a valid module is either valid or refused; none may crash the decoder.
TEST(Validation, EveryTruncationOfARealModuleIsHandled) {
    auto bytes = fixture("c/programs.wasm");
    ASSERT_FALSE(bytes.empty());
    // The step grows with the length: lengths up to 63 are tried one by one, 64 is followed by 66,
    // and 640 by 651. The start is covered densely and a large module still needs few compiles.
    for (size_t n = 0; n < bytes.size(); n += 1 + n / 64) {
        auto m = compile(std::span<const uint8_t>(bytes.data(), n));
        (void)m.ok();
    }
    // and flipping single bytes
    for (size_t i = 8; i < bytes.size(); i += 7) {
        auto copy = bytes;
        // XOR with a nonzero value changes the byte whatever it was. The copy is made anew each
        // round, so one byte at a time is wrong.
        copy[i] ^= 0x5a;
        auto m = compile(copy);
        (void)m.ok();
    }
}

}  // namespace
}  // namespace wasm::test
