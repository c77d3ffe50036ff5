/*
 * Turns a `pd` command line into a Luau program and hands it to the runtime supplied by the
 * caller. pd_command answers help requests, dispatch checks the arguments and builds the program
 * text, and run_snippet passes it on and returns the runtime's result. Argument mistakes are
 * refused with exit code 2 before any Luau runs. Words from the user enter a program as luau_quote
 * literals or as numbers printed from parsed integers, not as raw text. Nothing is kept between
 * calls here, so repository and login state is read afresh by the scripts.
 */
#include "vorn_shell/pd.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "internal.hpp"
#include "pd_texts.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Args = std::vector<std::string>;

// Feeds suggestion and pd_subcommand_help, but not dispatch, which has its own chain of
// comparisons. A new subcommand needs an entry here and a branch there: without the entry it runs
// but gets no usage-derived help and is never suggested. Order matters a little, because
// suggestion keeps the earlier of two names that tie on distance and length.
constexpr std::string_view kSubcommands[] = {
    "login",   "auth",    "logout", "target",  "status",     "log",        "show",    "head",
    "branch",  "diff",    "merge",  "fetch",   "forkstatus", "contribute", "pr",      "resolve",
    "updates", "pull",    "add",    "unstage", "commit",     "push",       "discard", "checkout",
    "stash",   "restore", "trash",  "affirm",  "reset",      "install",    "worlds",  "world"};

// Exit code 2 marks a command line that was turned down before a program was run for it, which
// keeps it apart from the 1 that run_add sets when staging itself fails.
ShellResult refuse(std::string message) {
    return ShellResult::failure(std::move(message), 2);
}

// A missing value becomes the bare word nil, so the script receives a real nil. A user who types
// nil gets the string "nil" in quotes, and the two stay distinct.
std::string literal_or_nil(const std::optional<std::string>& value) {
    return value ? luau_quote(*value) : "nil";
}

// Only tells whether the text is an unsigned 64-bit number; the value is thrown away. One leading
// '+' is removed by hand because from_chars does not accept it. The end pointer must reach the end
// of the text, so "12x" fails, as do "", "+", "-1" and anything above 18446744073709551615.
bool parse_u64(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The search resumes after the inserted text, so a replacement that itself contains the pattern is
// not expanded again and the loop ends. The pattern must not be empty: an empty one matches at
// every position and the loop would never finish.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Shared Luau helpers of the snippets: the path of a status entry and the author label.
constexpr std::string_view kPrelude = R"lua(local function pd_path(e)
  if type(e) == "table" then
    if e.path ~= nil then return tostring(e.path) end
    return tostring(e)
  end
  return tostring(e)
end
local function pd_author(hex)
  if type(hex) ~= "string" then return "?" end
  return "User-" .. string.sub(hex, 1, 8)
end
local function pd_or(v, fallback)
  if v == nil then return fallback end
  return v
end
)lua";

// The helpers in kPrelude are Luau locals, so they have to stand before the body in the same
// program for pd_path, pd_author and pd_or to be visible to it.
std::string snippet(std::string_view body) {
    return std::string(kPrelude) + std::string(body);
}

// Lists that are absent default to empty tables, so their sections are left out. The display name
// is read under pcall, so a failure there costs only the name in "you (name)". writer returns nil
// for an id shorter than 8 characters, and the dirty line is then printed without a label. Ahead
// and behind text comes from the last fetch, not from a new query. The content check covers staged
// and dirty paths but not untracked ones, and is skipped if world has no such function.
constexpr std::string_view kStatus = R"lua(local s = world.vcsStatus()
local staged = s.staged or {}
local dirty = s.dirty or {}
local untracked = s.untracked or {}
local own = s.local_identity
local name = nil
if type(world.connectedUsers) == "table" and type(world.connectedUsers.localUser) == "table" then
  local ok, n = pcall(function() return world.connectedUsers.localUser.displayName end)
  if ok and type(n) == "string" and n ~= "" then name = n end
end
local function writer(hex)
  if type(hex) ~= "string" or #hex < 8 then return nil end
  if hex == own then
    if name then return "you (" .. name .. ")" end
    return "you"
  end
  return pd_author(hex)
end
print(string.format("on branch %s", tostring(world.branch())))
local head = world.head()
if head ~= nil then print("head: " .. tostring(head)) end
local remote = s.remote
if type(remote) == "table" then
  if remote.mirror_commit ~= nil and remote.mirror_commit == head then
    print(string.format("up to date with 'origin/%s' (as of last fetch)", tostring(remote.branch)))
  elseif (remote.behind_at_fetch or 0) > 0 then
    print(string.format("behind 'origin/%s' by %d commit(s) at last fetch - run `pd pull`", tostring(remote.branch), remote.behind_at_fetch))
  else
    print(string.format("remote-tracking 'origin/%s' at %s", tostring(remote.branch), tostring(remote.origin_head)))
  end
else
  print("no remote-tracking data - run `pd fetch` to compare with origin")
end
local unmerged = s.unmerged or {}
if #unmerged > 0 then
  print("\nUnmerged paths (resolve, then pd add + pd commit):")
  for _, u in ipairs(unmerged) do
    print(string.format("  %s (from %s):  %s", tostring(u.kind), tostring(u.source_branch), tostring(u.path)))
  end
end
if #staged > 0 then
  print("\nStaged:")
  for _, e in ipairs(staged) do
    local action = "?"
    if type(e) == "table" then action = tostring(e.action or e.staged_action or "?") end
    print(string.format("  %s  %s", action, pd_path(e)))
  end
end
if #dirty > 0 then
  print("\nDirty (unstaged):")
  for _, e in ipairs(dirty) do
    local label = nil
    if type(e) == "table" then label = writer(e.dirtied_by) end
    if label then print(string.format("  [%s]  %s", label, pd_path(e))) else print("  " .. pd_path(e)) end
  end
end
if #untracked > 0 then
  print("\nUntracked:")
  for _, e in ipairs(untracked) do print("  " .. tostring(e)) end
end
if #staged == 0 and #dirty == 0 and #untracked == 0 then
  print("\nnothing to commit, working tree clean")
end
local scope = {}
for _, e in ipairs(staged) do table.insert(scope, pd_path(e)) end
for _, e in ipairs(dirty) do table.insert(scope, pd_path(e)) end
if type(world.contentRequirements) == "function" then
  local reqs = world.contentRequirements(scope)
  if reqs ~= nil and #reqs > 0 then
    print("\nRequires content before publish (pd push refuses until written):")
    for _, r in ipairs(reqs) do
      print(string.format("  %s (%s): %s", tostring(r.asset), tostring(r.typeName), tostring(r.detail)))
    end
  end
end
)lua";

// When there is no login, the script reports how far a pending link has got. A missing link table
// leaves phase nil and falls through to the hint to run `pd login`. The expiry is floored to whole
// seconds for %d, so 90.7 prints as "in 90s".
constexpr std::string_view kAuthStatus = R"lua(local st = trusted.call("auth.status")
if st.authenticated then
  print("authenticated: yes")
  if st.username ~= nil then print("user:          " .. st.username) end
  if st.userId ~= nil then print("user id:       " .. st.userId) end
  print("issuer:        " .. tostring(st.issuer))
  if type(st.jwtExpiresIn) == "number" then print(string.format("jwt expires:   in %ds", math.floor(st.jwtExpiresIn))) end
else
  print("authenticated: no")
  print("issuer:        " .. tostring(st.issuer))
  local link = st.link
  local phase = type(link) == "table" and link.phase or nil
  print("")
  if phase == "awaiting_approval" then
    print("link pending — approve to finish:")
    print("  open: " .. tostring(link.verificationUrl))
    print("  code: " .. tostring(link.userCode))
  elseif phase == "registering" then
    print("link starting — run `pd auth status` again in a moment for the code.")
  elseif phase == "approved" then
    print("link approved — finishing authentication; run `pd auth status` again in a moment.")
  elseif phase == "error" then
    print("last link error: " .. tostring(link.error))
  else
    print("run `pd login` to link this engine to your Pondrake account.")
  end
