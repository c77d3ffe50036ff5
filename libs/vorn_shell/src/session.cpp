/*
 * Runs command lines against a session's state. A line enters through `run`, which answers a jobs
 * listing, gives a line closed by a single "&" to start_job, or passes the text to run_line; lists
 * taken item by item go through run_list_items, which calls `run` again for each item it does not
 * skip. VarStore and ShellEnv keep variables, arrays, inputs and functions behind locks and can be
 * copied, so a background job works on an environment of its own. The job reports back through the
 * JobTable, where its row must exist before it starts.
 */
#include <algorithm>
#include <mutex>
#include <thread>

#include "internal.hpp"
#include "text.hpp"
#include "vorn_shell/syntax.hpp"

namespace vorn::shell {

// Hands out a copy made under the lock, so the text stays valid when another thread changes the
// name.
std::optional<std::string> VarStore::get(const std::string& name) const {
    std::shared_lock lock(vars_lock_);
    auto found = vars_.find(name);
    if (found == vars_.end()) return std::nullopt;
    return found->second;
}
void VarStore::set(const std::string& name, std::string value) {
    std::unique_lock lock(vars_lock_);
    vars_[name] = std::move(value);
}
void VarStore::unset(const std::string& name) {
    std::unique_lock lock(vars_lock_);
    vars_.erase(name);
}
std::map<std::string, std::string> VarStore::vars() const {
    std::shared_lock lock(vars_lock_);
    return vars_;
}
std::optional<std::vector<std::string>> VarStore::array(const std::string& name) const {
    std::shared_lock lock(arrays_lock_);
    auto found = arrays_.find(name);
    if (found == arrays_.end()) return std::nullopt;
    return found->second;
}
void VarStore::set_array(const std::string& name, std::vector<std::string> items) {
    std::unique_lock lock(arrays_lock_);
    arrays_[name] = std::move(items);
}
void VarStore::set_array_element(const std::string& name, std::size_t index, std::string value) {
    // an index is text the user typed: a huge one must not allocate a huge array
    constexpr std::size_t kMaxIndex = 1u << 20;
    // The limit itself is accepted: index 1048576 is stored, 1048577 is dropped without a report.
    if (index > kMaxIndex) return;
    std::unique_lock lock(arrays_lock_);
    std::vector<std::string>& items = arrays_[name];
    // Growth fills the gap with empty strings: writing index 3 of a one-element array leaves
    // elements 1 and 2 empty.
    if (items.size() <= index) items.resize(index + 1);
    items[index] = std::move(value);
}
void VarStore::unset_array(const std::string& name) {
    std::unique_lock lock(arrays_lock_);
    arrays_.erase(name);
}
std::map<std::string, std::vector<std::string>> VarStore::arrays() const {
    std::shared_lock lock(arrays_lock_);
    return arrays_;
}
void VarStore::push_input(std::string text) {
    std::unique_lock lock(inputs_lock_);
    inputs_.push_back(std::move(text));
}
std::optional<std::string> VarStore::pop_input() {
    std::unique_lock lock(inputs_lock_);
    if (inputs_.empty()) return std::nullopt;
    std::string top = std::move(inputs_.back());
    inputs_.pop_back();
    return top;
}
bool VarStore::has_input() const {
    std::shared_lock lock(inputs_lock_);
    return !inputs_.empty();
}
// Takes one line off the input pushed last: "a\r\nb" yields "a" and keeps "b". An input read to
// its end stays on the stack as an empty string and gives nullopt, hiding those below it until
// pop_input removes it.
std::optional<std::string> VarStore::read_input_line() {
    std::unique_lock lock(inputs_lock_);
    if (inputs_.empty() || inputs_.back().empty()) return std::nullopt;
    std::string& top = inputs_.back();
    std::size_t end = top.find('\n');
    std::string line = top.substr(0, end);
    top.erase(0, end == std::string::npos ? top.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}
// Pending inputs are not copied, so the fork starts with none.
VarStore VarStore::fork() const {
    VarStore copy;
    copy.vars_ = vars();
    copy.arrays_ = arrays();
    return copy;
}
// Both snapshots are complete before this store's own locks are taken, so locks of two stores are
// never held together and two stores restoring from each other cannot deadlock. This store's
// inputs stay as they are.
void VarStore::restore_from(const VarStore& source) {
    auto vars = source.vars();
    auto arrays = source.arrays();
    {
        std::unique_lock lock(vars_lock_);
        vars_ = std::move(vars);
    }
    std::unique_lock lock(arrays_lock_);
    arrays_ = std::move(arrays);
}
// Locks cannot be moved, so only the data changes hands and the new store gets fresh ones. Nothing
// locks `other` here, so no other thread may be using it.
VarStore::VarStore(VarStore&& other) noexcept
    : vars_(std::move(other.vars_)),
      arrays_(std::move(other.arrays_)),
      inputs_(std::move(other.inputs_)) {}

std::shared_ptr<ShellEnv> ShellEnv::defaults() {
    auto env = std::make_shared<ShellEnv>();
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"HOME", "/home/kelpin"},
             {"USER", "kelpin"},
             {"SHELL", "/bin/bash"},
             {"LANG", "en_US.UTF-8"},
             {"PATH", "/usr/local/bin:/usr/bin:/bin"},
             {"TERM", "xterm-256color"},
             {"PWD", "/home/kelpin"},
             {"HOSTNAME", "kpin"}})
        env->store.set(name, value);
    return env;
}

