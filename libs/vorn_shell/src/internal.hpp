#pragma once
// What the shell's sources share: the running line's context and the stages of a line.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vorn_fs/file_system.hpp>

#include "vorn_shell/session.hpp"

namespace vorn::shell {

// One top-level line: its session, its nesting depth and its time budget.
struct RunContext {
    ShellSession& session;
    int depth = 0;
    std::chrono::steady_clock::time_point deadline;
    bool stopped = false;  // the time budget ran out; everything after it refuses to run

    ShellEnv& env() { return *session.env; }
    VarStore& store() { return session.env->store; }
    fs::FileSystem* fs() { return session.fs.get(); }
    bool out_of_time();
};

ShellResult run_line(std::string_view line, std::string cwd, RunContext& ctx);
std::string expand_line(std::string_view line, const std::string& cwd, RunContext& ctx);
std::vector<std::string> expand_globs(const std::vector<std::string>& words, const std::string& cwd,
                                      RunContext& ctx);
std::int64_t eval_arith(std::string_view text);
bool glob_match(std::string_view pattern, std::string_view text);
std::string resolve_path(std::string_view cwd, std::string_view path);
std::string fs_error_text(const fs::FsError& error);

ShellResult dispatch_builtin(const std::vector<std::string>& words, const std::string& cwd,
                             RunContext& ctx);
// The builtins acting on the shell's state or on another command; nullopt for any other name.
std::optional<ShellResult> run_control_builtin(const std::vector<std::string>& words,
                                               const std::string& cwd, RunContext& ctx);
// export/declare/local, unset, set, env, printenv, read, dirname, basename; nullopt otherwise.
std::optional<ShellResult> run_variable_builtin(const std::vector<std::string>& words,
                                                RunContext& ctx);
// test, [ and [[: exit 0 when the condition holds, 1 otherwise, never a message.
ShellResult run_condition(const std::vector<std::string>& words, const std::string& cwd,
                          RunContext& ctx);
ShellResult printf_builtin(const std::vector<std::string>& args);
// How many lines or characters head and tail select: the last count, or from the count-th on.
struct CountSpec {
    std::uint64_t count = 10;
    bool chars = false;
    bool from_start = false;
};
CountSpec parse_count_spec(const std::vector<std::string>& words);
std::string select_head_tail(std::string_view text, const CountSpec& spec, bool head);
ShellResult reverse_lines(std::string_view text);
// wc, head, tail, tac, rev and paste over their file operands; nullopt for other names.
std::optional<ShellResult> run_line_tool(const std::vector<std::string>& words,
                                         const std::string& cwd, RunContext& ctx);
// uname, hostname, whoami, id, nproc, uptime, free, df, ps; nullopt for other names.
std::optional<ShellResult> run_system_info(const std::vector<std::string>& words);
// sha256sum, md5sum, sha1sum over files, and over piped input; nullopt for other names.
std::optional<ShellResult> run_checksum(const std::vector<std::string>& words,
                                        const std::string& cwd, RunContext& ctx);
std::optional<ShellResult> checksum_input(const std::string& name, std::string_view input);
// The names the shell carries out itself, in the order of its listings.
std::span<const std::string_view> builtin_names();
// ln, readlink, realpath, mktemp, du and stat; nullopt for other names.
std::optional<ShellResult> run_path_builtin(const std::vector<std::string>& words,
                                            const std::string& cwd, RunContext& ctx);
// mkdir, touch, cp, mv and rm; nullopt for other names.
std::optional<ShellResult> run_file_builtin(const std::vector<std::string>& words,
                                            const std::string& cwd, RunContext& ctx);
bool is_builtin_name(std::string_view name);
// A complete, valid JSON document (JSON is parsed in one source only).
bool is_json_document(std::string_view text);
// The kind of a file from its first bytes, its text and its name, as `file` prints it.
std::string_view detect_file_type(std::string_view path, std::string_view content);
// diff, base64 and xxd over files; nullopt for other names.
std::optional<ShellResult> run_byte_tool(const std::vector<std::string>& words,
                                         const std::string& cwd, RunContext& ctx);
// base64's encoding (one line) or strict decoding of piped or file text.
ShellResult base64_transform(std::string_view bytes, bool decode);
// cat, tee, xargs, paste and base64 over piped input; nullopt for other names (and for cat
// naming files).
std::optional<ShellResult> run_piped_builtin(const std::vector<std::string>& words,
                                             const std::string& input, const std::string& cwd,
                                             RunContext& ctx);
// curl, wget, run and luau; nullopt for other names.
std::optional<ShellResult> run_network_or_code(const std::vector<std::string>& words,
                                               const std::string& cwd, RunContext& ctx);
// ls; nullopt for other names.
std::optional<ShellResult> run_ls_builtin(const std::vector<std::string>& words,
                                          const std::string& cwd, RunContext& ctx);
// find; nullopt for other names.
std::optional<ShellResult> run_find_builtin(const std::vector<std::string>& words,
                                            const std::string& cwd, RunContext& ctx);
// file; nullopt for other names.
std::optional<ShellResult> run_file_type_builtin(const std::vector<std::string>& words,
                                                 const std::string& cwd, RunContext& ctx);
// Positional parameters for a text run with arguments: "0" the name, then the arguments.
void set_positional(VarStore& store, const std::string& name, const std::vector<std::string>& args);
// which, type and whereis; nullopt for other names.
std::optional<ShellResult> run_resolution_builtin(const std::vector<std::string>& words,
                                                  RunContext& ctx);
// A name no builtin or function answers to: a stub or script on the search path, else 127.
ShellResult run_unknown_command(const std::vector<std::string>& words, const std::string& cwd,
                                RunContext& ctx);
ShellResult run_with_input(const std::vector<std::string>& words, const std::string& input,
                           const std::string& cwd, RunContext& ctx);
// Runs a compound command (if, for, while, until, a function definition) given as text; false
// when the text is not one.
bool run_compound(std::string_view text, const std::string& cwd, RunContext& ctx,
                  ShellResult& result);

}  // namespace vorn::shell