end
)lua";

// A template: dispatch must replace __OPTS__ before it is run. An existing login ends the script
// before auth.login is called. The loop then polls up to 40 times with 0.25 s between, about 10
// seconds, and stops as soon as there is a code to show, since the approval itself happens in the
// browser. Level 0 in error() keeps the script position out of the message.
constexpr std::string_view kLogin = R"lua(local st = trusted.call("auth.status")
local function who(u) if u ~= nil then return " as " .. u end return "" end
if st.authenticated then
  print("Already logged in" .. who(st.username) .. " (" .. tostring(st.issuer) .. ").")
  print("Run `pd logout` first to switch accounts.")
  return
end
trusted.call("auth.login", { __OPTS__ })
for _ = 1, 40 do
  local s = trusted.call("auth.linkState")
  if s.phase == "awaiting_approval" then
    print("Link this engine to your Pondrake account:")
    print("")
    print("  1. Open:       " .. tostring(s.verificationUrl))
    print("  2. Enter code: " .. tostring(s.userCode))
    print("")
    print("Approve in your browser — the engine finishes the link automatically.")
    print("Run `pd auth status` to check.")
    return
  elseif s.phase == "approved" then
    print("Linked" .. who(s.username) .. ".")
    return
  elseif s.phase == "error" then
    error("pd login: " .. tostring(s.error), 0)
  end
  task.wait(0.25)
end
print("pd login: still requesting a device code — run `pd auth status` to see it once issued.")
)lua";