// Only the functions and the store are read under locks; the status and the two flags are not, so
// nothing may be changing them in `origin` meanwhile.
std::shared_ptr<ShellEnv> ShellEnv::fork(const ShellEnv& origin) {
    auto env = std::make_shared<ShellEnv>();
    {
        std::shared_lock lock(origin.functions_lock);
        env->functions = origin.functions;
    }
    env->store.restore_from(origin.store);
    env->last_status = origin.last_status;
    env->xtrace = origin.xtrace;
    env->errexit = origin.errexit;
    return env;
}

// The functions pass through a local map so that the two functions_lock objects are never held
// together.
void ShellEnv::save_into(ShellEnv& target, const ShellEnv& source) {
    target.store.restore_from(source.store);
    std::map<std::string, std::string> functions;
    {
        std::shared_lock lock(source.functions_lock);
        functions = source.functions;
    }
    {
        std::unique_lock lock(target.functions_lock);
        target.functions = std::move(functions);
    }
    target.last_status = source.last_status;
    target.xtrace = source.xtrace;
    target.errexit = source.errexit;
}

// The PWD variable is the record of the working directory; the fallback serves only when it is
// unset, not when it is empty.
std::string ShellEnv::cwd() const {
    return store.get("PWD").value_or("/vorn");
}

std::optional<std::string> ShellEnv::function(const std::string& name) const {
    std::shared_lock lock(functions_lock);
    auto found = functions.find(name);
    if (found == functions.end()) return std::nullopt;
    return found->second;
}

// The environment alone is forked and the other members are assigned, so variables changed in the
// copy do not reach this session. `env` must not be null.
ShellSession ShellSession::fork() const {
    ShellSession copy;
    copy.fs = fs;
    copy.env = ShellEnv::fork(*env);
    copy.code_runtime = code_runtime;
    copy.input = input;
    copy.fetch = fetch;
    copy.jobs = jobs;
    copy.spawn = spawn;
    copy.limits = limits;
    return copy;
}

namespace {

bool is_jobs_command(std::string_view text) {
    return text == "jobs" || starts_with(text, "jobs ");
}

// Directories are made from the top down and their results dropped, so a level that cannot be made
// does not stop the rest. The status comes last, after both outputs were tried.
void write_job_files(fs::FileSystem& files, const std::string& id, const ShellResult& result) {
    const std::string dir = "/vorn/source/jobs/" + id;
    for (const char* level : {"/vorn", "/vorn/source", "/vorn/source/jobs"})
        (void)files.create_dir(level).get();
    (void)files.create_dir(dir).get();
    // A failed write is not reported; the next file is still tried.
    (void)files.write_str(dir + "/stdout", result.out).get();
    (void)files.write_str(dir + "/stderr", result.err).get();
    (void)files.write_str(dir + "/status", std::to_string(result.exit_code)).get();
}

}  // namespace

std::string JobTable::start(const std::string& command) {
    std::lock_guard guard(lock_);
    std::string id = "job_" + std::to_string(counter_++);
    jobs_[id] = Job{command, {}, {}, false, 0};
    return id;
}

// The result and `done` change under one lock, so `render` never pairs Done with an old exit code.
// An id without a row is ignored.
void JobTable::finish(const std::string& id, const ShellResult& result) {
    std::lock_guard guard(lock_);
    auto job = jobs_.find(id);
    if (job == jobs_.end()) return;
    job->second.out = result.out;
    job->second.err = result.err;
    job->second.exit_code = result.exit_code;
    job->second.done = true;
}

// Formatting a copy keeps the lock short. Rows follow the string order of the ids, which puts
// job_10 before job_2.
ShellResult JobTable::render() const {
    std::map<std::string, Job> copy;
    {
        std::lock_guard guard(lock_);
        copy = jobs_;
    }
    if (copy.empty()) return ShellResult::success("No background jobs\n");
    std::string out;
    for (const auto& [id, job] : copy) {
        std::string status =
            job.done ? "Done(" + std::to_string(job.exit_code) + ")" : std::string("Running");
        // Pads to 12 columns: "Running" gets five blanks, "Done(127)" three. The max keeps a
        // longer status from being cut.
        status.resize(std::max<std::size_t>(status.size(), 12), ' ');
        out += "[" + id + "] " + status + " " + job.command + "\n";
    }
    return ShellResult::success(out);
}

