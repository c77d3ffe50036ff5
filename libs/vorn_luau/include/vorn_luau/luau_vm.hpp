#pragma once
// The engine's host of Luau VMs.
//
// Everything that runs script code goes through this header: a `LuauState` handle (owned or
// borrowed), a `LuauVm` (a state with the standard libraries, the engine clock as `os.clock`
// and the shared interrupt dispatcher), compilation with the engine's size limits, loading,
// protected calls and coroutine resumes that turn every failure into a `LuauError`, and the
// execute watchdog that ends a script which runs too long.
//
//   auto vm = LuauVm::create(0);                      // Result<LuauVm, LuauError>
//   auto bytecode = compile_source_default(source);
//   load_bytecode(vm->state, "=script", *bytecode);   // function on the stack
//   vm->state.pcall_with_traceback(0, 0);             // armed by the watchdog for its run

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result/result.hpp"

struct lua_State;

namespace vorn::luau {

class LuauProfiler;

// ---- Errors --------------------------------------------------------------------------------

enum class LuauErrorKind : std::uint8_t {
    Compile,
    Runtime,
    Memory,
    ErrorHandler,
    UnexpectedYield,
    ExecuteWatchdog,
    InvalidState,
    StringConversion,
    OtherStatus,
};

// The one error type of script execution. `message` is the payload of Compile and Runtime,
// `status` the payload of OtherStatus.
struct LuauError {
    LuauErrorKind kind = LuauErrorKind::Runtime;
    std::string message;
    std::int32_t status = 0;

    static LuauError compile(std::string message) {
        return {LuauErrorKind::Compile, std::move(message), 0};
    }
    static LuauError runtime(std::string message) {
        return {LuauErrorKind::Runtime, std::move(message), 0};
    }
    static LuauError of(LuauErrorKind kind) { return {kind, {}, 0}; }
    static LuauError other_status(std::int32_t status) {
        return {LuauErrorKind::OtherStatus, {}, status};
    }

    // The fixed display text of the kind ("Compile error: ...", "Memory allocation error", ...).
    std::string display() const;
};

inline constexpr std::string_view kExecuteWatchdogText =
    "execute watchdog: Luau script exceeded runtime budget \u2014 aborted to keep the VM "
    "responsive";
// What a run stopped through `request_run_break` ends with instead: its caller gave it up, no
// budget ran out, and a log that said otherwise would send the reader after a slow script.
inline constexpr std::string_view kRunBreakText =
    "execute cancelled: the caller that started this run gave it up";

template <class T>
using LuauResult = Result<T, LuauError>;

// ---- Engine clock ---------------------------------------------------------------------------

// The process's engine clock (milliseconds, monotonic); `os.clock` returns it / 1000.
double engine_clock_ms();

// ---- State handle ---------------------------------------------------------------------------

// Runs before every owned state is closed, in the order added, so that records kept per VM by
// other libraries do not outlive it (a later VM may be created at the same address).
using StateCloseHook = void (*)(lua_State* state);
void add_state_close_hook(StateCloseHook hook);  // a hook added twice runs once

// One Luau state: owned (closed when dropped) or borrowed from a callback. Registry references
// made through a handle are remembered so that none is ever released twice.
class LuauState {
  public:
    static LuauResult<LuauState> create();                    // a fresh owned state
    static LuauResult<LuauState> from_raw(lua_State* state);  // borrowed; never closed by us

    LuauState(LuauState&& other) noexcept;
    LuauState& operator=(LuauState&& other) noexcept;
    LuauState(const LuauState&) = delete;
    LuauState& operator=(const LuauState&) = delete;
    ~LuauState();

    lua_State* raw() const { return state_; }
    bool owned() const { return owned_; }

    // Registry reference of the top value (left on the stack). A nil value gives 0, unrecorded.
    std::int32_t ref_top();
    // Releases an id made through this handle; a foreign or released id only logs a warning.
    void unref(std::int32_t id);
    bool is_live_ref(std::int32_t id) const;
    std::size_t live_ref_count() const;

    LuauResult<void> push_str(std::string_view bytes);
    LuauResult<void> set_global(std::string_view name);  // pops the value
    LuauResult<int> get_global(std::string_view name);   // pushes; returns the lua type
    LuauResult<int> get_field(std::string_view name);    // from the table at -1
    LuauResult<void> set_field(std::string_view name);   // t[-2][name] = pop()
    LuauResult<void> set_string_field(std::string_view key, std::string_view value);
    bool check_stack(int count);
    bool is_function_top() const;
    bool is_table_top() const;
    std::optional<std::string_view> to_string(int index);  // strings and numbers
    void pop(int count);
    void get_ref(std::int32_t id);  // pushes the registry value
    void new_table();
    void new_table_sized(int record_count);
    void raw_set_below();          // t[-3][-2] = -1, pops both
    void raw_seti_top(int index);  // t[-2][index] = pop()
    void set_env_below();          // fenv of -2 = pop()
    lua_State* thread_from_ref(std::int32_t id);
    int memory_kb();

