// pd through a real Luau VM standing in for the engine's code runtime, over an offline world:
// the world API is a Luau table that records what it was given and answers as a world with no
// remote, no head and a clean working tree.

#include <gtest/gtest.h>

#include "luau_runtime.hpp"
#include "vorn_shell/pd.hpp"
#include "vorn_shell/shell.hpp"

namespace vorn::shell {
namespace {

// Most functions print or return their arguments, so a test can read from pd's output exactly what
// reached the world. `commit` returns its text, while `stash`, `log` and `createBranch` print
// theirs. `add` raises with level 0, which keeps Luau from putting a source position before the
// message the tests compare. `show` answers "c1" with a table and anything else with a plain
// string, and `diff` is empty only when called with no arguments, so both output paths can be
// reached.
constexpr const char* kOfflineWorld = R"lua(
local refused = { ["/vorn/bad.luau"] = true }
world = {
  vcsStatus = function() return { staged = {}, dirty = {}, untracked = {}, local_identity = "00112233aabbccdd" } end,
  branch = function() return "main" end,
  head = function() return nil end,
  commit = function(m) return "id:" .. m end,
  add = function(p) if refused[p] then error("path is not tracked: " .. p, 0) end end,
  createBranch = function(name, from) print("create:" .. name .. ":" .. tostring(from)) end,
  stash = function(label) print("stash:" .. tostring(label)) end,
  log = function(opts) print("limit:" .. tostring(opts.limit)) return {} end,
  show = function(...)
    local args = {...}
    if args[1] == "c1" then
      return { commit = { commit_id = "c1", message = "first" }, entries = { { path = "/vorn/a.luau", size_bytes = 3, is_text = true } },
               diff = { { action = "added", path = "/vorn/a.luau", is_text = true, hunks = { { old_start = 0, old_count = 0, new_start = 1, new_count = 1, lines = { { op = "+", text = "x=1" } } } } } } }
    end
    print("show:" .. table.concat(args, "|")) return "raw"
  end,
  diff = function(...)
    if select("#", ...) == 0 then return {} end
    return { { action = "modified", path = "/vorn/b.png", is_text = false, added = 0, removed = 0 } }
  end,
}
)lua";

// Relative paths in these tests resolve against the default `/vorn`. A null `runtime` is allowed
// and stands for a shell with no code execution, so tests can check which answers need none.
ShellResult pd(const std::vector<std::string>& args, const CodeRuntime* runtime,
               const std::string& cwd = "/vorn") {
    return pd_command(args, cwd, runtime);
}

TEST(Pd, HelpTexts) {
    const std::string usage(pd_usage());
    // The exact newline count pins the whole usage text, so adding or dropping a usage line means
    // changing this number too.
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 124);
    EXPECT_EQ(usage.substr(0, usage.find('\n')),
              "pd — git-style CLI for the editor's versioning surface");
    // A leading help word wins over what follows it, so `help log` prints the general usage and
    // not the page for `log`.
    for (const char* word : {"help", "-h", "--help"})
        EXPECT_EQ(pd({word, "log"}, nullptr), ShellResult::success(usage)) << word;
    // No arguments gives the same text as asking for help, but as a failure with code 2, so a
    // script can tell the two apart.
    EXPECT_EQ(pd({}, nullptr), ShellResult::failure(usage, 2));
    EXPECT_EQ(
        pd({"log", "--help"}, nullptr).out,
        "pd log\n  pd log [-n N]             List commits on the active branch (newest first)\n\n"
        "Every subcommand:  pd --help\nThe conceptual guide:  man development\n");
    // Only the order of the two entries is checked, which leaves the wording around them free to
    // change.
    const std::string discard = pd({"discard", "-h"}, nullptr).out;
    EXPECT_LT(discard.find("<staged-path>"), discard.find("<unstaged>"));
    // `rfind(text, 0)` looks only at position 0, so comparing it with 0 is a prefix test. The
    // singular `world` leads to the `worlds` entries.
    EXPECT_EQ(pd({"world", "-h"}, nullptr).out.rfind("pd world\n  pd worlds list", 0), 0u);
    EXPECT_EQ(
        pd({"diff", "--help"}, nullptr).out.rfind("pd diff — show changes (mirrors git diff)", 0),
        0u);
    // After `login`, the bare word `help` works like the flag.
    EXPECT_EQ(pd({"login", "help"}, nullptr).out.find("`--as` pre-fills") != std::string::npos,
              true);
}