ShellResult ShellSession::start_job(const std::string& command, const std::string& cwd) {
    // The row comes first, because the task may finish at any moment after the handover and
    // `finish` ignores an unknown id.
    const std::string id = jobs->start(command);
    // The job runs on a copy of the environment taken now: sharing the caller's would race its
    // unguarded fields while both run.
    auto job = std::make_shared<ShellSession>(fork());
    // The task owns the forked session and its strings, so it can outlive this call and the
    // session that started it.
    auto task = [job, id, command, cwd] {
        const ShellResult result = job->run(command, cwd);
        // The files are tried before the row turns to Done, so a reader who sees Done need not
        // wait for them.
        if (job->fs) write_job_files(*job->fs, id, result);
        job->jobs->finish(id, result);
    };
    if (spawn)
        spawn(std::move(task));
    else
        std::thread(std::move(task)).detach();
    return ShellResult::success("[" + id + "] running in background\nOutput: /vorn/source/jobs/" +
                                id + "/stdout\nStatus: /vorn/source/jobs/" + id + "/status\n");
}

ShellResult ShellSession::run(std::string_view line, const std::string& cwd) {
    // The deadline counts from this call, so each item that run_list_items sends back here gets a
    // full budget of its own.
    RunContext ctx{*this, 0, std::chrono::steady_clock::now() + limits.time_budget};
    const std::string trimmed = trim(line);
    if (is_jobs_command(trimmed)) return jobs->render();
    std::vector<ListItem> items = split_list(trimmed);
    // Running such a list item by item brings the jobs item back here alone, where the test above
    // answers it.
    if (items.size() >= 2 && std::any_of(items.begin(), items.end(), [](const ListItem& item) {
            return is_jobs_command(trim(item.text));
        })) {
        std::vector<int> ignored;
        return run_list_items(items, cwd, ignored, false);
    }
    std::string end_trimmed = rtrim(line);
    // Everything before the closing "&" becomes one job: "a; b &" puts both commands in the
    // background.
    if (ends_with(end_trimmed, "&") && !ends_with(end_trimmed, "&&")) {
        end_trimmed.pop_back();
        if (trim(end_trimmed).empty())
            return ShellResult::error("syntax error: expected command before '&'");
        return start_job(rtrim(end_trimmed), cwd);
    }
    try {
        return run_line(line, cwd, ctx);
    } catch (const std::exception& e) {
        // a failure inside a builtin must not unwind into the calling script
        return ShellResult::error(std::string("shell: internal error: ") + e.what());
    }
}

ShellResult ShellSession::run_items(std::string_view line, const std::string& cwd,
                                    std::vector<int>& exit_codes) {
    const std::string trimmed = trim(line);
    std::vector<ListItem> items = split_list(trimmed);
    // Only a one-line list of two or more items, with no closing "&" and nothing reported by
    // check_syntax, runs item by item. Any other line goes to `run` whole and adds a single exit
    // code.
    const bool per_item = items.size() >= 2 && trimmed.find('\n') == std::string::npos &&
                          !(ends_with(trimmed, "&") && !ends_with(trimmed, "&&")) &&
                          !check_syntax(trimmed);
    if (!per_item) {
        ShellResult result = run(line, cwd);
        exit_codes.push_back(result.exit_code);
        return result;
    }
    return run_list_items(items, cwd, exit_codes, true);
}

ShellResult ShellSession::run_list_items(const std::vector<ListItem>& items, const std::string& cwd,
                                         std::vector<int>& exit_codes, bool separate_messages) {
    ShellResult total;
    std::string dir = cwd;
    bool skip = false;
    int last = 0;
    std::string previous;
    auto chained = [](const std::string& s) { return s == "&&" || s == "||"; };
    for (const ListItem& item : items) {
        if (item.text.empty()) continue;
        if (skip) {
            // A skipped item leaves `last` alone and passes the decision on. In "false && a || b"
            // status 1 skips a, then "||" sees the same 1 and lets b run.
            skip = item.separator == "&&" ? last != 0 : item.separator == "||" ? last == 0 : false;
            previous = item.separator;
            continue;
        }
        ShellResult r = run(item.text, dir);
        // An item may have changed PWD; taking it up here makes the next item run in the new
        // directory.
        if (auto pwd = env->store.get("PWD")) dir = *pwd;
        total.out += r.out;
        // each item's messages start on a line of their own
        if (separate_messages && !total.err.empty() && !ends_with(total.err, "\n") &&
            !r.err.empty())
            total.err += "\n";
        total.err += r.err;
        last = r.exit_code;
        // Such a status ends the list at once and goes up to the caller; neither exit_codes nor
        // last_status receives it.
        if (is_control_status(last)) {
            total.exit_code = last;
            return total;
        }
        exit_codes.push_back(last);
        // errexit stops the list only when the failed item has no "&&" or "||" on either side, so
        // "false || a" still reaches a.
        if (last != 0 && env->errexit && !chained(previous) && !chained(item.separator)) break;
        skip = item.separator == "&&" ? last != 0 : item.separator == "||" ? last == 0 : false;
        previous = item.separator;
    }
    env->last_status = last;
    total.exit_code = last;
    return total;
}

}  // namespace vorn::shell
