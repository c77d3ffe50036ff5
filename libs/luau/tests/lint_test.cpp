// The linter through its plain-function interface: which sources warn, where, and in what words;
// the comment directives that switch rules off; parse errors instead of warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "luau/lint.hpp"

namespace {

// Drives the linter with small Luau sources and compares the records it hands back. Most tests go
// through lintSource, which turns one lint run into a plain vector and frees the handle, and then
// ofCode, which narrows that vector to one rule. A table of sources covers the rules one row at a
// time, while separate tests cover host globals, directives and the mask, parse errors, very deep
// trees and odd arguments. The last of these calls the interface directly, because the helper
// hides the handle it needs to misuse.
struct Found {
    int code;
    uint32_t line, col;
    std::string message;
};

// Lints the source with every mask bit set unless told otherwise, and also checks the interface's
// own promises on each call: a non-null result, a readable record for each index below the count,
// and a refusal at the count itself.
std::vector<Found> lintSource(const std::string& source, std::vector<const char*> globals = {},
                              uint64_t mask = ~uint64_t(0)) {
    // Starts at a wrong value so that a call that forgets to write the count is noticed: the loop
    // would then ask for records that do not exist and fail.
    size_t count = 99;
    luau_lint::LintResult* r =
        vorn_luau_lint(source.data(), source.size(), mask, globals.data(), globals.size(), &count);
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_NE(r, nullptr);
    std::vector<Found> out;
    for (size_t i = 0; i < count; ++i) {
        luau_lint::LintWarningRecord rec;
        EXPECT_TRUE(vorn_luau_lint_warning(r, i, &rec));
        // The message is taken by its stated length, not up to a NUL, and copied so that it
        // outlives the result freed below.
        out.push_back({rec.code, rec.begin_line, rec.begin_col,
                       std::string(rec.message, size_t(rec.message_length))});
    }
    luau_lint::LintWarningRecord rec;
    // The index equal to the count is the first one out of range. For a source without warnings
    // this asks for index 0.
    EXPECT_FALSE(vorn_luau_lint_warning(r, count, &rec));
    vorn_luau_lint_free(r);
    return out;
}

// Keeps the order in which the linter reported the warnings, so element 0 of the outcome is the
// first warning of that code.
std::vector<Found> ofCode(const std::vector<Found>& all, int code) {
    std::vector<Found> out;
    for (const Found& f : all)
        if (f.code == code) out.push_back(f);
    return out;
}

// One row of the rule table. The position is looked at only when a message is expected, so rows
// that must stay silent leave line and col at their defaults.
struct Case {
    const char* name;
    int code;
    const char* source;
    // empty: the source must not warn with this code
    const char* message;
    uint32_t line = 0;  // 0-based, of the first warning of the code
    // 0-based like the line: in print(foo) the name starts at column 6.
    uint32_t col = 0;
};

using namespace luau_lint;

// A row is judged by its own code alone, so its source may set off other rules without failing.
// Positions in the fields count from 0, but those inside the message texts count from 1. In "local
// a, a = 1, 2" the first name stands at offset 6 and the second at 9, so the row expects col 9 and
// a message naming column 7. When adding a rule, pair a source that warns with a near miss that
// must not, as most groups here do.
const Case kCases[] = {
    {"unknown global read", UnknownGlobal, "print(foo)",
     "Unknown global 'foo'; consider assigning to it first", 0, 6},
    {"global assigned later in the file", UnknownGlobal, "local function f() return x end\nx = 1",
     ""},
    {"builtin library", UnknownGlobal, "print(math.floor(1), string, integer)", ""},
    {"global only used in one function", GlobalUsedAsLocal,
     "local function f()\n  total = 0\n  total += 1\n  return total\nend\nreturn f",
     "Global 'total' is only used in the enclosing function defined at line 1; consider "
     "changing it to local",
     1, 2},
    {"global read first, or used in two places", GlobalUsedAsLocal,
     "local function f() count = count + 1 end\nlocal function g() shared = 1 end\n"
     "print(shared)\nreturn f, g",
     ""},
    {"two statements on a line", SameLineStatement, "local a = 1 print(a)",
     "A new statement is on the same line; add semi-colon on previous statement to silence", 0, 12},
    {"separated by a semicolon, or nested", SameLineStatement,
     "local a = 1; print(a)\nif a then print(a) end\nlocal function f() return a end\nf()", ""},
    {"local shadows local", LocalShadow,
     "local a = 1\ndo\n  local a = 2\n  print(a)\nend\nprint(a)",
     "Variable 'a' shadows previous declaration at line 1", 2, 8},
    {"parameter shadows local", LocalShadow,
     "local x = 1\nlocal function f(x) return x end\nprint(f(x))",
     "Variable 'x' shadows previous declaration at line 1", 1, 17},
    {"local shadows a used global", LocalShadow, "print(1)\nlocal print = 2\nreturn print",
     "Variable 'print' shadows a global variable used at line 1", 1, 6},
    {"underscore names never shadow", LocalShadow, "local _a = 1\ndo local _a = 2 end", ""},
    {"unused local", LocalUnused, "local value = 1",
     "Variable 'value' is never used; prefix with '_' to silence", 0, 6},
    {"local written but never read", LocalUnused, "local v = 1\nv = 2",
     "Variable 'v' is never used; prefix with '_' to silence", 0, 6},
    {"read local", LocalUnused, "local v = 1\nprint(v)", ""},
    {"underscore local", LocalUnused, "local _v = 1\nlocal _ = 2", ""},
    {"unused parameter and loop variable", LocalUnused,
     "local function f(a) end\nf()\nfor i = 1, 2 do end\nfor k, v in pairs({}) do end", ""},
    {"unused local function", FunctionUnused, "local function helper() end",
     "Function 'helper' is never used; prefix with '_' to silence", 0, 15},
    {"recursive use counts", FunctionUnused, "local function f(n) return f(n) end\nreturn f", ""},
    {"unused import", ImportUnused, "local Mod = require(script)",
     "Import 'Mod' is never used; prefix with '_' to silence", 0, 6},
    {"builtin global write", BuiltinGlobalWrite, "math = {}",
     "Built-in global 'math' is overwritten here; consider using a local or changing the name", 0,
     0},
    {"builtin function replaced", BuiltinGlobalWrite, "function print() end",
     "Built-in global 'print' is overwritten here; consider using a local or changing the name", 0,
     9},
    {"field of a builtin", BuiltinGlobalWrite, "function math.clamp01(x) return x end", ""},
    {"placeholder read", PlaceholderRead, "for _, v in ipairs({}) do print(_, v) end",
     "Placeholder value '_' is read here; consider using a named variable", 0, 32},
    {"placeholder written only", PlaceholderRead, "local _ = 1\n_ = 2", ""},
    {"after an if that always returns", UnreachableCode,
     "local function f(x)\n  if x then return 1 else return 2 end\n  print(x)\nend\nreturn f",
     "Unreachable code (previous statement always returns)", 2, 2},
    {"after error", UnreachableCode, "error('x')\nprint(1)",
     "Unreachable code (previous statement always errors)", 1, 0},
    {"after an if that always breaks", UnreachableCode,
     "while true do\n  if a then break else break end\n  print(1)\nend",
     "Unreachable code (previous statement always breaks)", 2, 2},
    {"if without else", UnreachableCode, "if a then return end\nprint(1)", ""},
    {"assert that may pass", UnreachableCode, "assert(a)\nprint(1)", ""},
    {"loop iterates backwards", ForRange, "for i = 10, 1 do print(i) end",
     "For loop should iterate backwards; did you forget to specify -1 as step?", 0, 0},
    {"loop from zero over an array", ForRange, "local t = {}\nfor i = 0, #t do print(t[i]) end",
     "For loop starts at 0, but arrays start at 1", 1, 0},
    {"loop counting down", ForRange, "for i = 10, 1, -1 do print(i) end", ""},
    {"too few values", UnbalancedAssignment, "local a, b = 1\nprint(a, b)",
     "Assigning 1 values to 2 variables initializes extra variables with nil; add 'nil' to "
     "value list to silence",
     0, 0},
    {"too many values", UnbalancedAssignment, "local a = 1, 2\nprint(a)",
     "Assigning 2 values to 1 variables leaves some values unused", 0, 0},
    {"a call fills the rest", UnbalancedAssignment, "local a, b = f()\nprint(a, b)", ""},
    {"no values at all", UnbalancedAssignment, "local a, b\nprint(a, b)", ""},
    {"duplicate local", DuplicateLocal, "local a, a = 1, 2\nprint(a)",
     "Variable 'a' already defined on column 7", 0, 9},
    {"duplicate parameter", DuplicateLocal, "local function f(x, x) return x end\nreturn f",
     "Function parameter 'x' already defined on column 18", 0, 20},
    {"self given twice", DuplicateLocal, "local t = {}\nfunction t:m(self) return self end",
     "Function parameter 'self' already defined implicitly", 1, 13},
    {"elseif repeats a condition", DuplicateCondition,
     "if a == 1 then\nprint(1)\nelseif a == 1 then\nprint(2)\nend",
     "Condition has already been checked on line 1", 2, 7},
    {"and repeats an operand", DuplicateCondition, "print(a and b and a)",
     "Condition has already been checked on column 7", 0, 18},
    {"different conditions", DuplicateCondition, "if a then print(1) elseif b then print(2) end",
     ""},
    {"uninitialized local read", UninitializedLocal, "local x\nprint(x)",
     "Variable 'x' defined at line 1 is never initialized or assigned; initialize with 'nil' to "
     "silence",
     1, 6},
    {"assigned later", UninitializedLocal, "local x\nif a then x = 1 end\nprint(x)", ""},
    {"duplicate function", DuplicateFunction,
     "local t = {}\nfunction t.f() end\nfunction t.f() end",
     "Duplicate function definition: 't.f' also defined on line 2", 2, 0},
    {"deprecated table.getn", DeprecatedApi, "print(table.getn({}))",
     "Member 'table.getn' is deprecated, use '#' instead", 0, 6},
    {"table.insert at index 0", TableOperations, "local t = {}\ntable.insert(t, 0, 1)",
     "table.insert uses index 0 but arrays are 1-based; did you mean 1 instead?", 1, 16},
    {"table.insert before the last", TableOperations, "local t = {}\ntable.insert(t, #t, 1)",
     "table.insert will insert the value before the last element, which is likely a bug; "
     "consider removing the second argument or wrap it in parentheses to silence",
     1, 16},
    {"and-or with a nil middle", MisleadingAndOr, "print(a and nil or 1)",
     "The and-or expression always evaluates to the second alternative because the first "
     "alternative is nil; consider using if-then-else expression instead",
     0, 6},
    {"and-or with a value", MisleadingAndOr, "print(a and 0 or 1)", ""},
    {"not binds tighter than ==", ComparisonPrecedence, "print(not a == b)",
     "not X == Y is equivalent to (not X) == Y; consider using X ~= Y, or wrap one of the "
     "expressions in parentheses to silence",
     0, 6},
    {"chained comparison", ComparisonPrecedence, "print(a < b < c)",
     "X < Y < Z is equivalent to (X < Y) < Z; wrap one of the expressions in parentheses to "
     "silence",
     0, 6},
    {"parenthesised not", ComparisonPrecedence, "print((not a) == b)", ""},
    {"return with a value, then falling off the end", ImplicitReturn,
     "local function pick(x)\n  if x then return 1 end\nend\nreturn pick",
     "Function 'pick' can implicitly return no values even though there's an explicit return at "
     "line 2; add explicit return to silence",
     2, 0},
    {"every path returns", ImplicitReturn,
     "local function f(x)\n  if x then return 1 end\n  return 2\nend\n"
     "local function g()\n  while true do\n    if h() then return 1 end\n  end\nend\n"
     "local function k(x)\n  if x then return end\nend\nreturn f, g, k",
     ""},
    {"bad format specifier", FormatString, "print(string.format('%d %y', 1, 2))",
     "Invalid format string: invalid format specifier: must be a string format specifier or %", 0,
     20},
    {"format string ends mid-specifier", FormatString, "print(('100%'):format())",
     "Invalid format string: unfinished format specifier", 0, 7},
    {"good format strings", FormatString,
     "print(string.format('%5.2f %-3d %q %s %% %*', 1, 2, 3, 4, 5), ('%x'):format(1))", ""},
    {"native function in a native module", RedundantNativeAttribute,
     "--!native\nlocal t = {}\n@native function t.f() end\nreturn t",
     "native attribute on a function is redundant in a native module; consider removing it", 2, 0},
    {"native function elsewhere", RedundantNativeAttribute,
     "local t = {}\n@native function t.f() end\nreturn t", ""},
    {"unknown directive", CommentDirective, "--!strickt\nreturn 1",
     "Unknown comment directive 'strickt'; did you mean 'strict'?", 0, 0},
    {"directive after code", CommentDirective, "local x = 1\n--!strict\nreturn x",
     "Comment directive is ignored because it is placed after the first non-comment token", 1, 0},
    {"nolint of an unknown rule", CommentDirective, "--!nolint NoSuchRule\nreturn 1",
     "nolint directive refers to unknown lint rule 'NoSuchRule'", 0, 0},
    {"known header directives", CommentDirective, "--!strict\n--!native\n--!optimize 2\nreturn 1",
     ""},
    {"argument back at the statement's column", MultiLineStatement, "print(1,\n2)",
     "Statement spans multiple lines; use indentation to silence", 1, 0},
    {"operand on the next line, inside a function", MultiLineStatement,
     "local function f(a, b)\n  local x = a +\n  b\n  return x\nend\nreturn f",
     "Statement spans multiple lines; use indentation to silence", 2, 2},
    {"indented continuations, tables and bodies", MultiLineStatement,
     "print(1,\n  2)\nlocal t = {\n1,\n}\nlocal f = function()\nreturn 1\nend\n"
     "if t then\nprint(1)\nelseif f then\nprint(2)\nend\n"
     "repeat\nlocal y = 1\nuntil y\nprint(t, f)",
     ""},
    {"decimal literal past a double's precision", IntegerParsing, "print(-9007199254740993)",
     "Number literal exceeded available precision and was truncated to closest representable "
     "number",
     0, 7},
    {"hexadecimal literal past a double's precision", IntegerParsing, "print(0x20000000000001)",
     "Number literal exceeded available precision and was truncated to closest representable "
     "number",
     0, 6},
    {"binary literal of 65 significant bits", IntegerParsing,
     "print(0b11111111111111111111111111111111111111111111111111111111111111111)",
     "Number literal exceeded available precision and was truncated to closest representable "
     "number",
     0, 6},
    {"large literals a double holds exactly", IntegerParsing,
     "print(9007199254740992, 0009007199254740992, 0x10000000000000000, 0x1FFFFFFFFFFFFF,\n"
     "  1e300, 12345678901234567890.5, 18446744073709551616, 0b1, 7i)",
     ""},
};

TEST(LuauLint, EachRuleWarnsWhereItShould) {
    for (const Case& c : kCases) {
        // All rows share one test, so the row's name is attached to any failure inside this
        // iteration.
        SCOPED_TRACE(c.name);
        const std::vector<Found> found = ofCode(lintSource(c.source), c.code);
        if (*c.message == 0) {
            // The streamed message is evaluated only when the expectation fails, which means found
            // has an element; on success found[0] is never touched.
            EXPECT_TRUE(found.empty()) << found[0].message;
            continue;
        }
        // Guards the indexing below. Being fatal, it ends the whole test, so the rows after a
        // missing warning are not run.
        ASSERT_FALSE(found.empty());
        // Only the first warning of the code is compared; further ones from the same source are
        // accepted.
        EXPECT_EQ(found[0].message, c.message);
        EXPECT_EQ(found[0].line, c.line);
        EXPECT_EQ(found[0].col, c.col);
    }
}

// Names supplied by the host count as defined globals, both for reading and for the rule about
// overwriting built-ins.
TEST(LuauLint, HostGlobalsAreKnown) {
    // The control case: without the host's list the same source does warn, so the silence checked
    // next is due to the list.
    EXPECT_EQ(ofCode(lintSource("print(entity)"), UnknownGlobal).size(), 1u);
    // The null and empty entries are passed on with a length of 3, so the linter has to step over
    // them and still honour the real name.
    EXPECT_TRUE(
        ofCode(lintSource("print(entity)", {"entity", nullptr, ""}), UnknownGlobal).empty());
    // writing a host global replaces what the host put there
    EXPECT_EQ(ofCode(lintSource("entity = 1", {"entity"}), BuiltinGlobalWrite).size(), 1u);
}

TEST(LuauLint, DirectivesAndMaskSwitchRulesOff) {
    // Built to trigger exactly two rules, LocalUnused on the first line and UnknownGlobal on the
    // second. The counts below are all measured against that 2.
    const std::string body = "local unused = 1\nprint(foo)";
    EXPECT_EQ(lintSource(body).size(), 2u);
    EXPECT_TRUE(lintSource("--!nolint\n" + body).empty());
    // Naming a rule switches off that rule alone, which leaves the unknown global as the single
    // warning.
    const std::vector<Found> some = lintSource("--!nolint LocalUnused\n" + body);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].code, UnknownGlobal);
    // Several rules can be named in one directive, separated by spaces.
    EXPECT_EQ(lintSource("--!nolint LocalUnused UnknownGlobal\n" + body).size(), 0u);
    // a nolint below the first token is ignored, and says so
    const std::vector<Found> late = lintSource(body + "\n--!nolint");
    // The two warnings of the body survive, and the misplaced directive adds a third of its own.
    EXPECT_EQ(late.size(), 3u);
    EXPECT_EQ(ofCode(late, CommentDirective).size(), 1u);
    // A rule's mask bit is 1 shifted left by its code. With just the LocalUnused bit set, the
    // unknown global goes unreported and 1 of the 2 warnings remains.
    EXPECT_EQ(lintSource(body, {}, uint64_t(1) << LocalUnused).size(), 1u);
    // An empty mask turns everything off for a source that parses.
    EXPECT_TRUE(lintSource(body, {}, 0).empty());
}