    // Runs the function below `argument_count` arguments with the traceback handler; results
    // stay on the stack. Arms the execute watchdog when the host is not already inside a run.
    LuauResult<void> pcall_with_traceback(int argument_count, int result_count);

  private:
    struct RefSet;
    LuauState(lua_State* state, bool owned);

    lua_State* state_ = nullptr;
    std::unique_ptr<RefSet> refs_;
    bool owned_ = false;
};

// ---- The VM ---------------------------------------------------------------------------------

struct CoverageFunctions {
    std::mutex lock;
    std::vector<std::pair<std::string, std::int32_t>> functions;  // (chunk name, registry id)
};
struct CoverageSources {
    std::mutex lock;
    std::map<std::string, std::string> sources;  // chunk name -> source bytes
};

// A VM's heap cap: allocation past it is a Luau memory error in that VM, so a runaway script
// cannot take the engine down with it.
inline constexpr std::size_t kDefaultVmMemoryLimitBytes = std::size_t{1} << 30;
// The cap new VMs get: `VORN_VM_MEMORY_LIMIT_MB` (a positive whole number of mebibytes, read
// once) or the default. Lets a test bring a memory bomb down without growing a gigabyte.
std::size_t vm_memory_limit_bytes();

// A full Luau VM. Members are declared so that the state closes first when dropped.
struct LuauVm {
    std::shared_ptr<LuauProfiler> profiler;
    std::shared_ptr<CoverageSources> coverage_sources;
    std::shared_ptr<CoverageFunctions> coverage_functions;
    std::uint8_t coverage_level = 0;
    LuauState state;

    // Standard libraries, engine-clock `os.clock`, interrupt dispatcher, profiler, coverage lists.
    static LuauResult<LuauVm> create(std::uint8_t coverage_level = 0,
                                     std::size_t memory_limit_bytes = vm_memory_limit_bytes());
    explicit LuauVm(LuauState owned_state);
    // Out of line: VMs are moved through results in most files, and the members' moves and
    // destruction are a lot of code to compile again in each.
    LuauVm(LuauVm&&) noexcept;
    LuauVm& operator=(LuauVm&&) noexcept;
    ~LuauVm();
    lua_State* main_state() const { return state.raw(); }
    void set_memory_limit(std::size_t bytes);  // 0 lifts the cap
    std::size_t memory_limit() const { return memory_limit_bytes_; }

  private:
    std::size_t memory_limit_bytes_ = 0;
};

// Room an agent's run gets past a VM's cap while the VM is at it, so that the run can drop what
// filled the heap (a VM wedged at its cap could otherwise not even load the code that frees it).
// The room never adds up: the cap is raised to cap + reserve at most, and only for the scope.
inline constexpr std::size_t kExecuteMemoryReserveBytes = std::size_t{4} << 20;
class ExecuteMemoryReserve {
  public:
    explicit ExecuteMemoryReserve(LuauVm& vm);
    ~ExecuteMemoryReserve();
    ExecuteMemoryReserve(const ExecuteMemoryReserve&) = delete;
    ExecuteMemoryReserve& operator=(const ExecuteMemoryReserve&) = delete;