// Works out what add_all did by comparing the staged set before and after it. With a staged, b and
// c dirty, and only a and b staged afterwards, it prints "added: b" and then raises an error
// naming c; b stays staged. The dirty list must be taken before add_all, because it is the record
// of what was expected to stage. The results are sorted because pairs() promises no order.
std::string add_all_snippet() {
    return snippet(R"lua(local function staged_set()
  local s = world.vcsStatus() or {}
  local set = {}
  for _, e in ipairs(s.staged or {}) do set[pd_path(e)] = true end
  return set, s
end
local before, status = staged_set()
local dirty = {}
for _, e in ipairs(status.dirty or {}) do table.insert(dirty, pd_path(e)) end
world.add_all()
local after = staged_set()
local added = {}
for p in pairs(after) do if not before[p] then table.insert(added, p) end end
table.sort(added)
for _, p in ipairs(added) do print("added: " .. p) end
local skipped = {}
for _, p in ipairs(dirty) do if not after[p] then table.insert(skipped, p) end end
table.sort(skipped)
if #skipped == 0 then
  if #added == 0 then print("nothing to stage") end
  return
end
local lines = {}
for _, p in ipairs(skipped) do table.insert(lines, "  " .. p) end
error(string.format("pd add: %d dirty path(s) did not stage — their content matches the commit they came " ..
  "from, so there is nothing to record, and `pd diff` reports no differences for them. " ..
  "Stage one by name to record it anyway (`pd add <path>`), or leave them and commit " ..
  "the rest.\n%s", #skipped, table.concat(lines, "\n")), 0)
)lua");
}

// Prints what world.show or world.diff answered.
constexpr std::string_view kRenderDiff = R"lua(local function pd_render_diff(d)
  if d == nil then print("(no diff)") return end
  if type(d) ~= "table" then print(tostring(d)) return end
  if #d == 0 then print("(no differences)") return end
  if type(d[1]) == "string" then
    for _, p in ipairs(d) do print(p) end
    return
  end
  if d[1].hunks == nil then
    for _, f in ipairs(d) do
      if f.is_text == false then
        print(string.format("%s  %s  (binary)", tostring(pd_or(f.action, "?")), tostring(pd_or(f.path, "?"))))
      else
        print(string.format("%s  %s  +%d -%d", tostring(pd_or(f.action, "?")), tostring(pd_or(f.path, "?")), pd_or(f.added, 0), pd_or(f.removed, 0)))
      end
    end
    return
  end
  for i, f in ipairs(d) do
    if i > 1 then print("") end
    local action = pd_or(f.action, "modified")
    local path = tostring(pd_or(f.path, "?"))
    if action == "added" then print(string.format("+++ %s (added)", path))
    elseif action == "removed" then print(string.format("--- %s (removed)", path))
    else print(string.format("diff %s", path)) end
    if f.is_text == false then
      print(string.format("  binary content (%d -> %d bytes)", pd_or(f.size_old, 0), pd_or(f.size_new, 0)))
    else
      for _, h in ipairs(f.hunks) do
        print(string.format("@@ -%d,%d +%d,%d @@", h.old_start, h.old_count, h.new_start, h.new_count))
        for _, l in ipairs(h.lines or {}) do print(l.op .. l.text) end
      end
    end
  end
end
)lua";

// The one place where programs reach the runtime. A null pointer and an unset run callback both
// become an ordinary shell error. The shell's cwd is not passed on, only the fixed "/vorn", which
// is why add, unstage and discard resolve their paths before quoting them.
ShellResult run_snippet(const CodeRuntime* runtime, const std::string& program) {
    if (!runtime || !runtime->run)
        return ShellResult::error("pd: no code execution runtime available");
    return runtime->run("luau", program, "/vorn");
}

// Keeps the message and drops everything from "Stack trace:" on; without that marker find gives
// npos and substr keeps the whole text. The text is trimmed first so that the prefix, 15
// characters long, sits at index 0. "Runtime error: pd add: x" followed by a trace becomes "pd
// add: x".
std::string clean_runtime_error(std::string_view text) {
    std::size_t trace = text.find("Stack trace:");
    std::string t = trim(text.substr(0, trace));
    if (starts_with(t, "Runtime error: ")) t = trim(std::string_view(t).substr(15));
    return t;
}

// Answers without touching the runtime, so the reply is the same whether or not one is available.
ShellResult not_yet_implemented(std::string_view name, std::string_view detail) {
    return ShellResult::error("pd " + std::string(name) +
                              ": not yet implemented (PR blocker — see `man development` for the "
                              "agreed shape and status)\n\n" +
                              std::string(detail));
}

// Finds the listed name with the smallest edit distance to the typed word, within a limit that
// grows with its length. For "stats" the limit is 2; "status" is at distance 1 and "stash" at 2,
// so "status" is offered. Returns an empty string when nothing is close enough, which lets the
// caller append the result unconditionally.
std::string suggestion(std::string_view typed) {
    // Works on code points, so a non-ASCII letter counts as one edit rather than one for each
    // byte. Only the typed word is lowered, as the listed names are already lower case.
    const std::vector<char32_t> word = code_points(ascii_lower(typed));
    const std::size_t n = word.size();
    // Half the word length, held between 1 and 3: one letter allows 1 edit, four letters allow 2,
    // six or more allow 3.
    const std::size_t t = n / 2 == 0 ? 1 : std::min<std::size_t>(n / 2, 3);
    std::optional<std::string_view> best;
    std::size_t best_d = 0;
    for (std::string_view name : kSubcommands) {
        const std::vector<char32_t> cand = code_points(name);
        // Starts just over the limit, so a candidate skipped by the length test below is rejected
        // by the same d > t check.
        std::size_t d = t + 1;
        // The edit distance is at least the difference in length, so names further apart than t
        // need no table. The larger size is put first because the unsigned subtraction would
        // otherwise wrap.
        const std::size_t diff = cand.size() > n ? cand.size() - n : n - cand.size();
        if (diff <= t) {
            // row[j] holds the distance between the letters typed so far and the first j letters
            // of the candidate. Before any letter is read, that is j insertions. Only the previous
            // row is needed, so the full table is never stored.
            std::vector<std::size_t> row(cand.size() + 1);
            for (std::size_t j = 0; j <= cand.size(); ++j)
                row[j] = j;
            bool stopped = false;
            for (std::size_t i = 1; i <= n && !stopped; ++i) {
                std::vector<std::size_t> next(cand.size() + 1);
                // Turning i typed letters into an empty prefix takes i deletions.
                next[0] = i;
                for (std::size_t j = 1; j <= cand.size(); ++j)
                    next[j] = std::min({row[j] + 1, next[j - 1] + 1,
                                        row[j - 1] + (word[i - 1] == cand[j - 1] ? 0 : 1)});
                row = std::move(next);
                // The smallest value in a row never drops from one row to the next, so once it
                // exceeds t the final distance must exceed it too.
                if (*std::min_element(row.begin(), row.end()) > t) stopped = true;
            }
            // After an early stop row.back() covers only part of the typed word, so it must not be
            // used as the distance.
            d = stopped ? t + 1 : row.back();
        }
        if (d > t) continue;
        // On equal distance the shorter name wins, and on equal length the one listed first.
        // "worldx" is one edit from both "worlds" and "world", so "world" replaces "worlds"
        // although it comes later.
        if (!best || d < best_d || (d == best_d && name.size() < best->size())) {
            best = name;
            best_d = d;
        }
    }
    return best ? " Did you mean 'pd " + std::string(*best) + "'?" : std::string();
}

// Reached both from the end of dispatch and from a help request for a name that has no help text,
// so the two give the same answer.
ShellResult unknown_subcommand(std::string_view typed) {
    return refuse("pd: unknown subcommand '" + std::string(typed) + "'." + suggestion(typed) +
                  "\n\n" + std::string(pd_text::kUsage));
}

std::string count_text(const Args& rest) {
    return std::to_string(rest.size());
}

// Named paths are staged one program at a time, so a path that fails does not stop those after it.
// The result can therefore carry "added:" lines in its output and reasons in its error text
// together.
ShellResult run_add(const Args& rest, const std::string& cwd, const CodeRuntime* runtime) {
    if (rest.empty()) return refuse("pd add: missing <path...>");
    // One of these words anywhere switches the whole command to staging everything, so `pd add
    // a.txt .` does not handle a.txt separately.
    if (std::any_of(rest.begin(), rest.end(),
                    [](const std::string& a) { return a == "." || a == "-A" || a == "--all"; })) {
        ShellResult r = run_snippet(runtime, add_all_snippet());
        // Only the error text is reworked, and only on failure. The script raises a message
        // written for the user, so the runtime's prefix and trace are taken off it.
        if (r.exit_code != 0) r.err = clean_runtime_error(r.err);
        return r;
    }
    std::string out, err;
    std::size_t failures = 0;
    for (const std::string& arg : rest) {
        const std::string path = resolve_path(cwd, arg);
        ShellResult r = run_snippet(runtime, snippet("world.add(" + luau_quote(path) + ")\n"));
        if (r.exit_code == 0) {
            out += "added: " + path + "\n";
            continue;
        }
        ++failures;
        // Stands when the runtime failed but its error text is blank.
        std::string reason = "staging failed";
        std::string_view text = r.err;
        // Takes the first line that isn't blank as the reason and leaves out the rest, so each
        // failed path gets one line in the report.
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            std::string line = trim(text.substr(0, end));
            if (!line.empty()) {
                reason = line;
                break;
            }
            // Needed for text of blanks with no newline: npos + 1 wraps to 0, so remove_prefix
            // would take nothing away and the loop would not end.
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
        err += "could not add " + path + ": " + reason + "\n";
    }
    // Starts as a success holding the staged paths without the final newline. With one failure in
    // three, it keeps two "added:" lines, gains an error ending "1 of 3 path(s) could not be
    // staged", and exits with 1.
    ShellResult result{rtrim(out), {}, 0};
    if (failures) {
        result.err = err + "pd add: " + std::to_string(failures) + " of " +
                     std::to_string(rest.size()) + " path(s) could not be staged";
        result.exit_code = 1;
    }
    return result;
}

// Reads "--flag value" pairs; the last value wins.
struct PairResult {
    // Both members empty means that no pair was given. When refusal is set the caller must return
    // it and disregard value, which may already hold an earlier pair.
    std::optional<std::string> value;
    std::optional<ShellResult> refusal;
};
// Reading starts at index from, so callers can leave a leading operand out. For `pd branch dev
// --from c1`, from is 1: index 1 must be a known flag and index 2 is its value. The value is taken
// whatever it looks like, even if it is itself a flag word.
PairResult read_pairs(const Args& rest, std::size_t from,
                      std::initializer_list<std::string_view> flags,
                      const std::string& unexpected_prefix, const std::string& unexpected_suffix,
                      const std::string& missing_value) {
    PairResult r;
    for (std::size_t i = from; i < rest.size(); i += 2) {
        if (std::find(flags.begin(), flags.end(), rest[i]) == flags.end()) {
            r.refusal = refuse(unexpected_prefix + rest[i] + unexpected_suffix);
            return r;
        }
        // Tested after the flag name, so a stray last word is reported as unexpected and not as a
        // flag lacking its value.
        if (i + 1 >= rest.size()) {
            r.refusal = refuse(missing_value);
            return r;
        }
        r.value = rest[i + 1];
    }
    return r;
}

ShellResult run_install(const Args& rest, const CodeRuntime* runtime) {
    // The same help text is a failure when no mode was given and a success when it was asked for.
    if (rest.empty()) return ShellResult::failure(std::string(pd_text::kInstallHelp), 2);
    const std::string& mode = rest[0];
    // pd_command has already answered -h and --help anywhere and help on its own, so by that route
    // only `help` followed by more words gets here.
    if (mode == "-h" || mode == "--help" || mode == "help")
        return ShellResult::success(std::string(pd_text::kInstallHelp));
    const bool lib = mode == "lib" || mode == "library";
    if (!lib && mode != "asset")
        return refuse("pd install: unknown mode '" + mode + "' (expected 'lib' or 'asset')\n\n" +
                      std::string(pd_text::kInstallHelp));
    const std::string_view help = lib ? pd_text::kInstallLibHelp : pd_text::kInstallAssetHelp;
    const std::string prefix = lib ? "pd install lib: " : "pd install asset: ";
    // The placement word depends on the mode. "at" is refused as unexpected for a library, and
    // "as" for an asset.
    const std::string place_word = lib ? "as" : "at";
    if (rest.size() < 2) return ShellResult::failure(std::string(help), 2);
    const std::string guid = rest[1];
    std::optional<std::string> place, version;
    bool follow = false;
    // Options may come in any order. The ones with a value move i past it, so a value is never
    // read as an option, and a repeated option overwrites the earlier value.
    for (std::size_t i = 2; i < rest.size(); ++i) {
        const std::string& w = rest[i];
        if (w == place_word) {
            if (i + 1 >= rest.size())
                return refuse(prefix + (lib ? "'as' requires a name (e.g. `as @combat`)"
                                            : "'at' requires a path"));
            place = rest[++i];
        } else if (w == "version" || w == "--version") {
            if (i + 1 >= rest.size()) return refuse(prefix + "'version' requires a value");
            version = rest[++i];
        } else if (w == "--follow-latest") {
            follow = true;
        } else if (w == "-h" || w == "--help" || w == "help") {
            return ShellResult::success(std::string(help));
        } else {
            return refuse(prefix + "unexpected argument '" + w + "'");
        }
    }
    // Tested after the loop, so an unexpected word or a missing value is reported first. The flag
    // is recognised only to give this explanation, and nothing is installed.
    if (follow)
        return refuse(prefix +
                      "--follow-latest is not yet supported. Install pins the version at install "
                      "time; re-run to update.");
    if (lib) {
        // Optional keys are added only when given, so the script's table has no entry for the
        // others. `lib g1 as @combat` builds {world = "g1", as = "@combat"}. The asset table below
        // uses different key names for the same three values: guid, at and ref.
        std::string table = "{world = " + luau_quote(guid);
        if (place) table += ", as = " + luau_quote(*place);
        if (version) table += ", commit = " + luau_quote(*version);
        table += "}";
        return run_snippet(runtime, snippet("local r = world.installLibrary(" + table + R"lua()
print("installed: " .. tostring(r.path))
print("  name:    " .. tostring(r.name))
print("  world:   " .. tostring(r.world_guid))
print("  version: " .. tostring(r.version))
print("")
print("Stage and commit to land the import:")
print("  pd add " .. tostring(r.path))
print("  pd commit -m \"install " .. tostring(r.name) .. "\"")
)lua"));
    }
    std::string table = "{guid = " + luau_quote(guid);
    if (place) table += ", at = " + luau_quote(*place);
    if (version) table += ", ref = " + luau_quote(*version);
    table += "}";
    // guid is also bound to a Luau local because the closing hint builds its commit message from
    // it.
    return run_snippet(runtime, snippet("local guid = " + luau_quote(guid) +
                                        "\nlocal r = world.installAsset(" + table + R"lua()
print("installed: " .. tostring(pd_or(r.root_path, "?")))
if #r.dep_paths > 0 then
  print(string.format("  + %d dependency path(s):", #r.dep_paths))
  for _, p in ipairs(r.dep_paths) do print("    " .. tostring(p)) end
end
print(string.format("  %d asset(s), %d blob(s) downloaded", r.assets_written, r.blobs_downloaded))
print("")
print("Stage and commit to land the pull:")
print("  pd add --all")
print("  pd commit -m \"install asset " .. guid .. "\"")
)lua"));
}

ShellResult run_worlds(const Args& rest, const CodeRuntime* runtime) {
    if (rest.empty()) return ShellResult::failure(std::string(pd_text::kWorldsHelp), 2);
    const std::string& sub = rest[0];
    // The sort key falls back from title to name to guid to an empty string and goes through
    // tostring, so every comparison is between two strings even when fields are missing.
    if (sub == "list" || sub == "ls")
        return run_snippet(runtime, snippet(R"lua(local worlds = world.list()
if type(worlds) ~= "table" or #worlds == 0 then print("(no worlds accessible to this user)") return end
local function key(w) return tostring(w.title or w.name or w.guid or "") end
table.sort(worlds, function(a, b) return key(a) < key(b) end)
for _, w in ipairs(worlds) do
  print(string.format("%s  %s (%s)  [%s]", tostring(w.guid or "?"), tostring(w.title or w.name or "?"), tostring(w.name or "?"), tostring(w.visibility or "?")))
end
)lua"));
    if (sub == "create" || sub == "new") {
        // Counts the subcommand itself, so 3 means that both the name and the title are present. A
        // fourth word sets the visibility, which otherwise is "public".
        if (rest.size() < 3)
            return refuse(
                "pd worlds create: missing <name> and/or <title>\n\nUsage:\n  pd worlds create "
                "<name> <title> [visibility]");
        const std::string name = luau_quote(rest[1]), title = luau_quote(rest[2]);
        const std::string visibility = luau_quote(rest.size() > 3 ? rest[3] : "public");
        // A result starting with "ERR:" is how a failure comes back from the awaited call, so it
        // is turned into a Luau error and the "created world" lines are not printed. Taking the
        // text from position 5 drops the four marker characters: "ERR:name taken" becomes "name
        // taken".
        return run_snippet(runtime, snippet("local name, title, visibility = " + name + ", " +
                                            title + ", " + visibility + R"lua(
local guid = await(world.create(name, title, visibility))
if type(guid) == "string" and string.sub(guid, 1, 4) == "ERR:" then
  error("pd worlds create: " .. string.sub(guid, 5), 0)
end
print("created world: " .. tostring(guid))
print("  name:       " .. name)
print("  title:      " .. title)
print("  visibility: " .. visibility)
print("")
print("Use `pd worlds swap " .. tostring(guid) .. "` to pivot the engine to it.")
)lua"));
    }
    if (sub == "swap" || sub == "switch") {
        if (rest.size() < 2)
            return refuse(
                "pd worlds swap: missing <guid>\n\nUsage:\n  pd worlds swap <guid> [version] "
                "[mode]");
        const std::string guid = luau_quote(rest[1]);
        // A version or mode that was not typed is passed as an empty string, not as nil. The
        // "ERR:" check works as in create.
        return run_snippet(runtime, snippet("local guid = " + guid +
                                            "\nlocal payload = task.await(world.swap(guid, " +
                                            luau_quote(rest.size() > 2 ? rest[2] : "") + ", " +
                                            luau_quote(rest.size() > 3 ? rest[3] : "") + R"lua())
if type(payload) == "string" and string.sub(payload, 1, 4) == "ERR:" then
  error("pd worlds swap: " .. string.sub(payload, 5), 0)
end
print("swapped to world: " .. guid)
)lua"));
    }
    if (sub == "-h" || sub == "--help" || sub == "help")
        return ShellResult::success(std::string(pd_text::kWorldsHelp));
    return refuse("pd worlds: unknown subcommand '" + sub +
                  "' (expected 'list', 'create', or 'swap')\n\n" +
                  std::string(pd_text::kWorldsHelp));
}

// Only list, pop and drop are commands here. Any other first word begins a label, so `pd stash fix
// jump` stashes under "fix jump", while a label cannot start with one of those three words.
ShellResult run_stash(const Args& rest, const CodeRuntime* runtime) {
    if (rest.empty()) return run_snippet(runtime, snippet("world.stash()\nprint(\"stashed\")\n"));
    const std::string& first = rest[0];
    const Args after(rest.begin() + 1, rest.end());
    if (first == "list") {
        if (!after.empty())
            return refuse("pd stash list: unexpected args (got " + count_text(after) + ")");
        // The heading and the rows share one format string, which keeps the columns lined up;
        // change a width there and both follow.
        return run_snippet(runtime, snippet(R"lua(local entries = world.stashes()
if entries == nil or #entries == 0 then print("no stashes") return end
local fmt = "%-12s  %-9s  %-6s  %-6s  %s"
print(string.format(fmt, "handle", "author", "dirty", "staged", "label"))
print(string.rep("-", 64))
for _, e in ipairs(entries) do
  local label = e.label
  if label == nil or label == "" then label = "<unnamed>" end
  print(string.format(fmt, tostring(pd_or(e.row_id, "?")), tostring(e.author_hex and pd_author(e.author_hex) or "?"), tostring(pd_or(e.dirty_count, 0)), tostring(pd_or(e.staged_count, 0)), tostring(label)))
end
print("\n  pd stash pop <handle>   Restore a stash (author-only)")
print("  pd stash drop <handle>  Drop a stash (requires affirmation)")
)lua"));
    }
    if (first == "pop" || first == "drop") {
        const std::string head = "pd stash " + first + ": ";
        if (after.empty())
            return refuse(
                head +
                "missing <handle>\n\nThe handle is the leftmost column from `pd stash list` (a "
                "row_id)." +
                (first == "drop"
                     ? "\nDrop is destructive — the engine will surface an affirmation token."
                     : ""));
        if (after.size() > 1)
            return refuse(head + "too many args (got " + count_text(after) +
                          "; expected one handle)");
        // The number is only checked, and the handle goes on as quoted text. Luau numbers are
        // doubles and cannot hold every integer above 2^53, so passing it as a number could change
        // the digits of a large handle.
        if (!parse_u64(after[0]))
            return refuse(head + "handle must be a positive integer (got '" + after[0] + "')");
        const std::string handle = luau_quote(after[0]);
        // Prints nothing of its own, so the output is whatever the call produces.
        if (first == "drop")
            return run_snippet(runtime, snippet("world.stashDrop(" + handle + ")\n"));
        // stashPop runs first, as the argument of pd_apply_stash, and what it returns is then
        // written back. Every write sits in its own pcall, so a file that fails is printed and
        // counted while the rest go on. Entries that aren't text are skipped and counted. Staging
        // comes after the writes, so world.add runs once the restored text is in place.
        return run_snippet(runtime, snippet(R"lua(local function pd_apply_stash(snap)
  local restored, skipped, failed = 0, 0, 0
  for _, e in ipairs(snap.dirty or {}) do
    if e.is_text == true and type(e.text) == "string" then
      local ok, err = pcall(vfs.write, e.path, e.text)
      if ok then restored = restored + 1 else
        failed = failed + 1
        print(string.format("  ! restore failed: %s (%s)", tostring(e.path), tostring(err)))
      end
    else
      skipped = skipped + 1
      print(string.format("  - skipped (binary): %s", tostring(e.path)))
    end
  end
  for _, e in ipairs(snap.staged or {}) do
    local ok, err = pcall(world.add, e.path)
    if not ok then print(string.format("  ! re-stage failed: %s (%s)", tostring(e.path), tostring(err))) end
  end
  print(string.format("  applied: %d dirty restored, %d skipped, %d failed", restored, skipped, failed))
end
local handle = )lua" + handle + R"lua(
pd_apply_stash(world.stashPop(handle) or {})
print("popped: " .. handle)
)lua"));
    }
    // The words are joined with single spaces, so the spacing between separate arguments is not
    // kept; a label quoted as one argument keeps its own.
    std::string label;
    for (const std::string& a : rest)
        label += (label.empty() ? "" : " ") + a;
    const std::string lit = luau_quote(label);
    return run_snippet(runtime,
                       snippet("world.stash(" + lit + ")\nprint(\"stashed: \" .. " + lit + ")\n"));
}

// Each branch either refuses the arguments or runs a program, and nothing falls from one branch
// into the next. The runtime is first looked at in run_snippet, so argument mistakes are reported
// even when there is no runtime.
ShellResult dispatch(const std::string& sub, const Args& rest, const std::string& cwd,
                     const CodeRuntime* runtime) {
    // Adds the shared helpers itself, so branches hand it a bare body. It captures by reference
    // and must not outlive this call.
    auto run = [&](const std::string& body) { return run_snippet(runtime, snippet(body)); };
    if (sub == "login") {
        std::optional<std::string> handle;
        // Reads flag and value in steps of two, so a repeated flag replaces the earlier handle.
        for (std::size_t i = 0; i < rest.size(); i += 2) {
            if (rest[i] != "--as" && rest[i] != "--username")
                return refuse("pd login: unexpected argument '" + rest[i] +
                              "' (usage: pd login [--as <handle>])");
            if (i + 1 >= rest.size()) return refuse("pd login: --as requires a handle");
            handle = rest[i + 1];
        }
        // Without a handle the placeholder disappears and auth.login gets an empty table. With
        // handle h1 the table becomes { username = "h1" }.
        return run(replace_all(std::string(kLogin), "__OPTS__",
                               handle ? "username = " + luau_quote(*handle) : ""));
    }
    if (sub == "auth") {
        if (!rest.empty() && rest[0] != "status")
            return refuse("pd auth: unknown subcommand '" + rest[0] +
                          "' (only `pd auth` / `pd auth status` are defined)");
        return run(std::string(kAuthStatus));
    }
    if (sub == "logout") {
        if (!rest.empty())
            return refuse("pd logout: unexpected argument '" + rest[0] +
                          "' (logout takes no arguments)");
        // A refusal from the call is raised as an error, not printed, so it does not pass for
        // normal output. target handles its reply in the same way.
        return run(R"lua(local r = trusted.call("auth.logout")
if r.ok then
  print("Logged out — credential cleared and link revoked.")
  print("Restart the engine to end the current live session immediately.")
else
  error("pd logout: " .. tostring(r.error), 0)
end
)lua");
    }
    if (sub == "target") {
        if (rest.size() > 1)
            return refuse("pd target: too many args (got " + count_text(rest) +
                          "; expected one issuer URL)");
        if (rest.empty())
            return refuse(
                "pd target: missing <issuer>\n\nUsage:\n  pd target <issuer-url>   e.g. pd target "
                "http://127.0.0.1:3001");
        return run("local r = trusted.call(\"auth.target\", " + luau_quote(rest[0]) + R"lua()
if r.ok then
  print("Pondrake target set to: " .. tostring(r.issuer))
  if r.switched then
    print("Cleared the previous credential — run `pd login` to link against the new backend.")
    print("If the engine is already connected, restart it for the new target to take full effect.")
  else
    print("Run `pd login` to link against it.")
  end
else
  error("pd target: " .. tostring(r.error), 0)
end
)lua");
    }
    // Runs the same program text that pd_status_snippet returns, so a change to kStatus shows in
    // both.
    if (sub == "status") return run(std::string(kStatus));
    if (sub == "log") {
        std::int64_t limit = 50;
        for (std::size_t i = 0; i < rest.size(); i += 2) {
            if (rest[i] != "-n" && rest[i] != "--limit")
                return refuse("pd log: unknown arg '" + rest[i] + "'");
            if (i + 1 >= rest.size()) return refuse("pd log: -n requires a number");
            // parse_i64 writes into limit, so the default of 50 holds only when no -n is given.
            // Zero is accepted and negatives are refused. The number is later printed from the
            // integer, so it needs no quoting.
            if (!parse_i64(rest[i + 1], limit) || limit < 0)
                return refuse("pd log: -n value must be a non-negative integer");
        }
        return run("local commits = world.log({ limit = " + std::to_string(limit) + R"lua( })
if #commits == 0 then print("(no commits)") return end
for _, c in ipairs(commits) do print(string.format("%s  %s", tostring(pd_or(c.commit_id, "?")), tostring(pd_or(c.message, "")))) end
)lua");
    }
    if (sub == "show") {
        if (rest.empty())
            return refuse("pd show: missing <commit-id>\n\n" + std::string(pd_text::kShowHelp));
        // kRenderDiff defines the local function that the last line of the script calls, so it has
        // to come first. All words are passed on as separate arguments. A plain string from
        // world.show is printed as it is, and the commit layout below is used only for a table.
        return run(std::string(kRenderDiff) + "local data = world.show(" + luau_string_list(rest) +
                   R"lua()
if type(data) == "string" then print(data) return end
local c = data.commit or {}
print("commit  " .. tostring(pd_or(c.commit_id, "?")))
if data.parent ~= nil and data.parent ~= "" then print("parent  " .. tostring(data.parent)) end
if c.created_at_micros ~= nil then print("date    " .. tostring(c.created_at_micros)) end
print("")
print("    " .. tostring(pd_or(c.message, "")))
print("")
local entries = data.entries or {}
if #entries > 0 then
  print(string.format("Files (%d):", #entries))
  for _, e in ipairs(entries) do
    local line = "  " .. tostring(e.path)
    if e.size_bytes ~= nil then line = line .. "  " .. tostring(e.size_bytes) .. "b" end
    if e.is_text == false then line = line .. "  [binary]" end
    print(line)
  end
  print("")
end
pd_render_diff(data.diff)
)lua");
    }
    // With no head the script prints an empty line instead of the word nil.
    if (sub == "head")
        return run(
            "local h = world.head()\nif h == nil then print(\"\") else print(tostring(h)) end\n");
    if (sub == "branch") {
        if (rest.empty()) return run("print(world.branch())\n");
        const std::string name = rest[0];
        // Starts at 1 because rest[0] is the branch name. Without --from the value stays empty and
        // createBranch receives nil as its second argument.
        PairResult from = read_pairs(rest, 1, {"--from"}, "pd branch: unexpected arg '",
                                     "'\n\n  pd branch                    # print current branch\n"
                                     "  pd branch <name>             # create <name> at HEAD\n"
                                     "  pd branch <name> --from <c>  # create <name> at commit <c>",
                                     "pd branch: --from needs a commit id");
        if (from.refusal) return *from.refusal;
        const std::string lit = luau_quote(name);
        return run("world.createBranch(" + lit + ", " + literal_or_nil(from.value) +
                   ")\nprint(\"branch \" .. " + lit +
                   " .. \" created — open a session on it by booting with --branch, or merge it "
                   "back with pd merge\")\n");
    }
    // No words gives an empty list, so the call becomes world.diff() with no arguments at all.
    if (sub == "diff")
        return run(std::string(kRenderDiff) + "pd_render_diff(world.diff(" +
                   luau_string_list(rest) + "))\n");
    if (sub == "merge") {
        if (rest.size() != 1)
            return refuse(
                "pd merge: expected exactly one arg\n\n  pd merge <source-branch>   # git merge "
                "<source>\n  pd merge --abort           # git merge --abort");
        // The flag shares the single operand slot with the branch name, so it is tested before the
        // word is used as a branch to merge.
        if (rest[0] == "--abort")
            return run("world.mergeAbort()\nprint(\"merge aborted — working tree restored\")\n");
        // Any status other than "clean" or "up_to_date" is treated as a conflict. Conflicts are
        // printed as normal output and do not raise an error.
        return run("local r = world.merge(" + luau_quote(rest[0]) + R"lua()
if r.status == "clean" then print("merged cleanly — commit " .. tostring(r.commit))
elseif r.status == "up_to_date" then print("already up to date")
else
  print("conflicts — resolve the markers, then pd add + pd commit (or pd merge --abort):")
  for _, c in ipairs(r.conflicts or {}) do print("  " .. c.path .. " (" .. c.kind .. ")") end
end
)lua");
    }
    if (sub == "fetch") {
        // std::optional(rest[0]) gives both arms of the conditional one type. The script prints in
        // two independent steps: what the fetch found, then how the two sides stand. diverged is
        // tested before behind and ahead, so a branch that is both gets one line with both counts.
        return run("local f = world.fetch(" +
                   literal_or_nil(rest.empty() ? std::nullopt : std::optional(rest[0])) + R"lua()
if f.status == "no_remote_commits" then print("origin has no commits yet - nothing to fetch")
elseif f.status == "up_to_date" and f.behind == 0 then print("already up to date with origin")
else print("fetched origin head " .. tostring(f.origin_head)) end
if f.diverged then print(string.format("diverged: %d local commit(s) ahead, %d behind - `pd pull` merges origin in", f.ahead, f.behind))
elseif (f.behind or 0) > 0 then print(string.format("behind by %d commit(s) - `pd pull` fast-forwards", f.behind))
elseif (f.ahead or 0) > 0 then print(string.format("ahead by %d commit(s) - `pd push` publishes them", f.ahead)) end
)lua");
    }
    if (sub == "forkstatus")
        return run(R"lua(local parts = world.forkStatus()
if parts == nil or #parts == 0 then print("no installed content is ahead of its origin") return end
for _, p in ipairs(parts) do
  print(string.format("ahead of origin %s:", tostring(p.origin_world)))
  for _, e in ipairs(p.entries) do print(string.format("  %s  %s (origin %s)", tostring(e.state), tostring(e.path), tostring(e.origin_path))) end
end
print("\nrun `pd contribute` to open pull request(s) upstream")
)lua");
    if (sub == "contribute") {
        std::vector<std::string> targets;
        bool merge = true, dry = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == "--target") {
                if (i + 1 >= rest.size())
                    return refuse("pd contribute: --target needs a world guid");
                // Every --target is kept in the order typed, unlike the pair options elsewhere,
                // where the last one wins.
                targets.push_back(rest[++i]);
            } else if (rest[i] == "--no-merge") {
                merge = false;
            } else if (rest[i] == "--dry-run") {
                dry = true;
            } else {
                return refuse("pd contribute: unexpected arg '" + rest[i] + "'");
            }
        }
        // With no targets the script passes nil, not an empty table. Two targets a and b give {
        // "a", "b" }.
        const std::string list = targets.empty() ? "nil" : "{ " + luau_string_list(targets) + " }";
        return run("local r = world.contribute({ targets = " + list + ", merge = " +
                   (merge ? "true" : "false") + ", dryRun = " + (dry ? "true" : "false") + R"lua( })
if #r == 0 then print("nothing to contribute — no installed content is ahead of its origin") return end
for _, o in ipairs(r) do
  local line = string.format("%s: %s", tostring(o.origin_world), tostring(o.status))
  if o.pr_number ~= nil then line = line .. " (PR #" .. tostring(o.pr_number) .. ")" end
  print(line)
  for _, p in ipairs(o.paths or {}) do print("  " .. tostring(p)) end
  if o.detail ~= nil then print("  " .. tostring(o.detail)) end
end
)lua");
    }
    if (sub == "pr") {
        if (rest.empty() || (rest[0] != "list" && rest[0] != "merge"))
            return refuse(
                "pd pr: usage `pd pr list [world]` or `pd pr merge <world> <number> [strategy]`");
        // The world is optional and becomes nil when left out. The reply may be the list itself or
        // a table holding it under pulls, and the script accepts both.
        if (rest[0] == "list")
            return run("local prs = world.prList(" +
                       literal_or_nil(rest.size() > 1 ? std::optional(rest[1]) : std::nullopt) +
                       R"lua()
local list = prs
if type(prs) == "table" and prs.pulls ~= nil then list = prs.pulls end
if type(list) ~= "table" or #list == 0 then print("no pull requests") return end
for _, p in ipairs(list) do
  print(string.format("#%s  %s  [%s]  %s -> %s", tostring(p.number), tostring(p.title), tostring(p.state), tostring(p.source_branch), tostring(p.target_branch)))
end
)lua");
        if (rest.size() < 3)
            return refuse(
                "pd pr merge: usage `pd pr merge <world-guid> <number> "
                "[merge|squash|fast_forward]`");
        if (!parse_u64(rest[2])) return refuse("pd pr merge: number must be a positive integer");
        // parse_u64 has accepted this text, so it isn't empty and the second from_chars can't
        // fail, which is why its result is not looked at. The '+' has to come off again because
        // parse_u64 worked on its own view. Printing from the integer also tidies the text: "+007"
        // becomes 7.
        std::string_view digits = rest[2];
        if (digits[0] == '+') digits.remove_prefix(1);
        std::uint64_t number = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The strategy defaults to "merge". Any other word is passed on quoted without being
        // compared with the three in the usage text.
        return run("world.prMerge(" + luau_quote(rest[1]) + ", " + std::to_string(number) + ", " +
                   luau_quote(rest.size() > 3 ? rest[3] : "merge") +
                   ")\nprint(\"merged pull request #" + std::to_string(number) + "\")\n");
    }
    if (sub == "resolve") {
        // Exactly two words are required and the side must be one of two fixed values, so no other
        // side reaches resolvePullConflict.
        if (rest.size() != 2 || (rest[1] != "ours" && rest[1] != "theirs"))
            return refuse(
                "pd resolve: expected <path> <ours|theirs>\n\n  pd resolve /source/foo.luau theirs "
                "  # take the upstream version\n  pd resolve /source/foo.luau ours     # keep your "
                "local side");
        const std::string path = luau_quote(rest[0]), side = luau_quote(rest[1]);
        return run("world.resolvePullConflict(" + path + ", " + side +
                   ")\nprint(\"resolved \" .. " + path + " .. \" as \" .. " + side + ")\n");
    }
    if (sub == "updates")
        return run(R"lua(local reports = world.checkUpdates()
if reports == nil or #reports == 0 then print("everything installed is up to date") return end
for _, r in ipairs(reports) do
  print(tostring(r.root) .. ":")
  for _, e in ipairs(r.changedEntries or {}) do print("  " .. tostring(e.path)) end
end
print("apply with: pd pull <root-guid-or-path>")
)lua");
    if (sub == "pull") {
        // The bare form pulls the whole world from origin. With an operand the command instead
        // updates one installed item through pullAsset, and the two report different fields.
        if (rest.empty())
            return run(R"lua(local r = world.pull()
if r.status == "up_to_date" then print("already up to date")
elseif r.status == "fast_forward" then print("fast-forwarded to " .. tostring(r.commit))
elseif r.status == "clean" then print("merged origin cleanly: " .. tostring(r.commit))
else
  print("CONFLICTS - resolve the markers, then pd add + pd commit (or pd merge --abort):")
  for _, c in ipairs(r.conflicts or {}) do print(string.format("  %s (%s)", tostring(c.path), tostring(c.kind))) end
end
)lua");
        PairResult version = read_pairs(rest, 1, {"--version"}, "pd pull: unexpected arg '", "'",
                                        "pd pull: --version needs a commit id");
        if (version.refusal) return *version.refusal;
        const std::string ref = luau_quote(rest[0]);
        // A reference starting with "/" is sent as path and anything else as guid, with the other
        // key left nil. The Luau `and ... or nil` form works because ref is a string, which always
        // counts as true. The optional version goes into the ref key. "Nothing to pull" is printed
        // only when there are no changes and no conflicts.
        return run("local ref = " + ref + "\nlocal is_path = string.sub(ref, 1, 1) == \"/\"\n" +
                   "local r = world.pullAsset({ guid = (not is_path) and ref or nil, path = "
                   "is_path and ref or nil, ref = " +
                   literal_or_nil(version.value) + R"lua( })
local total = 0
for _, key in ipairs({ "merged", "added", "pruned" }) do
  local list = r[key] or {}
  total = total + #list
  if #list > 0 then
    print(key .. ":")
    for _, p in ipairs(list) do print("  " .. tostring(p)) end
  end
end
local conflicts = r.conflicts or {}
if #conflicts > 0 then
  print("conflicts (resolve with pd resolve <path> ours|theirs):")
  for _, p in ipairs(conflicts) do print("  " .. tostring(p)) end
elseif total == 0 then
  print("nothing to pull — already up to date")
end
)lua");
    }
    if (sub == "add") return run_add(rest, cwd, runtime);
    if (sub == "unstage") {
        if (rest.empty()) return refuse("pd unstage: missing <path>");
        // All paths go into one program, unlike run_add, so the first unstage that raises an error
        // ends it: earlier paths remain unstaged and later ones are not tried.
        std::string body;
        for (const std::string& p : rest) {
            const std::string lit = luau_quote(resolve_path(cwd, p));
            body += "world.unstage(" + lit + ")\nprint(\"unstaged: \" .. " + lit + ")\n";
        }
        return run(body);
    }
    if (sub == "commit") {
        PairResult message = read_pairs(rest, 0, {"-m", "--message"}, "pd commit: unknown arg '",
                                        "'", "pd commit: -m requires a message");
        if (message.refusal) return *message.refusal;
        // Once read_pairs has returned without a refusal, a missing value can only mean that no
        // words were given.
        if (!message.value) return refuse("pd commit: missing -m <message>");
        return run("print(world.commit(" + luau_quote(*message.value) + "))\n");
    }
    if (sub == "push") {
        if (!rest.empty())
            return refuse("pd push: unexpected args (got " + count_text(rest) +
                          "; push takes no arguments — the entire unpushed stack is published "
                          "atomically via the merge path)\n\n" +
                          std::string(pd_text::kPushHelp));
        return run("local id = world.push()\nprint(\"pushed: \" .. tostring(id))\n");
    }
    if (sub == "discard") {
        if (rest.empty())
            return refuse(
                "pd discard: missing <path>\n\npd never blanket-discards. Pass an explicit path:\n "
                " pd discard <staged-path>      → un-stages (safe)\n  pd discard <unstaged-path>   "
                " → destructive; requires affirmation\n                                  "
                "(currently a PR blocker)");
        // Tested over all the words, so a blanket form is refused even when a proper path comes
        // before it.
        if (std::any_of(rest.begin(), rest.end(),
                        [](const std::string& a) { return a == "." || a == "-A" || a == "--all"; }))
            return refuse(
                "pd discard: blanket discard is not allowed.\n\nDiscard one path at a time. See "
                "`man development` for why.");
        // canon gives both sides of each comparison the same form: "source/a.luau",
        // "/source/a.luau" and "/vorn/source/a.luau" all become the last. The staged list is
        // searched before the dirty one, so a path on both is unstaged and its edits stay. A path
        // that is only dirty raises an error before anything is changed.
        return run(
            "local function canon(p)\n  if type(p) ~= \"string\" then return p end\n"
            "  if string.sub(p, 1, 6) == \"/vorn/\" then return p end\n"
            "  if string.sub(p, 1, 1) == \"/\" then return \"/vorn\" .. p end\n"
            "  return \"/vorn/\" .. p\nend\nlocal target = canon(" +
            luau_quote(resolve_path(cwd, rest[0])) + R"lua()
local s = world.vcsStatus() or {}
for _, e in ipairs(s.staged or {}) do
  if canon(pd_path(e)) == target then
    world.unstage(target)
    print("unstaged (safe discard): " .. target)
    return
  end
end
for _, e in ipairs(s.dirty or {}) do
  if canon(pd_path(e)) == target then
    error("pd discard " .. target .. ": this would destroy unstaged edits.\n\n" ..
      "Destructive discard with affirmation token + 7-day trash retention\n" ..
      "is a PR blocker — see `man development`. Until then, this op is\n" ..
      "refused intentionally to prevent data loss.", 0)
  end
end
print("pd discard: " .. target .. " is neither staged nor dirty (no-op)")
)lua");
    }
    if (sub == "checkout")
        return not_yet_implemented("checkout",
                                   "switches your view to a previous commit (per-client "
                                   "snapshot;\ndoes not touch other editors).");
    if (sub == "stash") return run_stash(rest, runtime);
    if (sub == "restore") {
        if (rest.empty())
            return refuse(
                "pd restore: missing <handle>\n\nThe handle is the leftmost column from `pd trash` "
                "(a row_id).\n  pd trash              # list with handles\n  pd restore <handle>   "
                "# restore one");
        if (rest.size() > 1)
            return refuse("pd restore: too many args (got " + count_text(rest) +
                          "; expected one handle)");
        // Checked as a number but sent as quoted text, for the same reason as a stash handle.
        if (!parse_u64(rest[0]))
            return refuse("pd restore: handle must be a positive integer (got '" + rest[0] + "')");
        const std::string lit = luau_quote(rest[0]);
        return run("world.restore(" + lit + ")\nprint(\"restored: \" .. " + lit + ")\n");
    }
    if (sub == "trash") {
        if (!rest.empty() && rest[0] != "list")
            return refuse("pd trash: unknown subcommand '" + rest[0] +
                          "' (only `pd trash` / `pd trash list` are defined)");
        // Expiry comes in microseconds, so it is divided by 1e6 and compared with os.time() in
        // seconds. 129600 seconds left print as "1.5d", a time already past prints "expired", and
        // a missing or non-numeric one leaves "?".
        return run(R"lua(local entries = world.trash()
if entries == nil or #entries == 0 then print("trash is empty") return end
local fmt = "%-12s  %-22s  %-9s  %-7s  %s"
print(string.format(fmt, "handle", "op", "author", "days", "path"))
print(string.rep("-", 78))
local now = os.time()
for _, e in ipairs(entries) do
  local days = "?"
  if type(e.expires_at_micros) == "number" then
    local left = math.floor(e.expires_at_micros / 1e6) - now
    if left < 0 then days = "expired" else days = string.format("%.1fd", left / 86400) end
  end
  print(string.format(fmt, tostring(pd_or(e.row_id, "?")), tostring(pd_or(e.op_kind, "?")), tostring(e.destroyed_by_hex and pd_author(e.destroyed_by_hex) or "?"), tostring(days), tostring(pd_or(e.path, ""))))
end
print("\n  pd restore <handle>   Recover a trashed entry")
)lua");
    }
    if (sub == "affirm") {
        if (rest.size() > 1)
            return refuse("pd affirm: too many args (got " + count_text(rest) +
                          "; expected one token)");
        if (rest.empty())
            return refuse(
                "pd affirm: missing <token>\n\nThe destructive op surface (e.g. vfs.remove) prints "
                "a token like\nK7Q-2MX-9PL and asks you to run `pd affirm <token>` to "
                "confirm.\nTokens are one-shot and expire 5 minutes after mint.");
        const std::string lit = luau_quote(rest[0]);
        // The "affirmed" line comes second, so it appears only if world.affirm returned without
        // raising an error. The token's form is not checked here.
        return run("world.affirm(" + lit + ")\nprint(\"affirmed: \" .. " + lit + ")\n");
    }
    if (sub == "reset") {
        if (rest.size() > 1)
            return refuse("pd reset: too many args (got " + count_text(rest) +
                          "; expected one commit id)");
        if (rest.empty())
            return refuse(
                "pd reset: missing <commit>\n\nThe target is the commit you want HEAD to point at "
                "after\nthe rewind. Use `pd log` to discover commit ids.\n\n  pd reset <commit-id> "
                "         # rewind branch HEAD\n\nReset is non-destructive — the orphaned commits "
                "stay in storage.\nThe affirmation prompt lists every commit being rewound past, "
                "and\neach becomes a trash entry you can `pd restore <handle>` to\nre-attach the "
                "chain in order.");
        // A nil answer prints nothing; otherwise the returned value is the whole output.
        return run("local m = world.reset(" + luau_quote(rest[0]) +
                   ")\nif m ~= nil then print(m) end\n");
    }
    if (sub == "install") return run_install(rest, runtime);
    if (sub == "worlds" || sub == "world") return run_worlds(rest, runtime);
    // Also reached by a name listed in kSubcommands that has no branch above.
    return unknown_subcommand(sub);
}

}  // namespace

// Builds a double-quoted Luau literal that holds only printable ASCII and gives back the same
// bytes when read. Quotes, backslashes and line breaks are escaped, so the text cannot end the
// literal early. It works byte by byte, so a two-byte UTF-8 letter such as é becomes \xc3\xa9.
std::string luau_quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        // char may be signed, and a byte from 0x80 up would then be negative, failing the range
        // test's intent and giving a bad index into kHex.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c >= 0x20 && c <= 0x7e) {
                    out.push_back(static_cast<char>(c));
                } else {
                    // Always writes two hex digits, which is what a Luau \x escape takes, so a
                    // following letter such as "a" isn't read as part of the code.
                    out += "\\x";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Gives the arguments without surrounding brackets, so the caller can place them in a call or a
// table. An empty vector gives an empty string, and a and b give "a", "b".
std::string luau_string_list(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i ? ", " : "") + luau_quote(words[i]);
    return out;
}

std::string_view pd_usage() {
    return pd_text::kUsage;
}

// Returns a complete program, helpers included, that can be run without going through pd_command.
std::string pd_status_snippet() {
    return snippet(kStatus);
}

// show, diff and push have texts of their own. For the other names the matching entries are cut
// out of the general usage text, so its layout matters: an entry starts with "  pd " and its
// continuation lines start with at least three spaces. Returns nullopt for a name that isn't
// listed or has no entry there.
std::optional<std::string> pd_subcommand_help(std::string_view name) {
    if (name == "show") return std::string(pd_text::kShowHelp);
    if (name == "diff") return std::string(pd_text::kDiffHelp);
    if (name == "push") return std::string(pd_text::kPushHelp);
    if (std::find(std::begin(kSubcommands), std::end(kSubcommands), name) == std::end(kSubcommands))
        return std::nullopt;
    // Entries are looked up under "worlds" for both spellings, while the heading of the result
    // keeps the name as typed.
    const std::string_view key = name == "world" ? "worlds" : name;
    std::string kept;
    bool in_entry = false;
    std::string_view usage = pd_text::kUsage;
    while (!usage.empty()) {
        std::size_t end = usage.find('\n');
        std::string_view line = usage.substr(0, end);
        // line is a view into the usage text, so it stays valid after the prefix is removed. A
        // last line without a newline consumes everything left, which ends the loop.
        usage.remove_prefix(end == std::string_view::npos ? usage.size() : end + 1);
        if (starts_with(line, "  pd ")) {
            // Skips the five characters of "  pd " and compares the whole next word, so "  pd
            // stash pop <handle>" belongs to "stash" and a name that is only a prefix of another
            // does not match. Several entries for one name are all kept.
            std::string_view rest = line.substr(5);
            std::string_view first = rest.substr(0, rest.find_first_of(" \t"));
            in_entry = first == key;
            if (in_entry) kept += (kept.empty() ? "" : "\n") + std::string(line);
        } else if (in_entry && starts_with(line, "   ")) {
            kept += "\n" + std::string(line);
        } else {
            // Any other line, such as a blank one or a heading, closes the entry, so indented text
            // further down is not attached to it.
            in_entry = false;
        }
    }
    if (kept.empty()) return std::nullopt;
    return "pd " + std::string(name) + "\n" + kept +
           "\n\nEvery subcommand:  pd --help\nThe conceptual guide:  man development";
}

// args starts at the subcommand, without the word pd. With no arguments the usage text comes back
// as a failure with exit code 2, while asking for it gives a success.
ShellResult pd_command(const std::vector<std::string>& args, const std::string& cwd,
                       const CodeRuntime* runtime) {
    if (args.empty()) return ShellResult::failure(std::string(pd_text::kUsage), 2);
    const std::string& sub = args[0];
    const Args rest(args.begin() + 1, args.end());
    // Decided before dispatch, so `pd commit -m -h` shows help and commits nothing. The bare word
    // help counts only when it stands alone, which lets `pd stash help me` keep "help me" as a
    // label.
    const bool help_request =
        std::any_of(rest.begin(), rest.end(),
                    [](const std::string& a) { return a == "-h" || a == "--help"; }) ||
        (rest.size() == 1 && rest[0] == "help");
    if (help_request) {
        if (auto text = pd_subcommand_help(sub)) return ShellResult::success(*text + "\n");
        return unknown_subcommand(sub);
    }
    // Comes after the test above, so `pd help add` ends here and prints the full usage, not the
    // entry for add.
    if (sub == "-h" || sub == "--help" || sub == "help")
        return ShellResult::success(std::string(pd_text::kUsage));
    return dispatch(sub, rest, cwd, runtime);
}

}  // namespace vorn::shell