TEST(LuauLint, ParseErrorsReplaceWarnings) {
    // The first line would earn an unused-local warning if the source parsed. The second line does
    // not parse, so the sole record must be the parse error.
    const std::vector<Found> found = lintSource("local unused = 1\nx == = 2");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, kParseErrorCode);
    // Lines count from 0, so 1 is the second line, where the stray operator stands.
    EXPECT_EQ(found[0].line, 1u);
    // The wording is left open here; only the presence of some text is required.
    EXPECT_FALSE(found[0].message.empty());
    // An empty source is a valid program, giving neither a parse error nor a warning. The helper
    // also checks that it still yields a non-null result.
    EXPECT_TRUE(lintSource("").empty());
}

// Guards against work that grows badly with the length of an operator chain. No time limit is
// asserted: a pass that recursed per level could exhaust the stack, and one that compared all
// pairs of the 50,001 operands would need about 1.25 billion comparisons.
TEST(LuauLint, LongOperatorChainsEndQuickly) {
    // Chains like these are built in a loop, so their trees are as deep as the source is long.
    std::string ands = "return ";
    // The second chain uses an arithmetic operator, so depth is also tried on a tree that is not
    // made of conditions.
    std::string adds = "return ";
    for (int i = 0; i < 50000; ++i) {
        ands += "a and ";
        adds += "b + ";
    }
    // The loop leaves a dangling operator, so a last operand is needed for the source to parse;
    // otherwise a parse error would replace the warnings looked for below.
    ands += "a";
    adds += "b";
    // The operands are all the same name, so a repeated condition must still be found in a chain
    // this long.
    EXPECT_FALSE(ofCode(lintSource(ands), DuplicateCondition).empty());
    // Nothing defines b, so this warning shows that the deep tree was really visited and not just
    // skipped.
    EXPECT_FALSE(ofCode(lintSource(adds), UnknownGlobal).empty());
}

