#pragma once
// The embedded shell's session: the outcome of a command line, the variable store, the
// environment a line runs against and the host services it may reach. The shell starts no
// processes and touches files only through the session's FileSystem.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vorn_fs/file_system.hpp>
#include "result/result.hpp"

namespace vorn::shell {

struct ListItem;

// `out` and `err` hold standard output and standard error (the C library claims the names
// stdout and stderr as macros).
struct ShellResult {
    std::string out;
    std::string err;
    int exit_code = 0;

    static ShellResult success(std::string text) { return {std::move(text), {}, 0}; }
    static ShellResult failure(std::string message, int code) {
        return {{}, std::move(message), code};
    }
    static ShellResult error(std::string message) { return failure(std::move(message), 1); }
    static ShellResult with_output(std::string text, std::string message) {
        return {std::move(text), std::move(message), 1};
    }
    bool operator==(const ShellResult&) const = default;
};

// Control statuses of break, continue and return, carried as exit codes.
inline constexpr int kBreakStatus = 200;
inline constexpr int kContinueStatus = 201;
inline constexpr int kReturnStatus = 202;
inline bool is_control_status(int code) {
    return code >= kBreakStatus && code <= kReturnStatus;
}

// Runs program text in a named language (in the engine: the script execution queue).
struct CodeRuntime {
    std::function<ShellResult(const std::string& language, const std::string& program,
                              const std::string& cwd)>
        run;
    std::function<std::vector<std::string>()> languages;
    std::function<bool(const std::string& language)> supports;
};

// HTTP for curl and wget: the shell has no network of its own.
struct FetchRequest {
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};
struct FetchResponse {
    std::string body;
    std::uint16_t status = 0;
};
struct FetchService {
    std::function<Result<FetchResponse>(const std::string& url, const FetchRequest& request)> fetch;
};

// Interactive input for `read` when no piped input exists: the line the user entered for the
// prompt, or the reason there is none.
struct InputService {
    std::function<Result<std::string>(const std::string& prompt)> ask_line;
};

// Variables, indexed arrays and the stack of piped input texts, each map behind its own lock
// held for one operation only.
class VarStore {
  public:
    std::optional<std::string> get(const std::string& name) const;
    void set(const std::string& name, std::string value);
    void unset(const std::string& name);
    std::map<std::string, std::string> vars() const;

    std::optional<std::vector<std::string>> array(const std::string& name) const;
    void set_array(const std::string& name, std::vector<std::string> items);
    void set_array_element(const std::string& name, std::size_t index, std::string value);
    void unset_array(const std::string& name);
    std::map<std::string, std::vector<std::string>> arrays() const;

    void push_input(std::string text);
    std::optional<std::string> pop_input();
    // Whether a pipeline or redirection has supplied input (even input already used up).
    bool has_input() const;
    // Takes the first line (without its line feed) of the innermost piped input.
    std::optional<std::string> read_input_line();

    // vars and arrays copied, the input stack empty.
    VarStore fork() const;
    // Replaces vars and arrays by copies of the source's.
    void restore_from(const VarStore& source);

    VarStore() = default;
    VarStore(const VarStore&) = delete;
    VarStore& operator=(const VarStore&) = delete;
    VarStore(VarStore&& other) noexcept;

  private:
    mutable std::shared_mutex vars_lock_, arrays_lock_, inputs_lock_;
    std::map<std::string, std::string> vars_;
    std::map<std::string, std::vector<std::string>> arrays_;
    std::vector<std::string> inputs_;
};

struct ShellEnv {
    mutable std::shared_mutex functions_lock;
    std::map<std::string, std::string> functions;
    VarStore store;
    int last_status = 0;
    bool xtrace = false;
    bool errexit = false;

    static std::shared_ptr<ShellEnv> defaults();
    static std::shared_ptr<ShellEnv> fork(const ShellEnv& origin);
    static void save_into(ShellEnv& target, const ShellEnv& source);
    std::string cwd() const;
    std::optional<std::string> function(const std::string& name) const;
};

// Bounds that keep one command line from hanging or exhausting the engine.
struct ShellLimits {
    int max_depth = 64;                             // nested run_line calls
    std::size_t max_capture_bytes = 16u << 20;      // one substitution's captured output
    std::size_t max_output_bytes = 64u << 20;       // stdout or stderr of one command
    std::uint64_t max_loop_iterations = 10'000;     // iterations of one loop
    std::chrono::milliseconds time_budget{10'000};  // one top-level line
};

// Background jobs of one engine session, shared by every fork of it: started by a line ending
// in "&", listed by `jobs`, never removed.
class JobTable {
  public:
    // Takes the next number ("job_0", "job_1", ...) and records the command as running.
    std::string start(const std::string& command);
    void finish(const std::string& id, const ShellResult& result);
    // The `jobs` listing, ids in byte order.
    ShellResult render() const;

  private:
    struct Job {
        std::string command, out, err;
        bool done = false;
        int exit_code = 0;
    };
    mutable std::mutex lock_;
    std::uint64_t counter_ = 0;
    std::map<std::string, Job> jobs_;
};

class ShellSession {
  public:
    std::shared_ptr<fs::FileSystem> fs;
    std::shared_ptr<ShellEnv> env = ShellEnv::defaults();
    std::shared_ptr<CodeRuntime> code_runtime;
    std::shared_ptr<InputService> input;
    std::shared_ptr<FetchService> fetch;
    std::shared_ptr<JobTable> jobs = std::make_shared<JobTable>();
    // Runs a background job's task; without one each job gets a thread of its own.
    std::function<void(std::function<void()>)> spawn;
    ShellLimits limits;

    // Runs one command line with cwd as the working directory; never throws.
    ShellResult run(std::string_view line, const std::string& cwd);
    // The entry behind asynchronous requests: a one-line list runs item by item, and the exit
    // code of every item that ran (control statuses left out) is reported beside the result.
    ShellResult run_items(std::string_view line, const std::string& cwd,
                          std::vector<int>& exit_codes);
    // The same session with a deep copy of its environment.
    ShellSession fork() const;

  private:
    // A line ending in "&": recorded in the job table and run by a task of its own.
    ShellResult start_job(const std::string& command, const std::string& cwd);
    ShellResult run_list_items(const std::vector<ListItem>& items, const std::string& cwd,
                               std::vector<int>& exit_codes, bool separate_messages);
};

}  // namespace vorn::shell