  private:
    LuauVm& vm_;
    bool raised_ = false;
};

// ---- Interrupt dispatcher -------------------------------------------------------------------

// Process-wide slots, shared by every VM: 0 the execute watchdog, 1 the profiler trigger.
using InterruptFunction = void (*)(lua_State* state, int gc);
void set_interrupt_slot(int slot, InterruptFunction function);
// Calls slot 0 then slot 1; installed as every VM's interrupt callback.
void interrupt_dispatcher(lua_State* state, int gc);

// ---- Compilation, loading, execution --------------------------------------------------------

inline constexpr std::size_t kMaxSourceBytes = 4'194'304;
inline constexpr std::size_t kMaxBytecodeBytes = 8'388'608;

struct CompileOptions {
    std::optional<std::vector<std::string>> mutable_globals;
    std::optional<std::vector<std::string>> disabled_builtins;
    std::uint8_t optimization_level = 1;
    std::uint8_t debug_level = 1;
    std::uint8_t coverage_level = 0;
};

LuauResult<std::string> compile_source(std::string_view source, const CompileOptions& options);
LuauResult<std::string> compile_source_default(std::string_view source);
// Pushes the loaded function; a load failure is a Compile error with Luau's message.
LuauResult<void> load_bytecode(LuauState& state, std::string_view chunk_name,
                               std::string_view bytecode);
// Resumes `coroutine` with `argument_count` values on its stack: true when it finished, false
// when it yielded. Arms the execute watchdog when the host is not already inside a run.
LuauResult<bool> resume_status(lua_State* coroutine, lua_State* from, int argument_count);
// Runs engine-owned source as "=script" on a fresh thread; the first result as text, if any.
LuauResult<std::optional<std::string>> exec_string(LuauVm& vm, std::string_view source);
// A new table whose reads fall through to the globals; returns its registry id.
LuauResult<std::int32_t> create_environment(LuauVm& vm);
// Message handler: the error's text (`error_value_text`) followed by the Luau traceback.
int traceback_handler(lua_State* state);
// The text of an error value for a log or a caller: a string as it is (a NUL byte and broken
// UTF-8 escaped), a number, nil or a boolean as Luau writes it, a table or userdata through its
// __tostring, else a table through its own fields ("{code = 42}", "{}"), and any other value as
// "(error value is a thread)" and the like. Leaves the stack as it was.
std::string error_value_text(lua_State* state, int index);

// ---- Execute watchdog -----------------------------------------------------------------------

// The run budget in milliseconds: `VORN_EXECUTE_DEADLINE_BUDGET_MS`, read on first use;
// missing, empty, invalid or 0 give 60000.
std::uint64_t execute_deadline_budget_ms();
// The rule the variable is read with (exposed for tests and diagnostics).
std::uint64_t parse_execute_deadline_budget(const char* text);
// 0 disarms; otherwise the deadline is now + budget (saturating).
void set_execute_deadline(std::uint64_t budget_ms);
std::uint64_t execute_deadline();  // 0 when disarmed
// Milliseconds on the watchdog's monotonic clock.
std::uint64_t watchdog_clock_ms();
// Interrupt slot 0. Once the deadline has passed it stops the script at every interrupt until
// the host disarms, so a script's own pcall cannot swallow the stop.
void execute_watchdog_interrupt(lua_State* state, int gc);
// True when the deadline passed during the current armed period.
bool execute_watchdog_tripped();
// The `uncatchable` callback of every VM: true from the trip until the host disarms, so that the
// stop passes every script pcall on its way back to the host.
int execute_stop_uncatchable(lua_State* state);

// How long any one script run may still go on once the process has been asked to stop.
inline constexpr std::uint64_t kStopGraceMs = 250;
// Called from a SIGTERM/SIGINT handler (async-signal-safe): the run in progress, armed or
// not, and every later run end within `kStopGraceMs`, so a script cannot hold up shutdown.
void request_script_stop() noexcept;
bool script_stop_requested();
void clear_script_stop_request();  // for tests

// A caller that gave up on one run (an agent that cancelled its call) asks for it by the tag the
// host ran it under: the run stops at its next interrupt as the watchdog stops it, and a run that
// has not started yet stops at its first. Callable from any thread.
void request_run_break(std::uint64_t tag);
bool run_break_requested(std::uint64_t tag);
void forget_run_break(std::uint64_t tag);
// The text of the stop that ended the current armed period: `kRunBreakText` when a break
// request stopped the run, `kExecuteWatchdogText` otherwise.
std::string_view execute_stop_text();
// True for either text: both are the host's stop, never a script's own error.
bool is_execute_stop_text(std::string_view error);
// Names the run the host starts in this scope (main thread only); 0 is no tag.
class RunTagScope {
  public:
    explicit RunTagScope(std::uint64_t tag);
    ~RunTagScope();
    RunTagScope(const RunTagScope&) = delete;
    RunTagScope& operator=(const RunTagScope&) = delete;

  private:
    std::uint64_t outer_;
};

// Arms the watchdog for one entry from the host into Luau, unless a run is already armed
// (nested entries from engine callbacks share the outer run's budget), and disarms on exit.
class ExecuteWatchdogScope {
  public:
    ExecuteWatchdogScope();
    ~ExecuteWatchdogScope();
    ExecuteWatchdogScope(const ExecuteWatchdogScope&) = delete;
    ExecuteWatchdogScope& operator=(const ExecuteWatchdogScope&) = delete;

  private:
    bool armed_here_ = false;
};

// lua_pcall inside an `ExecuteWatchdogScope`: how the engine's own code calls into scripts.
int guarded_pcall(lua_State* state, int argument_count, int result_count, int handler_index);

}  // namespace vorn::luau