// Calls the interface without the helper, to pin down what it does with null arguments and with a
// source given only by pointer and length.
TEST(LuauLint, HandleEdges) {
    luau_lint::LintWarningRecord rec;
    // A null result must be refused, not read.
    EXPECT_FALSE(vorn_luau_lint_warning(nullptr, 0, &rec));
    // Freeing null must do nothing, so callers can release a result without testing it first.
    vorn_luau_lint_free(nullptr);
    size_t count = 0;
    luau_lint::LintResult* r = vorn_luau_lint("local a", 7, ~uint64_t(0), nullptr, 0, &count);
    ASSERT_NE(r, nullptr);
    // The unused local gives one warning, so index 0 is valid and the refusal on the next line can
    // only come from the null record pointer.
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(vorn_luau_lint_warning(r, 0, nullptr));
    vorn_luau_lint_free(r);
    // no count pointer, source not NUL-terminated
    const char src[] = {'p', 'r', 'i', 'n', 't', '(', 'z', ')', 'x', 'x'};
    // The length 8 covers print(z) and stops before the two trailing x characters. Reading past it
    // would turn the source into print(z)xx, which does not parse, and the expected warning would
    // not appear.
    r = vorn_luau_lint(src, 8, ~uint64_t(0), nullptr, 0, nullptr);
    // Without a count the caller can still fetch records by index. The assertion is fatal because
    // rec is read right after it.
    ASSERT_TRUE(vorn_luau_lint_warning(r, 0, &rec));
    EXPECT_EQ(std::string(rec.message, size_t(rec.message_length)),
              "Unknown global 'z'; consider assigning to it first");
    // The end column is exclusive: z occupies column 6 alone, so its range ends at 7.
    EXPECT_EQ(rec.end_col, 7u);
    vorn_luau_lint_free(r);
}

}  // namespace
