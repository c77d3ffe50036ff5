// State handle, VM creation, the engine clock and the interrupt dispatcher.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "luau/api.hpp"
#include "vorn_log/clock.hpp"
#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_luau/profiler.hpp"

namespace vorn::luau {

struct LuauState::RefSet {
    mutable std::mutex lock;
    std::set<std::int32_t> live;
};

namespace {

std::optional<std::string> to_c_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

int clamp_type(int type) {
    return type < LUA_TNONE || type > LUA_TBUFFER ? LUA_TNONE : type;
}

std::atomic<InterruptFunction> g_interrupt_slots[2] = {nullptr, nullptr};

int engine_os_clock(lua_State* state) {
    lua_pushnumber(state, engine_clock_ms() / 1000.0);
    return 1;
}

std::mutex g_close_hooks_lock;
std::vector<StateCloseHook>& close_hooks() {
    static std::vector<StateCloseHook> hooks;
    return hooks;
}

void close_owned_state(lua_State* state) {
    std::vector<StateCloseHook> hooks;
    {
        std::lock_guard guard(g_close_hooks_lock);
        hooks = close_hooks();
    }
    for (auto hook : hooks)
        hook(state);
    lua_close(state);
}

}  // namespace

void add_state_close_hook(StateCloseHook hook) {
    std::lock_guard guard(g_close_hooks_lock);
    auto& hooks = close_hooks();
    if (hook && std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

// ---- Engine clock ---------------------------------------------------------------------------

double engine_clock_ms() {
    return log::engine_clock_ms();
}

// ---- Interrupts -----------------------------------------------------------------------------

void set_interrupt_slot(int slot, InterruptFunction function) {
    if (slot < 0 || slot > 1) return;
    g_interrupt_slots[slot].store(function, std::memory_order_release);
}

// Interrupts come at every call and loop back-edge. The slots nearly always hold the watchdog
// and the sampler trigger, whose common case is a few loads: called by name, that case is
// inlined here instead of taking a call through the slot's pointer.
[[gnu::flatten]] void interrupt_dispatcher(lua_State* state, int gc) {
    const InterruptFunction watchdog = g_interrupt_slots[0].load(std::memory_order_acquire);
    if (watchdog == execute_watchdog_interrupt)
        execute_watchdog_interrupt(state, gc);
    else if (watchdog)
        watchdog(state, gc);
    const InterruptFunction sampler = g_interrupt_slots[1].load(std::memory_order_acquire);
    if (sampler == profiler_sample_trigger)
        profiler_sample_trigger(state, gc);
    else if (sampler)
        sampler(state, gc);
}

// ---- LuauState ------------------------------------------------------------------------------

LuauState::LuauState(lua_State* state, bool owned)
    : state_(state), refs_(std::make_unique<RefSet>()), owned_(owned) {}

LuauState::LuauState(LuauState&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      refs_(std::move(other.refs_)),
      owned_(std::exchange(other.owned_, false)) {}

LuauState& LuauState::operator=(LuauState&& other) noexcept {
    if (this != &other) {
        if (owned_ && state_) close_owned_state(state_);
        state_ = std::exchange(other.state_, nullptr);
        refs_ = std::move(other.refs_);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

LuauState::~LuauState() {
    if (owned_ && state_) close_owned_state(state_);
}

LuauResult<LuauState> LuauState::create() {
    // No allocator of ours: the library's own keeps a VM's small objects (tables, closures,
    // strings) in per-size free lists, where the process allocator cost a script creating
    // short-lived tables several times what the interpreter spent on them.
    lua_State* state = lua_newstate(nullptr, nullptr);
    if (!state) return err(LuauError::of(LuauErrorKind::Memory));
    return LuauState(state, true);
}

LuauResult<LuauState> LuauState::from_raw(lua_State* state) {
    if (!state) return err(LuauError::of(LuauErrorKind::InvalidState));
    return LuauState(state, false);
}

std::int32_t LuauState::ref_top() {
    const std::int32_t id = lua_ref(state_, -1);
    if (id > 0) {
        std::lock_guard lock(refs_->lock);
        refs_->live.insert(id);
    }
    return id > 0 ? id : 0;
}

void LuauState::unref(std::int32_t id) {
    if (id < 1) return;
    bool was_live;
    {
        std::lock_guard lock(refs_->lock);
        was_live = refs_->live.erase(id) > 0;
    }
    if (!was_live) {
        VORN_LOG_TYPED(
            log::RecordLevel::Warn, "SCRIPT",
            "LuauState::unref: ref_id={} was not live (double-unref or foreign id); skipping", id);
        return;
    }
    lua_unref(state_, id);
}

bool LuauState::is_live_ref(std::int32_t id) const {
    std::lock_guard lock(refs_->lock);
    return refs_->live.count(id) > 0;
}

std::size_t LuauState::live_ref_count() const {
    std::lock_guard lock(refs_->lock);
    return refs_->live.size();
}

LuauResult<void> LuauState::push_str(std::string_view bytes) {
    if (!lua_checkstack(state_, 1)) return err(LuauError::of(LuauErrorKind::Memory));
    lua_pushlstring(state_, bytes.data(), bytes.size());
    return {};
}

LuauResult<void> LuauState::set_global(std::string_view name) {
    auto c_name = to_c_name(name);
    if (!c_name) return err(LuauError::of(LuauErrorKind::StringConversion));
    lua_setfield(state_, LUA_GLOBALSINDEX, c_name->c_str());
    return {};
}

LuauResult<int> LuauState::get_global(std::string_view name) {
    auto c_name = to_c_name(name);
    if (!c_name) return err(LuauError::of(LuauErrorKind::StringConversion));
    return clamp_type(lua_getfield(state_, LUA_GLOBALSINDEX, c_name->c_str()));
}

LuauResult<int> LuauState::get_field(std::string_view name) {
    auto c_name = to_c_name(name);
    if (!c_name) return err(LuauError::of(LuauErrorKind::StringConversion));
    return clamp_type(lua_getfield(state_, -1, c_name->c_str()));
}

LuauResult<void> LuauState::set_field(std::string_view name) {
    auto c_name = to_c_name(name);
    if (!c_name) return err(LuauError::of(LuauErrorKind::StringConversion));
    lua_setfield(state_, -2, c_name->c_str());
    return {};
}

LuauResult<void> LuauState::set_string_field(std::string_view key, std::string_view value) {
    if (key.find('\0') != std::string_view::npos)
        return err(LuauError::of(LuauErrorKind::StringConversion));
    if (auto pushed = push_str(value); !pushed) return pushed;
    return set_field(key);
}

bool LuauState::check_stack(int count) {
    return lua_checkstack(state_, count) != 0;
}
bool LuauState::is_function_top() const {
    return lua_type(state_, -1) == LUA_TFUNCTION;
}
bool LuauState::is_table_top() const {
    return lua_type(state_, -1) == LUA_TTABLE;
}

std::optional<std::string_view> LuauState::to_string(int index) {
    size_t length = 0;
    const int type = lua_type(state_, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
    const char* text = lua_tolstring(state_, index, &length);
    if (!text) return std::nullopt;
    return std::string_view(text, length);
}

void LuauState::pop(int count) {
    lua_settop(state_, -count - 1);
}
void LuauState::get_ref(std::int32_t id) {
    lua_rawgeti(state_, LUA_REGISTRYINDEX, id);
}
void LuauState::new_table() {
    lua_createtable(state_, 0, 0);
}
void LuauState::new_table_sized(int record_count) {
    lua_createtable(state_, 0, record_count);
}
void LuauState::raw_set_below() {
    lua_rawset(state_, -3);
}
void LuauState::raw_seti_top(int index) {
    lua_rawseti(state_, -2, index);
}
void LuauState::set_env_below() {
    lua_setfenv(state_, -2);
}

lua_State* LuauState::thread_from_ref(std::int32_t id) {
    lua_rawgeti(state_, LUA_REGISTRYINDEX, id);
    lua_State* thread = lua_tothread(state_, -1);
    lua_settop(state_, -2);
    return thread;
}

int LuauState::memory_kb() {
    return lua_gc(state_, LUA_GCCOUNT, 0);
}

// ---- LuauVm ---------------------------------------------------------------------------------

std::size_t vm_memory_limit_bytes() {
    static const std::size_t limit = [] {
        const char* text = std::getenv("VORN_VM_MEMORY_LIMIT_MB");
        if (!text || !*text) return kDefaultVmMemoryLimitBytes;
        std::size_t mebibytes = 0;
        for (const char* c = text; *c; ++c) {
            if (*c < '0' || *c > '9' || mebibytes > (std::size_t{1} << 20))
                return kDefaultVmMemoryLimitBytes;
            mebibytes = mebibytes * 10 + static_cast<std::size_t>(*c - '0');
        }
        return mebibytes == 0 || mebibytes > (std::size_t{1} << 20) ? kDefaultVmMemoryLimitBytes
                                                                    : mebibytes << 20;
    }();
    return limit;
}

LuauVm::LuauVm(LuauState owned_state) : state(std::move(owned_state)) {}
LuauVm::LuauVm(LuauVm&&) noexcept = default;
LuauVm& LuauVm::operator=(LuauVm&&) noexcept = default;
LuauVm::~LuauVm() = default;

LuauResult<LuauVm> LuauVm::create(std::uint8_t coverage_level, std::size_t memory_limit_bytes) {
    auto created = LuauState::create();
    if (!created) return err(created.error());
    LuauVm vm(std::move(*created));
    vm.profiler = std::make_shared<LuauProfiler>();
    vm.coverage_sources = std::make_shared<CoverageSources>();
    vm.coverage_functions = std::make_shared<CoverageFunctions>();
    vm.coverage_level = coverage_level;
    lua_State* state = vm.state.raw();
    luaL_openlibs(state);

    const int top = lua_gettop(state);
    if (lua_getfield(state, LUA_GLOBALSINDEX, "os") == LUA_TTABLE) {
        lua_pushcclosurek(state, engine_os_clock, "clock", 0, nullptr);
        lua_setfield(state, -2, "clock");
    }
    lua_settop(state, top);

    set_interrupt_slot(0, execute_watchdog_interrupt);
    vm.profiler->state.store(state);
    set_active_profiler(vm.profiler);
    set_interrupt_slot(1, profiler_sample_trigger);
    lua_callbacks(state)->interrupt = interrupt_dispatcher;
    lua_callbacks(state)->uncatchable = execute_stop_uncatchable;

    // The cap applies from here: the standard libraries above are part of every VM's cost.
    vm.set_memory_limit(memory_limit_bytes);
    return vm;
}

void LuauVm::set_memory_limit(std::size_t bytes) {
    memory_limit_bytes_ = bytes;
    lua_setmemorylimit(state.raw(), bytes);
}

ExecuteMemoryReserve::ExecuteMemoryReserve(LuauVm& vm) : vm_(vm) {
    const std::size_t cap = vm.memory_limit();
    if (cap == 0 || !vm.state.raw()) return;
    if (lua_totalbytes(vm.state.raw(), -1) + kExecuteMemoryReserveBytes <= cap) return;
    lua_setmemorylimit(vm.state.raw(), cap + kExecuteMemoryReserveBytes);
    raised_ = true;
}

ExecuteMemoryReserve::~ExecuteMemoryReserve() {
    if (raised_ && vm_.state.raw()) lua_setmemorylimit(vm_.state.raw(), vm_.memory_limit());
}

}  // namespace vorn::luau