// Each table row must match in output, error text and exit code 2, because whole results are
// compared. The runtime is a working one, so a refusal here comes from the arguments and not from
// a runtime that is absent.
TEST(Pd, RefusalsWordForWord) {
    testing::LuauRuntime luau(kOfflineWorld);
    const CodeRuntime* rt = &luau.runtime;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"commit", "foo"}, "pd commit: unknown arg 'foo'"},
        {{"commit", "-m"}, "pd commit: -m requires a message"},
        {{"commit"}, "pd commit: missing -m <message>"},
        {{"log", "-n", "-1"}, "pd log: -n value must be a non-negative integer"},
        {{"log", "-n", "x"}, "pd log: -n value must be a non-negative integer"},
        {{"stash", "list", "x"}, "pd stash list: unexpected args (got 1)"},
        {{"stash", "pop", "x"}, "pd stash pop: handle must be a positive integer (got 'x')"},
        {{"restore", "1", "2"}, "pd restore: too many args (got 2; expected one handle)"},
        {{"discard", "-A"},
         "pd discard: blanket discard is not allowed.\n\nDiscard one path at a time. See `man "
         "development` for why."},
        {{"merge"},
         "pd merge: expected exactly one arg\n\n  pd merge <source-branch>   # git merge "
         "<source>\n  pd merge --abort           # git merge --abort"},
        {{"pr", "merge", "w", "x"}, "pd pr merge: number must be a positive integer"},
        {{"install", "lib", "g", "--follow-latest", "bogus"},
         "pd install lib: unexpected argument 'bogus'"},
        {{"worlds", "create", "n"},
         "pd worlds create: missing <name> and/or <title>\n\nUsage:\n  pd worlds create <name> "
         "<title> [visibility]"},
        {{"logout", "now"}, "pd logout: unexpected argument 'now' (logout takes no arguments)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd(c.args, rt), ShellResult::failure(c.err, 2)) << c.err;
    }
    // The refusals above must be decided before any Luau is handed to the runtime. The check
    // covers only what ran before it, so a case that does reach the world belongs below this line.
    EXPECT_TRUE(luau.programs.empty());

    const std::string usage(pd_usage());
    // A subcommand is matched by exact letter case. A word that differs only in case is refused,
    // with the right spelling suggested.
    EXPECT_EQ(pd({"Status"}, rt).err,
              "pd: unknown subcommand 'Status'. Did you mean 'pd status'?\n\n" + usage);
    // The cut length equals the length of the expected text, here 56 characters, so further
    // suggestions and the usage may follow unchecked. Changing the expected text means changing
    // the number with it.
    EXPECT_EQ(pd({"worldz"}, rt).err.substr(0, 56),
              "pd: unknown subcommand 'worldz'. Did you mean 'pd world'");
    EXPECT_EQ(pd({"logn"}, rt).err.substr(0, 52),
              "pd: unknown subcommand 'logn'. Did you mean 'pd log'");
    // With no subcommand close enough, the suggestion is left out and the usage follows directly.
    EXPECT_EQ(pd({"xyz"}, rt).err, "pd: unknown subcommand 'xyz'.\n\n" + usage);
    // `help` followed by a help flag is looked up as a subcommand and refused, unlike `help log`
    // in the help test. The suggestion `head` differs from it in two letters, so near matches
    // reach further than one typo.
    EXPECT_EQ(pd({"help", "--help"}, rt).err.substr(0, 53),
              "pd: unknown subcommand 'help'. Did you mean 'pd head'");
    EXPECT_EQ(pd({"checkout", "abc"}, rt),
              ShellResult::error(
                  "pd checkout: not yet implemented (PR blocker — see `man development` for the "
                  "agreed shape and status)\n\nswitches your view to a previous commit "
                  "(per-client snapshot;\ndoes not touch other editors)."));
    // A well-formed command gets as far as needing the runtime, and its absence is then reported
    // as an error of its own.
    EXPECT_EQ(pd({"status"}, nullptr),
              ShellResult::error("pd: no code execution runtime available"));
}

// `branch` supplies the name in the first line. The status table has three empty lists and no
// remote fields, which gives the hint to fetch and the clean closing line.
TEST(Pd, StatusOnAnOfflineWorld) {
    testing::LuauRuntime luau(kOfflineWorld);
    EXPECT_EQ(
        pd({"status"}, &luau.runtime),
        ShellResult::success("on branch main\n"
                             "no remote-tracking data - run `pd fetch` to compare with origin\n"
                             "\n"
                             "nothing to commit, working tree clean\n"));
}

// Each value would end a quoted string, a long bracket string or a line if it were pasted into
// Luau source as it is. Getting it back byte for byte shows that it arrived as a string value and
// that none of it ran.
TEST(Pd, HostileValuesReachTheWorldUnchanged) {
    testing::LuauRuntime luau(kOfflineWorld);
    const CodeRuntime* rt = &luau.runtime;
    // The value with a NUL is built with an explicit length, since a `std::string` made from a
    // bare literal would stop at the NUL.
    const std::string hostile[] = {
        "plain",
        "quote \" and ' and \\ backslash",
        "]] end of a long string [[",
        "line one\nline two\r\n\ttab",
        "-- a comment\nos.exit(1) --",
        "\"); error('escaped') --",
        std::string("nul \0 and \x7f and \xc3\xa9", 17),
    };
    for (const std::string& value : hostile) {
        EXPECT_EQ(pd({"commit", "-m", value}, rt), ShellResult::success("id:" + value + "\n"))
            << value;
        // The value goes in twice, as the name and as the start point, so both argument positions
        // are covered. The first output line is printed by the world and the second is pd's own.
        EXPECT_EQ(pd({"branch", value, "--from", value}, rt).out,
                  "create:" + value + ":" + value + "\nbranch " + value +
                      " created — open a session on it by booting with --branch, or merge it back "
                      "with pd merge\n");
        EXPECT_EQ(pd({"stash", value}, rt).out, "stash:" + value + "\nstashed: " + value + "\n");
        // `--` must reach the world as an argument of its own, which is why it shows up between
        // the two values. The returned string "raw" is printed after what the call itself printed.
        EXPECT_EQ(pd({"show", value, "--", value}, rt).out,
                  "show:" + value + "|--|" + value + "\nraw\n");
    }
    // A leading plus sign is accepted and the world receives 7. The empty list it returns becomes
    // the `(no commits)` line.
    EXPECT_EQ(pd({"log", "-n", "+7"}, rt).out, "limit:7\n(no commits)\n");
}

// A table from the world is laid out by pd: the size 3 becomes `3b`, and the hunk's old 0,0 and
// new 1,1 become `@@ -0,0 +1,1 @@`.
TEST(Pd, ShowAndDiffRendering) {
    testing::LuauRuntime luau(kOfflineWorld);
    EXPECT_EQ(
        pd({"show", "c1"}, &luau.runtime).out,
        "commit  c1\n\n    first\n\nFiles (1):\n  /vorn/a.luau  3b\n\n+++ /vorn/a.luau (added)\n"
        "@@ -0,0 +1,1 @@\n+x=1\n");
    EXPECT_EQ(pd({"diff"}, &luau.runtime).out, "(no differences)\n");
    // The world has an entry to show only when `diff` is given an argument, so this also shows
    // that `--stat` leads to a call with one. A file that is not text is marked `(binary)` in
    // place of its line counts.
    EXPECT_EQ(pd({"diff", "--stat"}, &luau.runtime).out, "modified  /vorn/b.png  (binary)\n");
    // The world has no head, and nil prints as an empty line, not as an error.
    EXPECT_EQ(pd({"head"}, &luau.runtime).out, "\n");
}

// One refused path does not undo or hide the others: the staged path stays in `out`, the refused
// one is explained in `err`, and the exit code is 1. Both are reported by absolute path, although
// `a.luau` was given relative to `/vorn`.
TEST(Pd, AddStagesPathByPath) {
    testing::LuauRuntime luau(kOfflineWorld);
    ShellResult r = pd({"add", "a.luau", "/vorn/bad.luau"}, &luau.runtime);
    EXPECT_EQ(r.out, "added: /vorn/a.luau");
    EXPECT_EQ(r.err,
              "could not add /vorn/bad.luau: path is not tracked: /vorn/bad.luau\n"
              "pd add: 1 of 2 path(s) could not be staged");
    EXPECT_EQ(r.exit_code, 1);
    // Without a runtime the failure is still counted per path, so the summary line reads 1 of 1.
    ShellResult none = pd({"add", "x"}, nullptr);
    EXPECT_EQ(none.err,
              "could not add /vorn/x: pd: no code execution runtime available\n"
              "pd add: 1 of 1 path(s) could not be staged");
}

TEST(Pd, ThroughTheShell) {
    testing::LuauRuntime luau(kOfflineWorld);
    ShellSession session;
    session.fs = make_mem_file_system();
    session.code_runtime = std::make_shared<CodeRuntime>(luau.runtime);
    // The double quotes around `$M` keep its spaces and quote characters in one word, so commit
    // sees a single message.
    EXPECT_EQ(session.run("M='\"]]; os.exit() --'; pd commit -m \"$M\" | cat", "/vorn").out,
              "id:\"]]; os.exit() --\n");
    // An unquoted substitution is split at blanks: `two` becomes the message and `words` is left
    // over as an unknown argument.
    EXPECT_EQ(session.run("pd commit -m $(echo 'two words')", "/vorn").err,
              "pd commit: unknown arg 'words'");
    EXPECT_EQ(session.run("pd status | head -n 1", "/vorn").out, "on branch main\n");
}

// Tab, newline and carriage return get their short escapes, while other control bytes, 0x7f and
// bytes of multi-byte characters become two-digit `\x` escapes. A quoted value therefore stays on
// one line of plain ASCII.
TEST(LuauQuote, Bytes) {
    EXPECT_EQ(luau_quote(""), "\"\"");
    EXPECT_EQ(luau_quote("a\"\\b"), "\"a\\\"\\\\b\"");
    EXPECT_EQ(luau_quote("\x7f"), "\"\\x7f\"");
    EXPECT_EQ(luau_quote(std::string(1, '\0')), "\"\\x00\"");
    EXPECT_EQ(luau_quote("\x1b\xc3\xa9\t\n\r"), "\"\\x1b\\xc3\\xa9\\t\\n\\r\"");
}

}  // namespace
}  // namespace vorn::shell
